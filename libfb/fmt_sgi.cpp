// SGI driver: not built yet; its opens refuse the file by name.
#include "fb_drivers.h"

int FBopenReadSGI(FBprivate* p) { return FBunsupportedFormat(p, "SGI"); }

int FBopenWriteSGI(FBprivate* p) { return FBunsupportedFormat(p, "SGI"); }

