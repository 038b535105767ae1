#!/bin/sh
# Links the loader with one payload and wraps the image into the delivered file.
#
#   mkimage.sh OUTDIR PAYLOAD
#
# Environment: CROSS_COMPILE, LOADER_LIB (the target objects, with the link's flags beside them
# in link-flags), LOADER_LDS (the preprocessed link layout), HOST_BIN (where imagecheck and
# wrap-elf are), V (1: show each command). Writes OUTDIR/loader-linked.elf, loader.map,
# loader.bin and loader.elf, all or none: a refused payload removes earlier outputs.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: mkimage.sh OUTDIR PAYLOAD" >&2
    exit 2
fi
out=$1
payload=$2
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
mkdir -p "$out"
work=$(mktemp -d "$out/.mkimage.XXXXXX")
trap '[ -n "$work" ] && rm -rf "$work"' EXIT

# The payload's bytes become the .payload section; copied first so that its name is fixed.
cp -- "$payload" "$work/payload.lzma" || fail "payload '$payload': cannot be read"
(cd "$work" && run "${CROSS_COMPILE}objcopy" -I binary -O elf32-tradbigmips -B mips \
    --rename-section .data=.payload,alloc,load,readonly,data,contents payload.lzma payload.o) ||
    fail "cannot wrap the payload into an object"

# The compiler driver links: the objects carry link-time optimisation, finished here.
link_flags=$(cat "$(dirname "$LOADER_LIB")/link-flags") || fail "no link flags beside $LOADER_LIB"
# shellcheck disable=SC2086
run "${CROSS_COMPILE}gcc" $link_flags -Wl,--gc-sections -Wl,-u,startup -T "$LOADER_LDS" \
    -Wl,-Map,"$work/loader.map" -o "$work/loader-linked.elf" "$work/payload.o" "$LOADER_LIB" ||
    fail "link failed"

run "$HOST_BIN/imagecheck" --payload "$payload" "$work/loader-linked.elf" || fail

run "${CROSS_COMPILE}objcopy" -O binary -j .text -j .rodata -j .payload \
    "$work/loader-linked.elf" "$work/loader.bin" || fail "cannot extract the image"

symbol() {
    "${CROSS_COMPILE}nm" "$work/loader-linked.elf" | sed -n "s/^[0-9a-f]*\([0-9a-f]\{8\}\) [A-Za-z] $1\$/0x\1/p"
}
run "$HOST_BIN/wrap-elf" --load-address "$(symbol _load_address)" --link-address "$(symbol _image_start)" \
    "$work/loader.bin" "$work/loader.elf" || fail "cannot wrap the image"

# loader.elf last: it only appears next to the files it was made from.
for f in $outputs; do mv -f "$work/$f" "$out/$f"; done
