// A whole frame moved row by row through a driver's row operation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fb.h"

// Moves a frame (bottom row first in memory) row by row from row `top` down
// to row 0 through `moveRow(row, y)`, which answers the pixels it moved.
// Stops after the first row not moved whole; answers width times the rows
// moved whole.
template <typename Byte, typename MoveRow>
int FBframeByRowsFrom(const FB* fb, Byte* frame, int top, MoveRow moveRow) {
    const size_t rowBytes = 4 * static_cast<size_t>(fb->width);
    int moved = 0;
    for (int y = top < fb->height ? top : fb->height - 1; y >= 0; --y) {
        if (moveRow(frame + static_cast<size_t>(y) * rowBytes, y) != fb->width) break;
        moved += fb->width;
    }
    return moved;
}

// The whole frame, the top row first.
template <typename Byte, typename MoveRow> int FBframeByRows(const FB* fb, Byte* frame, MoveRow moveRow) {
    return FBframeByRowsFrom(fb, frame, fb->height - 1, moveRow);
}
