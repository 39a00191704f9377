// How many bytes the stored data of each codec can decode to at most, and the
// check of a size declared in a header against it. A header may declare any
// picture; a reader that allocates or touches memory for it first asks
// whether the bytes the file holds could decode to that much at the codec's
// densest coding, plus a fixed working budget the reader chooses. A file that
// fails is a bomb (or cut short beyond use) and is refused before anything is
// allocated for it.
//
// Every ratio is "decoded units per stored byte", the unit being what the
// caller's declared size counts: bytes of decoded samples for most codecs,
// pixel indices for the palette codecs, DCT coefficient bytes (128 a block)
// for JPEG. All arithmetic is in size_t and saturates instead of wrapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace decode_bound {

enum class Codec : uint8_t {
    Stored,
    StoredCutShort,
    PackBits,
    Deflate,
    Lzw,
    BmpRle,
    TiffClassic,
    JpegSequential,
    JpegProgressive,
    JpegArithmetic,
    ExrRle,
    ExrZip,
    ExrPiz,
    ExrPxr24,
    ExrB44,
    ExrB44a,
    ExrDwa,
    Unbounded,
};

struct Ratio {
    Codec codec;
    size_t perByte; // 0: no useful bound is known
};

// The one table of maximum ratios.
inline constexpr Ratio kRatios[] = {
    // Uncompressed data decodes to itself.
    {Codec::Stored, 1},
    // Uncompressed data of a reader that takes a file cut short and delivers
    // the rows it holds (FIDO, TIM): a header may declare up to this many
    // times what the file holds; beyond it, it is a header over nothing.
    {Codec::StoredCutShort, 16},
    // PackBits (TIFF, PSD, PackBits rows): a 2-byte run packet gives 128
    // bytes.
    {Codec::PackBits, 64},
    // zlib/deflate: a length-258 match coded in about 2 bits at best, which
    // makes deflate's well-known limit of about 1032 to 1.
    {Codec::Deflate, 1032},
    // LZW with codes of at most 12 bits (GIF, TIFF): no code stands for more
    // than 4096 units, and a code for a string longer than 2^w units takes
    // more than w bits, so at most 4096 units per 12 bits.
    {Codec::Lzw, 2731},
    // BMP RLE4/RLE8: a 4-byte delta escape skips 255 rows of 255 pixels.
    {Codec::BmpRle, 16384},
    // The classic TIFF compressions (none, PackBits, LZW, Deflate, JPEG,
    // SGILog): the largest of their ratios, rounded up generously. Newer
    // ones (ZSTD, LZMA, ...) can go far beyond it.
    {Codec::TiffClassic, 4096},
    // Huffman-coded sequential JPEG: every 8x8 block (128 coefficient bytes
    // in libjpeg) takes at least a DC code and an end-of-block code of one
    // bit each.
    {Codec::JpegSequential, 512},
    // Huffman-coded progressive JPEG: the first DC scan codes every block in
    // at least one bit; the AC scans can skip runs of 32767 blocks at once.
    {Codec::JpegProgressive, 1024},
    // Arithmetic-coded JPEG: an adaptive coder spends a small fraction of a
    // bit on a likely decision, so tiny files can declare huge pictures
    // legitimately. A reader bounds these by its working budget alone.
    {Codec::JpegArithmetic, 0},
    // The OpenEXR codecs (bytes of channel data), rounded up generously: runs
    // of 128 bytes in 2 (RLE), deflate's 1032 to 1 (ZIP and ZIPS; PXR24 with
    // the 4/3 of 24-bit floats), Huffman runs of 256 halves in 10 bits (PIZ),
    // 4x4 blocks of halves in 14 or 3 bytes (B44, B44A), and the deflated
    // run-length data of the lossy DCT codecs (DWAA, DWAB).
    {Codec::ExrRle, 128},
    {Codec::ExrZip, 2064},
    {Codec::ExrPiz, 1024},
    {Codec::ExrPxr24, 2752},
    {Codec::ExrB44, 8},
    {Codec::ExrB44a, 32},
    {Codec::ExrDwa, 1 << 18},
    // A coding the reader does not know (a newer codec, or a code that names
    // none): nothing bounds what it decodes to.
    {Codec::Unbounded, 0},
};

// The codec's ratio; 0 when no useful bound is known.
constexpr size_t ratioOf(Codec codec) {
    for (const Ratio& r : kRatios)
        if (r.codec == codec) return r.perByte;
    return 0;
}

// The most units `stored` bytes of the codec's data can decode to, plus
// `budget`; SIZE_MAX when that does not fit in size_t or the codec has no
// known bound.
constexpr size_t mostDecoded(Codec codec, size_t stored, size_t budget) {
    const size_t ratio = ratioOf(codec);
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    if (ratio == 0 || (stored != 0 && ratio > kMax / stored)) return kMax;
    const size_t most = stored * ratio;
    return budget > kMax - most ? kMax : most + budget;
}

// Whether `declared` units can come out of `stored` bytes of the codec's
// data within `budget` more.
constexpr bool fits(Codec codec, size_t declared, size_t stored, size_t budget) {
    return declared <= mostDecoded(codec, stored, budget);
}

// Sum and product that stick at SIZE_MAX, for totals of declared sizes that
// are then checked with fits().
constexpr size_t saturatingAdd(size_t a, size_t b) {
    return b > std::numeric_limits<size_t>::max() - a ? std::numeric_limits<size_t>::max() : a + b;
}
constexpr size_t saturatingMul(size_t a, size_t b) {
    return a != 0 && b > std::numeric_limits<size_t>::max() / a ? std::numeric_limits<size_t>::max() : a * b;
}

// A stored size from a file position or a 64-bit length, held to size_t.
constexpr size_t storedBytes(uint64_t n) {
    return n > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max()
                                                  : static_cast<size_t>(n);
}

} // namespace decode_bound
