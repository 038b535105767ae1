/*
 * Emulates a UART as a device mapping in which two word-sized accesses work: a write to the
 * transmit register is logged and passed to the sink, and a read of the line status register
 * answers ready or busy. The output is not stored here; words and text rebuild it from the event
 * log, so clearing the log empties them. Other accesses go to refuse, which notes them and fails
 * the engine.
 */
#include "sim/uart.h"

#include "sim/engine.h"
#include "sim/trace.h"

namespace sim {
namespace {

constexpr uint32_t page_size = 0x1000;
constexpr uint32_t lsr_ready = 0x20; // THRE alone: code must test no other bit
constexpr uint32_t lsr_busy = 0xdf;  // every bit but THRE

std::string offset_text(int64_t offset)
{
    return offset < 0 ? "-" + hex(uint64_t(-offset)) : hex(uint64_t(offset));
}

} // namespace

Uart::Uart(Engine &engine, EventLog &log, uint32_t base) : engine_(engine), log_(log), base_(base)
{
    if (base < kseg1_base || base >= kseg1_end || base % 4 != 0)
        throw Error("board: the UART's base " + hex(base) + " is not a word-aligned kseg1 address (" +
                    hex(kseg1_base) + "-" + hex(kseg1_end - 1) + ")");
    // Mappings cover whole pages, so offsets are rebased to the registers: with the base at
    // physical 0x1f000900, mapping offset 0x900 becomes 0 and 0x8fc becomes -4.
    const uint32_t start = mapping_start(base);
    engine_.map_device(
        start, mapping_end(base) - start,
        [this, start](uint64_t offset, unsigned size) { return read(int64_t(start + offset) - physical(base_), size); },
        [this, start](uint64_t offset, unsigned size, uint64_t value) {
            write(int64_t(start + offset) - physical(base_), size, value);
        });
}

uint32_t Uart::mapping_start(uint32_t base) { return physical(base) & ~(page_size - 1); }

uint32_t Uart::mapping_end(uint32_t base)
{
    return (physical(base) + registers_size + page_size - 1) & ~(page_size - 1);
}

// Counts are in status reads, not time: set_busy(3, 0) answers ready now, and after each write
// three reads say busy before the fourth says ready.
void Uart::set_busy(unsigned reads_after_write, unsigned now)
{
    busy_after_write_ = reads_after_write;
    busy_left_ = now;
}

uint64_t Uart::read(int64_t offset, unsigned size)
{
    if (offset == lsr && size == 4) {
        ++lsr_reads_;
        if (busy_left_ > 0) {
            --busy_left_;
            return lsr_busy;
        }
        return lsr_ready;
    }
    refuse("UART read of offset " + offset_text(offset) + ", " + std::to_string(size) + " bytes");
    return 0;
}

void Uart::write(int64_t offset, unsigned size, uint64_t value)
{
    if (offset == thr && size == 4) {
        Event e{};
        e.kind = Event::uart_write;
        e.value = uint32_t(value);
        e.pc = engine_.pc();
        log_.add(e);
        busy_left_ = busy_after_write_;
        if (sink_)
            sink_(uint8_t(value));
        return;
    }
    refuse("UART write of offset " + offset_text(offset) + ", " + std::to_string(size) + " bytes, value " + hex(value));
}

void Uart::refuse(std::string what)
{
    // Copied here first, because the next line moves the text away.
    faults_.push_back(what);
    engine_.fail(std::move(what));
}

std::vector<uint32_t> Uart::words() const
{
    std::vector<uint32_t> words;
    for (const Event &e : log_.all())
        if (e.kind == Event::uart_write)
            words.push_back(e.value);
    return words;
}

std::string Uart::text() const
{
    std::string text;
    for (uint32_t w : words())
        text.push_back(char(w & 0xff));
    return text;
}

} // namespace sim
