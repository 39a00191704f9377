// PNG driver: not built yet; its opens refuse the file by name.
#include "fb_drivers.h"

int FBopenReadPNG(FBprivate* p) { return FBunsupportedFormat(p, "PNG"); }

