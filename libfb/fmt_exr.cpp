// OpenEXR driver: not built yet; its opens refuse the file by name.
#include "fb_drivers.h"

int FBopenReadEXR(FBprivate* p) { return FBunsupportedFormat(p, "OpenEXR"); }

