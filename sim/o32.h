// Calls with the O32 convention: arguments in a0-a3, further words at sp + 16 on (above the four
// words of argument area), the result in v0.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace sim {

class Engine;

// Sets the arguments, sp and the return address; the caller then runs the function.
void set_up_o32_call(Engine &engine, uint32_t sp, uint32_t return_address, std::initializer_list<uint32_t> args);
uint32_t o32_result(const Engine &engine);

} // namespace sim
