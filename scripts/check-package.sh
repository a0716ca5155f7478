#!/usr/bin/env bash
# Builds the Debian package (`make deb`, failing on a lintian error or warning: the README says
# none is left, so a new one is to be fixed or explained there), then checks what it
# holds: unpacked into a scratch root, the installed programs run from there and every man page
# formats; then it is installed with dpkg -i and removed with dpkg -r, leaving nothing behind.
# Installing needs root (through sudo when not root), so run it on a machine where the halvo
# package is not already installed.
set -euo pipefail
cd "$(dirname "$0")/.."
exec </dev/null

DEB_BUILD=${DEB_BUILD:-build-deb}
export DEB_BUILD MANPAGER=cat PAGER=cat MANWIDTH=80

fail() { echo "check-package: $*" >&2; exit 1; }
step() { echo "== package: $*"; }

make deb LINTIAN_FAIL_ON=error,warning

debs=("$DEB_BUILD"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $DEB_BUILD, found: ${debs[*]}"
deb=${debs[0]}
version=$(sed -n 's/^project(halvo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
[ "$(dpkg-deb -f "$deb" Package)" = halvo ] || fail "the package is not named halvo"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "package architecture is not the host's"
dpkg-deb -f "$deb" Depends | grep -q 'libtinfo' || fail "Depends lacks the shared libraries: $(dpkg-deb -f "$deb" Depends)"
# The daemon speaks systemd's notify protocol itself: no program links libsystemd. The system
# service's user.
! dpkg-deb -f "$deb" Depends | grep -q 'libsystemd' || fail "Depends names libsystemd: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -qw 'adduser' || fail "Depends lacks adduser: $(dpkg-deb -f "$deb" Depends)"
# The Home Assistant bridge's library and the page's server are opened at run time:
# recommended, not depended on.
recommends=$(dpkg-deb -f "$deb" Recommends)
depends=$(dpkg-deb -f "$deb" Depends)
for library in libmosquitto1 libmicrohttpd12; do
    grep -qw "$library" <<<"$recommends" || fail "Recommends lacks $library: $recommends"
    ! grep -q "${library%%[0-9]*}" <<<"$depends" || fail "Depends names $library: $depends"
done

scratch=$(mktemp -d)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
root=$scratch/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin

# Whether the build has the cp290 tool: then it must be in the package, and checked. (The list
# is read whole: grep -q would end the pipe early, and pipefail would take ninja's SIGPIPE.)
has_cp290=no
targets=$(ninja -C "$DEB_BUILD" -t targets all)
if grep -q '^cp290:' <<<"$targets"; then has_cp290=yes; fi

step "files"
expected=(usr/bin/halvo usr/bin/cp290-sim usr/share/doc/halvo/README.md
          usr/share/doc/halvo/copyright usr/share/doc/halvo/changelog.gz)
for page in docs/*.[1-8]; do
    name=$(basename "$page")
    expected+=("usr/share/man/man${name##*.}/$name.gz")
done
for example in docs/examples/*; do
    [ -e "$example" ] && expected+=("usr/share/doc/halvo/examples/$(basename "$example")")
done
for unit in docs/*.service docs/*.timer docs/examples/*.service docs/examples/*.timer; do
    [ -e "$unit" ] && expected+=("usr/lib/systemd/user/$(basename "$unit")")
done
for unit in docs/system/*.service; do
    [ -e "$unit" ] && expected+=("lib/systemd/system/$(basename "$unit")")
done
if [ $has_cp290 = yes ]; then
    expected+=(usr/bin/cp290 usr/share/bash-completion/completions/cp290)
else
    echo "cp290 is not built in this tree: the package holds no cp290 and its checks do not apply"
fi
for f in "${expected[@]}"; do
    [ -e "$root/$f" ] || fail "the package lacks $f"
done
echo "${#expected[@]} files present"
for f in "$bin"/*; do
    file -b "$f" | grep -q 'stripped' && ! file -b "$f" | grep -q 'not stripped' ||
        fail "$f is not stripped"
done

step "halvo"
out=$("$bin/halvo" --version)
[ "$out" = "halvo $version" ] || fail "halvo --version says '$out', not 'halvo $version'"
echo "$out"
# A session against the built-in simulated CP-290: the menu comes, selection 0 ends it.
out=$(printf '0\n' | "$bin/halvo" --sim-speed max --sim-state "$scratch/halvo.state")
grep -q 'Enter Selection' <<<"$out" || fail "halvo showed no menu"

step "cp290-sim"
"$bin/cp290-sim" --help | grep -q '^usage: cp290-sim' || fail "cp290-sim --help shows no usage"
# The simulator on a pseudo-terminal, and halvo talking to it through the serial code.
"$bin/cp290-sim" --speed max --state "$scratch/sim.state" >"$scratch/sim.log" &
sim_pid=$!
for _ in $(seq 50); do [ -s "$scratch/sim.log" ] && break; sleep 0.1; done
device=$(head -n 1 "$scratch/sim.log")
[ -c "$device" ] || fail "cp290-sim printed no device: '$device'"
out=$(printf '0\n' | timeout 60 "$bin/halvo" --aux "$device")
grep -q 'Enter Selection' <<<"$out" || fail "halvo --aux $device showed no menu"
kill -TERM "$sim_pid"
wait "$sim_pid" || fail "cp290-sim did not end cleanly on SIGTERM"
sim_pid=
[ -s "$scratch/sim.state" ] || fail "cp290-sim saved no state"
echo "cp290-sim served $device; $(grep -c . "$scratch/sim.log") log lines"

if [ $has_cp290 = yes ]; then
    step "cp290"
    # libmosquitto is opened by `serve --mqtt` alone, libmicrohttpd by `serve --http`, at run time.
    needed=$(readelf -d "$bin/cp290")
    for library in libmosquitto libmicrohttpd; do
        ! grep -q "NEEDED.*$library" <<<"$needed" || fail "cp290 links $library: every run would map it"
    done
    out=$("$bin/cp290" --version)
    grep -q "$version" <<<"$out" || fail "cp290 --version says '$out', not $version"
    echo "$out"
    out=$("$bin/cp290" --sim --sim-state "$scratch/cp290.state" info)
    [ -n "$out" ] || fail "cp290 --sim info printed nothing"
    echo "$out"
    # The completion offers exactly the commands the help lists.
    completion=$root/usr/share/bash-completion/completions/cp290
    bash -c "source '$completion' && complete -p cp290" >/dev/null ||
        fail "the bash completion registers nothing for cp290"
    listed=$("$bin/cp290" --help | sed -n 's/^  cp290 \[OPTIONS\] \([a-z0-9-]*\).*/\1/p' | sort -u)
    [ -n "$listed" ] || fail "cp290 --help lists no commands in the form '  cp290 [OPTIONS] NAME'"
    offered=$(bash -c "source '$completion'; COMP_WORDS=(cp290 ''); COMP_CWORD=1; _cp290
                       printf '%s\n' \"\${COMPREPLY[@]}\"" | sort -u)
    [ "$listed" = "$offered" ] || fail "docs/completion/cp290.bash is out of step with cp290 --help:
$(diff <(echo "$offered") <(echo "$listed") | grep '^[<>]' | sed 's/^</  only completed:/; s/^>/  only in the help:/')"
    echo "bash completion: $(wc -w <<<"$offered") commands, as cp290 --help lists them"
fi

step "man pages"
for page in "$root"/usr/share/man/man*/*.gz; do
    text=$(man --warnings -l "$page" 2>"$scratch/man.err") || fail "man -l $page failed"
    [ ! -s "$scratch/man.err" ] || fail "man -l $page warns: $(cat "$scratch/man.err")"
    grep -q NAME <<<"$text" || fail "man -l $page shows no NAME section"
    echo "$(basename "$page"): $(wc -l <<<"$text") lines"
done

step "dpkg -i, dpkg -r"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
state() { dpkg-query -W -f='${db:Status-Status}' halvo 2>/dev/null || echo not-installed; }
[ "$(state)" = not-installed ] ||
    fail "the halvo package is on this machine already ($(state)); remove it first (dpkg -P halvo)"
"${sudo[@]}" dpkg -i "$deb"
[ "$(state)" = installed ] || fail "dpkg -i left halvo $(state)"
out=$(/usr/bin/halvo --version)
[ "$out" = "halvo $version" ] || fail "the installed halvo says '$out'"
man -w halvo | grep -q '^/usr/share/man/man1/halvo.1.gz$' || fail "man does not find the installed halvo(1)"
getent passwd halvo >/dev/null || fail "dpkg -i made no halvo user for the system service"
id -nG halvo | grep -qw dialout || fail "the halvo user is not in the dialout group: $(id -nG halvo)"
# Every shipped unit as systemd reads it, with the programs and man pages it names installed.
units=$(dpkg-query -L halvo | grep -E '/systemd/(system|user)/[^/]+\.(service|timer)$')
[ -n "$units" ] || fail "the package holds no systemd unit"
for unit in $units; do
    out=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify $unit: $out"
    [ -z "$out" ] || fail "systemd-analyze verify $unit warns: $out"
    echo "systemd-analyze verify $unit: clean"
done
mapfile -t installed < <(dpkg-query -L halvo)
"${sudo[@]}" dpkg -r halvo
[ "$(state)" = not-installed ] || fail "dpkg -r left halvo $(state)"
for f in "${installed[@]}"; do
    [ -d "$f" ] || [ ! -e "$f" ] || fail "dpkg -r left $f behind"
done
echo "installed and removed cleanly: ${#installed[@]} paths"
echo "== package: all checks passed for $(basename "$deb")"
