#!/bin/sh
# Links the loader with one payload and wraps the image into the delivered file.
#
#   mkimage.sh BUILD OUTDIR PAYLOAD
#
# BUILD is the output folder of a target build; its target/ folder holds what the image is made
# from: libloader.a (the objects), link-flags (the link's flags), loader.ld (the link layout) and
# image-tools (two lines: the cross toolchain's prefix, then the folder of imagecheck and
# wrap-elf). Writes OUTDIR/loader-linked.elf, loader.map, loader.bin and loader.elf, all or none:
# a refused payload removes earlier outputs. With V=1 in the environment each command is shown.
set -eu

if [ $# -ne 3 ]; then
    echo "usage: mkimage.sh BUILD OUTDIR PAYLOAD" >&2
    exit 2
fi
target=$1/target
out=$2
payload=$3
outputs="loader-linked.elf loader.map loader.bin loader.elf"
work=

# fail [MESSAGE]: removes every output; a step that said what went wrong gives no message.
fail() {
    [ $# -gt 0 ] && echo "mkimage: $*" >&2
    [ -n "$work" ] && rm -rf "$work"
    for f in $outputs; do rm -f "$out/$f"; done
    exit 1
}

run() {
    [ "${V:-0}" = 1 ] && echo "$*"
    "$@"
}

[ -e "$payload" ] || fail "payload '$payload': no such file"
[ -f "$payload" ] || fail "payload '$payload': not a regular file"
[ -r "$payload" ] || fail "payload '$payload': not readable"
[ -s "$payload" ] || fail "payload '$payload' is empty (0 bytes), shorter than the 13-byte LZMA-alone header"
tools=$(cat "$target/image-tools") || fail "no image-tools in $target: not a target build"
cross=$(printf '%s\n' "$tools" | sed -n 1p)
bin=$(printf '%s\n' "$tools" | sed -n 2p)

mkdir -p "$out"
work=$(mktemp -d "$out/.mkimage.XXXXXX")
trap '[ -n "$work" ] && rm -rf "$work"' EXIT

# The payload's bytes become the .payload section; copied first so that its name is fixed.
cp -- "$payload" "$work/payload.lzma" || fail "payload '$payload': cannot be read"
(cd "$work" && run "${cross}objcopy" -I binary -O elf32-tradbigmips -B mips \
    --rename-section .data=.payload,alloc,load,readonly,data,contents payload.lzma payload.o) ||
    fail "cannot wrap the payload into an object"

# The compiler driver links: the objects carry link-time optimisation, finished here.
link_flags=$(cat "$target/link-flags") || fail "no link-flags in $target"
# shellcheck disable=SC2086
run "${cross}gcc" $link_flags -Wl,--gc-sections -Wl,-u,startup -T "$target/loader.ld" \
    -Wl,-Map,"$work/loader.map" -o "$work/loader-linked.elf" "$work/payload.o" "$target/libloader.a" ||
    fail "link failed"

run "$bin/imagecheck" --payload "$payload" "$work/loader-linked.elf" || fail

run "${cross}objcopy" -O binary -j .text -j .rodata -j .payload \
    "$work/loader-linked.elf" "$work/loader.bin" || fail "cannot extract the image"

symbol() {
    "${cross}nm" "$work/loader-linked.elf" | sed -n "s/^[0-9a-f]*\([0-9a-f]\{8\}\) [A-Za-z] $1\$/0x\1/p"
}
run "$bin/wrap-elf" --load-address "$(symbol _load_address)" --link-address "$(symbol _image_start)" \
    "$work/loader.bin" "$work/loader.elf" || fail "cannot wrap the image"

# loader.elf last: it only appears next to the files it was made from.
for f in $outputs; do mv -f "$work/$f" "$out/$f"; done
