/*
 * Build settings and memory layout of the loader.
 *
 * Included by the assembler, the C++ compiler and the linker-script preprocessor, so it holds
 * nothing but plain #defines. Each setting may be overridden on the command line (-DNAME=value);
 * the Makefile does so only for the variables a user sets.
 */
#ifndef LOADER_LAYOUT_H
#define LOADER_LAYOUT_H

/* Address the image is linked for; it moves itself here at start-up. */
#ifndef LINK_ADDRESS
#define LINK_ADDRESS 0x81800000
#endif

/* Address the boot monitor puts the image at: the delivered file's load address and entry. */
#ifndef LOAD_ADDRESS
#define LOAD_ADDRESS 0x80060000
#endif

/* Where the kernel is decoded to and entered. */
#ifndef KERNEL_LOAD_ADDRESS
#define KERNEL_LOAD_ADDRESS 0x80060000
#endif

/* The SoC UART, through uncached kseg1. */
#ifndef UART_BASE
#define UART_BASE 0xB8020000
#endif

/* Stack behind the state area, in bytes. */
#ifndef STACK_SIZE
#define STACK_SIZE 8192
#endif

/* The least stack the loader may be built with: its deepest use, as `make bench` measures it
   below _stack_top, is 408 bytes; this keeps more than twice that free. */
#define STACK_SIZE_MIN 1024

/* Eight 32-bit words of boot state behind the image. */
#define STATE_SIZE 32

/* The cache line of every AR7XXX/AR9XXX core; never read from Config1. */
#define CACHE_LINE_SIZE 32

/* The first routine's four-word argument area, kept free below the stack top. */
#define STACK_ARG_AREA 16

/* Bytes of decoded kernel that fit between its load address and the running loader. */
#define KERNEL_ROOM (LINK_ADDRESS - KERNEL_LOAD_ADDRESS)

/*
 * The rules the settings must keep. Each message starts with the setting it names; the build's
 * settings check reports it with the value before anything is compiled, and every file that
 * includes this header stops on it too.
 *
 * The loader runs in kseg0, the cached unmapped segment (0x80000000-0x9fffffff): its start-up
 * makes kseg0 cacheable, and its cache maintenance is hit operations on those addresses. The
 * UART is reached uncached, through kseg1 (0xa0000000-0xbfffffff).
 */
#define KSEG0_BASE 0x80000000
#define KSEG1_BASE 0xA0000000
#define KSEG1_END 0xC0000000

/* The delivered file's one segment is aligned to this, at file offset LOAD_ALIGN. */
#define LOAD_ALIGN 0x1000

/* The UART's registers, from the transmit holding register up to the line status register's end. */
#define UART_REGS_SIZE 0x18

#if LINK_ADDRESS < KSEG0_BASE || LINK_ADDRESS >= KSEG1_BASE
#error "LINK_ADDRESS: must lie in kseg0, from KSEG0_BASE up to KSEG1_BASE: the cached segment the loader runs in"
#elif LINK_ADDRESS % CACHE_LINE_SIZE != 0
#error "LINK_ADDRESS: must be a multiple of CACHE_LINE_SIZE: start-up syncs the image line by line"
#elif LOAD_ADDRESS < KSEG0_BASE || LOAD_ADDRESS >= LINK_ADDRESS
#error "LOAD_ADDRESS: must lie in kseg0, from KSEG0_BASE up to LINK_ADDRESS: start-up copies the image up to the link address"
#elif LOAD_ADDRESS % LOAD_ALIGN != 0
#error "LOAD_ADDRESS: must be a multiple of LOAD_ALIGN, the delivered file's segment alignment"
#elif KERNEL_LOAD_ADDRESS < KSEG0_BASE || KERNEL_LOAD_ADDRESS >= LINK_ADDRESS
#error "KERNEL_LOAD_ADDRESS: must lie in kseg0, from KSEG0_BASE up to LINK_ADDRESS: the kernel's room, LINK_ADDRESS - KERNEL_LOAD_ADDRESS, must be positive"
#elif KERNEL_LOAD_ADDRESS % 4 != 0
#error "KERNEL_LOAD_ADDRESS: must be a multiple of 4: the kernel is entered at its first instruction"
#elif STACK_SIZE < STACK_SIZE_MIN
#error "STACK_SIZE: must be at least STACK_SIZE_MIN bytes: the loader's deepest stack use with its margin"
#elif STACK_SIZE % CACHE_LINE_SIZE != 0
#error "STACK_SIZE: must be a multiple of CACHE_LINE_SIZE: the stack's ends lie on cache-line boundaries"
#elif LINK_ADDRESS + STATE_SIZE + STACK_SIZE > KSEG1_BASE
#error "STACK_SIZE: the state area and the stack behind LINK_ADDRESS must end in kseg0, at or below KSEG1_BASE"
#elif UART_BASE < KSEG1_BASE || UART_BASE > KSEG1_END - UART_REGS_SIZE
#error "UART_BASE: must be an uncached address, from KSEG1_BASE up to KSEG1_END, with its UART_REGS_SIZE bytes of registers inside"
#elif UART_BASE % 4 != 0
#error "UART_BASE: must be a multiple of 4: the UART is accessed in 32-bit words"
#endif

#endif
