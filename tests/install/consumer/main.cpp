// Uses the installed library: its header, its extension list, its error text.
#include <cstring>

#include "fb.h"

int main() {
    const char** ext = FBgetImageReadExtensions();
    if (!ext || strcmp(ext[0], "rla") != 0) return 1;
    FBerror("installed");
    return strcmp(FBgetError(), "installed") == 0 ? 0 : 1;
}
