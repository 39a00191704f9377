// Throughput of the layered exchange: PackBits rows, the layered PSD export
// and the layered TIFF import, in MB/s of RGBA pixels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <tiffio.h>
#include <vector>

#include "bench_support.h"
#include "psd/PackBitsRow.h"
#include "paint/PaintManager.h"
#include "ymLayeredTiffIO.h"
#include "ymPhotoshopFileExporter.h"
#include "ymPhotoshopFileImporter.h"

namespace {

// This side, not fbbench::kSide, sizes the pictures here: one is 1024 * 1024 * 4 = 4194304 bytes.
constexpr int kSide = 1024;

ym::TempReference<ilSPMemoryImg> photoImage(int w, int h) {
    ym::TempReference<ilSPMemoryImg> img(new ilSPMemoryImg(ilSize{w, h, 1, 4}, ilUChar, ilInterleaved, true));
    std::vector<uint8_t> px = fbbench::photoFrame(w, h);
    // One copy for the whole picture, which needs the image to hold w * h pixels of four
    // interleaved bytes with no gap between rows.
    memcpy(img->getDataPtr(), px.data(), px.size());
    return img;
}

void BM_PackBitsRow(benchmark::State& state) {
    std::vector<uint8_t> frame = fbbench::photoFrame(kSide, kSide);
    std::vector<uint8_t> plane(static_cast<size_t>(kSide) * kSide);
    // Keeps the first byte of each pixel, since a PackBits row in a PSD holds a single channel.
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = frame[4 * i];
    // PackBits spends one count byte on up to 128 literal bytes, so an incompressible row of 1024
    // takes 1024 + 8 = 1032 bytes; the buffer has 2050.
    std::vector<uint8_t> out(2 * kSide + 2);
    for (auto _ : state) {
        for (int r = 0; r < kSide; ++r)
            benchmark::DoNotOptimize(PackBitsRow(&plane[static_cast<size_t>(r) * kSide], kSide, out.data(),
                                                 static_cast<int>(out.size())));
    }
    // Counts the one plane, 1048576 bytes a round, and not four channels.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plane.size()));
}
BENCHMARK(BM_PackBitsRow);

// Three full-canvas layers and the composite.
void BM_PsdExport(benchmark::State& state) {
    // PaintCore is shared by the benchmarks, so each one works in stacks it makes itself and
    // deletes them when done.
    const int stack = PaintCore.NewLayerStack();
    for (int i = 0; i < 3; ++i) {
        ym::TempReference<ilSPMemoryImg> img = photoImage(kSide, kSide);
        // The two numbers after the stack differ for each layer: 0 and 0, 1 and -1, 2 and -2.
        // BM_PsdImport passes zeros for all three.
        PaintCore.AddLayer(img.get(), nullptr, 0, 1, true, true, stack, i, -i, defaultPntHandle, true, true,
                           false);
    }
    ym::TempReference<ilSPMemoryImg> composite = photoImage(kSide, kSide);
    const std::string path = fbbench::scratchFile(".psd");
    ymPhotoshopFileExporter exporter;
    for (auto _ : state)
        if (!exporter.savePSDImg(*composite, ymOS::Filename(path.c_str()), stack, nullptr, true))
            state.SkipWithError("export failed");
    // Four pictures a round, the three layers and the composite: 16777216 bytes.
    state.SetBytesProcessed(state.iterations() * 4LL * kSide * kSide * 4);
    PaintCore.DeleteLayerStack(stack);
}
BENCHMARK(BM_PsdExport)->Unit(benchmark::kMillisecond);

// The document the export writes of three full-canvas layers, imported.
void BM_PsdImport(benchmark::State& state) {
    const int stack = PaintCore.NewLayerStack();
    for (int i = 0; i < 3; ++i) {
        ym::TempReference<ilSPMemoryImg> img = photoImage(kSide, kSide);
        PaintCore.AddLayer(img.get(), nullptr, 0, 1, true, true, stack, 0, 0, defaultPntHandle, true, true,
                           false);
    }
    ym::TempReference<ilSPMemoryImg> composite = photoImage(kSide, kSide);
    const std::string path = fbbench::scratchFile(".psd");
    ymPhotoshopFileExporter exporter;
    // This export only prepares the input and happens before timing starts.
    if (!exporter.savePSDImg(*composite, ymOS::Filename(path.c_str()), stack, nullptr, false))
        state.SkipWithError("export failed");
    PaintCore.DeleteLayerStack(stack);
    ymPhotoshopFileImporter importer;
    for (auto _ : state) {
        // A new stack for each round keeps the layers of earlier rounds from piling up. Making and
        // deleting it is part of the timed work.
        const int into = PaintCore.NewLayerStack();
        // openPSDImage reports success through this flag, so it is reset in each round.
        bool loaded = false;
        importer.openPSDImage(ymOS::Filename(path.c_str()), into, loaded, nullptr);
        if (!loaded) state.SkipWithError("import failed");
        PaintCore.DeleteLayerStack(into);
    }
    // Only the three layers count here, not the composite that was also handed to the export.
    state.SetBytesProcessed(state.iterations() * 3LL * kSide * kSide * 4);
}
BENCHMARK(BM_PsdImport)->Unit(benchmark::kMillisecond);

// A version 2 document of one full-canvas layer, strips of 256 rows.
void BM_LayeredTiffImport(benchmark::State& state) {
    ymLayeredTiffIO io;
    const std::string path = fbbench::scratchFile(".tif");
    {
        TIFF* t = TIFFOpen(path.c_str(), "w");
        // TIFFWriteDirectory leaves an empty directory behind it, so these tags have to be set
        // again before the second one is written.
        auto tags = [&](uint32_t rows) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSide);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, kSide);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
        };
        std::vector<uint8_t> px = fbbench::photoFrame(kSide, kSide);
        tags(256);
        TIFFSetField(t, TIFFTAG_SOFTWARE, ymLayeredTiffIO::YM_TIFF_SOFTWARE_TAG_V11);
        TIFFSetField(t, 50784, "1,0,0,0");
        uint64_t zero = 0;
        // With one SUBIFD entry libtiff makes the next directory written a child of this one and
        // fills in its offset. The 0 is thus a placeholder, and the order of the two
        // TIFFWriteDirectory calls matters.
        TIFFSetField(t, TIFFTAG_SUBIFD, 1, &zero);
        // 1024 / 256 = 4 strips of 1048576 bytes; strip 2 starts at row 512, byte 2097152. The
        // division is exact only while kSide is a multiple of 256; otherwise the last rows would
        // be left out.
        for (int s = 0; s < kSide / 256; ++s)
            TIFFWriteEncodedStrip(t, s, px.data() + static_cast<size_t>(s) * 256 * kSide * 4,
                                  256 * kSide * 4);
        TIFFWriteDirectory(t);
        tags(256);
        TIFFSetField(t, 50784, "1,0,1,0,0");
        for (int s = 0; s < kSide / 256; ++s)
            TIFFWriteEncodedStrip(t, s, px.data() + static_cast<size_t>(s) * 256 * kSide * 4,
                                  256 * kSide * 4);
        TIFFWriteDirectory(t);
        // The file has to be complete before openTiffImg opens it by name.
        TIFFClose(t);
    }
    for (auto _ : state) {
        const int stack = PaintCore.NewLayerStack();
        bool loaded = false;
        io.openTiffImg(ymOS::Filename(path.c_str()), stack, loaded, nullptr);
        if (!loaded) state.SkipWithError("import failed");
        PaintCore.DeleteLayerStack(stack);
    }
    // Counts the picture once, although the file holds its pixels in both directories.
    state.SetBytesProcessed(state.iterations() * 4LL * kSide * kSide);
}
BENCHMARK(BM_LayeredTiffImport)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
