// BMP read and write throughput of a 4096x4096 picture in 24 and 32 bits, as one
// frame and as rows, in MB/s of RGBA pixels.
#include "bench_support.h"
#include "fb.h"

int main(int argc, char** argv) {
    fbbench::registerFormat("Bmp24", FBformat::BMP24, 4, ".bmp");
    fbbench::registerFormat("Bmp32", FBformat::BMP32, 4, ".bmp");
    return fbbench::runBenchmarks(argc, argv);
}
