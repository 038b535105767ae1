/*
 * Puts arguments, stack pointer and return address in place before a call runs; a fifth argument
 * goes to sp + 16, a sixth to sp + 20.
 */
#include "sim/o32.h"

#include "sim/engine.h"

namespace sim {

void set_up_o32_call(Engine &engine, uint32_t sp, uint32_t return_address, std::initializer_list<uint32_t> args)
{
    unsigned i = 0;
    for (uint32_t a : args) {
        if (i < 4)
            engine.set_gpr(4 + i, a);
        else
            engine.write32(sp + 16 + 4 * (i - 4), a);
        ++i;
    }
    engine.set_gpr(29, sp);
    engine.set_gpr(31, return_address);
}

uint32_t o32_result(const Engine &engine) { return engine.gpr(2); }

} // namespace sim
