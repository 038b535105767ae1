// The boot flow: banner, payload header, decoding, cache maintenance over the decoded kernel and
// the jump into it; on failure a message and the halt.
#include <stddef.h>
#include <stdint.h>

#include "boot/payload.h"
#include "boot/state.h"
#include "console/console.h"
#include "loader/export.h"
#include "loader/layout.h"
#include "loader/version.h"
#include "platform/cache.h"

namespace {

constexpr char notice[] = "Version " LOADER_VERSION "\n";

// One line of text: a single "\n", at the end; no '%', so the format engine prints it as it is.
template <size_t size> consteval bool is_plain_line(const char (&text)[size])
{
    const size_t length = size - 1;
    if (length == 0 || length > static_cast<size_t>(console::field_limit) || text[length - 1] != '\n')
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '%' || text[i] == '\0' || (text[i] == '\n' && i != length - 1))
            return false;
    }
    return true;
}

static_assert(is_plain_line(notice),
              "the notice is one line of at most 256 characters ending in \"\\n\", without '%'");

constexpr uint32_t line_mask = ~static_cast<uint32_t>(CACHE_LINE_SIZE - 1);

// A plain register jump to entry with the boot arguments in a0-a3; nothing is set up for a return.
[[noreturn]] inline void enter_kernel(uint32_t entry, uint32_t arg0, uint32_t arg1, uint32_t arg2,
                                      uint32_t arg3)
{
    register uint32_t a0 asm("$4") = arg0;
    register uint32_t a1 asm("$5") = arg1;
    register uint32_t a2 asm("$6") = arg2;
    register uint32_t a3 asm("$7") = arg3;
    asm volatile(".set push\n\t"
                 ".set noreorder\n\t"
                 "jr %0\n\t"
                 " nop\n\t"
                 ".set pop"
                 :
                 : "r"(entry), "r"(a0), "r"(a1), "r"(a2), "r"(a3)
                 : "memory");
    __builtin_unreachable();
}

} // namespace

// Makes size bytes (at least one) from start visible to instruction fetch: for every line that
// holds one of them, in ascending order, the data line written back and invalidated, then the
// instruction line invalidated. No barrier follows. A function of its own, so that a debugger or
// a measurement finds the boot flow's cache maintenance by name.
extern "C" LOADER_EXPORT __attribute__((noinline)) void cache_sync_range(uint32_t start, uint32_t size)
{
    const uint32_t last = (start + size - 1) & line_mask;
    for (uint32_t line = start & line_mask;; line += CACHE_LINE_SIZE) {
        cache::writeback_inv_d(line);
        cache::invalidate_i(line);
        if (line == last)
            break;
    }
}

// Prints the halt line and spins for good; interrupts stay off as startup left them.
extern "C" [[noreturn]] LOADER_EXPORT void boot_halt()
{
    console_printf("\nSystem halted!\n");
    for (;;) {
    }
}

// Entered by startup's jump with the boot monitor's arguments, which reach the kernel unchanged.
extern "C" [[noreturn]] LOADER_EXPORT void boot_main(uint32_t arg0, uint32_t arg1, uint32_t arg2, uint32_t arg3)
{
    console_printf("\n\nVarnhol kernel loader for AR7XXX/AR9XXX\n");
    console_printf(notice);

    boot_state.kernel_address = KERNEL_LOAD_ADDRESS;

    if (read_payload_header() != PayloadResult::ok) {
        console_printf("Incorrect LZMA stream properties!\n");
        boot_halt();
    }
    // A damaged header must not have the kernel decoded over the running loader.
    if (boot_state.decoded_size == 0 || boot_state.decoded_size > KERNEL_ROOM) {
        console_printf("Incorrect kernel size!\n");
        boot_halt();
    }

    console_printf("Decompressing kernel... ");
    if (decode_payload() != PayloadResult::ok) {
        console_printf("failed, ");
        console_printf("data error!\n");
        boot_halt();
    }
    console_printf("done!\n");

    const uint32_t kernel = boot_state.kernel_address;
    const uint32_t size = boot_state.decoded_size;
    cache_sync_range(kernel, size);

    console_printf("Starting kernel at %08x...\n\n", kernel);
    enter_kernel(kernel, arg0, arg1, arg2, arg3);
}
