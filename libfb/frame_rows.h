// A whole frame moved row by row through a driver's row operation: the one
// loop of every frame read and frame write that goes through its rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fb_internal.h"

// The three answers of the frame operations, by name (FBframeRows).
enum class FBframeAnswer : uint8_t { Pixels, Filled, Sum };

// What a frame moved row by row came to. The loop answers the facts; which
// number a driver's frame operation answers from them is its format's rule,
// and the three in use are here by name.
struct FBframeRows {
    int whole = 0; // rows that moved width pixels
    int last = 0;  // the answer of the row that stopped the frame (fewer than width pixels, 0, or a
                   // failure's negative answer); 0 when no row stopped it

    // The pixels of the rows moved whole.
    int pixels(int width) const { return whole * width; }
    // Those and what the stopping row filled, a failure adding nothing.
    int filled(int width) const { return whole * width + (last > 0 ? last : 0); }
    // The sum of the rows' answers, a failure's negative answer included.
    int sum(int width) const { return whole * width + last; }

    int answer(FBframeAnswer kind, int width) const {
        return kind == FBframeAnswer::Pixels   ? pixels(width)
               : kind == FBframeAnswer::Filled ? filled(width)
                                               : sum(width);
    }
};

// Moves a frame (bottom row first in memory, `rowStep` elements of Byte a
// row) from row `top` (at most the top row) down to row 0 through
// `moveRow(row, y)`, which answers the pixels it moved. Stops after the first
// row that does not answer the width. A frame without pixels (width or
// height below 1) moves nothing.
template <typename Byte, typename MoveRow>
FBframeRows FBframeByRowsFrom(const FB* fb, Byte* frame, int top, size_t rowStep, MoveRow moveRow) {
    FBframeRows moved;
    if (fb->width < 1 || fb->height < 1) return moved;
    for (int y = top < fb->height ? top : fb->height - 1; y >= 0; --y) {
        const int n = moveRow(frame + static_cast<size_t>(y) * rowStep, y);
        if (n != fb->width) {
            moved.last = n;
            break;
        }
        ++moved.whole;
    }
    return moved;
}

// The whole frame, the top row first, four elements a pixel (the four bytes
// of a pixel, or four floats).
template <typename Byte, typename MoveRow>
FBframeRows FBframeByRows(const FB* fb, Byte* frame, MoveRow moveRow) {
    return FBframeByRowsFrom(fb, frame, fb->height - 1, 4 * static_cast<size_t>(fb->width), moveRow);
}

// The frame operation of a driver whose row operation is `row` (on the
// handle's FB::width pixels): the whole frame, the top row first, answered
// as `kind` says.
template <typename Byte>
int FBframeFromRows(FBprivate* p, void* frame, int (*row)(FBprivate*, Byte*), FBframeAnswer kind) {
    return FBframeByRows(p->fb, static_cast<Byte*>(frame),
                         [p, row](Byte* pixels, int) { return row(p, pixels); })
        .answer(kind, p->fb->width);
}
// The same for a row operation that is itself a slot.
inline int FBframeFromRows(FBprivate* p, void* frame, int (*row)(FBprivate*, void*), FBframeAnswer kind) {
    return FBframeByRows(p->fb, static_cast<uint8_t*>(frame),
                         [p, row](uint8_t* pixels, int) { return row(p, pixels); })
        .answer(kind, p->fb->width);
}
