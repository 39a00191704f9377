// A layered document of very many small layers: the import set the
// properties of every new layer through a search over all the layers added
// before it, a time quadratic in the layers. The import runs in a child
// process under a processor-time ceiling far above what it now takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layered_support.h"
#include "memory_ceiling.h"
#include "paint/PaintManager.h"
#include "psd_builder.h"
#include "test_support.h"
#include "ymPhotoshopFileImporter.h"

namespace {

// The layers an import into a new stack added, or -1 when it answered not
// loaded; in a child under a ceiling of `cpuSeconds`.
fbtest::CeilingRun importUnderCeiling(const std::string& path, unsigned cpuSeconds) {
    return fbtest::runUnderCeiling(
        512 * fbtest::kMiB,
        [&](std::string*) -> long {
            const int stack = PaintCore.NewLayerStack();
            bool loaded = false;
            ymPhotoshopFileImporter importer;
            importer.openPSDImage(ymOS::Filename(path.c_str()), stack, loaded, nullptr);
            return loaded ? static_cast<long>(lt::layersOf(stack).size()) : -1;
        },
        cpuSeconds);
}

TEST(LayeredTimeBomb, PsdOfManyLayers) {
    // 32767 layers of one pixel, the most a document can have (2.7 MB): the
    // import passed 2 s of processor time (32000 layers took 8.6 s beside a
    // stack of as many); now it takes 0.1 s.
    psdtest::DocSpec doc;
    doc.width = doc.height = 1;
    const int count = 32767;
    doc.layers.assign(count, lt::patternPsdLayer(0, 0, 1, 1, {-1, 0, 1, 2}, 0, 1));
    fbtest::TempDir dir;
    const std::string path = dir.path("layers.psd");
    fbtest::writeFile(path, lt::buildPsd(doc));
    const fbtest::CeilingRun run = importUnderCeiling(path, 2);
    ASSERT_TRUE(run.finished) << "the import crashed, hung or passed the processor-time ceiling";
    EXPECT_EQ(run.answer, count);
}

} // namespace
