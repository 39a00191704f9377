// The 32-bit pix channel coder. Its buffers serve the whole process and only
// grow, as each row is coded within one call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fb_internal.h"

namespace pix32 {

// Packet kinds: the top two bits of a packet's header byte; the low six are n.
constexpr uint8_t kLiteral = 0x00; // n bytes follow (the whole row when n is 0)
constexpr uint8_t kRun = 0x40;     // one byte follows, n + 1 times
constexpr uint8_t kDelta = 0x80;   // n 4-bit deltas follow, two a byte, high nibble first
constexpr uint8_t kCopy = 0xC0;    // n + 1 values of the previous channel
constexpr uint8_t kKindMask = 0xC0;
constexpr uint8_t kCountMask = 0x3F;

// Marks of a stretch continue with these after its first two bytes.
constexpr uint8_t kRunMore = 0x41;
constexpr uint8_t kDeltaMore = 0x81;
constexpr uint8_t kCopyMore = 0xC1;

} // namespace pix32

struct EncodeBuffers {
    uint8_t* flags = nullptr;  // one mark a pixel, plus a spare byte that stays 0
    uint8_t* output = nullptr; // the packets of one channel, 2 * capacity bytes
    int32_t capacity = 0;
    const uint8_t* previousChannel = nullptr; // the channel coded before, null for R
    uint8_t* planes = nullptr;                // the marking passes' values of two channels side by side
    uint64_t* masks = nullptr;                // and their bit masks (ChannelMasks)
};

// The bit masks the marking passes work on, a bit a position, 64 a word.
struct ChannelMasks {
    uint64_t* same;   // the value equals the one before
    uint64_t* near;   // the value is within 7 of the one before
    uint64_t* copies; // the value equals the previous channel's
    uint64_t* marked; // the position is in a marked stretch
    uint64_t* pass;   // the stretches of the pass at work
    uint64_t* starts; // where stretches long enough for the pass begin
};

extern EncodeBuffers FBencodeBuffersPIX32;

// Grows the coder's buffers to hold rows of `width` pixels.
void FBreserveEncodeBuffersPIX32(int width);
// Codes one channel of a row (values 4 bytes apart) into the output buffer;
// answers its length, at most width + 1 bytes.
int FBencodeChannelPIX32(const uint8_t* first, int width);
// Turns the marks into packets; answers the bytes emitted, 0 after an
// internal error (a mark that starts no packet).
int FBemitPacketsPIX32(const uint8_t* first, int width);

// The writer of the format. FBopen's format code 1 goes to the pix writer;
// the conversion takes this one for four-channel pictures (FBopenKeepingAlpha).
int FBopenWritePIX32(FBprivate* p);
