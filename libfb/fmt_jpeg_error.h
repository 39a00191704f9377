// libjpeg's error exit for the JPEG reader and writer: control goes back to a
// recovery point by a long jump, never back into libjpeg.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#ifndef JCS_EXTENSIONS
#error "the JPEG driver needs libjpeg-turbo's extended colour spaces (JCS_EXT_RGBA, JCS_EXT_RGBX)"
#endif

// libjpeg's standard error manager followed by the recovery point and the
// text of the last error. `manager` comes first, so the error exit reaches
// the rest from the pointer libjpeg hands it.
struct JpegErrorJump {
    jpeg_error_mgr manager;
    jmp_buf recoveryPoint;
    char message[JMSG_LENGTH_MAX];
};

// Formats libjpeg's message for the error that is ending the call under way.
inline JpegErrorJump* FBjpegErrorJump(j_common_ptr cinfo) {
    auto* jump = reinterpret_cast<JpegErrorJump*>(cinfo->err);
    jump->message[0] = 0;
    (*cinfo->err->format_message)(cinfo, jump->message);
    return jump;
}

// Runs one step that calls into libjpeg. Answers false when libjpeg's error
// exit ended it. The step must not own objects with destructors: the long
// jump skips them.
template <class Step> bool FBjpegGuard(JpegErrorJump& jump, Step&& step) {
    if (setjmp(jump.recoveryPoint)) return false;
    step();
    return true;
}
