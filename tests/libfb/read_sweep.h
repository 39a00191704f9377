// Damage sweeps shared by the reader tests: every prefix of a small file and
// every single-byte change must open (or fail) and read without harm.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fb.h"
#include "pix_bytes.h"
#include "test_support.h"

namespace readsweep {

// Opens the file by frame and by rows and reads a little past its end; no
// answer may claim more pixels than the buffer holds.
inline void readWithoutHarm(const std::string& path) {
    for (int mode : {FBmode::ReadFrame, FBmode::ReadLine}) {
        FB* fb = pixbytes::openRead(path, mode);
        if (!fb) continue;
        const bool sane = fb->width >= 1 && fb->height >= 1;
        const size_t pixels = !sane                       ? 0
                              : mode == FBmode::ReadFrame ? static_cast<size_t>(fb->width) * fb->height
                                                          : static_cast<size_t>(fb->width);
        if (sane && pixels <= (1u << 22)) {
            std::vector<uint8_t> buf(pixels * 4);
            const int reads = fb->height + 2 < 40 ? fb->height + 2 : 40;
            for (int i = 0; i < reads; ++i)
                EXPECT_LE(FBread(fb, buf.data()), static_cast<int>(pixels)) << path;
        }
        const int width = fb->width, height = fb->height;
        FBclose(fb);
        ASSERT_TRUE(sane) << "an open handle of size " << width << "x" << height;
    }
}

// Writes every prefix of `full` and every copy with one byte (from `from` on)
// changed by each of `flips` to `path`, and reads each without harm.
inline void sweep(const std::string& path, const std::vector<uint8_t>& full, size_t from,
                  std::initializer_list<uint8_t> flips) {
    for (size_t n = 0; n <= full.size(); ++n) {
        fbtest::writeFile(path, std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(n)));
        readWithoutHarm(path);
    }
    for (size_t i = from; i < full.size(); ++i) {
        for (uint8_t flip : flips) {
            std::vector<uint8_t> b = full;
            b[i] ^= flip;
            fbtest::writeFile(path, b);
            readWithoutHarm(path);
        }
    }
}

} // namespace readsweep
