// JPEG driver: not built yet; its opens refuse the file by name.
#include "fb_drivers.h"

int FBopenReadJPEG(FBprivate* p) { return FBunsupportedFormat(p, "JPEG"); }

int FBopenWriteJPEG(FBprivate* p, int, int) { return FBunsupportedFormat(p, "JPEG"); }

