/*
 * The LZMA-alone stream header and the decoder workspace it calls for, as the loader reads them
 * and as the host tools check them. Plain #defines, for C, C++ and the assembler.
 *
 *   byte 0       properties: lc + LZMA_LC_VALUES * (lp + LZMA_LP_VALUES * pb)
 *   bytes 1-4    dictionary size, little-endian (not used)
 *   bytes 5-12   uncompressed size, little-endian 64-bit; all ones: unknown
 */
#ifndef LOADER_LZMA_ALONE_H
#define LOADER_LZMA_ALONE_H

#define LZMA_HEADER_SIZE 13
#define LZMA_DICTIONARY_OFFSET 1
#define LZMA_SIZE_OFFSET 5

#define LZMA_LC_VALUES 9 /* lc < 9 */
#define LZMA_LP_VALUES 5 /* lp < 5 */
#define LZMA_PB_VALUES 5 /* pb < 5 */
#define LZMA_PROPERTIES_LIMIT (LZMA_LC_VALUES * LZMA_LP_VALUES * LZMA_PB_VALUES) /* 225 */

/* Decoder probability workspace: cells of LZMA_CELL_SIZE bytes. */
#define LZMA_BASE_CELLS 1846
#define LZMA_LITERAL_CELLS 768
#define LZMA_CELL_SIZE 4
#define LZMA_WORKSPACE_CELLS(lc, lp) (LZMA_BASE_CELLS + (LZMA_LITERAL_CELLS << ((lc) + (lp))))

#endif
