// BMP driver: not built yet; its opens refuse the file by name.
#include "fb_drivers.h"

int FBopenReadBMP(FBprivate* p) { return FBunsupportedFormat(p, "BMP"); }

int FBopenWriteBMP32(FBprivate* p, int, int) { return FBunsupportedFormat(p, "BMP"); }

int FBopenWriteBMP24(FBprivate* p, int, int) { return FBunsupportedFormat(p, "BMP"); }

