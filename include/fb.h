/*
 * The FB image file library: open a raster image file by name or descriptor,
 * read it as 8-bit RGBA frames or rows, write frames and rows in a chosen
 * format, convert files.
 *
 * Pixels are four bytes R, G, B, A; a one-channel image keeps its value in A.
 * A whole frame holds the bottom row first; in row mode rows move top first.
 *
 * This header compiles as C and as C++. The functions on image objects exist
 * only for C++.
 */
#ifndef FB_H
#define FB_H

#include <stdbool.h>
#include <stdint.h>

#include "fb_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One open image file. The library owns it; FBclose frees it. */
typedef struct FB {
    char* name;           /* the expanded file name */
    int16_t width;        /* pixels per row; -1 after a write open until the size is set */
    int16_t height;       /* rows; -1 likewise */
    int16_t channels;     /* 1, 3 or 4 */
    int16_t row;          /* the driver's row cursor */
    uint8_t mode;         /* the FBmode given at open */
    uint8_t format;       /* the FBformat code */
    uint8_t index;        /* the handle's entry in the handle table */
    float resolution;     /* pixels per resolution unit */
    int32_t resolutionUnit; /* 1 per centimetre, 2 per inch */
    float quality;        /* JPEG quality, 0 to 100 */
} FB;

typedef bool (*FBcheckFileFn)(const char* name);
typedef bool (*FBcopyFileFn)(const char* from, const char* to);

FB_API FB* FBopen(const char* name, int mode, int format, int width, int height, int channels,
                  float resolution, int resolutionUnit, float quality);
FB_API FB* FBopenfd(int fd, int mode, int format, int width, int height, int channels);
FB_API int FBread(FB* fb, void* pixels);
FB_API int FBwrite(FB* fb, void* pixels);
FB_API int FBwrite_and_flush(FB* fb, void* pixels);
FB_API int FBclose(FB* fb);

FB_API void FBerror(const char* text);
FB_API const char* FBgetError(void);

FB_API void FBgetStats(FB* fb, int* width, int* height, int* channels);
FB_API int FBget_BitsPerChannel(FB* fb);
FB_API int FBgetORVIKoffsets(FB* fb, short* x, short* y);
FB_API void FBtiff16_set(FB* fb, int on);

FB_API const char** FBgetImageReadExtensions(void);
FB_API const char** FBgetImageWriteExtensions(void);

FB_API void FBSetCheckFileCallback(FBcheckFileFn check);
FB_API void FBSetCopyFileCallback(FBcopyFileFn copy);

FB_API bool convertImageFile(const char* in, const char* out, int format, float quality);

FB_API extern float Rr_gamma_value;
FB_API extern int Rr_gamma_correction_on;

#ifdef __cplusplus
} /* extern "C" */

namespace ymImage {
class Image;
enum PixelTypeId : int32_t;
}
namespace ymRen {
class PerObjTexture;
}

/* Open modes (FB::mode). */
namespace FBmode {
enum : int { ReadFrame = 1, WriteFrame = 2, ReadLine = 5, WriteLine = 6 };
}

/* Format codes (FB::format and the format argument of FBopen). */
namespace FBformat {
enum : int {
    PIX = 1,
    SGI = 2,
    GIF = 3,
    TIFF8 = 4,
    TIFF16 = 5,
    TIM = 8,
    RLA = 9,
    FIDO = 10,
    HARRY = 11,
    BMP32 = 12,
    BMP24 = 13,
    EXR = 14,
    HDR = 15,
    JPEG = 17,
    TIFF32 = 18,
    PNG = 19
};
}

FB_API ymImage::PixelTypeId FBgetPixelType(FB* fb);
FB_API int FBreadImage(FB* fb, ymImage::Image* image);
FB_API int FBwriteImage(FB* fb, const ymImage::Image* image);
FB_API ymImage::Image* FBloadImage(const char* name);

extern "C" {
FB_API ymRen::PerObjTexture* Yr_copy_per_obj_texture(const ymRen::PerObjTexture* texture);
FB_API void Yr_free_per_obj_texture(ymRen::PerObjTexture* texture);
}
#endif /* __cplusplus */

#endif /* FB_H */
