// Builders for hand-made GIF and TGA files, and the reading helpers their
// tests share.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "damage_sweep.h"
#include "fb.h"
#include "libfb/fb_internal.h"
#include "test_support.h"

namespace giftga {

using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>;

inline void put16le(Bytes& d, int v) {
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
}

// ---- GIF ----------------------------------------------------------------

// LZW codes packed least significant bit first, each at the width a decoder
// reading them has at that point (one more entry per code after the first
// after a clear, one more bit when the next entry reaches a power of two).
class LzwCodes {
  public:
    explicit LzwCodes(int minimum) : m_minimum(minimum), m_clear(1u << minimum) { restart(); }
    unsigned clear() const { return m_clear; }
    unsigned end() const { return m_clear + 1; }
    unsigned next() const { return m_next; }

    LzwCodes& code(unsigned c) {
        m_codes.emplace_back(c, m_width);
        if (c == m_clear) {
            restart();
        } else if (c != end()) {
            if (m_first) {
                m_first = false;
            } else if (m_next < 4096) {
                ++m_next;
                if (m_next == (1u << m_width) && m_width < 12) ++m_width;
            }
        }
        return *this;
    }
    LzwCodes& codes(std::initializer_list<unsigned> list) {
        for (unsigned c : list)
            code(c);
        return *this;
    }

    Bytes packed() const {
        Bytes out;
        uint32_t acc = 0;
        int bits = 0;
        for (const auto& [c, width] : m_codes) {
            acc |= c << bits;
            bits += width;
            while (bits >= 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc >>= 8;
                bits -= 8;
            }
        }
        if (bits > 0) out.push_back(static_cast<uint8_t>(acc));
        return out;
    }

  private:
    void restart() {
        m_width = m_minimum + 1;
        m_next = m_clear + 2;
        m_first = true;
    }
    int m_minimum;
    unsigned m_clear;
    unsigned m_next = 0;
    int m_width = 0;
    bool m_first = true;
    std::vector<std::pair<unsigned, int>> m_codes;
};

// Codes every index as a root (no compression), with a clear code first and
// whenever the decoder's table is full, and an end code last.
inline LzwCodes rootCodes(const Bytes& indices, int minimum) {
    LzwCodes lzw(minimum);
    lzw.code(lzw.clear());
    bool first = true;
    for (uint8_t i : indices) {
        if (!first && lzw.next() == 4096) {
            lzw.code(lzw.clear());
            first = true;
        }
        lzw.code(i);
        first = false;
    }
    lzw.code(lzw.end());
    return lzw;
}

// Data in sub-blocks of at most `blockSize` bytes, with the zero count.
inline Bytes subBlocks(const Bytes& data, size_t blockSize = 255, bool terminate = true) {
    Bytes out;
    for (size_t at = 0; at < data.size(); at += blockSize) {
        size_t n = std::min(blockSize, data.size() - at);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    }
    if (terminate) out.push_back(0);
    return out;
}

inline uint8_t tableBits(size_t count) {
    uint8_t bits = 0;
    while ((2u << bits) < count)
        ++bits;
    return bits;
}

struct Gif {
    std::string version = "89a";
    std::vector<Rgb> global = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    Bytes beforeImage; // extensions and other blocks between the screen and the image
    int width = 2;
    int height = 2;
    bool interlaced = false;
    std::vector<Rgb> local;
    uint8_t minimumCodeSize = 2;
    Bytes data; // sub-blocks with their zero count
    bool trailer = true;

    Gif& pixels(const Bytes& indices, size_t blockSize = 255) {
        data = subBlocks(rootCodes(indices, minimumCodeSize).packed(), blockSize);
        return *this;
    }
    Gif& codes(const LzwCodes& lzw, size_t blockSize = 255) {
        data = subBlocks(lzw.packed(), blockSize);
        return *this;
    }

    Bytes bytes() const {
        const std::string signature = "GIF" + version;
        Bytes d(signature.begin(), signature.end());
        put16le(d, width);
        put16le(d, height);
        d.push_back(global.empty() ? 0 : static_cast<uint8_t>(0x80 | tableBits(global.size())));
        d.push_back(0);
        d.push_back(0);
        for (const Rgb& c : global)
            d.insert(d.end(), c.begin(), c.end());
        d.insert(d.end(), beforeImage.begin(), beforeImage.end());
        d.push_back(0x2C);
        put16le(d, 0);
        put16le(d, 0);
        put16le(d, width);
        put16le(d, height);
        uint8_t flags = interlaced ? 0x40 : 0;
        if (!local.empty()) flags |= static_cast<uint8_t>(0x80 | tableBits(local.size()));
        d.push_back(flags);
        for (const Rgb& c : local)
            d.insert(d.end(), c.begin(), c.end());
        d.push_back(minimumCodeSize);
        d.insert(d.end(), data.begin(), data.end());
        if (trailer) d.push_back(0x3B);
        return d;
    }
};

// ---- TGA ----------------------------------------------------------------

inline Bytes tgaHeader(int imageType, int width, int height, int depth, int descriptor, const Bytes& id = {},
                       int colourMapType = 0) {
    Bytes d = {static_cast<uint8_t>(id.size()),
               static_cast<uint8_t>(colourMapType),
               static_cast<uint8_t>(imageType),
               0,
               0,
               0,
               0,
               0};
    put16le(d, 0);
    put16le(d, 0);
    put16le(d, width);
    put16le(d, height);
    d.push_back(static_cast<uint8_t>(depth));
    d.push_back(static_cast<uint8_t>(descriptor));
    d.insert(d.end(), id.begin(), id.end());
    return d;
}

// ---- Reading --------------------------------------------------------------

inline FB* openRead(const std::string& path, int mode = FBmode::ReadFrame) {
    return FBopen(path.c_str(), mode, -1, 0, 0, 0, 0.0f, 0, 90.0f);
}

// The error text of a failed open, or "opened" (closing the handle).
inline std::string openResult(const std::string& path) {
    FBerror("");
    FB* fb = openRead(path);
    if (!fb) return FBgetError();
    FBclose(fb);
    return "opened";
}

struct OpenCase {
    Bytes file;
    std::string message; // "opened", or the exact error text with % for the file's name
};

// Writes each case's file under the name `name` and checks its open result.
inline void expectOpenResults(const fbtest::TempDir& tmp, const std::string& name,
                              const std::vector<OpenCase>& cases) {
    const std::string path = tmp.path(name);
    for (const OpenCase& c : cases) {
        fbtest::writeFile(path, c.file);
        std::string expected = c.message;
        size_t at = expected.find('%');
        if (at != std::string::npos) expected.replace(at, 1, path);
        EXPECT_EQ(openResult(path), expected);
    }
}

// Runs a driver's read-open on a descriptor that the handle owns or not, one
// read of `pixels` and the close slot, on records made as the core makes them.
// Answers whether the descriptor was still open after the close.
inline bool descriptorOpenAfterClose(const std::string& path, int (*readOpen)(FBprivate*), int mode,
                                     bool owns, void* pixels, int* readResult) {
    FB fb = {};
    fb.name = const_cast<char*>(path.c_str());
    fb.mode = static_cast<uint8_t>(mode);
    FBprivate p = {};
    p.fb = &fb;
    p.fd = open(path.c_str(), O_RDONLY);
    p.ownsFd = owns ? 1 : 0;
    const int fd = p.fd;
    *readResult = -1;
    if (readOpen(&p) != 1) {
        ADD_FAILURE() << "open failed: " << FBgetError();
        close(fd);
        return false;
    }
    *readResult = p.read(&p, pixels);
    EXPECT_EQ(p.read(&p, nullptr), 0) << "no buffer, no pixels";
    EXPECT_EQ(p.close(&p), 1);
    EXPECT_EQ(p.fd, -1);
    const bool stillOpen = fcntl(fd, F_GETFD) != -1;
    if (stillOpen) close(fd);
    return stillOpen;
}

// Reads every row in row mode, top row first; the rows follow each other in
// the result. Answers the number of successful reads in `*rows`.
inline Bytes readRows(const std::string& path, int* rows = nullptr) {
    Bytes all;
    int done = 0;
    FB* fb = openRead(path, FBmode::ReadLine);
    if (fb) {
        Bytes row(4 * static_cast<size_t>(fb->width));
        for (int y = 0; y < fb->height; ++y) {
            if (FBread(fb, row.data()) != fb->width) break;
            all.insert(all.end(), row.begin(), row.end());
            ++done;
        }
        FBclose(fb);
    }
    if (rows) *rows = done;
    return all;
}

// The frame's rows in top-first order, to compare with row mode and with
// decoded pictures.
inline Bytes topFirst(const Bytes& frame, int width, int height) {
    Bytes out;
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    for (int y = height - 1; y >= 0; --y)
        out.insert(out.end(), frame.begin() + y * rowBytes, frame.begin() + (y + 1) * rowBytes);
    return out;
}

// The sweep of both readers: every prefix and every flipped byte of the
// fixture's part opens and reads, by frame and by row, or fails cleanly; some
// of the changed copies open.
inline void sweep(const fbtest::SweepFixture& part, const std::string& name) {
    const int opened = fbtest::sweepReads(part.make(), name, part.only(fbtest::DamagePlan()));
    if (part.part == fbtest::SweepFixture::Changes) {
        EXPECT_GT(opened, 0);
    }
}

} // namespace giftga
