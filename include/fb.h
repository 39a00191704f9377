/*
 * The FB image file library: open a raster image file by name or descriptor,
 * read it as 8-bit RGBA frames or rows, write frames and rows in a chosen
 * format, convert files. This header compiles as C and as C++; the functions
 * on image objects exist only for C++.
 *
 * Pixels. A pixel is four bytes R, G, B, A; a one-channel picture
 * (FB::channels 1: grey pix, TIFF and SGI files) keeps its value in A, R, G
 * and B then being 0 or left as they were. The pix, TIFF and SGI writers take
 * a one-channel value from A; the BMP, JPEG and RLA writers store R, G, B
 * (RLA also A) whatever the channels, so copy A into R, G and B before
 * writing a one-channel picture to them. A whole frame is FB::width x
 * FB::height pixels, one row after the other, the bottom row first. In row
 * mode each call moves one row of FB::width pixels, the top row first, except
 * that the BMP writers store rows in call order under a bottom-up header (the
 * first row written becomes the bottom row). The 16-bit TIFF writer
 * (FB_FORMAT_TIFF16) takes 8-byte pixels instead: the high bytes of R, G, B,
 * A, then their low bytes; so does the TIFF reader after FBtiff16_set.
 *
 * Ownership. The caller owns every pixel buffer it passes and sizes it: 4
 * bytes a pixel (8 for FB_FORMAT_TIFF16), computed in size_t, since a side
 * may be up to 32767. The library owns the FB record and everything in it;
 * FBclose frees it. A handle is one file; the library keeps at most 256 open
 * at once and is used by one thread at a time.
 *
 * Errors. Functions answer NULL, 0 or a short count on failure, and most
 * failures also store a message, read with FBgetError. Nothing ever clears
 * that text: after a failure it may still show an older message, and a
 * success leaves the last one in place. To know whether a call stored a
 * message of its own, call FBerror("") before it; an empty text after a
 * failed call then means the call stored none (FBopen of a file that does not
 * exist is one such failure). Test the answer first, then read the text.
 *
 * A small conversion from C (examples/copy_image.c is one that checks every
 * step and handles every output format):
 *
 *     FB* in = FBopen("in.png", FB_MODE_READ_FRAME, 0, 0, 0, 0, 0.0f, 0, 0.0f);
 *     int w, h, c;
 *     FBgetStats(in, &w, &h, &c);
 *     unsigned char* frame = calloc((size_t)w * h, 4);
 *     int ok = FBread(in, frame) == w * h;
 *     FBclose(in);
 *     FB* out = FBopen("out.tif", FB_MODE_WRITE_FRAME, FB_FORMAT_TIFF8, w, h, c, 72.0f, 2, 90.0f);
 *     ok = ok && out && FBwrite(out, frame) == w * h;
 *     ok = FBclose(out) && ok;
 *     free(frame);
 */
#ifndef FB_H
#define FB_H

#include <stdbool.h>
#include <stdint.h>

#include "fb_export.h"

/*
 * Open modes, the mode argument of FBopen and FBopenfd (FB::mode): a bit set
 * of 1 read, 2 write, 4 one row per call. Both read modes open any file the
 * library reads and recognise its format from its first bytes and its name
 * (the format argument is then not looked at); there is no mode that reads a
 * file as a format named by the caller. The values equal the C++ FBmode
 * enumerators.
 */
#define FB_MODE_READ_FRAME 1  /* read; each FBread moves a whole frame */
#define FB_MODE_WRITE_FRAME 2 /* write; each FBwrite moves a whole frame */
#define FB_MODE_READ_LINE 5   /* read; each FBread moves one row */
#define FB_MODE_WRITE_LINE 6  /* write; each FBwrite moves one row */

/*
 * Format codes: FB::format after an open, and the format argument of FBopen
 * and FBopenfd for writing. Equal to the C++ FBformat enumerators.
 *
 * Reading recognises TIFF (8 and 16 bits, palette, LogLuv), SGI, pix (8, 24
 * and 32 bits), RLA, GIF, TGA, BMP, JPEG and PNG files as frames and rows.
 * OpenEXR and HDR files open too (HDR in FB_MODE_READ_FRAME only) but give
 * pixels only through FBreadImage and FBloadImage (FBread answers 0). A TGA
 * file leaves FB::format 0, a 32-bit pix file reads as FB_FORMAT_PIX, every
 * BMP file as FB_FORMAT_BMP32 with 4 channels: A is the alpha of a 32-bit
 * file and 255 otherwise, and a 32-bit file without bit fields whose fourth
 * bytes are all 0 (the reserved byte of files without alpha) reads as opaque.
 * A PNG file with an alpha channel or a tRNS chunk reports 4 channels; a tRNS
 * chunk in a grey or RGB file gives A 0 to the pixels of its one transparent
 * colour and 255 to all others.
 *
 * Writing: the format below chooses the writer and so the buffer FBwrite
 * takes and the number it answers when every pixel was written. A code
 * without a writer of its own (GIF, TIM, FIDO, HARRY, EXR, HDR, PNG, 0 and any
 * other value) writes a pix file, and the environment variable
 * ORVIK_OUTPUT_OVERRIDE (values "pix", "RLA", "TIFF", "SGI", "RGB", "JPEG",
 * "JPG", ...) replaces the code asked for; so size the buffer and judge the
 * answer by FB::format of the opened handle, not by the code passed.
 *
 *     FB::format      bytes a pixel  FBwrite, frame mode   FBwrite, row mode
 *     PIX, SGI, RLA   4              width * height        width
 *     TIFF8           4              width * height        width
 *     TIFF16          8              2 * width * height    width
 *     BMP32, BMP24    4              width * height        width
 *     JPEG            4 (A unused)   1                     1
 *     TIFF32          -              0: use FBwriteImage   0
 *
 * A write that fails part way answers less (the pixels of the whole rows
 * written; JPEG 0), a failed write 0. FBclose then tells whether the file was
 * finished; only both together say the file is complete.
 */
#define FB_FORMAT_PIX 1     /* pix, the library's own run-length format */
#define FB_FORMAT_SGI 2     /* SGI image, written run-length coded, 8 bits */
#define FB_FORMAT_GIF 3     /* GIF, read only */
#define FB_FORMAT_TIFF8 4   /* TIFF, 8 bits a sample, written LZW coded */
#define FB_FORMAT_TIFF16 5  /* TIFF, 16 bits a sample, written from 8-byte pixels */
#define FB_FORMAT_TIM 8     /* TIM; neither detection nor writing selects it */
#define FB_FORMAT_RLA 9     /* RLA */
#define FB_FORMAT_FIDO 10   /* FIDO (Cineon); neither detection nor writing selects it */
#define FB_FORMAT_HARRY 11  /* HARRY; neither detection nor writing selects it */
#define FB_FORMAT_BMP32 12  /* BMP, 32 bits a pixel; also what every BMP read reports */
#define FB_FORMAT_BMP24 13  /* BMP, 24 bits a pixel */
#define FB_FORMAT_EXR 14    /* OpenEXR, read into image objects only */
#define FB_FORMAT_HDR 15    /* Radiance RGBE, read into image objects only */
#define FB_FORMAT_JPEG 17   /* JPEG */
#define FB_FORMAT_TIFF32 18 /* TIFF of float samples, written as LogLuv from image objects */
#define FB_FORMAT_PNG 19    /* PNG, read only */

#ifdef __cplusplus
extern "C" {
#endif

/* One open image file. The library owns it; FBclose frees it. Read the
 * fields, never write them. */
typedef struct FB {
    char* name;             /* the expanded file name */
    int16_t width;          /* pixels per row; -1 after a write open until the size is set */
    int16_t height;         /* rows; -1 likewise */
    int16_t channels;       /* 1 (value in A), 3 (RGB, A 255) or 4 (RGBA); 2 (R, G) from SGI */
    int16_t row;            /* the driver's row cursor */
    uint8_t mode;           /* the FB_MODE_* given at open */
    uint8_t format;         /* the FB_FORMAT_* code of the file */
    uint8_t index;          /* the handle's entry in the handle table */
    float resolution;       /* pixels per resolution unit */
    int32_t resolutionUnit; /* 1 per centimetre, 2 per inch */
    float quality;          /* JPEG quality, 0 to 100 */
} FB;

/* The application's file services (see FBSetCheckFileCallback). check answers
 * true when the file exists; copy answers false when it copied the file and
 * true when it failed. */
typedef bool (*FBcheckFileFn)(const char* name);
typedef bool (*FBcopyFileFn)(const char* from, const char* to);

/*
 * Opens the file `name`, after expanding a leading "~" and every "$VAR".
 * For reading, NULL, "" and "stdin" name standard input; for writing,
 * "stdout" names standard output (pix, JPEG, and TIFF when it is seekable).
 *
 * Reading (FB_MODE_READ_FRAME or FB_MODE_READ_LINE): the format is recognised
 * from the file; format, width, height and channels are not looked at (pass
 * 0), nor are resolution, resolutionUnit and quality. The handle's width,
 * height, channels and format describe the picture; FBgetStats reads them.
 *
 * Writing (FB_MODE_WRITE_FRAME or FB_MODE_WRITE_LINE): creates or truncates
 * the file as `format` (see the table above) of width x height pixels (1 to
 * 32767 each) and `channels` (1, 3 or 4) channels. resolution with
 * resolutionUnit (1 per centimetre, 2 per inch) goes into the BMP, TIFF and
 * JPEG headers (0 for none); quality (0 to 100) is the JPEG quality.
 *
 * Answers the new handle, or NULL when the file cannot be opened, recognised
 * or created, or the size is refused.
 */
FB_API FB* FBopen(const char* name, int mode, int format, int width, int height, int channels,
                  float resolution, int resolutionUnit, float quality);
/*
 * FBopen on a descriptor the caller opened: the caller keeps it and closes it
 * after FBclose. For reading, format, width, height and channels are not
 * looked at, and only formats recognised by their first bytes are found
 * (TIFF, SGI, pix): the descriptor has no name to tell the others by. The
 * resolution is none and the JPEG quality 0.
 */
FB_API FB* FBopenfd(int fd, int mode, int format, int width, int height, int channels);
/*
 * Reads into `pixels`: a whole frame (4 * width * height bytes) in
 * FB_MODE_READ_FRAME, the next row (4 * width bytes) in FB_MODE_READ_LINE;
 * 8 bytes a pixel after FBtiff16_set on a 16-bit TIFF file. Answers the pixels
 * delivered: width * height for a whole frame (twice that for 8-byte pixels),
 * width for a row; less when the data ends early (the rest of the buffer is
 * then left as it was); 0 or -1 when nothing was delivered: past the last
 * row, or on failure. Always 0 for OpenEXR and HDR files, which are read with
 * FBreadImage.
 */
FB_API int FBread(FB* fb, void* pixels);
/*
 * Writes a whole frame in FB_MODE_WRITE_FRAME, the next row in
 * FB_MODE_WRITE_LINE, from a buffer laid out for FB::format (4 bytes a pixel,
 * 8 for FB_FORMAT_TIFF16). The caller's pixels are only read. Answers what the
 * table above gives for a complete write, less or 0 on failure.
 */
FB_API int FBwrite(FB* fb, void* pixels);
/*
 * FBwrite, then pushes the bytes the handle buffers (pix writer) to the file,
 * so that a reader of the growing file sees every row written. Answers 0 and
 * stores "Error in writing" when the write answers 0. A failed push also
 * answers 0, with "Error in flushing the output": the bytes it could not
 * write are lost, and FBclose then answers 0 as well.
 */
FB_API int FBwrite_and_flush(FB* fb, void* pixels);
/*
 * Finishes the file (headers, tables, trailing data of a write), closes what
 * the library opened and frees the handle, also when finishing fails. Answers
 * 1 when the file was finished, 0 when it was not (a write handle then lost
 * data) and for a NULL handle. The FB must not be used afterwards.
 */
FB_API int FBclose(FB* fb);

/* Stores `text` as the error text (its first 255 characters; NULL as "").
 * FBerror("") clears it. */
FB_API void FBerror(const char* text);
/* The error text: the last message stored, "" when none was since the start
 * or the last FBerror(""). The library owns it; it changes with the next
 * message. */
FB_API const char* FBgetError(void);

/* Stores the handle's width, height and channels through the three pointers
 * (all must be valid); 0, 0, 0 for a NULL handle. */
FB_API void FBgetStats(FB* fb, int* width, int* height, int* channels);
/* The file's depth as the driver tells it: bits per channel for most formats
 * (8, 16, 32), bytes per channel for JPEG (1), OpenEXR (2) and HDR (4); 0
 * when the driver has no answer, -1 on failure. */
FB_API int FBget_BitsPerChannel(FB* fb);
/* Reads the x and y offsets of a pix file header (bytes 4 to 7 of the file)
 * into x and y, keeping the file position: 1, or 0 when the handle has no
 * descriptor or the file is shorter than 10 bytes. The numbers mean nothing
 * for other formats. */
FB_API int FBgetORVIKoffsets(FB* fb, short* x, short* y);
/* On a TIFF read handle, `on` nonzero makes 16-bit files deliver 8-byte
 * pixels (the high bytes of R, G, B, A, then their low bytes); buffers must
 * then hold 8 bytes a pixel. No effect on other handles and 8-bit files. */
FB_API void FBtiff16_set(FB* fb, int on);

/* NULL-terminated lists of file-name extensions ("rla", "tiff", ...) for the
 * application's file dialogs. Static: do not free or change them. The library
 * itself does not consult them. */
FB_API const char** FBgetImageReadExtensions(void);
FB_API const char** FBgetImageWriteExtensions(void);

/*
 * The application's file services, both NULL at first. A check callback
 * replaces the file-system test of FBopen for reading (a file it denies opens
 * as NULL without a message) and gates convertImageFile. With both installed,
 * a file that is not local (a "scheme://" name or a network file system) is
 * worked on as a local temporary copy: copy(name, temp) before reading, and
 * copy(temp, name) at FBclose after writing.
 */
FB_API void FBSetCheckFileCallback(FBcheckFileFn check);
FB_API void FBSetCopyFileCallback(FBcopyFileFn copy);

/*
 * Reads the file `in` and writes it to `out` as `format` (0: chosen from the
 * name: .pix, .sgi, .rla, .tiff/.tif, .bmp (24 bits), .jpg/.jpeg), with
 * `quality` for JPEG. A format without a writer (.exr, .hdr, .png, GIF, TGA,
 * codes 3, 19, ...) is refused before anything is read. The output keeps the
 * input's size and channels; a one-channel picture is spread into R, G and B
 * where the writer stores colour, and alpha is kept where the writer stores
 * it (a four-channel picture asked for as pix is written as 32-bit pix).
 * True when the whole picture was read and the output written whole and
 * closed; false otherwise, with the reason in the error text (a short read
 * names how many rows arrived). A failed conversion leaves no output behind:
 * the file is written under a temporary name beside `out` and renamed at the
 * end, so an existing `out` stays as it was. OpenEXR and HDR inputs are
 * refused (they read only into image objects). Where both the reader and the
 * writer work row by row (pix, RLA, SGI, TIFF, BMP, JPEG and GIF files into
 * every writer but BMP), the picture goes through one row at a time instead
 * of a whole frame in memory; the output, the answer and the messages are
 * the same either way.
 */
FB_API bool convertImageFile(const char* in, const char* out, int format, float quality);

/* Written into the gamma field of every RLA header the library makes;
 * initially 1.0. */
FB_API extern float Rr_gamma_value;
/* Kept for the application; the library never reads it. Initially 0. */
FB_API extern int Rr_gamma_correction_on;

#ifdef __cplusplus
} /* extern "C" */

namespace ymImage {
class Image;
enum PixelTypeId : int32_t;
} // namespace ymImage
namespace ymRen {
class PerObjTexture;
}

/* Open modes (FB::mode), named from the FB_MODE_* values of C. */
namespace FBmode {
enum : int {
    ReadFrame = FB_MODE_READ_FRAME,
    WriteFrame = FB_MODE_WRITE_FRAME,
    ReadLine = FB_MODE_READ_LINE,
    WriteLine = FB_MODE_WRITE_LINE
};
}

/* Format codes (FB::format and the format argument of FBopen), named from
 * the FB_FORMAT_* values of C. */
namespace FBformat {
enum : int {
    PIX = FB_FORMAT_PIX,
    SGI = FB_FORMAT_SGI,
    GIF = FB_FORMAT_GIF,
    TIFF8 = FB_FORMAT_TIFF8,
    TIFF16 = FB_FORMAT_TIFF16,
    TIM = FB_FORMAT_TIM,
    RLA = FB_FORMAT_RLA,
    FIDO = FB_FORMAT_FIDO,
    HARRY = FB_FORMAT_HARRY,
    BMP32 = FB_FORMAT_BMP32,
    BMP24 = FB_FORMAT_BMP24,
    EXR = FB_FORMAT_EXR,
    HDR = FB_FORMAT_HDR,
    JPEG = FB_FORMAT_JPEG,
    TIFF32 = FB_FORMAT_TIFF32,
    PNG = FB_FORMAT_PNG
};
}

/*
 * Image objects (imagetype/ymImage.h, imagetype/TypedImage.h): pixel arrays
 * of width x height, bottom row first.
 */

/* The pixel type of the image objects the handle's file fills: PixelByte4
 * for the 8-bit readers (and a NULL handle), PixelHalf4 for OpenEXR,
 * PixelFloat3 for HDR and float TIFF; for TIFF also PixelByte1 (8-bit grey),
 * PixelFloat1, PixelFloat4 (16-bit and float files of 1 or 4 channels) and
 * PixelUnsupported, for which FBreadImage has no reader. */
FB_API ymImage::PixelTypeId FBgetPixelType(FB* fb);
/* Fills `image`, which must be of the handle's pixel type (a Half4Image for
 * OpenEXR, a Float3Image for HDR and 3-channel float TIFF): sizes it to the
 * file with allocate and reads every pixel. Answers width * height, or 0 for
 * another type, a NULL argument, a format without this reader, or a failed
 * read. The caller keeps the image. */
FB_API int FBreadImage(FB* fb, ymImage::Image* image);
/* Writes a Float4Image of the handle's size to a TIFF write handle:
 * FB_FORMAT_TIFF16 stores each float times 65535, clamped (answers
 * width * height), FB_FORMAT_TIFF32 stores LogLuv RGB (answers
 * 4 * width * height). 0 for any other image or handle, or on failure. */
FB_API int FBwriteImage(FB* fb, const ymImage::Image* image);
/*
 * Opens `name`, reads the whole picture into a new image object of the file's
 * pixel type and closes the file: a Byte4Image for the 8-bit readers, a
 * Half4Image for OpenEXR, a Float3Image for HDR and 3-channel float TIFF.
 * NULL when the file cannot be read, and for TIFF files other than 8-bit RGB
 * or RGBA and 3-channel float (read those with FBopen and FBread).
 *
 * The new object's reference count is 0 and the caller owns it: hand it to a
 * ym::Ref<ymImage::Image> (which takes the first reference and deletes the
 * object when the last reference goes), or delete it directly.
 */
FB_API ymImage::Image* FBloadImage(const char* name);

extern "C" {
/* A new copy of the render texture (texture->clone()), owned by the caller;
 * NULL for NULL. */
FB_API ymRen::PerObjTexture* Yr_copy_per_obj_texture(const ymRen::PerObjTexture* texture);
/* Deletes a texture made by Yr_copy_per_obj_texture; nothing for NULL. */
FB_API void Yr_free_per_obj_texture(ymRen::PerObjTexture* texture);
}
#endif /* __cplusplus */

#endif /* FB_H */
