// Every operator new of the layered export's exported calls made to fail in
// turn: no exception leaves the call, a failed save is a refusal with the
// export's own message that leaves the files as they were, and the exporter
// serves on afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "failing_new.h"
#include "tests/layered/layered_support.h"
#include "paint/PaintManager.h"
#include "test_support.h"
#include "ymPhotoshopFileExporter.h"

namespace {

using Bytes = std::vector<uint8_t>;

ym::TempReference<ilSPMemoryImg> pattern(int w, int h, uint8_t seed) {
    ym::TempReference<ilSPMemoryImg> img(new ilSPMemoryImg(ilSize{w, h, 1, 4}, ilUChar, ilInterleaved, true));
    for (int i = 0; i < 4 * w * h; ++i)
        img->getDataPtr()[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : i * 7 + seed);
    return img;
}

// A stack of two named layers, one of them off the canvas's corner.
int makeStack() {
    const int stack = PaintCore.NewLayerStack();
    const int offsets[2][2] = {{0, 0}, {-3, 2}};
    for (int i = 0; i < 2; ++i) {
        ym::TempReference<ilSPMemoryImg> img = pattern(40, 20, static_cast<uint8_t>(i));
        PntHandle h = PaintCore.AddLayer(img.get(), nullptr, 0, 1, true, true, stack, offsets[i][0],
                                         offsets[i][1], defaultPntHandle, true, true, false);
        PaintCore.SetLayerContainerName(i ? "a layer whose name needs the heap" : "base", h);
    }
    return stack;
}

class LayeredAllocation : public ::testing::Test {
  protected:
    void SetUp() override {
        stack = makeStack();
        composite = pattern(40, 20, 9);
        // A name too long for a string's own room: copying it allocates.
        path = dir.path("a document name longer than any short string.psd");
        name = ymOS::Filename(path.c_str());
    }
    void TearDown() override { PaintCore.DeleteLayerStack(stack); }

    bool save(ymPhotoshopFileExporter& exporter, bool* threw) {
        *threw = false;
        try {
            return exporter.savePSDImg(*composite, name, stack, nullptr, true);
        } catch (...) {
            *threw = true;
            return false;
        }
    }

    fbtest::TempDir dir;
    int stack = 0;
    ym::TempReference<ilSPMemoryImg> composite;
    std::string path;
    ymOS::Filename name; // made before any allocation is made to fail
};

TEST_F(LayeredAllocation, EveryFailedAllocationOfASaveIsACleanRefusal) {
    ymPhotoshopFileExporter exporter;
    bool threw;
    ASSERT_TRUE(save(exporter, &threw));
    const Bytes good = fbtest::readFile(path);
    const Bytes before = {'o', 'l', 'd'};
    fbtest::writeFile(path, before);
    const std::set<std::string> names = fbtest::listDirectory(dir.dir());
    const int current = PaintCore.GetCurrentLayerStack();

    long n = 1, refused = 0;
    for (;; ++n) {
        testing::internal::CaptureStdout();
        failingnew::failAt(n);
        const bool saved = save(exporter, &threw);
        const bool hit = failingnew::failed();
        failingnew::failAt(0);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_FALSE(threw) << "allocation " << n << ": an exception left savePSDImg";
        ASSERT_EQ(PaintCore.GetCurrentLayerStack(), current) << "allocation " << n;
        if (!hit) {
            ASSERT_TRUE(saved);
            EXPECT_EQ(fbtest::readFile(path), good) << "with every allocation served";
            break;
        }
        if (saved) {
            // The channel coders' own memory: that channel goes raw, and the
            // document is whole.
            EXPECT_EQ(out, "") << "allocation " << n;
            lt::PsdDoc doc;
            std::string why;
            ASSERT_TRUE(lt::parsePsd(fbtest::readFile(path), &doc, &why))
                << "allocation " << n << ": " << why;
            EXPECT_EQ(doc.layers.size(), 3u) << "allocation " << n;
            fbtest::writeFile(path, before);
            continue;
        }
        ++refused;
        // The merged image's coder reports its memory as a failed channel.
        EXPECT_TRUE(out == "Error allocating memory 1\n" || out == "") << "allocation " << n << ": " << out;
        ASSERT_EQ(fbtest::readFile(path), before) << "allocation " << n;
        ASSERT_EQ(fbtest::listDirectory(dir.dir()), names) << "allocation " << n;
    }
    EXPECT_GT(refused, 10) << "allocations tried: " << n - 1;

    // The exporter serves on as before.
    std::remove(path.c_str());
    ASSERT_TRUE(save(exporter, &threw));
    EXPECT_EQ(fbtest::readFile(path), good);
}

// A copy of an exporter holds a copy of the last save's name; a copy that
// cannot have it still saves the same documents.
TEST_F(LayeredAllocation, CopiesOfAnExporterNeverThrow) {
    ymPhotoshopFileExporter exporter;
    bool threw;
    ASSERT_TRUE(save(exporter, &threw));
    const Bytes good = fbtest::readFile(path);
    for (bool assign : {false, true}) {
        for (long n = 1;; ++n) {
            std::optional<ymPhotoshopFileExporter> copy;
            if (assign) copy.emplace();
            failingnew::failAt(n);
            bool copyThrew = false;
            try {
                if (assign)
                    *copy = exporter;
                else
                    copy.emplace(exporter);
            } catch (...) {
                copyThrew = true;
            }
            const bool hit = failingnew::failed();
            failingnew::failAt(0);
            ASSERT_FALSE(copyThrew) << (assign ? "assignment" : "copy") << ", allocation " << n;
            std::remove(path.c_str());
            ASSERT_TRUE(save(*copy, &threw)) << n;
            EXPECT_EQ(fbtest::readFile(path), good) << n;
            if (!hit) break;
        }
    }
}

} // namespace
