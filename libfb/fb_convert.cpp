// File conversion, the extension lists, the gamma data and the render-texture
// wrappers.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bytes.h"
#include "fb_internal.h"
#include "render/PerObjTexture.h"

extern "C" {
FB_API float Rr_gamma_value = 1.0f;
FB_API int Rr_gamma_correction_on = 0;
}

namespace {

const char* FBreadExtensions[] = {"rla", "tiff", "tif", "sgi", "hdr", "bmp", "jpg", "jpeg", "gif", "tga", nullptr};
const char* FBwriteExtensions[] = {"rla", "tiff", "tif", "sgi", "hdr", "bmp", "jpg", "jpeg", nullptr};

// The 16-bit TIFF writer takes 8-byte pixels: the high bytes of R, G, B, A,
// then their low bytes. Repeating each 8-bit value in both bytes scales it to
// the full 16-bit range exactly (v * 257).
void widenTo16(const uint8_t* frame, size_t bytes, uint8_t* wide) {
    for (size_t i = 0, n = bytes / 4; i < n; ++i) {
        memcpy(&wide[8 * i], &frame[4 * i], 4);
        memcpy(&wide[8 * i + 4], &frame[4 * i], 4);
    }
}

// A zeroed frame buffer, so a read that stops early leaves black, never old
// memory. calloc rather than a vector: a header may declare a picture far
// larger than its file, and untouched pages then cost nothing. NULL (with a
// message) when the memory is not there; no exception leaves this C function.
std::unique_ptr<uint8_t, decltype(&free)> zeroedFrame(size_t bytes) {
    std::unique_ptr<uint8_t, decltype(&free)> frame(static_cast<uint8_t*>(calloc(bytes, 1)), free);
    if (!frame) FBerrorf("convertImageFile: can't allocate %zu bytes", bytes);
    return frame;
}

} // namespace

extern "C" FB_API const char** FBgetImageReadExtensions(void) {
    return FBreadExtensions;
}

extern "C" FB_API const char** FBgetImageWriteExtensions(void) {
    return FBwriteExtensions;
}

extern "C" FB_API bool convertImageFile(const char* in, const char* out, int format, float quality) {
    if (FBcheckFileCallback && !FBcheckFileCallback(in)) return false;
    FB* input = FBopen(in, FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    if (!input) return false;

    const int width = input->width, height = input->height, channels = input->channels;
    const float resolution = input->resolution;
    const int unit = input->resolutionUnit;

    if (format == 0) format = FBformatFromExtension(out);
    if (format == 0) {
        FBclose(input);
        return false;
    }

    FBprivate* p = FBlookup(input);
    size_t bytes;
    if (!p->read || width < 1 || height < 1 ||
        !bytes::mul_size(static_cast<size_t>(width), static_cast<size_t>(height), 4, &bytes)) {
        // HDR and OpenEXR fill image objects only; writing an unfilled frame
        // would produce a picture that was never read.
        if (!p->read) FBerrorf("convertImageFile: \"%s\" cannot be read as a frame", in);
        FBclose(input);
        return false;
    }
    auto frame = zeroedFrame(bytes);
    const int delivered = frame ? FBread(input, frame.get()) : 0;
    FBclose(input);
    if (delivered < 1) return false;

    FB* output = FBopen(out, FBmode::WriteFrame, format, width, height, channels, resolution, unit, quality);
    if (!output) return false;

    int written;
    const long pixels = static_cast<long>(width) * height;
    if (output->format == FBformat::TIFF16) {
        auto wide = zeroedFrame(2 * bytes);
        if (wide) widenTo16(frame.get(), bytes, wide.get());
        written = wide ? FBwrite(output, wide.get()) : 0;
    } else {
        written = FBwrite(output, frame.get());
    }
    // The JPEG writer answers 1 for a complete frame; the 16-bit TIFF writer
    // counts its 8-byte pixels twice; the others answer the pixels written.
    const long expected = output->format == FBformat::JPEG ? 1
                          : output->format == FBformat::TIFF16
                              ? FBcountResult(2 * static_cast<uint64_t>(pixels))
                              : pixels;
    const bool complete = written == expected;
    const bool closed = FBclose(output) != 0;
    return complete && closed;
}

extern "C" FB_API ymRen::PerObjTexture* Yr_copy_per_obj_texture(const ymRen::PerObjTexture* texture) {
    return texture ? texture->clone() : nullptr;
}

extern "C" FB_API void Yr_free_per_obj_texture(ymRen::PerObjTexture* texture) {
    delete texture;
}
