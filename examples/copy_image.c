/*
 * copy_image [-rows] IN OUT FORMAT
 *
 * Reads any image file the library recognises as 8-bit RGBA pixels and writes
 * the picture to OUT as FORMAT: pix, sgi, tiff, tiff16, rla, bmp, bmp32 or
 * jpeg. The copy moves one whole frame, or with -rows one row at a time.
 *
 * It shows the C interface as a program uses it: the FB_MODE_* and
 * FB_FORMAT_* names, the buffer each written format takes (8 bytes a pixel
 * for 16-bit TIFF), the answer a complete FBwrite gives for each format, a
 * one-channel value moved from A into R, G and B, FBclose checked as part of
 * the write, and no output left behind when the copy fails.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "fb.h"

struct format_name {
    const char* name;
    int code;
};

static const struct format_name formats[] = {
    {"pix", FB_FORMAT_PIX},       {"sgi", FB_FORMAT_SGI},   {"tiff", FB_FORMAT_TIFF8},
    {"tiff16", FB_FORMAT_TIFF16}, {"rla", FB_FORMAT_RLA},   {"bmp", FB_FORMAT_BMP24},
    {"bmp32", FB_FORMAT_BMP32},   {"jpeg", FB_FORMAT_JPEG},
};

static int format_code(const char* name) {
    size_t i;
    for (i = 0; i < sizeof formats / sizeof formats[0]; ++i)
        if (strcmp(formats[i].name, name) == 0) return formats[i].code;
    return -1;
}

/* The output's FB::format decides the layout, not the code asked for: the
 * ORVIK_OUTPUT_OVERRIDE variable may have replaced it. */
static int is_wide(const FB* out) {
    return out->format == FB_FORMAT_TIFF16;
}

/* What FBwrite answers when it took every pixel of the frame or row. */
static long complete_write(const FB* out, long pixels, int rows) {
    if (out->format == FB_FORMAT_JPEG) return 1;
    if (is_wide(out) && !rows) return 2 * pixels;
    return pixels;
}

/* A one-channel picture holds its value in A; the BMP, JPEG and RLA writers
 * store R, G and B, and the one-channel writers still read A. */
static void spread_grey(unsigned char* rgba, size_t count) {
    size_t i;
    for (i = 0; i < count; ++i)
        rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = rgba[4 * i + 3];
}

/* The 16-bit TIFF writer's pixels: the high bytes of R, G, B, A, then their
 * low bytes. The same byte in both halves scales 0..255 to 0..65535 exactly. */
static void widen(const unsigned char* rgba, unsigned char* wide, size_t count) {
    size_t i;
    int c;
    for (i = 0; i < count; ++i)
        for (c = 0; c < 4; ++c)
            wide[8 * i + c] = wide[8 * i + 4 + c] = rgba[4 * i + c];
}

/* Moves `count` pixels, already read into `rgba`, to the output. */
static int write_pixels(FB* out, unsigned char* rgba, unsigned char* wide, size_t count, int channels,
                        int rows) {
    if (channels == 1) spread_grey(rgba, count);
    if (wide) widen(rgba, wide, count);
    return FBwrite(out, wide ? wide : rgba) == complete_write(out, (long)count, rows);
}

/* Buffers of `count` pixels: RGBA, and the wide form when the output wants
 * it. Zeroed, so that nothing of old memory can reach the file. */
static int allocate(const FB* out, size_t count, unsigned char** rgba, unsigned char** wide) {
    *rgba = calloc(count, 4);
    *wide = is_wide(out) ? calloc(count, 8) : NULL;
    return *rgba && (*wide || !is_wide(out));
}

static int copy_frame(FB* in, FB* out, int width, int height, int channels) {
    const size_t count = (size_t)width * (size_t)height;
    unsigned char *rgba, *wide;
    int ok = allocate(out, count, &rgba, &wide) && FBread(in, rgba) == (long)count &&
             write_pixels(out, rgba, wide, count, channels, 0);
    free(rgba);
    free(wide);
    return ok;
}

/* Rows move top row first on both sides. */
static int copy_rows(FB* in, FB* out, int width, int height, int channels) {
    unsigned char *rgba, *wide;
    int ok = allocate(out, (size_t)width, &rgba, &wide);
    int y;
    for (y = 0; ok && y < height; ++y)
        ok = FBread(in, rgba) == width && write_pixels(out, rgba, wide, (size_t)width, channels, 1);
    free(rgba);
    free(wide);
    return ok;
}

/* A copy that fails after the output was opened (and so truncated) leaves no
 * file behind; anything but a regular file (a device, a pipe) is left alone. */
static void remove_output(const char* name) {
    struct stat st;
    if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) remove(name);
}

/* The library's message is fresh: every step below clears the text first. */
static int fail(const char* what, const char* name) {
    const char* text = FBgetError();
    fprintf(stderr, "copy_image: %s \"%s\": %s\n", what, name,
            *text ? text : "(the library gave no message)");
    return 1;
}

int main(int argc, char** argv) {
    const int rows = argc > 1 && strcmp(argv[1], "-rows") == 0;
    const char *in_name, *out_name;
    int format, width, height, channels, copied, closed;
    FB *in, *out;
    if (argc != 4 + rows || (format = format_code(argv[3 + rows])) < 0) {
        fprintf(stderr, "usage: copy_image [-rows] IN OUT pix|sgi|tiff|tiff16|rla|bmp|bmp32|jpeg\n");
        return 2;
    }
    if (rows && (format == FB_FORMAT_BMP24 || format == FB_FORMAT_BMP32)) {
        fprintf(stderr,
                "copy_image: the BMP writers store rows bottom row first; copy to BMP without -rows\n");
        return 2;
    }
    in_name = argv[1 + rows];
    out_name = argv[2 + rows];

    /* Reading recognises the format by itself: format and size are not
     * looked at. */
    FBerror("");
    in = FBopen(in_name, rows ? FB_MODE_READ_LINE : FB_MODE_READ_FRAME, 0, 0, 0, 0, 0.0f, 0, 0.0f);
    if (!in) return fail("cannot read", in_name);
    FBgetStats(in, &width, &height, &channels);

    FBerror("");
    out = FBopen(out_name, rows ? FB_MODE_WRITE_LINE : FB_MODE_WRITE_FRAME, format, width, height, channels,
                 72.0f, 2, 90.0f);
    if (!out) {
        fail("cannot write", out_name);
        FBclose(in);
        return 1;
    }

    FBerror("");
    copied =
        rows ? copy_rows(in, out, width, height, channels) : copy_frame(in, out, width, height, channels);
    if (!copied) fail("cannot copy into", out_name);
    /* Only a successful close makes a complete file. */
    FBerror("");
    closed = FBclose(out);
    if (copied && !closed) fail("cannot finish", out_name);
    FBclose(in);
    if (!copied || !closed) {
        remove_output(out_name);
        return 1;
    }
    printf("%s: %d x %d, %d channel(s), written as %s\n", out_name, width, height, channels, argv[3 + rows]);
    return 0;
}
