// Image objects: the four typed-image instances the library makes, moving
// images through the readImage and writeImage slots, and loading a whole file
// into a new image object.
#include <exception>
#include <memory>
#include <new>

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
    std::unique_ptr<ymImage::Byte4Image> image(new ymImage::Byte4Image());
    // Zeroed, so pixels a short read leaves out are black, not old memory;
    // and zeroed without touching the pages, so a header declaring a picture
    // far larger than its file costs only what the file fills.
    std::unique_ptr<ymImage::Byte4[]> frame(
        new (std::nothrow) ymImage::Byte4[static_cast<size_t>(width) * static_cast<size_t>(height)]);
    if (!frame) {
        FBerrorf("FBloadImage: can't allocate a frame of %dx%d pixels for \"%s\"", width, height, fb->name);
        return nullptr;
    }
    if (FBread(fb, frame.get()) < 1) return nullptr;
    image->setPixels(frame.release(), width, height, 1);
    return image.release();
}

template <class TypedImage> ymImage::Image* loadFloatImage(FB* fb) {
    std::unique_ptr<TypedImage> image(new TypedImage());
    return FBreadImage(fb, image.get()) > 0 ? image.release() : nullptr;
}

ymImage::Image* loadImage(FB* fb) {
    switch (FBgetPixelType(fb)) {
    case ymImage::PixelByte4:
        return loadByteImage(fb);
    case ymImage::PixelHalf4:
        return loadFloatImage<ymImage::Half4Image>(fb);
    case ymImage::PixelFloat3:
        return loadFloatImage<ymImage::Float3Image>(fb);
    case ymImage::PixelFloat4:
        return loadFloatImage<ymImage::Float4Image>(fb);
    default:
        return nullptr;
    }
}

} // namespace

FB_API ymImage::Image* FBloadImage(const char* name) {
    FB* fb = FBopen(name, FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    if (!fb) return nullptr;
    // The handle is closed on every path: no exception leaves this function.
    ymImage::Image* image = nullptr;
    try {
        image = loadImage(fb);
    } catch (const std::exception& e) {
        FBerrorf("FBloadImage: %s (\"%s\")", e.what(), fb->name);
    }
    FBclose(fb);
    return image;
}
