// TIFF driver: not built yet; its opens refuse the file by name.
#include "fb_drivers.h"

int FBopenReadTIFF(FBprivate* p) { return FBunsupportedFormat(p, "TIFF"); }

int FBopenWriteTIFF(FBprivate* p, int) { return FBunsupportedFormat(p, "TIFF"); }

extern "C" FB_API void FBtiff16_set(FB* fb, int) {
    FBlookup(fb);
}
