// The damage sweep every reader's tests share: a small good file cut at each
// length and changed one byte at a time, each copy handed to the format's own
// check of what a clean failure means there. Each fixture is a case of its
// own (a value-parameterised test), so the sweeps of a program run side by
// side under CTest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fb.h"

namespace fbtest {

// One damaged copy of a good file.
struct Damage {
    enum Kind { Cut, Xor, Set };
    Kind kind = Cut;
    size_t at = 0;     // Cut: the bytes kept; Xor and Set: the offset changed
    uint8_t value = 0; // Xor: the bits flipped; Set: the byte written there
};
std::string describe(const Damage& damage);
void PrintTo(const Damage& damage, std::ostream* os);

// Which damaged copies a sweep makes: with `cuts`, the file cut to 0, cutStep,
// 2 cutStep, ... bytes below its size (and the whole file too with keepWhole),
// then at every offset from changeFrom on one copy for each value of `xors`
// and one for each of `sets`.
struct DamagePlan {
    bool cuts = true;
    size_t cutStep = 1;
    bool keepWhole = false;
    size_t changeFrom = 0;
    std::vector<uint8_t> xors = {0xFF, 0x80, 0x01};
    std::vector<uint8_t> sets;
};

// The plans of every cut and, at every offset, one change by each value.
DamagePlan flipping(std::vector<uint8_t> xors);
DamagePlan setting(std::vector<uint8_t> sets);

typedef std::function<void(const std::vector<uint8_t>& bytes, const Damage& damage)> DamageCheck;

// Hands `check` every copy the plan makes of `good`, each under a trace that
// names its damage; stops at the first fatal failure.
void forEachDamage(const std::vector<uint8_t>& good, const DamagePlan& plan, const DamageCheck& check);

// The same with each copy written to `path` first, for the readers that open
// files by name.
void sweepFile(const std::string& path, const std::vector<uint8_t>& good, const DamagePlan& plan,
               const std::function<void(const Damage& damage)>& check);

// How a damaged file is opened: FBopen's detection by default; the codecs that
// detection never selects are opened through their own opens.
typedef std::function<FB*(const std::string& path, int mode)> Opener;
FB* openByDetection(const std::string& path, int mode);

// What reading a damaged file gave.
struct DamagedRead {
    bool frameOpened = false;
    bool rowsOpened = false;
    long pixels = 0;       // of the frame open
    long frameAnswer = -1; // the first frame read's answer
};

// Opens a damaged file as a frame and row by row and reads it: the frame twice,
// the rows to one past the last (64 at most). Whatever the file holds, an open
// gives a size in 1..32767, a refusal leaves a message, and no read answers
// more pixels than its buffer holds or writes past it. Frames of more than
// 4 Mi pixels are opened but not read, to keep the sweeps fast.
DamagedRead readDamaged(const std::string& path, const Opener& open = openByDetection);

// Runs readDamaged over every copy the plan makes of `good`, written in a
// scratch directory under `name` (its suffix may matter to detection);
// answers how many copies opened in either mode.
int sweepReads(const std::vector<uint8_t>& good, const std::string& name, const DamagePlan& plan,
               const Opener& open = openByDetection);

// A fixture of a sweep: its name (letters, digits and '_': the case's name)
// and how its bytes are made, which runs inside the case. A fixture's cuts
// and its changed bytes are cases of their own, its two parts.
struct SweepFixture {
    enum Part { Everything, Cuts, Changes };
    std::string name;
    std::function<std::vector<uint8_t>()> make;
    Part part = Everything;
    // The plan's copies of this case's part.
    DamagePlan only(DamagePlan plan) const;
};
// Every fixture as its two parts, named <name>_cuts and <name>_changes.
std::vector<SweepFixture> inParts(const std::vector<SweepFixture>& fixtures);
void PrintTo(const SweepFixture& fixture, std::ostream* os);
std::string sweepFixtureName(const ::testing::TestParamInfo<SweepFixture>& info);
// A case name made of words: each run of other characters becomes one '_'.
std::string caseName(const std::string& words);

// A test suite of one sweep: TEST_P(Suite, Name) sweeps GetParam().make()
// by GetParam().only(plan).
class DamageSweep : public ::testing::TestWithParam<SweepFixture> {};

} // namespace fbtest

// Instantiates the cases of `suite` (a subclass of fbtest::DamageSweep), two
// per fixture of `fixtures` (a std::vector<fbtest::SweepFixture>).
#define FB_SWEEP_FIXTURES(suite, fixtures)                                                                   \
    INSTANTIATE_TEST_SUITE_P(Damaged, suite, ::testing::ValuesIn(fbtest::inParts(fixtures)),                 \
                             fbtest::sweepFixtureName)
