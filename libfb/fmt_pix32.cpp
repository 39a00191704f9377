// 32-bit pix driver: not built yet; its opens refuse the file by name.
#include "fb_drivers.h"

int FBopenReadPIX32(FBprivate* p, const int16_t*) { return FBunsupportedFormat(p, "32-bit pix"); }

