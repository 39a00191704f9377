// Tells whether a file is a Photoshop document the layered import takes.
#ifndef YM_PSD_FILE_IO_H
#define YM_PSD_FILE_IO_H

#include "fb_export.h"

class FB_API ymPSDFileIO {
  public:
    // True for a file named *.psd (any case) holding an importable document
    // of at least 1 x 1; width and height get its size (0 when it is none).
    // A file of another name is not opened.
    static bool isPSDFile(const char* path, int& width, int& height);
};

#endif
