/*
 * Times the FB library on a synthetic picture computed in memory, so no input file is needed.
 * registerFormat looks a format up in the driver table and registers closures over the read and
 * write loops; nothing is measured until runBenchmarks hands control to the benchmark library, so
 * formats must be registered before that call. The write loops prepare their picture and scratch
 * name ahead of the timed loop, while the read loops use a file made on first demand. Scratch
 * names collect in one list, which an exit handler walks to delete the files.
 */
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>

#include "fb.h"
#include "libfb/fb_drivers.h"

namespace fbbench {

std::vector<uint8_t> photoFrame(int width, int height) {
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    unsigned state = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Steps for pixels inside the disc too, so the noise elsewhere does not depend on the
            // disc. Unsigned arithmetic wraps by definition; three of the upper bits less 3 give
            // noise from -3 to 4.
            state = state * 1103515245u + 12345u;
            const int noise = static_cast<int>((state >> 16) & 7) - 3;
            uint8_t* px = &frame[(static_cast<size_t>(y) * width + x) * 4];
            const double fx = x / static_cast<double>(width), fy = y / static_cast<double>(height);
            int r = static_cast<int>(255 * fx), g = static_cast<int>(255 * fy);
            int b = static_cast<int>(128 + 100 * std::sin(fx * 12) * std::cos(fy * 9));
            // At 4096x4096 the centre is (1365, 2048) and the radius 682.
            const bool disc = (x - width / 3) * (x - width / 3) + (y - height / 2) * (y - height / 2) <
                              (width / 6) * (width / 6);
            if (disc)
                r = g = b = 230; // a flat area: long runs
            else {
                r += noise;
                g += noise;
                b += noise;
            }
            // Noise can push a ramp past either end: r is 0 at x = 0, and noise of -3 would become
            // 253 in a bare cast.
            auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            px[0] = clamp(r);
            px[1] = clamp(g);
            px[2] = clamp(b);
            px[3] = 255;
        }
    }
    return frame;
}

namespace {
std::vector<std::string>& scratchFiles() {
    static std::vector<std::string> files;
    return files;
}
void removeScratch() {
    for (const std::string& f : scratchFiles())
        unlink(f.c_str());
}
} // namespace

std::string scratchFile(const std::string& suffix) {
    // Calling scratchFiles() first constructs the list before the handler is registered. Exit work
    // runs in reverse order, so removeScratch still finds the list alive.
    if (scratchFiles().empty()) atexit(removeScratch);
    const char* dir = getenv("TMPDIR");
    // The process id keeps concurrent runs apart and the list's length keeps names within a run
    // apart, as in /tmp/fbbench_1234_0.tif. An empty TMPDIR counts as unset.
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/fbbench_" + std::to_string(getpid()) +
                       "_" + std::to_string(scratchFiles().size()) + suffix;
    scratchFiles().push_back(name);
    return name;
}

std::string photoFile(int format, int channels, const std::string& suffix) {
    std::string name = scratchFile(suffix);
    std::vector<uint8_t> frame = photoFrame(kSide, kSide);
    FB* fb = FBopen(name.c_str(), FBmode::WriteFrame, format, kSide, kSide, channels, 0, 0, 0);
    if (fb) {
        FBwrite(fb, frame.data());
        FBclose(fb);
    }
    return name;
}

void setPictureBytes(benchmark::State& state) {
    // Widened before multiplying: one iteration is 67,108,864 bytes, so 32 of them already exceed
    // a 32-bit int. The count stays at 4 bytes a pixel even for 3-channel files, which keeps
    // formats comparable.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 4);
}

void readFrames(benchmark::State& state, const std::string& file) {
    // Allocated outside the loop, so the timing covers open, read and close but not this buffer.
    std::vector<uint8_t> frame(static_cast<size_t>(kSide) * kSide * 4);
    for (auto _ : state) {
        FB* fb = FBopen(file.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0, 0, 0);
        benchmark::DoNotOptimize(FBread(fb, frame.data()));
        FBclose(fb);
    }
    setPictureBytes(state);
}

void readRows(benchmark::State& state, const std::string& file) {
    std::vector<uint8_t> row(static_cast<size_t>(kSide) * 4);
    for (auto _ : state) {
        FB* fb = FBopen(file.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0, 0, 0);
        for (int y = 0; y < kSide; ++y)
            benchmark::DoNotOptimize(FBread(fb, row.data()));
        FBclose(fb);
    }
    setPictureBytes(state);
}

void writeFrames(benchmark::State& state, int format, int channels, const std::string& suffix) {
    std::vector<uint8_t> frame = photoFrame(kSide, kSide);
    std::string name = scratchFile(suffix);
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::WriteFrame, format, kSide, kSide, channels, 0, 0, 0);
        benchmark::DoNotOptimize(FBwrite(fb, frame.data()));
        FBclose(fb);
    }
    setPictureBytes(state);
}

void writeRows(benchmark::State& state, int format, int channels, const std::string& suffix) {
    std::vector<uint8_t> frame = photoFrame(kSide, kSide);
    std::string name = scratchFile(suffix);
    const size_t rowBytes = static_cast<size_t>(kSide) * 4;
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::WriteLine, format, kSide, kSide, channels, 0, 0, 0);
        // The frame is stored bottom row first, so counting down hands over the top row first,
        // starting at byte offset 4095 * 16384.
        for (int y = kSide - 1; y >= 0; --y)
            benchmark::DoNotOptimize(FBwrite(fb, &frame[y * rowBytes]));
        FBclose(fb);
    }
    setPictureBytes(state);
}

void registerFormat(const char* format, int channels) {
    const FBdriver* driver = FBdriverNamed(format);
    if (!driver || driver->reach == FBreach::None) {
        fprintf(stderr, "bench: the driver table has no format %s that FBopen writes\n", format);
        exit(2);
    }
    std::string name = driver->name;
    name[0] = static_cast<char>(toupper(static_cast<unsigned char>(name[0])));
    const int writeFormat = driver->code;
    // Files are read back by detection, which the suffix of a format read by
    // its signature or header does not sway.
    const std::string suffix = driver->suffix[0] ? driver->suffix[0] : std::string(".") + driver->name;
    // The closures run after registerFormat has returned, hence the captures by value. The static
    // map is shared by every copy of this lambda and by later registerFormat calls, which is why
    // it is keyed by format name. Both read benchmarks thus share one file, and a run filtered to
    // writes never creates it.
    auto file = [=] {
        static std::map<std::string, std::string> files;
        std::string& f = files[name];
        if (f.empty()) f = photoFile(writeFormat, channels, suffix);
        return f;
    };
    benchmark::RegisterBenchmark(("BM_" + name + "ReadFrame").c_str(), [=](benchmark::State& s) {
        readFrames(s, file());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_" + name + "ReadRows").c_str(), [=](benchmark::State& s) {
        readRows(s, file());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_" + name + "WriteFrame").c_str(), [=](benchmark::State& s) {
        writeFrames(s, writeFormat, channels, suffix);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_" + name + "WriteRows").c_str(), [=](benchmark::State& s) {
        writeRows(s, writeFormat, channels, suffix);
    })->Unit(benchmark::kMillisecond);
}

int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the options it knows from argv; whatever is left stops the run with
    // status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace fbbench
