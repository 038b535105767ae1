/*
 * Link layout of the demo kernel: one run of bytes from the kernel's load address, entered at
 * its first byte. Preprocessed with include/loader/layout.h.
 */
#include "loader/layout.h"

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(demo_start)

SECTIONS
{
    . = KERNEL_LOAD_ADDRESS;

    .text : {
        KEEP(*(.text.entry))
    }

    /DISCARD/ : {
        *(.MIPS.abiflags .reginfo .pdr .comment .note .note.* .gnu.attributes .mdebug.*)
    }
}

ASSERT(demo_start == KERNEL_LOAD_ADDRESS, "the demo kernel is entered at its first byte")
