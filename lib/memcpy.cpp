// memcpy for the target, byte by byte. The loop must stay a loop: GCC would otherwise turn it
// into a call to memcpy itself.
#include <string.h>

extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void *
memcpy(void *destination, const void *source, size_t count)
{
    auto *to = static_cast<unsigned char *>(destination);
    const auto *from = static_cast<const unsigned char *>(source);
    for (size_t i = 0; i < count; ++i)
        to[i] = from[i];
    return destination;
}
