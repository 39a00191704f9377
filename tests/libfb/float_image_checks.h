// Shared checks of the readers that fill image objects instead of frames
// (HDR, OpenEXR): the handle they open and damaged-file sweeps.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "damage_sweep.h"
#include "fb.h"
#include "imagetype/TypedImage.h"
#include "libfb/fb_internal.h"
#include "test_support.h"

namespace imagereader {

// The fields of an open handle, and the slots: no frame read, the pixel type
// and the bytes per channel of the image the reader fills.
inline void expectHandle(FB* fb, int width, int height, int channels, int format, ymImage::PixelTypeId type,
                         int bytesPerChannel) {
    EXPECT_EQ(fb->width, width);
    EXPECT_EQ(fb->height, height);
    EXPECT_EQ(fb->row, height - 1);
    EXPECT_EQ(fb->channels, channels);
    EXPECT_EQ(fb->format, format);
    const size_t bytes = 4 * static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> frame(bytes, 0xEE);
    EXPECT_EQ(FBread(fb, frame.data()), 0) << "no frame read";
    EXPECT_EQ(frame, std::vector<uint8_t>(bytes, 0xEE));
    EXPECT_EQ(FBgetPixelType(fb), type);
    EXPECT_EQ(FBget_BitsPerChannel(fb), bytesPerChannel);
}

// The records of a handle on a descriptor, for calling a driver's read-open
// directly.
struct DirectHandle {
    FB fb{};
    FBprivate p{};
    DirectHandle(const std::string& path, int fd, bool owned) {
        fb.name = const_cast<char*>(path.c_str());
        fb.mode = FBmode::ReadFrame;
        p.fb = &fb;
        p.fd = fd;
        p.ownsFd = owned ? 1 : 0;
    }
    DirectHandle(const DirectHandle&) = delete;
    DirectHandle& operator=(const DirectHandle&) = delete;
};

// Opens a damaged file and reads it into image objects of the float types,
// twice each, then loads it. Whatever the file holds, an open gives a size in
// 1..32767 and no read answers more pixels than the picture has.
inline void readDamaged(const std::string& path) {
    FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    if (!fb) return;
    ASSERT_GE(fb->width, 1);
    ASSERT_GE(fb->height, 1);
    const long pixels = static_cast<long>(fb->width) * fb->height;
    EXPECT_EQ(FBread(fb, nullptr), 0);
    ymImage::Half4Image halves;
    ymImage::Float3Image floats;
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_LE(FBreadImage(fb, &halves), pixels);
        EXPECT_LE(FBreadImage(fb, &floats), pixels);
    }
    FBclose(fb);
    // Picture sizes the file cannot hold are refused before allocating;
    // larger ones that pass are left out to keep the sweep fast.
    if (pixels <= (1 << 20)) delete FBloadImage(path.c_str());
}

// The sweep of these readers: every cut of a file and three byte flips at
// every offset.
inline fbtest::DamagePlan sweepPlan() {
    return fbtest::flipping({0xA5, 0x80, 0x01});
}

// Runs readDamaged over the copies the plan makes of `file`, writing each
// under `name`.
inline void sweepDamage(const std::vector<uint8_t>& file, const std::string& name,
                        const fbtest::DamagePlan& plan) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path(name);
    fbtest::sweepFile(path, file, plan, [&](const fbtest::Damage&) { readDamaged(path); });
}

} // namespace imagereader
