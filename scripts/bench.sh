#!/bin/sh
# Boot cost and size on the reference payload: makes the payload (kept while its inputs stay
# the same), builds the loader image for it and boots it on the simulated board.
#
#   bench.sh OUT
#
# OUT is the build's output folder, with the target objects and the host programs built.
# Writes OUT/bench/: reference.bin and reference.lzma, the image files and mkimage.log.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: bench.sh OUT" >&2
    exit 2
fi
out=$1
dir=$out/bench
top=$(cd "$(dirname "$0")/.." && pwd)

# 19,297,336 bytes of big-endian MIPS code and data from Debian's cross libraries: libc,
# libstdc++ and libm whole, then the first 14 MiB of libgo.
lib=/usr/mips-linux-gnu/lib
libgo_bytes=14680064
switches="-lc1 -lp2 -pb2"
set -- $lib/libstdc++.so.6.0.*
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "bench: expected one $lib/libstdc++.so.6.0.*, found: $*" >&2
    exit 1
fi
libstdcxx=$1
inputs="$lib/libc.so.6 $libstdcxx $lib/libm.so.6 $lib/libgo.so.21.0.0"
for f in $inputs; do
    [ -r "$f" ] || { echo "bench: $f missing (make bench installs the cross libraries)" >&2; exit 1; }
done

mkdir -p "$dir"
stamp=$(stat -L -c '%n %s %Y' $inputs; echo "libgo $libgo_bytes"; echo "lzma_alone $switches")
if [ ! -f "$dir/reference.lzma" ] || [ ! -f "$dir/reference.bin" ] ||
    [ "$(cat "$dir/reference.stamp" 2>/dev/null)" != "$stamp" ]; then
    echo "bench: packing the reference payload (about 20 s)" >&2
    rm -f "$dir/reference.stamp"
    {
        cat $lib/libc.so.6 "$libstdcxx" $lib/libm.so.6
        head -c $libgo_bytes $lib/libgo.so.21.0.0
    } >"$dir/reference.bin.new"
    rm -f "$dir/reference.lzma.new"
    # shellcheck disable=SC2086
    lzma_alone e "$dir/reference.bin.new" "$dir/reference.lzma.new" $switches >/dev/null 2>&1 ||
        { echo "bench: lzma_alone failed" >&2; exit 1; }
    mv -f "$dir/reference.bin.new" "$dir/reference.bin"
    mv -f "$dir/reference.lzma.new" "$dir/reference.lzma"
    printf '%s\n' "$stamp" >"$dir/reference.stamp"
fi

if ! V=0 "$top/image/mkimage.sh" "$out" "$dir" "$dir/reference.lzma" >"$dir/mkimage.log" 2>&1; then
    cat "$dir/mkimage.log" >&2
    exit 1
fi

exec "$out/host/bench/bench" "$dir/loader.elf" "$dir/loader-linked.elf" "$dir/reference.bin"
