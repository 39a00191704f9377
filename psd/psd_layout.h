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

// An image resource block without a name: signature, id, the empty name's
// two bytes and the data size; the data follows, padded to an even length.
constexpr size_t kResSignature = 0;
constexpr size_t kResId = 4;
constexpr size_t kResName = 6;
constexpr size_t kResSize = 8;
constexpr size_t kResData = 12;

// Resources whose contents the library decodes.
constexpr uint16_t kResolutionResource = 1005;
constexpr uint16_t kLayerStateResource = 1024;
constexpr uint16_t kVersionInfoResource = 1057;

// Resource 1005: for each direction the resolution (16.16 fixed point, pixels
// per unit), its unit and the display unit of the side.
constexpr uint32_t kResolutionSize = 16;
constexpr size_t kResHRes = 0;
constexpr size_t kResHResUnit = 4;
constexpr size_t kResWidthUnit = 6;
constexpr size_t kResVRes = 8;
constexpr size_t kResVResUnit = 12;
constexpr size_t kResHeightUnit = 14;
// The largest whole number a 16.16 resolution holds.
constexpr uint32_t kMaxWholeResolution = 0xFFFF;
// Resource 1024: the index of the target layer.
constexpr uint32_t kLayerStateSize = 2;

// A layer record's fixed start: rectangle and channel count, then the channel
// table of one entry per channel (i16 id, u32 data length).
constexpr size_t kRecTop = 0;
constexpr size_t kRecLeft = 4;
constexpr size_t kRecBottom = 8;
constexpr size_t kRecRight = 12;
constexpr size_t kRecChannelCount = 16;
constexpr size_t kRecordStart = 18;
constexpr size_t kChannelEntry = 6;
constexpr size_t kEntryId = 0;
constexpr size_t kEntryLength = 2;
// After the channel table, counted from its end: blend signature and key,
// opacity, clipping, flags, filler and the extra data length; the extra data
// starts with the mask data length and the blending ranges length.
constexpr size_t kRecBlendSignature = 0;
constexpr size_t kRecBlendKey = 4;
constexpr size_t kRecOpacity = 8;
constexpr size_t kRecClipping = 9;
constexpr size_t kRecFlags = 10;
constexpr size_t kRecFiller = 11;
constexpr size_t kRecExtraLength = 12;
constexpr size_t kRecMaskLength = 16;
constexpr size_t kRecBlendRangesLength = 20;
// The fixed fields after the channel table, up to the blending ranges.
constexpr size_t kRecordMiddle = 24;
// The two length fields of the extra data in front of the name.
constexpr uint32_t kExtraLengths = 8;
// A tagged block: signature, key and length in front of its data.
constexpr size_t kBlockSignature = 0;
constexpr size_t kBlockKey = 4;
constexpr size_t kBlockLength = 8;
constexpr size_t kBlockHeader = 12;

// Sides of the canvas.
constexpr uint32_t kMaxSide = 30000;
constexpr uint16_t kMaxChannels = 56;
// Layers may reach far past the canvas; beyond this they are damage.
constexpr int64_t kMaxLayerSide = 300000;
// The layer count is a signed 16-bit field.
constexpr uint32_t kMaxLayers = 32767;
// Positions and lengths are kept in 32-bit fields.
constexpr uint64_t kMaxPosition = UINT32_MAX;
// The merged image holds red, green and blue.
constexpr uint32_t kMergedPlanes = 3;
// A PackBits row's byte count is a u16 in the table.
constexpr int kMaxPackedRow = 0xFFFF;

} // namespace libPSD
} // namespace kivo
