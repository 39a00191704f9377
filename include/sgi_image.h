/*
 * The SGI image library: open an SGI image file, move its rows as arrays of
 * unsigned 16-bit samples (verbatim or run-length coded on disk), close it.
 *
 * Files are written big-endian; files of the other byte order are read too.
 * Functions answer a record pointer or NULL (open), xsize or -1 (rows), 1
 * (setters and converters). The text of the last failure is kept inside the
 * library.
 *
 * This header compiles as C and as C++; the functions have C linkage.
 */
#ifndef SGI_IMAGE_H
#define SGI_IMAGE_H

#include <stdint.h>

#include "fb_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The magic number of every SGI image file. */
#define SGI_MAGIC 474

/* sgi_image::flags */
#define SGI_READ 0x01
#define SGI_WRITE 0x02
#define SGI_EOF 0x10
#define SGI_ERROR 0x20
#define SGI_READWRITE 0x80

/* sgi_image::offset when the descriptor's position is not known. */
#define SGI_OFFSET_UNKNOWN 0xFFFFFFFFu
/* sgi_image::rowSize of a run-length row never written. */
#define SGI_ROW_UNWRITTEN 0xFFFFFFFFu

/*
 * One open SGI image. The fields from magic to colormap are the file header in
 * host byte order; the rest is the state of the open file. Allocated by
 * iopen/fiopen, freed by sgi_close.
 */
typedef struct sgi_image {
    uint16_t magic;      /* 474 */
    uint16_t type;       /* high byte 0 verbatim, 1 run-length; low byte bytes per channel (1, 2) */
    uint16_t dim;        /* 1 one row, 2 one channel, 3 zsize channels */
    uint16_t xsize;      /* samples per row */
    uint16_t ysize;      /* rows per channel */
    uint16_t zsize;      /* channels */
    uint32_t pixmin;     /* smallest sample written */
    uint32_t pixmax;     /* largest sample written */
    uint32_t wasteBytes; /* bytes of run-length rows that rewrites made obsolete */
    char name[80];       /* zero-padded; 80 characters leave no terminating zero */
    uint32_t colormap;   /* 0 normal image; other kinds are stored and passed on */

    int32_t file;        /* descriptor */
    uint16_t flags;      /* SGI_READ, SGI_WRITE, SGI_EOF, SGI_ERROR */
    int16_t swap;        /* nonzero when the file's byte order differs from the host's */
    int16_t x, y, z;     /* cursors of the last seek */
    int16_t count;       /* samples left in the one-row buffer */
    uint16_t* cursor;    /* next sample in the one-row buffer */
    uint16_t* rowBuffer; /* one-row buffer of iflsbuf (allocated on first use) */
    uint8_t* tempBuffer; /* one coded or narrowed row */
    uint32_t offset;     /* cached position of the descriptor, or SGI_OFFSET_UNKNOWN */
    uint32_t rleEnd;     /* run-length files: where the next coded row is appended */
    uint32_t* rowStart;  /* run-length files: ysize * zsize row positions, index y + z * ysize */
    uint32_t* rowSize;   /* run-length files: their coded lengths in bytes, or SGI_ROW_UNWRITTEN */
} sgi_image;

/* Opening and closing. mode is "r" or "w"; type, dim and the sizes matter for
 * "w" only. fiopen takes the descriptor over on success (sgi_close closes it);
 * on failure the caller keeps it. */
FB_API sgi_image* iopen(const char* file, const char* mode, unsigned int type, unsigned int dim,
                        unsigned int xsize, unsigned int ysize, unsigned int zsize);
FB_API sgi_image* fiopen(int fd, const char* mode, unsigned int type, unsigned int dim, unsigned int xsize,
                         unsigned int ysize, unsigned int zsize);
/* Writes the final header and row tables of an image open for writing, frees
 * the record and closes the descriptor: 0, or -1 when anything failed. */
FB_API int sgi_close(sgi_image* image);
FB_API int iflush(sgi_image* image);
FB_API int isetname(sgi_image* image, const char* name);
FB_API int isetcolormap(sgi_image* image, int colormap);
/* A one-row buffer of unsigned 16-bit samples (free it with free), NULL when
 * memory is short. */
FB_API unsigned short* ibufalloc(sgi_image* image);

/* Rows of xsize samples. For dim 1 images y and z are taken as 0, for dim 2
 * z is. putrow never changes the caller's row. */
FB_API int putrow(sgi_image* image, const unsigned short* buffer, unsigned int y, unsigned int z);
FB_API int getrow(sgi_image* image, unsigned short* buffer, unsigned int y, unsigned int z);
/* One sample at a time into the one-row buffer; a full row is written when
 * the next sample arrives. */
FB_API int iflsbuf(sgi_image* image, unsigned int sample);

/* Positioning and raw transfer through the cached file position. img_seek
 * answers 1, or -1 when the row is outside the image or the seek failed. */
FB_API int img_seek(sgi_image* image, unsigned int y, unsigned int z);
FB_API int img_optseek(sgi_image* image, uint32_t offset);
FB_API int img_read(sgi_image* image, void* buffer, int count);
FB_API int img_write(sgi_image* image, const void* buffer, int count);
FB_API int img_badrow(sgi_image* image, unsigned int y, unsigned int z);

/* Run-length coding of one row. Units are 1 byte or 2 bytes (host order) on
 * each side. img_rle_compact answers the units written, terminator included
 * (0 for a bad unit size); its output needs room for 2 * count + 1 units.
 * img_rle_expand trusts its input: decode only streams made by a trusted coder
 * (getrow bounds the rows it reads from files). */
FB_API int img_rle_compact(const void* expbuf, int ibpp, void* rlebuf, int obpp, int count);
FB_API void img_rle_expand(const void* rlebuf, int ibpp, void* expbuf, int obpp);

/* Byte-order converters: the 16-bit words, 32-bit words, or the ten number
 * fields of the header, reversed in place. Lengths are in bytes. */
FB_API int cvtshorts(void* buffer, int length);
FB_API int cvtlongs(void* buffer, int length);
FB_API int cvtimage(sgi_image* image);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SGI_IMAGE_H */
