// The fixed layout of a version-1 document and what it can hold, shared by
// the reader and the writer so that the writer never makes a document the
// reader refuses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivo {
namespace libPSD {

// File header, 26 bytes at offset 0.
constexpr size_t kHeaderSize = 26;
constexpr size_t kHdrSignature = 0;
constexpr size_t kHdrVersion = 4;
constexpr size_t kHdrReserved = 6;
constexpr size_t kHdrChannels = 12;
constexpr size_t kHdrHeight = 14;
constexpr size_t kHdrWidth = 18;
constexpr size_t kHdrDepth = 22;
constexpr size_t kHdrMode = 24;

// Sides of the canvas.
constexpr uint32_t kMaxSide = 30000;
constexpr uint16_t kMaxChannels = 56;
// Layers may reach far past the canvas; beyond this they are damage.
constexpr int64_t kMaxLayerSide = 300000;
// Positions and lengths are kept in 32-bit fields.
constexpr uint64_t kMaxPosition = UINT32_MAX;

} // namespace libPSD
} // namespace kivo
