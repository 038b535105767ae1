/*
 * The part of <string.h> that the target code and the LZMA SDK use; lib/ implements it.
 * Shared by C and C++ sources.
 */
#ifndef LOADER_STRING_H
#define LOADER_STRING_H

#include <stddef.h>

#include "loader/export.h"

#ifdef __cplusplus
extern "C" {
#endif

LOADER_EXPORT void *memcpy(void *destination, const void *source, size_t count);

#ifdef __cplusplus
}
#endif

#endif
