// load_float_image FILE
//
// Loads an OpenEXR or HDR file into a floating-point image object with
// FBloadImage and prints its size, its pixel type, the mean and the largest
// value of each channel, and the pixel at the top left of the picture.
//
// It shows the C++ side of the library: FBloadImage answers a new object
// whose reference count is 0, which a ym::Ref takes over (and deletes when
// the last reference goes); the pixel type says which TypedImage it is; rows
// are stored bottom row first, so the top row is the last one in memory.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "fb.h"
#include "imagetype/TypedImage.h"

namespace {

// Channel c of pixel p as a float, for the pixel kinds FBloadImage makes.
template <class P> float channel(const P& p, int c) {
    const float rgb[3] = {static_cast<float>(p.r), static_cast<float>(p.g), static_cast<float>(p.b)};
    return c < 3 ? rgb[c] : 1.0f;
}
template <class T> float channel(const ymImage::FloatPixel4<T>& p, int c) {
    const float rgba[4] = {static_cast<float>(p.r), static_cast<float>(p.g), static_cast<float>(p.b),
                           static_cast<float>(p.a)};
    return rgba[c];
}

template <class P> void summarise(const ymImage::TypedImage<P>& image, int channels) {
    static const char names[] = "RGBA";
    const int width = image.width(), height = image.height();
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const P* pixels = image.data();
    for (int c = 0; c < channels; ++c) {
        double sum = 0.0;
        float largest = channel(pixels[0], c);
        for (size_t i = 0; i < count; ++i) {
            const float v = channel(pixels[i], c);
            sum += v;
            largest = std::max(largest, v);
        }
        printf("  %c: mean %.4f, largest %.4f\n", names[c], sum / static_cast<double>(count), largest);
    }
    // The first pixel of the last row in memory is the picture's top left.
    const P& topLeft = pixels[static_cast<size_t>(height - 1) * static_cast<size_t>(width)];
    printf("  top left:");
    for (int c = 0; c < channels; ++c)
        printf(" %.4f", channel(topLeft, c));
    printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.exr|FILE.hdr\n", argv[0]);
        return 2;
    }
    FBerror("");
    const ym::Ref<ymImage::Image> image(FBloadImage(argv[1]));
    if (!image) {
        const char* text = FBgetError();
        fprintf(stderr, "%s: cannot load \"%s\": %s\n", argv[0], argv[1], *text ? text : "(no message)");
        return 1;
    }
    printf("%s: %d x %d, ", argv[1], image->width(), image->height());
    switch (image->pixelType()) {
    case ymImage::PixelHalf4:
        printf("four 16-bit floats a pixel\n");
        summarise(static_cast<const ymImage::Half4Image&>(*image), 4);
        break;
    case ymImage::PixelFloat3:
        printf("three 32-bit floats a pixel\n");
        summarise(static_cast<const ymImage::Float3Image&>(*image), 3);
        break;
    case ymImage::PixelFloat4:
        printf("four 32-bit floats a pixel\n");
        summarise(static_cast<const ymImage::Float4Image&>(*image), 4);
        break;
    default:
        // An 8-bit file: FBloadImage made a Byte4Image.
        printf("8-bit RGBA, not a floating-point file\n");
        return 1;
    }
    return 0;
}
