/* The exported headers are plain C: this file includes them, takes the address
 * of every C function and checks the records' layout. */
#include <stddef.h>
#include <stdio.h>

#include "fb.h"
#include "sgi_image.h"

/* Most of the checking here happens before anything runs: a changed field size or order stops the
   compilation, and a listed function without a C-linkage definition stops the link. The program
   itself then tries a few calls and two exported variables from C, exits with 1 at the first
   mismatch, and prints ok and exits with 0 otherwise. */
_Static_assert(sizeof(((FB*)0)->width) == 2, "width is 16 bits");
/* sizeof does not evaluate its operand, so the null FB pointer only supplies the type and is never
   read through. */
_Static_assert(sizeof(((FB*)0)->row) == 2, "row is 16 bits");
_Static_assert(sizeof(((FB*)0)->mode) == 1, "mode is one byte");
_Static_assert(sizeof(((FB*)0)->resolutionUnit) == 4, "resolutionUnit is 32 bits");
/* Each assertion compares two neighbours, so together they fix the whole order from name to
   quality; exact offsets and padding stay free. */
_Static_assert(offsetof(FB, name) < offsetof(FB, width), "field order");
_Static_assert(offsetof(FB, width) < offsetof(FB, height), "field order");
_Static_assert(offsetof(FB, height) < offsetof(FB, channels), "field order");
_Static_assert(offsetof(FB, channels) < offsetof(FB, row), "field order");
_Static_assert(offsetof(FB, row) < offsetof(FB, mode), "field order");
_Static_assert(offsetof(FB, mode) < offsetof(FB, format), "field order");
_Static_assert(offsetof(FB, format) < offsetof(FB, index), "field order");
_Static_assert(offsetof(FB, index) < offsetof(FB, resolution), "field order");
_Static_assert(offsetof(FB, resolution) < offsetof(FB, resolutionUnit), "field order");
_Static_assert(offsetof(FB, resolutionUnit) < offsetof(FB, quality), "field order");

/* The SGI record begins with the 108-byte file header. */
_Static_assert(offsetof(sgi_image, pixmin) == 12, "SGI header layout");
/* 12 + 3 * 4 = 24: room for three four-byte values from pixmin on. */
_Static_assert(offsetof(sgi_image, name) == 24, "SGI header layout");
_Static_assert(offsetof(sgi_image, colormap) == 104, "SGI header layout");
/* The four-byte colormap at 104 ends the header, so file starts right behind it, without padding. */
_Static_assert(offsetof(sgi_image, file) == 108, "SGI header layout");

int main(void) {
    typedef void (*AnyFunction)(void);
    /* One pointer type lets functions of different signatures share a table; the entries are only
       compared with null, never called through it. */
    AnyFunction functions[] = {
        (AnyFunction)FBopen,
        (AnyFunction)FBopenfd,
        (AnyFunction)FBread,
        (AnyFunction)FBwrite,
        (AnyFunction)FBwrite_and_flush,
        (AnyFunction)FBclose,
        (AnyFunction)FBerror,
        (AnyFunction)FBgetError,
        (AnyFunction)FBgetStats,
        (AnyFunction)FBget_BitsPerChannel,
        (AnyFunction)FBgetORVIKoffsets,
        (AnyFunction)FBtiff16_set,
        (AnyFunction)FBgetImageReadExtensions,
        (AnyFunction)FBgetImageWriteExtensions,
        (AnyFunction)FBSetCheckFileCallback,
        (AnyFunction)FBSetCopyFileCallback,
        (AnyFunction)convertImageFile,
        (AnyFunction)iopen,
        (AnyFunction)fiopen,
        (AnyFunction)sgi_close,
        (AnyFunction)iflush,
        (AnyFunction)iflsbuf,
        (AnyFunction)isetname,
        (AnyFunction)isetcolormap,
        (AnyFunction)ibufalloc,
        (AnyFunction)putrow,
        (AnyFunction)getrow,
        (AnyFunction)img_seek,
        (AnyFunction)img_optseek,
        (AnyFunction)img_read,
        (AnyFunction)img_write,
        (AnyFunction)img_badrow,
        (AnyFunction)img_rle_compact,
        (AnyFunction)img_rle_expand,
        (AnyFunction)cvtshorts,
        (AnyFunction)cvtlongs,
        (AnyFunction)cvtimage,
    };
    size_t i;
    for (i = 0; i < sizeof functions / sizeof functions[0]; ++i)
        if (!functions[i]) return 1;
    FBerror("from C");
    /* Only the first letter of the text set above is compared. */
    if (FBgetError()[0] != 'f') return 1;
    if (Rr_gamma_value != 1.0f || Rr_gamma_correction_on != 0) return 1;
    if (FBclose(NULL) != 0) return 1;
    puts("ok");
    return 0;
}
