#!/usr/bin/env bash
# Checks the Debian packages that building, testing and running need, and installs the missing
# ones with apt-get (through sudo when not root). Safe to run again: it installs nothing twice.
#
#   scripts/install-deps.sh            build, run and test
#   scripts/install-deps.sh --bench    ... and the benchmarks' tools
#   scripts/install-deps.sh --fuzz     ... and the fuzzers' compiler
#   scripts/install-deps.sh --package  ... and the Debian packaging and checking tools
#   scripts/install-deps.sh --soak     ... and the process-level soak's (make soak) clock and
#                                          MQTT client
#   (flags may be combined)
set -euo pipefail

# systemd (its systemd-analyze) and libseccomp-dev: the tests that run the daemon under its units'
# system call filters; nothing built for use links libseccomp.
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libncurses-dev tmux
    libcli11-dev nlohmann-json3-dev libmosquitto-dev mosquitto openssl python3-ephem
    librsvg2-bin libexpat1-dev libmicrohttpd-dev zlib1g-dev chromium chromium-driver
    python3-selenium systemd libseccomp-dev)
for flag in "$@"; do
    case "$flag" in
    --bench) packages+=(valgrind python3) ;;
    --fuzz) packages+=(clang libclang-rt-dev) ;;
    --package) packages+=(dpkg-dev fakeroot lintian man-db gzip file systemd) ;;
    --soak) packages+=(faketime python3-paho-mqtt) ;;
    *)
        echo "install-deps: unknown flag $flag (known: --bench, --fuzz, --package, --soak)" >&2
        exit 2
        ;;
    esac
done

# npm, for axe-core below: Debian's, unless a node that carries its own npm is installed.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

# axe-core, which the browser test injects into the page to check its accessibility: one exact
# version from npm, into the tree's own .deps/ (never global).
AXE_VERSION=4.14.1
root=$(cd "$(dirname "$0")/.." && pwd)
install_axe() {
    local where="$root/.deps/axe"
    if [ "$(cat "$where/node_modules/axe-core/package.json" 2>/dev/null |
        sed -n 's/^  "version": "\(.*\)",$/\1/p')" = "$AXE_VERSION" ]; then
        return 0
    fi
    echo "install-deps: installing axe-core $AXE_VERSION into .deps/axe"
    mkdir -p "$where"
    npm install --prefix "$where" --no-save --no-audit --no-fund --ignore-scripts \
        "axe-core@$AXE_VERSION" </dev/null >/dev/null
}

if [ ${#missing[@]} -eq 0 ]; then
    install_axe
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# Another apt or an unattended upgrade may hold dpkg's lock: wait for it (up to
# INSTALL_DEPS_LOCK_WAIT seconds, ten minutes by default) instead of failing at once.
wait_lock=(-o "DPkg::Lock::Timeout=${INSTALL_DEPS_LOCK_WAIT:-600}")
"${sudo[@]}" apt-get "${wait_lock[@]}" update -qq </dev/null
"${sudo[@]}" apt-get "${wait_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" \
    </dev/null
install_axe
