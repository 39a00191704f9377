/*
 * Colormaps: one table of 16-bit entries per channel (red, green, blue and
 * an optional alpha), stored as SGI images of one row per channel. Only the
 * entries' low bytes survive storing.
 *
 * C++ only: the functions carry their argument types in their names.
 */
#ifndef CMAP_H
#define CMAP_H

#include <stdint.h>

#include "fb_export.h"

#ifdef __cplusplus

/* Owned by the caller between newcmap/readcmap and freecmap. */
struct cmap {
    int32_t count;     /* entries per table */
    int32_t channels;  /* 3, or 4 with alpha; readcmap stores the file's channel count */
    int16_t* table[4]; /* red, green, blue, alpha (NULL when channels is 3 or less) */
};

/* A new map of n entries a table, copied from red, green, blue and alpha; a
 * NULL table gives zeros, and a NULL alpha a map of 3 channels without the
 * alpha table. NULL for a negative n or when memory is short. */
FB_API cmap* newcmap(const short* red, const short* green, const short* blue, const short* alpha, int n);
/* Frees the map and its tables; nothing for NULL. */
FB_API void freecmap(cmap* map);
/* Stores the map in the file `name` as a run-length SGI image of count x 1
 * samples and `channels` channels. It answers nothing: a file that cannot be
 * written, or a failed write, is not reported. */
FB_API void writecmap(const char* name, const cmap* map);
/* A new map (free it with freecmap) from an SGI image file: row 0 of its
 * channels, one entry a sample (a file of fewer than three channels repeats
 * them); a row that cannot be read leaves zeros. NULL, with a line on standard error, when the file cannot be
 * opened or has no channel. */
FB_API cmap* readcmap(const char* name);
/* The index of the entry nearest to the colour: byte 3 against red, byte 2
 * against green, byte 1 against blue; ties go to the lower index. */
FB_API int rr_cmapcolor(const cmap* map, const unsigned char* colour);

#endif /* __cplusplus */

#endif /* CMAP_H */
