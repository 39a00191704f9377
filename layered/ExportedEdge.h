// The edge of the layered exchange's exported calls: an exception from
// inside (memory running out in the image library, the paint-layer manager
// or the PSD library) ends the call as a failure instead of crossing into
// the caller, who was promised none.
#pragma once

template <class Body> bool completedAtExportedEdge(Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        return false;
    }
}
