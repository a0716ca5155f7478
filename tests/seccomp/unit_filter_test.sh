#!/usr/bin/env bash
# `cp290 serve` under the system call filter of a shipped unit file (halvo_unit_filter reads the
# unit's own SystemCallFilter= lines): it starts on the simulated CP-290, makes its socket in the
# unit's folder, serves commands through it (a direct command, the states, an upload saved to a
# file twice, so that the second replaces the first), saves its states over the ones of an earlier
# run, and ends on SIGTERM with exit 0, never with SIGSYS.
#
#   unit_filter_test.sh BUILD_DIR UNIT_FILE system|user
#
# $CP290 names the cp290 to run (default BUILD_DIR/cp290; the package check's, the installed one).
set -euo pipefail
build=$1 unit=$2 kind=$3
cp290=${CP290:-$build/cp290}
root=$(mktemp -d "${TMPDIR:-/tmp}/halvo-unit-filter-XXXXXX")
daemon=
cleanup() {
    [ -n "$daemon" ] && kill -KILL "$daemon" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT

mkdir -m 0700 "$root/client-run" "$root/work"
sim=(--sim --sim-state "$root/sim.state" --sim-speed max)
client_env=(XDG_RUNTIME_DIR="$root/client-run" XDG_STATE_HOME="$root/client-state"
    XDG_CONFIG_HOME="$root/client-config")
if [ "$kind" = system ]; then
    # The folders systemd makes for the system unit: the socket's lets its group in (0750).
    mkdir -m 0750 "$root/run" "$root/state" "$root/etc"
    daemon_env=(RUNTIME_DIRECTORY="$root/run" STATE_DIRECTORY="$root/state"
        CONFIGURATION_DIRECTORY="$root/etc")
    client_env+=(HALVO_SYSTEM_RUNTIME_DIR="$root/run")
    socket=$root/run/cp290.sock
else
    mkdir -m 0700 "$root/run"
    daemon_env=(XDG_RUNTIME_DIR="$root/run" XDG_STATE_HOME="$root/state"
        XDG_CONFIG_HOME="$root/config")
    client_env=(XDG_RUNTIME_DIR="$root/run" XDG_STATE_HOME="$root/client-state"
        XDG_CONFIG_HOME="$root/client-config")
    socket=$root/run/halvo/cp290.sock
fi

fail() {
    echo "unit_filter_test: $*" >&2
    echo "--- the daemon's log:" >&2
    cat "$root/daemon.log" >&2 || true
    exit 1
}

start() {
    # Built with the sanitizers, the leak check at the exit stops the process's threads with
    # ptrace, which no unit allows: that check is the suite's, not the unit's.
    env -i PATH=/usr/bin:/bin "${daemon_env[@]}" ASAN_OPTIONS=detect_leaks=0 \
        "$build/halvo_unit_filter" "$unit" "$cp290" "${sim[@]}" serve \
        >>"$root/daemon.log" 2>&1 &
    daemon=$!
    for _ in $(seq 1 1500); do
        [ -S "$socket" ] && grep -q "line open" "$root/daemon.log" && return 0
        kill -0 "$daemon" 2>/dev/null || break
        sleep 0.02
    done
    wait "$daemon" && code=0 || code=$?
    daemon=
    fail "the daemon did not start under $unit (exit $code)"
}

stop() {
    kill -TERM "$daemon"
    wait "$daemon" && code=0 || code=$?
    daemon=
    [ "$code" -eq 0 ] || fail "the daemon ended with $code on SIGTERM under $unit (159: SIGSYS)"
}

client() {
    (cd "$root/work" && env -i PATH=/usr/bin:/bin "${client_env[@]}" "$cp290" "${sim[@]}" "$@")
}

start
client on A1 >"$root/out" 2>&1 || fail "cp290 on A1: $(cat "$root/out")"
stop
start # the states of the first run are replaced at this one's end
client states >"$root/out" 2>&1 || fail "cp290 states: $(cat "$root/out")"
grep -q "^A1 on " "$root/out" || fail "cp290 states did not answer from the daemon: $(cat "$root/out")"
for _ in 1 2; do
    client save week.X10 >"$root/out" 2>&1 || fail "cp290 save: $(cat "$root/out")"
done
[ -s "$root/work/week.X10" ] || fail "cp290 save wrote no file"
grep -q "serving the simulated CP-290" "$root/daemon.log" || fail "not served by the daemon"
stop
echo "the daemon served and stopped under $unit"
