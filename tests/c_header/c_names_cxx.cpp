// Every FBmode and FBformat enumerator, under the C name that must equal it.
#include "c_names.h"
#include "fb.h"

extern "C" {
// c_names.c finds entries by name, so their order is free, but their number must equal that of its
// own table. The extern declaration in c_names.h gives this const array external linkage, which
// C++ would otherwise deny it.
const NamedCode cxxCodes[] = {
    {"FB_MODE_READ_FRAME", FBmode::ReadFrame}, {"FB_MODE_WRITE_FRAME", FBmode::WriteFrame},
    {"FB_MODE_READ_LINE", FBmode::ReadLine},   {"FB_MODE_WRITE_LINE", FBmode::WriteLine},
    {"FB_FORMAT_PIX", FBformat::PIX},          {"FB_FORMAT_SGI", FBformat::SGI},
    {"FB_FORMAT_GIF", FBformat::GIF},          {"FB_FORMAT_TIFF8", FBformat::TIFF8},
    {"FB_FORMAT_TIFF16", FBformat::TIFF16},    {"FB_FORMAT_TIM", FBformat::TIM},
    {"FB_FORMAT_RLA", FBformat::RLA},          {"FB_FORMAT_FIDO", FBformat::FIDO},
    {"FB_FORMAT_HARRY", FBformat::HARRY},      {"FB_FORMAT_BMP32", FBformat::BMP32},
    {"FB_FORMAT_BMP24", FBformat::BMP24},      {"FB_FORMAT_EXR", FBformat::EXR},
    {"FB_FORMAT_HDR", FBformat::HDR},          {"FB_FORMAT_JPEG", FBformat::JPEG},
    {"FB_FORMAT_TIFF32", FBformat::TIFF32},    {"FB_FORMAT_PNG", FBformat::PNG},
};
// Counted here because the header declares the array without a size.
const size_t cxxCodeCount = sizeof cxxCodes / sizeof cxxCodes[0];
}
