#!/bin/sh
# cp290 serve: its CPU idle and with a front-panel report each second, its peak RSS with 256
# unit states, and a socket round trip; against cp290-sim --speed max. Not yet part of bench/run.
#     bench/serve.sh   (from the top folder, after a build in build/)
set -e
T=$(mktemp -d); mkdir -m700 $T/run; export XDG_RUNTIME_DIR=$T/run XDG_STATE_HOME=$T/state XDG_CONFIG_HOME=$T/cfg
mkdir -p $T/state/halvo; { echo "halvo unit states 1"; for h in A B C D E F G H I J K L M N O P; do for u in $(seq 1 16); do echo "$h$u on 1767052800 command"; done; done; } > $T/state/halvo/cp290.units
build/cp290-sim --speed max --state $T/sim.state --link $T/dev --control $T/panel >/dev/null 2>&1 & SIM=$!
sleep 1
build/cp290 --device $T/dev serve 2>$T/log & D=$!
sleep 2
t0=$(awk '{print $14+$15}' /proc/$D/stat); sleep 10; t1=$(awk '{print $14+$15}' /proc/$D/stat)
echo "idle: $((t1-t0)) ticks in 10 s (100 ticks/s)"
t0=$(awk '{print $14+$15}' /proc/$D/stat); for i in $(seq 10); do echo "press A$(( (i%16)+1 )) on" > $T/panel; sleep 1; done; t1=$(awk '{print $14+$15}' /proc/$D/stat)
echo "report each second: $((t1-t0)) ticks in 10 s"
grep VmHWM /proc/$D/status
python3 - "$T/run/halvo/cp290.sock" <<'PY'
import socket,sys,time,json
ts=[]
for i in range(50):
    s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); t=time.perf_counter()
    s.sendall(b'{"run":["onstate","A1"]}\n'); s.recv(4096); ts.append((time.perf_counter()-t)*1000); s.close()
ts.sort(); print("socket round trip (onstate, no line): median %.3f ms max %.3f ms"%(ts[25],ts[-1]))
PY
grep -c "interface-panel" $T/log
kill $D; wait $D || true; kill $SIM; rm -rf $T
