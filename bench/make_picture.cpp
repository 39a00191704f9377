// make_picture SIDE OUT.ppm OUT.pix
// Writes the benchmarks' photo-like picture at SIDE x SIDE as a binary PPM
// (the peers' input) and as a pix file (fbconvert's input), so that every
// whole-process comparison starts from the same pixels.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "fb.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s SIDE OUT.ppm OUT.pix\n", argv[0]);
        return 2;
    }
    const int side = atoi(argv[1]);
    if (side < 1 || side > 32767) {
        fprintf(stderr, "%s: side %d is outside 1..32767\n", argv[0], side);
        return 2;
    }
    std::vector<uint8_t> frame = fbbench::photoFrame(side, side);
    FILE* ppm = fopen(argv[2], "wb");
    if (!ppm) {
        perror(argv[2]);
        return 1;
    }
    fprintf(ppm, "P6\n%d %d\n255\n", side, side);
    std::vector<uint8_t> row(3 * static_cast<size_t>(side));
    for (int y = side - 1; y >= 0; --y) {
        const uint8_t* in = &frame[static_cast<size_t>(y) * side * 4];
        for (int x = 0; x < side; ++x)
            for (int c = 0; c < 3; ++c)
                row[3 * static_cast<size_t>(x) + c] = in[4 * static_cast<size_t>(x) + c];
        fwrite(row.data(), 1, row.size(), ppm);
    }
    if (fclose(ppm) != 0) {
        perror(argv[2]);
        return 1;
    }
    FB* fb = FBopen(argv[3], FBmode::WriteFrame, FBformat::PIX, side, side, 3, 0, 0, 0);
    if (!fb || FBwrite(fb, frame.data()) != side * side || !FBclose(fb)) {
        fprintf(stderr, "%s: cannot write \"%s\": %s\n", argv[0], argv[3], FBgetError());
        return 1;
    }
    return 0;
}
