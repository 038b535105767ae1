// The SoC's 16550 UART as the loader drives it: polled, 32-bit accesses only. A store to the
// transmit holding register (base + 0x00) sends bits 7..0 of the word; a load of the line status
// register (base + 0x14) reports the transmitter empty (THRE alone) or, while busy, every bit but
// THRE. Any other access is a fault that ends the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "loader/layout.h"

namespace sim {

class Engine;
class EventLog;

class Uart {
public:
    static constexpr uint32_t default_base = UART_BASE; // the SoC's UART, as a default build uses it
    static constexpr uint32_t thr = 0x00;
    static constexpr uint32_t lsr = 0x14;
    static constexpr uint32_t registers_size = 0x18; // THR up to the end of LSR

    // Maps the registers at base, a word-aligned kseg1 address (the board checks that nothing
    // else is there). Each character sent is added to the log as an Event::uart_write.
    Uart(Engine &engine, EventLog &log, uint32_t base);

    // The physical pages that hold the registers of a UART at base: [start, end).
    static uint32_t mapping_start(uint32_t base);
    static uint32_t mapping_end(uint32_t base);

    // After each write, the line status register reports busy for this many reads; `now`
    // makes the next reads busy as well.
    void set_busy(unsigned reads_after_write, unsigned now = 0);
    // The words written to the transmit holding register, from the log (clearing it clears them).
    std::vector<uint32_t> words() const;
    std::string text() const; // bits 7..0 of each word
    unsigned lsr_reads() const { return lsr_reads_; }
    // The refused accesses, one line each.
    const std::vector<std::string> &faults() const { return faults_; }
    // Called with each character as it is written (the command-line program prints it).
    void on_char(std::function<void(uint8_t)> sink) { sink_ = std::move(sink); }

private:
    uint64_t read(int64_t offset, unsigned size);
    void write(int64_t offset, unsigned size, uint64_t value);
    void refuse(std::string what);

    Engine &engine_;
    EventLog &log_;
    uint32_t base_;
    unsigned busy_after_write_ = 0;
    unsigned busy_left_ = 0;
    unsigned lsr_reads_ = 0;
    std::vector<std::string> faults_;
    std::function<void(uint8_t)> sink_;
};

} // namespace sim
