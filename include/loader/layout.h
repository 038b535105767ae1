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

/* Eight 32-bit words of boot state behind the image. */
#define STATE_SIZE 32

/* The cache line of every AR7XXX/AR9XXX core; never read from Config1. */
#define CACHE_LINE_SIZE 32

/* The first routine's four-word argument area, kept free below the stack top. */
#define STACK_ARG_AREA 16

/* Bytes of decoded kernel that fit between its load address and the running loader. */
#define KERNEL_ROOM (LINK_ADDRESS - KERNEL_LOAD_ADDRESS)

/* LZMA-alone stream header: properties byte, dictionary size, 64-bit uncompressed size. */
#define LZMA_HEADER_SIZE 13
#define LZMA_PROPERTIES_LIMIT 225 /* 9 * 5 * 5: lc < 9, lp < 5, pb < 5 */

/* Decoder probability workspace: LZMA_BASE_CELLS + LZMA_LITERAL_CELLS << (lc + lp) cells of 32 bits. */
#define LZMA_BASE_CELLS 1846
#define LZMA_LITERAL_CELLS 768
#define LZMA_CELL_SIZE 4

#endif
