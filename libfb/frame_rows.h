// A whole frame moved row by row through a driver's row operation: the one
// loop of every frame read and frame write that goes through its rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fb.h"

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
