// Our stand-ins for the Win32 calls of the BMP driver: the DIB conversion
// (RLE codes, bit-field scaling, orientation, clipping, bounds) and the file,
// mapping and message-box calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_support.h"
#include "win/Win32File.h"
#include "win/Win32Gdi.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace win32;

// A BITMAPINFO with room for a 256-entry table (or masks) after the header.
struct Info {
    // A byte vector instead of the structure itself, because the colour table follows the header
    // in the same block: 40 + 4 * 256 = 1064 bytes. Copying an Info copies the table with it.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(BITMAPINFOHEADER) + 4 * 256, 0);
    // The reference points into the vector, so fetch it anew after the whole Info has been
    // assigned.
    BITMAPINFOHEADER& h() { return *reinterpret_cast<BITMAPINFOHEADER*>(bytes.data()); }
    const BITMAPINFO* get() { return reinterpret_cast<const BITMAPINFO*>(bytes.data()); }
    // Entry i is a palette colour or, for the bit-field formats, a mask: 0 to 2 are red, green and
    // blue, 3 is alpha. The index isn't checked.
    void entry(size_t i, uint32_t value) { memcpy(&bytes[sizeof(BITMAPINFOHEADER) + 4 * i], &value, 4); }
};

Info header(int32_t width, int32_t height, uint16_t bits, uint32_t compression, uint32_t sizeImage = 0) {
    Info info;
    // A positive height means that the bottom row is stored first, a negative one that the top row
    // is.
    info.h() = {40, width, height, 1, bits, compression, sizeImage, 0, 0, 0, 0};
    // Palette entry i is (blue i, green 0, red 100 + i).
    for (uint32_t i = 0; i < 256; ++i)
        info.entry(i, (100 + i) << 16 | i);
    return info;
}

// A 32-bit section of the given shape, converted from `bits`; answers
// SetDIBits' result and leaves the section's pixels, stored rows in memory
// order, in `out`.
int convert(Info& info, const Bytes& bits, int32_t width, int32_t height, Bytes* out, UINT lines = 0) {
    // The section's shape is independent of the source's, so a test can clip or turn the picture
    // by passing another width, height or sign.
    Info section = header(width, height, 32, BI_RGB);
    HDC dc = CreateCompatibleDC(nullptr);
    void* pixels = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, section.get(), DIB_RGB_COLORS, &pixels, nullptr, 0);
    // These are EXPECT checks because the fatal ASSERT forms return without a value and can't be
    // used in a function that returns int.
    EXPECT_TRUE(bitmap);
    EXPECT_TRUE(SelectObject(dc, bitmap));
    // The sign of the height is only the orientation; the number of rows is its absolute value.
    // All of them are converted unless the caller gives a count in lines.
    const int32_t sourceHeight = info.h().biHeight < 0 ? -info.h().biHeight : info.h().biHeight;
    const int got = SetDIBits(dc, bitmap, 0, lines ? lines : static_cast<UINT>(sourceHeight), bits.data(),
                              info.get(), DIB_RGB_COLORS);
    // Rows of 32-bit pixels are always a multiple of four bytes, so there is no padding to count.
    const size_t size = static_cast<size_t>(width) * (height < 0 ? -height : height) * 4;
    // Copied out before the bitmap is deleted, since pixels points into the bitmap's own memory.
    out->assign(static_cast<uint8_t*>(pixels), static_cast<uint8_t*>(pixels) + size);
    EXPECT_TRUE(GdiFlush());
    // The device context goes first, because the bitmap is still selected into it.
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(bitmap));
    return got;
}

// The section pixel of palette entry i.
Bytes pal(int i) {
    // Matches the palette that header fills in: entry 5 is 0x00690005, which little-endian memory
    // holds as 5, 0, 105, 0. This works for i up to 155; beyond that 100 + i no longer fits a
    // byte.
    return {static_cast<uint8_t>(i), 0, static_cast<uint8_t>(100 + i), 0};
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A section pixel that nothing was written to. An index outside the used palette gives the same
// bytes.
const Bytes kNone = {0, 0, 0, 0};

// An RLE stream, SetDIBits' answer for it and the section it leaves.
struct RleCase {
    // A result of 0 marks a stream that must be refused; its pixels stay empty and aren't
    // compared.
    const char* name;
    Bytes stream;
    int result;
    Bytes pixels; // bottom row first
};

void checkRle(const std::vector<RleCase>& cases, int32_t width, int32_t height, uint16_t bits,
              DWORD compression) {
    for (const RleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream's length goes into biSizeImage, which is how the decoder learns where the
        // data ends.
        Info info = header(width, height, bits, compression, static_cast<uint32_t>(c.stream.size()));
        Bytes out;
        EXPECT_EQ(convert(info, c.stream, width, height, &out), c.result);
        if (c.result) {
            EXPECT_EQ(out, c.pixels);
        }
    }
}

// In the first stream two pixels of 5 and one of 6 fill the bottom row, 0 0 ends it, three of 7
// fill the next and 0 1 ends the bitmap. In the delta case, 0 2 1 1 moves from (1, 0) by one right
// and one up, so the next pixel is the last of the six. A run of 9 in a row of 3 is cut and
// doesn't go on in the next row. A stream may stop without an end code only once all rows are
// filled.
TEST(WinDib, Rle8Codes) {
    // A 3 x 2 section.
    checkRle(
        {
            {"runs and end of line",
             {2, 5, 1, 6, 0, 0, 3, 7, 0, 1},
             2,
             cat({pal(5), pal(5), pal(6), pal(7), pal(7), pal(7)})},
            {"a run past the row's end is clipped",
             {9, 4, 0, 0, 1, 8, 0, 1},
             2,
             cat({pal(4), pal(4), pal(4), pal(8), kNone, kNone})},
            {"odd literal run with its padding",
             {0, 3, 1, 2, 3, 0, 0, 0, 1, 9, 0, 1},
             2,
             cat({pal(1), pal(2), pal(3), pal(9), kNone, kNone})},
            {"delta skips pixels",
             {1, 1, 0, 2, 1, 1, 1, 2, 0, 1},
             2,
             cat({pal(1), kNone, kNone, kNone, kNone, pal(2)})},
            {"early end of bitmap", {1, 3, 0, 1, 7, 7}, 2, cat({pal(3), kNone, kNone, kNone, kNone, kNone})},
            {"all rows filled, no end code",
             {3, 1, 0, 0, 3, 2},
             2,
             cat({pal(1), pal(1), pal(1), pal(2), pal(2), pal(2)})},
            {"last literal without its padding",
             {3, 1, 0, 0, 0, 3, 4, 5, 6},
             2,
             cat({pal(1), pal(1), pal(1), pal(4), pal(5), pal(6)})},
            {"stream ends in the first row", {2, 1}, 0, {}},
            {"literal run cut", {0, 4, 1, 2}, 0, {}},
            {"delta cut", {0, 2, 1}, 0, {}},
        },
        3, 2, 8, BI_RLE8);
}

// A byte holds two pixels, high nibble first, so a run of five with 0x12 gives 1, 2, 1, 2, 1.
// Literal data is padded to an even number of bytes: three nibbles take two bytes and need no pad,
// five take three bytes and one pad.
TEST(WinDib, Rle4Codes) {
    // A 5 x 1 section.
    checkRle(
        {
            {"a run alternates its nibbles",
             {5, 0x12, 0, 1},
             1,
             cat({pal(1), pal(2), pal(1), pal(2), pal(1)})},
            {"odd literal run",
             {0, 3, 0x34, 0x50, 2, 0x66, 0, 1},
             1,
             cat({pal(3), pal(4), pal(5), pal(6), pal(6)})},
            {"five nibbles take three bytes and a pad",
             {0, 5, 0x12, 0x34, 0x50, 0, 0, 1},
             1,
             cat({pal(1), pal(2), pal(3), pal(4), pal(5)})},
            {"literal cut", {0, 5, 0x12, 0x34}, 0, {}},
        },
        5, 1, 4, BI_RLE4);
}

TEST(WinDib, BitFieldsScaleEachMask) {
    // 10-bit red, green, blue and a 2-bit alpha.
    Info info = header(3, 1, 32, BI_ALPHABITFIELDS, 12);
    info.entry(0, 0x3FF00000);
    info.entry(1, 0x000FFC00);
    info.entry(2, 0x000003FF);
    info.entry(3, 0xC0000000);
    // Packs the four fields as the masks above describe them and writes the value low byte first.
    auto px = [](uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        const uint32_t v = a << 30 | r << 20 | g << 10 | b;
        return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 24)};
    };
    Bytes out;
    ASSERT_EQ(convert(info, cat({px(1023, 0, 512, 3), px(0, 1023, 1, 1), px(4, 8, 16, 2)}), 3, 1, &out), 1);
    // Each field is scaled to 0..255 and rounded: 512 of 1023 is 127.6 and gives 128, 16 gives 4,
    // and a 2-bit alpha of 1, 2 or 3 gives 85, 170 or 255.
    EXPECT_EQ(out, Bytes({128, 0, 255, 255, 0, 255, 0, 85, 4, 2, 1, 170}));

    // Three masks: no alpha, so the pixels are opaque.
    info = header(1, 1, 32, BI_BITFIELDS, 4);
    info.entry(0, 0x000000FF);
    info.entry(1, 0x0000FF00);
    info.entry(2, 0x00FF0000);
    // The red mask is the low byte here, so 10, 20, 30 come out as 30, 20, 10. The 40 lies under
    // no mask and is dropped. Palette and 24-bit sources, in contrast, leave 0 in the fourth byte.
    ASSERT_EQ(convert(info, {10, 20, 30, 40}, 1, 1, &out), 1);
    EXPECT_EQ(out, Bytes({30, 20, 10, 255}));
}

TEST(WinDib, OrientationClippingAndLines) {
    // A top-down 24-bit source: the first stored row is the top line.
    Info info = header(2, -2, 24, BI_RGB);
    // Two 24-bit pixels are six bytes, and rows are padded to a multiple of four, hence the two
    // zeros.
    const Bytes top = {1, 2, 3, 4, 5, 6, 0, 0}, bottom = {7, 8, 9, 10, 11, 12, 0, 0};
    Bytes out;
    ASSERT_EQ(convert(info, cat({top, bottom}), 2, 2, &out), 2);
    EXPECT_EQ(out, Bytes({7, 8, 9, 0, 10, 11, 12, 0, 1, 2, 3, 0, 4, 5, 6, 0})) << "a bottom-up section";
    ASSERT_EQ(convert(info, cat({top, bottom}), 2, -2, &out), 2);
    EXPECT_EQ(out, Bytes({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0})) << "a top-down section";
    // The one pixel kept is the left one of the bottom line. The answer is still 2: it counts the
    // source lines handled, not the rows that fit.
    ASSERT_EQ(convert(info, cat({top, bottom}), 1, 1, &out), 2);
    EXPECT_EQ(out, Bytes({7, 8, 9, 0})) << "clipped to a smaller section";

    // Only the bottom line asked for.
    info = header(1, 2, 8, BI_RGB);
    // The source is bottom-up, so its first stored row is the bottom line. The other row of the
    // section keeps its zeros.
    ASSERT_EQ(convert(info, {3, 0, 0, 0, 4, 0, 0, 0}, 1, 2, &out, 1), 1);
    EXPECT_EQ(out, cat({pal(3), kNone}));
}

TEST(WinDib, SourcesTheConversionRefuses) {
    Bytes out;
    // Three 24-bit pixels are 9 bytes, padded to 12. The last row needs no padding, so two rows
    // need 12 + 9 = 21 bytes: 20 is too few and 21 is enough.
    Info info = header(3, 2, 24, BI_RGB, 20);
    EXPECT_EQ(convert(info, Bytes(24), 3, 2, &out), 0) << "rows beyond biSizeImage";
    info = header(3, 2, 24, BI_RGB, 21);
    EXPECT_EQ(convert(info, Bytes(24), 3, 2, &out), 2) << "all but the last padding";
    // Uncompressed sources are converted with a size of 0, since it follows from their dimensions;
    // the length of an RLE stream doesn't.
    info = header(3, 2, 8, BI_RLE8, 0);
    EXPECT_EQ(convert(info, {0, 1}, 3, 2, &out), 0) << "RLE without its size";
    // Pairs of bit count and compression that don't go together or aren't supported. The four
    // bytes given are enough for one pixel, so it is the format that is refused and not the size.
    for (auto format : {std::make_pair(16, BI_RGB), std::make_pair(24, BI_BITFIELDS),
                        std::make_pair(8, BI_RLE4), std::make_pair(24, 4u), std::make_pair(0, BI_RGB)}) {
        info = header(1, 1, static_cast<uint16_t>(format.first), format.second, 4);
        EXPECT_EQ(convert(info, Bytes(4), 1, 1, &out), 0)
            << format.first << " bits, compression " << format.second;
    }
    // Indices past biClrUsed are black.
    info = header(2, 1, 8, BI_RGB);
    // Only entries 0 and 1 count now. Index 2 gives black although header has filled that entry
    // too.
    info.h().biClrUsed = 2;
    ASSERT_EQ(convert(info, {1, 2, 0, 0}, 2, 1, &out), 1);
    EXPECT_EQ(out, cat({pal(1), kNone}));

    Info section = header(1, 1, 24, BI_RGB);
    // Starts as a non-null pointer, so the null found afterwards must have been stored by the
    // failing call.
    void* bits = &out;
    EXPECT_EQ(CreateDIBSection(nullptr, section.get(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    // INT32_MIN + 1 is the lowest height whose absolute value fits 32 bits. At four bytes per
    // pixel the section would take almost 2^64 bytes, so the call must fail without trying.
    section = header(INT32_MAX, INT32_MIN + 1, 32, BI_RGB);
    EXPECT_EQ(CreateDIBSection(nullptr, section.get(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_FALSE(DeleteObject(nullptr));
}

// A file of six bytes made at the path, opened for reading.
HANDLE openSixBytes(const std::string& path) {
    // The file is made anew on each call. The caller closes the returned handle.
    fbtest::writeFile(path, Bytes{1, 2, 3, 4, 5, 6});
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(WinFile, ViewsWritesAndHandles) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("f.bin");
    HANDLE file = openSixBytes(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Starts at 7 to show that a failed write stores 0 in it.
    DWORD written = 7;
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr)) << "opened for reading";
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 7, nullptr), nullptr) << "beyond the end";
    // A maximum size of 0 means the whole file, six bytes at this moment.
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_TRUE(mapping);
    EXPECT_TRUE(CloseHandle(file)) << "the mapping outlives the file handle";
    // The view is a snapshot: the file shrinking leaves zeros, never a fault.
    ASSERT_EQ(truncate(path.c_str(), 4), 0);
    // The view is made after the file was cut to four bytes but keeps the size fixed with the
    // mapping, so the last two bytes read as zeros.
    auto* view = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_TRUE(view);
    EXPECT_EQ(Bytes(view, view + 6), Bytes({1, 2, 3, 4, 0, 0}));
    // Offset 6 is the end of the mapping, so there is nothing left to view.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 6, 0), nullptr);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));

    fbtest::writeFile(tmp.path("empty"), Bytes{});
    file = CreateFileA(tmp.path("empty").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The empty file can be opened but not mapped, so a caller has to check the mapping apart from
    // the file handle.
    EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr) << "an empty file";
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(CreateFileA(tmp.dir().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << "a directory";

    // CREATE_ALWAYS empties the file that is already there, so the final contents are just the
    // three bytes written.
    file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(fbtest::readFile(path), Bytes({'a', 'b', 'c'}));
}

TEST(WinFile, ReadsFromThePositionOrAGivenOffset) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("f.bin");
    HANDLE file = openSixBytes(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The buffer and the count start with values that a read must replace.
    Bytes got(8, 0xEE);
    DWORD read = 99;
    OVERLAPPED at{};
    // From offset 4 two of the six bytes are left. A short read is still a success, so the caller
    // must look at the count.
    at.Offset = 4;
    EXPECT_TRUE(ReadFile(file, got.data(), 8, &read, &at));
    EXPECT_EQ(read, 2u) << "fewer at the end of the file";
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 2), Bytes({5, 6}));
    // Without an offset the read starts at the handle's own position, which is still 0.
    EXPECT_TRUE(ReadFile(file, got.data(), 3, &read, nullptr));
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 3), Bytes({1, 2, 3})) << "the offset read left the position";
    // Reading beyond the end isn't an error either; only the count of 0 shows it.
    at.Offset = 9;
    EXPECT_TRUE(ReadFile(file, got.data(), 2, &read, &at));
    EXPECT_EQ(read, 0u) << "past the end";
    EXPECT_FALSE(ReadFile(nullptr, got.data(), 1, &read, nullptr));
    EXPECT_TRUE(CloseHandle(file));

    file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ReadFile(file, got.data(), 1, &read, nullptr)) << "opened for writing";
    EXPECT_TRUE(CloseHandle(file));
}

TEST(WinFile, MessageBoxesAreReportsAndTextIsBounded) {
    fbtest::ReportCapture capture;
    EXPECT_EQ(GetFocus(), nullptr);
    // No window is involved: the box becomes a report made of title and text, and the answer is
    // IDOK at once.
    EXPECT_EQ(MessageBoxA(GetFocus(), "Unknown DIB file format.", "Error", MB_OK), IDOK);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].first, ReportKind::MessageBox);
    EXPECT_EQ(capture.reports()[0].second, "Error: Unknown DIB file format.");

    std::vector<char> out(2000, 'x');
    // The output is cut at 1024 characters. The buffer was filled with x, so the length of 1024
    // below also shows that the terminator was written.
    EXPECT_EQ(wsprintfA(out.data(), "%s", std::string(1500, 'a').c_str()), 1024);
    EXPECT_EQ(strlen(out.data()), 1024u);
    // The answer is the number of characters without the terminator; the newline is the 25th.
    EXPECT_EQ(wsprintfA(out.data(), "Failed to open DIB file \n"), 25);
}

} // namespace
