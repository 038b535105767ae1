/*
 * Operation codes of the CACHE instruction that the loader uses (cache bits 1..0, operation
 * bits 4..2). Plain #defines, for the assembler and for platform/cache.h.
 */
#ifndef PLATFORM_CACHEOPS_H
#define PLATFORM_CACHEOPS_H

#define Hit_Invalidate_I 0x10    /* instruction cache: invalidate the line that holds the address */
#define Hit_Writeback_Inv_D 0x15 /* data cache: write the line back if dirty, then invalidate it */

#endif
