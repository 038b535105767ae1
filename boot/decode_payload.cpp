// Decoding the payload's range-coded data into the kernel's load address with the LZMA SDK.
#include "boot/payload.h"

#include <LzmaDec.h>

#include "boot/state.h"
#include "boot/symbols.h"
#include "loader/layout.h"
#include "loader/lzma_alone.h"

static_assert(sizeof(CLzmaProb) == LZMA_CELL_SIZE, "the SDK is built with 32-bit cells");

extern "C" PayloadResult decode_payload()
{
    DecoderState &record = boot_state.decoder;
    record.decoder_workspace = reinterpret_cast<uint32_t *>(_workspace_start);

    // The output area is the whole dictionary. With dicSize equal to its capacity the decoder
    // checks every match distance against the bytes written so far until the output is full, so
    // a match never reaches before the first byte or wraps around; dicLimit equal to the capacity
    // keeps every write inside the first decoded_size bytes.
    CLzmaDec decoder;
    decoder.prop.lc = record.lc;
    decoder.prop.lp = record.lp;
    decoder.prop.pb = record.pb;
    decoder.prop.dicSize = boot_state.decoded_size;
    decoder.probs = record.decoder_workspace;
    decoder.dic = reinterpret_cast<Byte *>(KERNEL_LOAD_ADDRESS);
    decoder.dicBufSize = boot_state.decoded_size;
    LzmaDec_Init(&decoder);

    SizeT input_length = boot_state.payload_remaining; // comes back as the bytes consumed, unused
    ELzmaStatus status;
    const SRes result = LzmaDec_DecodeToDic(&decoder, boot_state.decoded_size, boot_state.payload_cursor,
                                            &input_length, LZMA_FINISH_ANY, &status);

    // NEEDS_MORE_INPUT: the input ended before the stream. Every other status of a decoding
    // without error means the output is full or the end marker was found.
    if (result != SZ_OK || status == LZMA_STATUS_NEEDS_MORE_INPUT)
        return PayloadResult::data_error;
    return PayloadResult::ok;
}
