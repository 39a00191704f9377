// make_sample OUT.pix: writes the bundled sample picture, a 256x192 RGB
// gradient with a few solid shapes, so that run-length coding has work to do.
#include <cmath>
#include <cstdio>
#include <vector>

#include "fb.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT.pix\n", argv[0]);
        return 2;
    }
    const int w = 256, h = 192;
    std::vector<unsigned char> frame(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* px = &frame[(static_cast<size_t>(y) * w + x) * 4]; // row 0 is the bottom
            int top = h - 1 - y;
            px[0] = static_cast<unsigned char>(x);
            px[1] = static_cast<unsigned char>(top * 255 / (h - 1));
            px[2] = static_cast<unsigned char>(128 + 127 * std::sin((x + top) / 20.0));
            px[3] = 255;
            double dx = x - 80, dy = top - 96;
            if (dx * dx + dy * dy < 40 * 40) px[0] = px[1] = px[2] = 240;
            if (x >= 150 && x < 230 && top >= 40 && top < 150) {
                px[0] = 200;
                px[1] = 30;
                px[2] = 40;
            }
        }
    }
    FB* fb = FBopen(argv[1], FBmode::WriteFrame, FBformat::PIX, w, h, 3, 72.0f, 2, 90.0f);
    if (!fb || FBwrite(fb, frame.data()) != w * h || !FBclose(fb)) {
        fprintf(stderr, "%s: %s\n", argv[0], FBgetError());
        return 1;
    }
    return 0;
}
