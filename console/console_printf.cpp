// The variadic entry of the format engine.
#include "console/console.h"

#include <stdarg.h>

template <class T> constexpr bool is_pointer = false;
template <class T> constexpr bool is_pointer<T *> = true;

// Under O32 every argument word has its own 4-byte slot: the register arguments a1-a3 are
// stored into the caller's argument area, directly below the words passed on the stack, and
// va_list is a plain pointer into that array of words.
static_assert(_MIPS_SIM == _ABIO32, "console_printf relies on the O32 argument layout");
static_assert(is_pointer<va_list>, "va_list is a pointer to the argument words");
static_assert(sizeof(void *) == sizeof(uint32_t), "each argument is one 32-bit word");

extern "C" void console_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    lp_Print(format, reinterpret_cast<const uint32_t *>(args));
    va_end(args);
}
