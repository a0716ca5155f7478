#!/usr/bin/env bash
# The operating system is reached through src/platform/posix/ alone: no other source file may
# include a POSIX or Linux header. Prints each offending include; fails when there is one.
set -euo pipefail
src="$1/src"
pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd|fcntl|termios|poll|pwd|grp|signal|dirent|dlfcn|pthread|spawn|syslog|sched|pty|utmp|netdb|libgen|glob|fnmatch|sys/[a-z_]+|arpa/[a-z_]+|netinet/[a-z_]+|linux/[a-z_]+|systemd/[a-z_-]+)\.h>'
found=$(grep -rnE "$pattern" "$src" --include='*.h' --include='*.cpp' | grep -v "^$src/platform/posix/" || true)
if [ -n "$found" ]; then
    echo "POSIX headers outside src/platform/posix/:"
    echo "$found"
    exit 1
fi
echo "no POSIX header outside src/platform/posix/"
