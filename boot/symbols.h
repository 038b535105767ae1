// Bounds that the link layout defines. Only their addresses carry meaning.
#pragma once

#include <stdint.h>

extern "C" {
extern const uint8_t _image_start[];     // the link address; first byte of startup
extern const uint8_t _payload_start[];   // the payload's properties byte
extern const uint8_t _payload_end[];     // one past the payload's last byte: the image's end
extern uint8_t _state_start[];           // the state area, a 32-byte boundary
extern uint8_t _state_end[];
extern uint8_t _stack_top[];             // top of the stack
extern uint8_t _workspace_start[];       // decoder probability cells, at the stack top
}
