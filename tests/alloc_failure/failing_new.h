// The global operator new of the allocation-failure tests, which can be told
// to fail once at a chosen call: the way to reach every allocation of an
// exported call in turn. It lives in a program of its own, since it replaces
// operator new for the whole program.
#pragma once

namespace failingnew {

// Makes the `n`-th operator new call from now on (1: the next one) throw
// std::bad_alloc, once; 0 makes none fail.
void failAt(long n);
// Whether the call chosen by the last failAt came and failed.
bool failed();

} // namespace failingnew
