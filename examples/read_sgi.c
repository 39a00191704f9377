/*
 * read_sgi FILE
 *
 * Reads an SGI image file with the SGI image library, row by row and channel
 * by channel, and prints its header and the smallest, largest and mean
 * sample of each channel, and the samples of the top left pixel.
 *
 * It shows the SGI calls as a program uses them: iopen for reading (type,
 * dim and sizes are taken from the file), a row buffer from ibufalloc,
 * getrow for row y of channel z (y = 0 is the bottom row; rows may be read in
 * any order), and sgi_close, which frees the record.
 */
#include <stdio.h>
#include <stdlib.h>

#include "sgi_image.h"

int main(int argc, char** argv) {
    sgi_image* image;
    unsigned short* row;
    unsigned y, z;
    if (argc != 2) {
        fprintf(stderr, "usage: read_sgi FILE\n");
        return 2;
    }
    image = iopen(argv[1], "r", 0, 0, 0, 0, 0);
    if (!image) {
        fprintf(stderr, "read_sgi: cannot open \"%s\" as an SGI image\n", argv[1]);
        return 1;
    }
    printf("%s: %u x %u, %u channel(s), %u byte(s) a sample, %s\n", argv[1], (unsigned)image->xsize,
           (unsigned)image->ysize, (unsigned)image->zsize, (unsigned)(image->type & 0xFF),
           (image->type >> 8) == 1 ? "run-length coded" : "verbatim");

    /* Samples come out as unsigned 16-bit numbers whatever the file holds. */
    row = ibufalloc(image);
    if (!row || image->xsize == 0 || image->ysize == 0) {
        free(row);
        sgi_close(image);
        return 1;
    }
    for (z = 0; z < image->zsize; ++z) {
        unsigned long smallest = 0xFFFF, largest = 0, sum = 0;
        unsigned x;
        for (y = 0; y < image->ysize; ++y) {
            if (getrow(image, row, y, z) != (int)image->xsize) {
                fprintf(stderr, "read_sgi: row %u of channel %u of \"%s\" cannot be read\n", y, z, argv[1]);
                free(row);
                sgi_close(image);
                return 1;
            }
            for (x = 0; x < image->xsize; ++x) {
                if (row[x] < smallest) smallest = row[x];
                if (row[x] > largest) largest = row[x];
                sum += row[x];
            }
        }
        printf("  channel %u: smallest %lu, largest %lu, mean %.2f\n", z, smallest, largest,
               (double)sum / ((double)image->xsize * image->ysize));
    }
    printf("  top left:");
    for (z = 0; z < image->zsize; ++z) {
        if (getrow(image, row, image->ysize - 1u, z) != (int)image->xsize) break;
        printf(" %u", (unsigned)row[0]);
    }
    printf("\n");
    free(row);
    /* Answers 0, or -1 when anything failed; for a file opened for writing it
     * also stores the final header. */
    return sgi_close(image) == 0 ? 0 : 1;
}
