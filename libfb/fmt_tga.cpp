// TGA driver: not built yet; its opens refuse the file by name.
#include "fb_drivers.h"

int FBopenReadTGA(FBprivate* p) { return FBunsupportedFormat(p, "TGA"); }

