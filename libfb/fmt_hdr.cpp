// HDR driver: not built yet; its opens refuse the file by name.
#include "fb_drivers.h"

int FBopenReadHDR(FBprivate* p) { return FBunsupportedFormat(p, "HDR"); }

