/*
 * Link layout of the loader image. Preprocessed with include/loader/layout.h.
 *
 *   LINK_ADDRESS     code, startup first
 *                    read-only data (strings), from a 4-byte boundary
 *   _payload_start   the payload file, byte for byte, from a 4-byte boundary
 *   _payload_end     end of the image (loader.bin ends here)
 *   _state_start     boot state, at the next 32-byte boundary
 *   _state_end       stack, STACK_SIZE bytes
 *   _stack_top       decoder workspace (_workspace_start), sized by the payload's lc and lp
 */
#include "loader/layout.h"

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS
{
    . = LINK_ADDRESS;
    _image_start = .;

    /* Code and strings at word alignment: the assembler gives its default sections 16-byte
       alignment, which would put zero bytes behind the code and behind the strings. (The link
       generates the code in one section per function and object, so that no section is padded.) */
    .text : SUBALIGN(4) {
        KEEP(*(.text.entry))
        *(.text .text.*)
    }

    .rodata ALIGN(4) : SUBALIGN(4) {
        *(.rodata .rodata.*)
    }

    .payload ALIGN(4) : {
        _payload_start = .;
        KEEP(*(.payload))
        _payload_end = .;
    }

    .state ALIGN(CACHE_LINE_SIZE) (NOLOAD) : {
        _state_start = .;
        . += STATE_SIZE;
        _state_end = .;
    }

    .stack (NOLOAD) : {
        . += STACK_SIZE;
        _stack_top = .;
    }

    _workspace_start = _stack_top;
    boot_state = _state_start;

    /* Build settings, for the image tools. */
    _load_address = ABSOLUTE(LOAD_ADDRESS);
    _kernel_load_address = ABSOLUTE(KERNEL_LOAD_ADDRESS);
    _uart_base = ABSOLUTE(UART_BASE);

    /* Writable data has no place in the image: all state lives in the state area. */
    .data_check (NOLOAD) : { *(.data .data.* .bss .bss.* .sdata .sbss COMMON) }

    /DISCARD/ : {
        *(.MIPS.abiflags .reginfo .pdr .comment .note .note.* .gnu.attributes .eh_frame .mdebug.*)
    }
}

ASSERT(_image_start == LINK_ADDRESS, "the image must start at the link address")
ASSERT(startup == _image_start, "startup must be the image's first instruction")
ASSERT(SIZEOF(.data_check) == 0, "the loader has no writable data outside the state area")
ASSERT(_state_start % CACHE_LINE_SIZE == 0 && _state_start >= _payload_end, "state area misplaced")
ASSERT(_stack_top == _state_end + STACK_SIZE && _stack_top % CACHE_LINE_SIZE == 0, "stack misplaced")
/* The settings' own rules stand in loader/layout.h. What depends on the payload (its header, and
   the copy's source at the load address ending at or below the link address), the image step
   checks with its figures (image/imagecheck.cpp). */
