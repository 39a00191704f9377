// Image objects: the four typed-image instances the library makes, moving
// images through the readImage and writeImage slots, and loading a whole file
// into a new image object.
#include <exception>

#include "fb_internal.h"
#include "imagetype/TypedImage.h"

namespace ymImage {
template class FB_API TypedImage<Byte4>;
template class FB_API TypedImage<FloatPixel4<half>>;
template class FB_API TypedImage<FloatPixel3<float>>;
template class FB_API TypedImage<FloatPixel4<float>>;
} // namespace ymImage

FB_API ymImage::PixelTypeId FBgetPixelType(FB* fb) {
    FBprivate* p = FBlookup(fb);
    if (!p || !p->pixelType) return ymImage::PixelByte4;
    return p->pixelType(p);
}

FB_API int FBreadImage(FB* fb, ymImage::Image* image) {
    if (!image || !fb) return 0;
    FBprivate* p = FBlookup(fb);
    if (!p || !p->readImage) return 0;
    try {
        return p->readImage(p, image);
    } catch (const std::exception& e) {
        FBerror(e.what());
        return 0;
    }
}

FB_API int FBwriteImage(FB* fb, const ymImage::Image* image) {
    FBprivate* p = FBlookup(fb);
    if (!p || !p->writeImage) return 0;
    return p->writeImage(p, image);
}

namespace {

ymImage::Image* loadByteImage(FB* fb) {
    const int width = fb->width, height = fb->height;
    if (width < 1 || height < 1) return nullptr;
    auto* image = new ymImage::Byte4Image();
    // Zeroed, so pixels a short read leaves out are black, not old memory.
    auto* frame = new ymImage::Byte4[static_cast<size_t>(width) * static_cast<size_t>(height)]();
    if (FBread(fb, frame) < 1) {
        delete image;
        delete[] frame;
        return nullptr;
    }
    image->setPixels(frame, width, height, 1);
    return image;
}

ymImage::Image* loadFloatImage(FB* fb, ymImage::Image* image) {
    if (FBreadImage(fb, image) > 0) return image;
    delete image;
    return nullptr;
}

} // namespace

FB_API ymImage::Image* FBloadImage(const char* name) {
    FB* fb = FBopen(name, FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    if (!fb) return nullptr;
    ymImage::Image* image = nullptr;
    switch (FBgetPixelType(fb)) {
    case ymImage::PixelByte4:
        image = loadByteImage(fb);
        break;
    case ymImage::PixelHalf4:
        image = loadFloatImage(fb, new ymImage::Half4Image());
        break;
    case ymImage::PixelFloat3:
        image = loadFloatImage(fb, new ymImage::Float3Image());
        break;
    case ymImage::PixelFloat4:
        image = loadFloatImage(fb, new ymImage::Float4Image());
        break;
    default:
        break;
    }
    FBclose(fb);
    return image;
}
