// The files of the layered exchange and of the PSD library are opened
// close-on-exec, so that a child process started meanwhile inherits none.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tiffio.h>
#include <vector>

#include "layered_support.h"
#include "layered_tiff_support.h"
#include "paint/PaintManager.h"
#include "psd/psd_file.h"
#include "test_support.h"
#include "ymLayeredTiffIO.h"
#include "ymPhotoshopFileExporter.h"

namespace {

using fbtest::isCloseOnExec;

// The descriptors held before the call under test (the process may have
// inherited some of its own).
std::vector<int> g_before;

// libtiff calls the tag extender for every file it opens, with the
// descriptor as the client data: it sees the descriptor of the import.
std::vector<bool> g_tiffCloseOnExec;
TIFFExtendProc g_previousExtender = nullptr;
void recordingExtender(TIFF* tif) {
    g_tiffCloseOnExec.push_back(
        isCloseOnExec(static_cast<int>(reinterpret_cast<intptr_t>(TIFFClientdata(tif)))));
    if (g_previousExtender) g_previousExtender(tif);
}

// A layer image that looks at the process's descriptors while the exporter
// reads it, which it does with its file open.
class WatchingImage : public ilSPMemoryImg {
  public:
    WatchingImage(int w, int h) : ilSPMemoryImg(ilSize{w, h, 1, 4}, ilUChar, ilInterleaved, true) {}
    void readSpan(int x, int y, int n, uint8_t* out) const override {
        ++reads;
        for (int fd : fbtest::inheritableSince(g_before))
            seen.push_back(fd);
        ilSPMemoryImg::readSpan(x, y, n, out);
    }
    mutable int reads = 0;
    mutable std::vector<int> seen;
};

} // namespace

TEST(LayeredDescriptors, TiffImportOpensItsFileCloseOnExec) {
    // Chained like the importer's own extender (before or after it), and left
    // in place: taking it out could take the importer's out with it.
    static const bool installed = [] {
        g_previousExtender = TIFFSetTagExtender(recordingExtender);
        return true;
    }();
    (void)installed;
    fbtest::TempDir dir;
    lt::TiffDoc doc;
    doc.layers = {lt::patternLayer(4, 3, 1)};
    const std::string path = dir.path("doc.tif");
    ASSERT_TRUE(lt::writeLayeredTiff(path, doc));
    g_tiffCloseOnExec.clear();
    ymLayeredTiffIO io;
    bool loaded = false;
    io.openTiffImg(ymOS::Filename(path.c_str()), PaintCore.NewLayerStack(), loaded, nullptr);
    EXPECT_TRUE(loaded);
    ASSERT_FALSE(g_tiffCloseOnExec.empty()) << "libtiff opened nothing";
    for (size_t i = 0; i < g_tiffCloseOnExec.size(); ++i)
        EXPECT_TRUE(g_tiffCloseOnExec[i]) << "directory " << i;
}

TEST(LayeredDescriptors, PsdExportWritesThroughACloseOnExecFile) {
    fbtest::TempDir dir;
    const int stack = PaintCore.NewLayerStack();
    ym::TempReference<WatchingImage> layer(new WatchingImage(3, 2));
    PaintCore.AddLayer(layer.get(), nullptr, 0, 1, true, true, stack, 0, 0, defaultPntHandle, true, true,
                       false);
    ym::TempReference<ilSPMemoryImg> comp = lt::premultipliedImage(3, 2, lt::straightPixels(3, 2, 5));
    ymPhotoshopFileExporter exporter;
    g_before = fbtest::openDescriptors();
    EXPECT_TRUE(exporter.savePSDImg(*comp, ymOS::Filename(dir.path("a.psd").c_str()), stack, nullptr, false));
    ASSERT_GT(layer->reads, 0) << "the exporter did not read the layer";
    EXPECT_TRUE(layer->seen.empty()) << "inheritable descriptor " << layer->seen.front();
}

TEST(LayeredDescriptors, PsdLibraryStreamsAreCloseOnExec) {
    fbtest::TempDir dir;
    const std::string path = dir.path("b.psd");
    kivo::libPSD::PSDFile* out = kivo::libPSD::PSDFile::open(path.c_str(), true);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(out->stream, nullptr);
    EXPECT_TRUE(isCloseOnExec(fileno(out->stream))) << "the stream of a document written";
    kivo::libPSD::PSDFile::close(out);

    // A document the exporter wrote, read back.
    const int stack = PaintCore.NewLayerStack();
    ym::TempReference<ilSPMemoryImg> layer = lt::premultipliedImage(3, 2, lt::straightPixels(3, 2, 6));
    PaintCore.AddLayer(layer.get(), nullptr, 0, 1, true, true, stack, 0, 0, defaultPntHandle, true, true,
                       false);
    ym::TempReference<ilSPMemoryImg> comp = lt::premultipliedImage(3, 2, lt::straightPixels(3, 2, 5));
    ymPhotoshopFileExporter exporter;
    ASSERT_TRUE(exporter.savePSDImg(*comp, ymOS::Filename(path.c_str()), stack, nullptr, false));
    kivo::libPSD::PSDFile* in = kivo::libPSD::PSDFile::open(path.c_str(), false);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(in->stream, nullptr) << kivo::libPSD::PSDFile::getErrorText(in);
    EXPECT_TRUE(isCloseOnExec(fileno(in->stream))) << "the stream of a document read";
    kivo::libPSD::PSDFile::close(in);
}
