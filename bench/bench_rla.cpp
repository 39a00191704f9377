// RLA read and write throughput of a 4096x4096 picture, as one frame and as rows,
// in MB/s of RGBA pixels.
#include "bench_support.h"
#include "fb.h"

int main(int argc, char** argv) {
    fbbench::registerFormat("rla", 4);
    return fbbench::runBenchmarks(argc, argv);
}
