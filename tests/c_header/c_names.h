/* The two halves of the C names check: the C file lists FB_MODE_* and
 * FB_FORMAT_* as C sees them, the C++ file lists the FBmode and FBformat
 * enumerators under the C name that stands for each. */
#ifndef C_NAMES_H
#define C_NAMES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NamedCode {
    const char* name;
    int value;
} NamedCode;

extern const NamedCode cxxCodes[];
extern const size_t cxxCodeCount;

#ifdef __cplusplus
}
#endif

#endif
