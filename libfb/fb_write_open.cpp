// The write side of an open: the output override, the writer chosen by format
// code (both from the driver table), and the size handed to the writer's
// header step.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "fb_drivers.h"

int FBopenForWrite(FB* fb, FBprivate* p, int format, int width, int height, int channels, bool keepAlpha) {
    // Read at every open, so that a change between opens takes effect.
    const int code = FBoverrideFormat(getenv("ORVIK_OUTPUT_OVERRIDE"), format);
    const FBdriver& writer = FBwriterFor(code, channels, keepAlpha);
    // What the header step would refuse is refused before the file is made;
    // the values are taken as FBsetSize stores them.
    if (writer.accept && !writer.accept(p, fb->mode, static_cast<int16_t>(width),
                                        static_cast<int16_t>(height), static_cast<int16_t>(channels)))
        return 0;
    if (!writer.writeOpen(p, width, height)) return 0;
    int ready = FBsetSize(fb, width, height, channels);
    // The writer opened its file but refused the size: let it release what it
    // holds, since the handle is about to go away.
    if (!ready && p->close) p->close(p);
    return ready;
}

int FBsetSize(FB* fb, int width, int height, int channels) {
    FBprivate* p = FBlookup(fb);
    if (!p || !p->header) return 0;
    fb->width = static_cast<int16_t>(width);
    fb->height = static_cast<int16_t>(height);
    fb->channels = static_cast<int16_t>(channels);
    return p->header(p);
}

int FBformatFromExtension(const char* name) {
    if (!name) return 0;
    const char* dot = strrchr(name, '.');
    if (!dot || !dot[1]) return 0;
    // The whole rest of the name is the extension, compared without regard
    // to the case of letters.
    for (const FBdriver& d : FBdrivers())
        for (const char* suffix : d.suffix)
            if (d.namesOutput && suffix && strcasecmp(dot, suffix) == 0) return d.code;
    return 0;
}
