// RLA driver: not built yet; its opens refuse the file by name.
#include "fb_drivers.h"

int FBopenReadRLA(FBprivate* p) { return FBunsupportedFormat(p, "RLA"); }

int FBopenWriteRLA(FBprivate* p) { return FBunsupportedFormat(p, "RLA"); }

