/*
 * The SGI image library: open an SGI image file, move its rows as arrays of
 * unsigned 16-bit samples (verbatim or run-length coded on disk), close it.
 *
 * Files are written big-endian; files of the other byte order are read too.
 * Functions answer a record pointer or NULL (open), xsize or -1 (rows), 1
 * (setters and converters). One image record is used by one thread at a time.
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

/*
 * Opens an SGI image file by name (iopen) or on a descriptor (fiopen).
 * mode "r" reads: type, dim and the sizes come from the file's header (pass
 * 0), which may be of either byte order. mode "w" creates or truncates the
 * file: type is the storage in the high byte (0 verbatim, 1 run-length) and
 * the bytes per sample in the low byte (1 or 2), so 0x0101 is run-length
 * coded 8-bit; dim 1 keeps one row of xsize samples, 2 ysize rows, 3 ysize
 * rows of zsize channels. Other modes, "r+" and "w+" included, are refused.
 *
 * Answers a new record (free it with sgi_close), or NULL when the file cannot
 * be opened, is no SGI image, or its row tables do not fit the file. fiopen
 * takes the descriptor over on success (sgi_close closes it); on failure the
 * caller keeps it. The library keeps a text of its last failure, which the
 * FB library's SGI driver passes on to FBgetError; this header has no call
 * that reads it.
 */
FB_API sgi_image* iopen(const char* file, const char* mode, unsigned int type, unsigned int dim,
                        unsigned int xsize, unsigned int ysize, unsigned int zsize);
FB_API sgi_image* fiopen(int fd, const char* mode, unsigned int type, unsigned int dim, unsigned int xsize,
                         unsigned int ysize, unsigned int zsize);
/* Writes what iflsbuf still holds and, for an image open for writing, the
 * final header and row tables; then frees the record and closes the
 * descriptor, also when a step failed. 0, or -1 when anything failed (a
 * written file is then incomplete); -1 for NULL. */
FB_API int sgi_close(sgi_image* image);
/* Writes the row iflsbuf has begun: 1, or -1 when that write failed. 1 for an
 * image open for reading. */
FB_API int iflush(sgi_image* image);
/* Sets the header's name field (stored at sgi_close): the first 80
 * characters, zero-padded, without a terminating zero when all 80 are used.
 * Answers 1. */
FB_API int isetname(sgi_image* image, const char* name);
/* Sets the header's colormap field (0 a normal image), stored at sgi_close.
 * Answers 1. */
FB_API int isetcolormap(sgi_image* image, int colormap);
/* A zeroed buffer of unsigned 16-bit samples large enough for one row of
 * this image (xsize samples and more); free it with free. NULL when memory
 * is short. */
FB_API unsigned short* ibufalloc(sgi_image* image);

/*
 * Moves row y of channel z: xsize unsigned 16-bit samples, whatever the
 * file's bytes per sample (1-byte files store each sample's low byte, and
 * read back 0 to 255). Row 0 is the bottom row of the picture; rows may move
 * in any order. For dim 1 images y and z are taken as 0, for dim 2 z is.
 * Both answer xsize, or -1 when the row is outside the image, the image is
 * not open that way, the type is bad, the transfer fails, or a coded row
 * read is malformed (it never writes past xsize samples). putrow never
 * changes the caller's row; rewriting a run-length row appends it anew.
 */
FB_API int putrow(sgi_image* image, const unsigned short* buffer, unsigned int y, unsigned int z);
FB_API int getrow(sgi_image* image, unsigned short* buffer, unsigned int y, unsigned int z);
/* Writes an image one sample at a time, rows in order from row 0 of channel
 * 0: the sample goes into a one-row buffer, and the row before it is written
 * when a new row begins (iflush or sgi_close writes the last one). Answers
 * the sample, or -1 when the image is not open for writing, is full, or the
 * previous row's write failed. */
FB_API int iflsbuf(sgi_image* image, unsigned int sample);

/*
 * Positioning and raw transfer through the record's cached file position.
 * img_seek moves to the first byte of row y of channel z: 1, or -1 when the
 * row is outside the image or the seek failed. img_optseek moves to a byte
 * offset, seeking only when the cached position differs: the offset, or -1.
 * img_read and img_write move count bytes: count, fewer when the file ends
 * first, or -1 on an error. img_badrow answers 1 when y or z is outside the
 * image, else 0.
 */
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
 * fields of the header, reversed in place. Lengths are in bytes; a trailing
 * part word is left alone. All answer 1. */
FB_API int cvtshorts(void* buffer, int length);
FB_API int cvtlongs(void* buffer, int length);
FB_API int cvtimage(sgi_image* image);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SGI_IMAGE_H */
