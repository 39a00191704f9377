// Read and write throughput of the FIDO, TIM and HARRY codecs, in MB/s of
// RGBA pixels: a 4096x4096 picture for FIDO and TIM, a full 720x576 frame for
// HARRY (whose lines are always 720 pixels).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fb.h"
#include "libfb/fmt_codecs.h"

namespace {

// One codec under test: file suffix, picture size and the functions that open its files. The loops
// below reach a codec only through these pointers. fileOf uses the struct's address as a key, so
// pass the constants themselves, not copies.
struct Codec {
    const char* suffix;
    int width, height;
    FB* (*openRead)(const std::string& path, int mode);
    FB* (*openWrite)(const std::string& path, int mode, int width, int height);
};

FB* readFido(const std::string& path, int mode) {
    return FBopenWithDriver(path.c_str(), mode, -1, FBopenReadFIDO);
}

FB* writeFido(const std::string& path, int mode, int width, int height) {
    return FBopenWithDriver(path.c_str(), mode, -1, FBopenWriteFIDO, width, height, 3);
}

FB* readTim(const std::string& path, int mode) {
    // The writer's files start 10 00 00 00 60: 24-bit, no colour table.
    static const uint8_t first[8] = {0x10, 0, 0, 0, 0x60, 0, 0, 0};
    // The opener takes eight leading bytes of the file beside the FBprivate, so the lambda
    // supplies them; being static, the array needs no capture. The bytes have to agree with what
    // writeTim produces.
    return FBopenWithDriver(path.c_str(), mode, -1, [](FBprivate* p) { return FBopenReadTIM(p, first); });
}

FB* writeTim(const std::string& path, int mode, int width, int height) {
    return FBopenWithDriver(path.c_str(), mode, -1, FBopenWriteTIM, width, height, 3);
}

FB* readHarry(const std::string& path, int mode) {
    // The height comes from the caller, and this 576 has to stay equal to the height in kHarry,
    // which sets the buffer size and the number of rows read.
    return FBopenWithDriver(path.c_str(), mode, -1, [](FBprivate* p) { return FBopenReadHARRY(p, 576); });
}

FB* writeHarry(const std::string& path, int mode, int width, int height) {
    return FBopenWithDriver(path.c_str(), mode, -1,
                            [=](FBprivate* p) { return FBopenWriteHARRY(p, width, height, 3); });
}

const Codec kFido = {".cin", fbbench::kSide, fbbench::kSide, readFido, writeFido};
const Codec kTim = {".tim", fbbench::kSide, fbbench::kSide, readTim, writeTim};
// A frame is 720 * 576 = 414720 pixels, about a fortieth of a 4096x4096 picture, so HARRY compares
// with the other two by MB/s and not by milliseconds.
const Codec kHarry = {".yuv", 720, 576, readHarry, writeHarry};

void setBytes(benchmark::State& state, const Codec& c) {
    // Counts 4 bytes a pixel, the size in memory, whatever the file stores: 1658880 bytes a round
    // for HARRY.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c.width * c.height * 4);
}

void writeLoop(benchmark::State& state, const Codec& c, int mode) {
    const std::vector<uint8_t> frame = fbbench::photoFrame(c.width, c.height);
    const std::string name = fbbench::scratchFile(c.suffix);
    const size_t rowBytes = static_cast<size_t>(c.width) * 4;
    for (auto _ : state) {
        // Open and close are inside the timed loop, so their cost is part of the figure. Each
        // round writes to the same name again.
        FB* fb = c.openWrite(name, mode, c.width, c.height);
        if (mode == FBmode::WriteFrame) {
            benchmark::DoNotOptimize(FBwrite(fb, const_cast<uint8_t*>(frame.data())));
        } else {
            // The frame holds its bottom row first while rows are written from the top down, so
            // the loop starts at the last one: for HARRY y = 575, at byte 575 * 2880 = 1656000.
            for (int y = c.height - 1; y >= 0; --y)
                benchmark::DoNotOptimize(FBwrite(fb, const_cast<uint8_t*>(&frame[y * rowBytes])));
        }
        FBclose(fb);
    }
    setBytes(state, c);
}

// The codec's file of the photo frame, written once by the codec itself.
const std::string& fileOf(const Codec& c) {
    static std::map<const Codec*, std::string> names;
    // The first call for a codec adds an empty string here, which marks the file as not yet
    // written. References into a std::map stay valid as entries are added, so a returned name
    // survives the calls for other codecs.
    std::string& name = names[&c];
    if (name.empty()) {
        name = fbbench::scratchFile(c.suffix);
        const std::vector<uint8_t> frame = fbbench::photoFrame(c.width, c.height);
        FB* fb = c.openWrite(name, FBmode::WriteFrame, c.width, c.height);
        FBwrite(fb, const_cast<uint8_t*>(frame.data()));
        FBclose(fb);
    }
    return name;
}

void readLoop(benchmark::State& state, const Codec& c, int mode) {
    // Runs before the timed loop, so writing the file is not measured.
    const std::string& name = fileOf(c);
    std::vector<uint8_t> frame(static_cast<size_t>(c.width) * c.height * 4);
    for (auto _ : state) {
        FB* fb = c.openRead(name, mode);
        if (mode == FBmode::ReadFrame) {
            benchmark::DoNotOptimize(FBread(fb, frame.data()));
        } else {
            // Each row lands at the start of the buffer, over the one before; only frame mode
            // fills the whole buffer.
            for (int y = 0; y < c.height; ++y)
                benchmark::DoNotOptimize(FBread(fb, frame.data()));
        }
        FBclose(fb);
    }
    setBytes(state, c);
}

// The wrappers from here on each fix one codec and one mode, as BENCHMARK needs a function that
// takes only the state.
void BM_FidoReadFrame(benchmark::State& s) {
    readLoop(s, kFido, FBmode::ReadFrame);
}
void BM_FidoReadRows(benchmark::State& s) {
    readLoop(s, kFido, FBmode::ReadLine);
}
void BM_FidoWriteFrame(benchmark::State& s) {
    writeLoop(s, kFido, FBmode::WriteFrame);
}
void BM_FidoWriteRows(benchmark::State& s) {
    writeLoop(s, kFido, FBmode::WriteLine);
}
void BM_TimReadFrame(benchmark::State& s) {
    readLoop(s, kTim, FBmode::ReadFrame);
}
void BM_TimReadRows(benchmark::State& s) {
    readLoop(s, kTim, FBmode::ReadLine);
}
void BM_TimWriteFrame(benchmark::State& s) {
    writeLoop(s, kTim, FBmode::WriteFrame);
}
void BM_TimWriteRows(benchmark::State& s) {
    writeLoop(s, kTim, FBmode::WriteLine);
}
void BM_HarryReadFrame(benchmark::State& s) {
    readLoop(s, kHarry, FBmode::ReadFrame);
}
void BM_HarryReadRows(benchmark::State& s) {
    readLoop(s, kHarry, FBmode::ReadLine);
}
void BM_HarryWriteFrame(benchmark::State& s) {
    writeLoop(s, kHarry, FBmode::WriteFrame);
}
void BM_HarryWriteRows(benchmark::State& s) {
    writeLoop(s, kHarry, FBmode::WriteLine);
}

} // namespace

BENCHMARK(BM_FidoReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FidoReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FidoWriteFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FidoWriteRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimWriteFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimWriteRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HarryReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HarryReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HarryWriteFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HarryWriteRows)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
