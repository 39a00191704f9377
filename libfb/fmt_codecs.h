// The three codecs that neither FBopen's detection nor its write dispatch
// selects: FIDO (Cineon film scans, 10-bit log RGB), HARRY (raw 4:2:2 video
// frames, 720 pixels a line, no header) and TIM (big-endian TIM blocks). They
// are reached only by calling their opens on a handle, which
// FBopenWithDriver makes the way FBopen does.
#pragma once

#include <cstdint>
#include <functional>

#include "fb_internal.h"
#include "frame_rows.h"

// ---- FIDO --------------------------------------------------------------------
// Read-open: the handle's descriptor must be seekable; 1, or 0 with a message.
int FBopenReadFIDO(FBprivate* p);
// Write-open: creates the file (or uses the handle's descriptor, or 1 for the
// name "stdout"); the header slot writes the header once the size is set.
int FBopenWriteFIDO(FBprivate* p);
// The requests the header step refuses (FBwriteAccept): a size outside
// 1..32767 or no channels.
bool FBacceptWriteFIDO(FBprivate* p, int mode, int width, int height, int channels);
// The conversion tables every FIDO handle uses: a 10-bit log code to an 8-bit
// linear value (below 0 gives 0, 1024 and above 255), and an 8-bit linear
// value to a code (below 0 gives 0, above 255 gives 685).
int FBlogToLinFIDO(int code);
int FBlinToLogFIDO(int value);

// ---- HARRY -------------------------------------------------------------------
// The file records no height: the reader is given it (1..32767); 1, or 0 with
// a message.
int FBopenReadHARRY(FBprivate* p, uint16_t height);
// Accepts width 720, 3 channels and a height of 243, 288, 486 or 576 lines,
// and stores that size in the handle; installs no header slot.
int FBopenWriteHARRY(FBprivate* p, int width, int height, int channels);

// ---- TIM ---------------------------------------------------------------------
// `firstBytes` are the file's first bytes as stored (at least 5; byte 4 holds
// the pixel mode and the colour-table flag). 1 opened; 0 when the descriptor
// cannot be positioned; -1 with a message for a file that cannot be read.
int FBopenReadTIM(FBprivate* p, const uint8_t* firstBytes);
// Write-open of a 24-bit file; the header slot writes both headers.
int FBopenWriteTIM(FBprivate* p);
// The requests the header step refuses (FBwriteAccept): a read mode or a size
// outside 1..32767.
bool FBacceptWriteTIM(FBprivate* p, int mode, int width, int height, int channels);

// What their opens install (FBinstallSlots).
extern const FBslots FBreadSlotsFIDO, FBwriteSlotsFIDO;
extern const FBslots FBreadSlotsHARRY, FBwriteSlotsHARRY;
extern const FBslots FBreadSlotsTIM, FBwriteSlotsTIM;

// ---- Handles -----------------------------------------------------------------
typedef std::function<int(FBprivate*)> FBdriverOpen;

// Takes the first free handle as FBopen does (name copied, mode, descriptor
// `fd` or -1) and lets `open` fill it. A read mode without a descriptor opens
// the file by name ("stdin" is descriptor 0); a write mode leaves that to the
// driver, after `accept` (when given) has passed the request, and when the
// driver installs a header slot the size is stored and the header written as
// at FBopen. Answers the handle (for FBread, FBwrite, FBclose...), or NULL
// when the open did not answer 1, after releasing everything it took and
// removing a file the driver created; a caller's descriptor is never closed.
FB* FBopenWithDriver(const char* name, int mode, int fd, const FBdriverOpen& open, int width = 0,
                     int height = 0, int channels = 0, FBwriteAccept accept = nullptr);

// ---- Pieces the three codecs share --------------------------------------------
// The size of the file behind the descriptor, or false when it is no regular
// file (a device, a pipe), whose size says nothing.
bool FBregularFileSize(int fd, uint64_t* size);
// The frame slot of a driver whose line slot is `line`: the top line of the
// image is the frame's last row, so rows go from the last to the first, up
// to the first line that does not answer the width. Answers the sum of the
// line results, a failing line's -1 included (0 at once for a width or
// height below 1).
template <FBreadFn line> int FBframeSlot(FBprivate* p, void* frame) {
    return FBframeFromRows(p, frame, line, FBframeAnswer::Sum);
}

// The common part of the codecs' closes: flushes what the I/O buffer holds
// (nothing for a reader) and closes the descriptor when the library owns it.
// False when either failed, with the failure in the error text.
bool FBfinishCodecFile(FBprivate* p);
