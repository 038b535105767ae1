#!/bin/sh
# Installs the Debian packages that the build and the tests need, when any is missing.
# Silent and quick when everything is present.
set -eu

# libc6-mips-cross: the tests decode its libraries as real big-endian MIPS code.
packages="make cmake pkg-config g++ g++-mips-linux-gnu binutils-mips-linux-gnu libunicorn-dev \
lzma-dev lzma-alone xz-utils libgtest-dev libc6-mips-cross"

# The benchmark's reference payload is made from these cross libraries.
if [ "${1:-}" = "--bench" ]; then
    packages="$packages libstdc++6-mips-cross libgo21-mips-cross"
fi

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "setup: installing$missing" >&2
if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages:$missing; run as root or install them with apt-get" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >&2
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >&2
