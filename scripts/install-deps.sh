#!/usr/bin/env bash
# Checks the Debian packages that building, testing and running need, and installs the missing
# ones with apt-get (through sudo when not root). Safe to run again: it installs nothing twice.
#
#   scripts/install-deps.sh            build, run and test
#   scripts/install-deps.sh --bench    ... and the benchmarks' tools
#   scripts/install-deps.sh --fuzz     ... and the fuzzers' compiler
#   scripts/install-deps.sh --package  ... and the Debian packaging and checking tools
#   (flags may be combined)
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libncurses-dev tmux
    libcli11-dev nlohmann-json3-dev libmosquitto-dev mosquitto openssl python3-ephem
    librsvg2-bin libexpat1-dev libmicrohttpd-dev chromium chromium-driver python3-selenium)
for flag in "$@"; do
    case "$flag" in
    --bench) packages+=(valgrind python3) ;;
    --fuzz) packages+=(clang libclang-rt-dev) ;;
    --package) packages+=(dpkg-dev fakeroot lintian man-db gzip file systemd) ;;
    *)
        echo "install-deps: unknown flag $flag (known: --bench, --fuzz, --package)" >&2
        exit 2
        ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# Another apt or an unattended upgrade may hold dpkg's lock: wait for it (up to
# INSTALL_DEPS_LOCK_WAIT seconds, ten minutes by default) instead of failing at once.
wait_lock=(-o "DPkg::Lock::Timeout=${INSTALL_DEPS_LOCK_WAIT:-600}")
"${sudo[@]}" apt-get "${wait_lock[@]}" update -qq </dev/null
"${sudo[@]}" apt-get "${wait_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" \
    </dev/null
