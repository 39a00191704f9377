// GIF driver: not built yet; its opens refuse the file by name.
#include "fb_drivers.h"

int FBopenReadGIF(FBprivate* p) { return FBunsupportedFormat(p, "GIF"); }

