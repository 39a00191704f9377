// TIFF 8-bit LZW read and write throughput of a 4096x4096 RGB picture, as one
// frame and as rows, in MB/s of RGBA pixels.
#include "bench_support.h"
#include "fb.h"

int main(int argc, char** argv) {
    fbbench::registerFormat("Tiff", FBformat::TIFF8, 3, ".tif");
    return fbbench::runBenchmarks(argc, argv);
}
