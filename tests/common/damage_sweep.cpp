/*
 * Turns one good file into a series of damaged copies and runs a check on each, from in-memory
 * bytes up to whole reads through the library. Control passes from sweepReads to sweepFile, which
 * writes each copy to disk, to forEachDamage, which makes the copies and decides when to stop.
 * readDamaged judges a copy with non-fatal expectations, so a bad copy is reported and the sweep
 * goes on to the next. SweepFixture::only and inParts split that work between two test cases.
 */
#include "damage_sweep.h"

#include <cstdio>
#include <utility>

#include "test_support.h"

namespace fbtest {

std::string describe(const Damage& damage) {
    char text[64];
    switch (damage.kind) {
    case Damage::Cut:
        snprintf(text, sizeof text, "cut to %zu bytes", damage.at);
        break;
    case Damage::Xor:
        snprintf(text, sizeof text, "byte %zu flipped by 0x%02X", damage.at, damage.value);
        break;
    case Damage::Set:
        snprintf(text, sizeof text, "byte %zu set to 0x%02X", damage.at, damage.value);
        break;
    }
    return text;
}

void PrintTo(const Damage& damage, std::ostream* os) {
    *os << describe(damage);
}

DamagePlan flipping(std::vector<uint8_t> xors) {
    DamagePlan plan;
    // Replaces the three default flips; cuts stay on, as in every plan that starts from the
    // defaults.
    plan.xors = std::move(xors);
    return plan;
}

DamagePlan setting(std::vector<uint8_t> sets) {
    DamagePlan plan;
    // A fresh plan already carries three flips, which would otherwise run beside the set values.
    plan.xors.clear();
    plan.sets = std::move(sets);
    return plan;
}

void forEachDamage(const std::vector<uint8_t>& good, const DamagePlan& plan, const DamageCheck& check) {
    // Answers whether the sweep may go on. HasFatalFailure covers the whole running test, so a
    // fatal failure from before the sweep also ends it, after the first copy.
    auto one = [&](const std::vector<uint8_t>& bytes, const Damage& damage) {
        // The trace lasts until the lambda returns, so each failure inside `check` names the
        // damage that led to it.
        SCOPED_TRACE(describe(damage));
        check(bytes, damage);
        return !::testing::Test::HasFatalFailure();
    };
    // At step 1, a 10-byte file gives the lengths 0 to 9, and 0 to 10 with keepWhole.
    const size_t cuts = !plan.cuts ? 0 : plan.keepWhole ? good.size() + 1 : good.size();
    // A step of 0 would keep the loop at length 0 for ever.
    const size_t step = plan.cutStep > 0 ? plan.cutStep : 1;
    for (size_t n = 0; n < cuts; n += step)
        if (!one(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)),
                 {Damage::Cut, n, 0}))
            return;
    // One working copy serves all the changes, so it must equal `good` again whenever the offset
    // moves on.
    std::vector<uint8_t> changed = good;
    for (size_t at = plan.changeFrom; at < good.size(); ++at) {
        for (uint8_t x : plan.xors) {
            // Flips start from the good byte, not from the last change: 0x41 gives 0xBE for 0xFF
            // and then 0xC1 for 0x80.
            changed[at] = static_cast<uint8_t>(good[at] ^ x);
            if (!one(changed, {Damage::Xor, at, x})) return;
        }
        for (uint8_t v : plan.sets) {
            // Where the good byte already has this value the copy is undamaged, yet it is still
            // checked, so a check can't assume that every copy differs.
            changed[at] = v;
            if (!one(changed, {Damage::Set, at, v})) return;
        }
        changed[at] = good[at];
    }
}

void sweepFile(const std::string& path, const std::vector<uint8_t>& good, const DamagePlan& plan,
               const std::function<void(const Damage& damage)>& check) {
    forEachDamage(good, plan, [&](const std::vector<uint8_t>& bytes, const Damage& damage) {
        writeFile(path, bytes);
        check(damage);
    });
}

FB* openByDetection(const std::string& path, int mode) {
    return FBopen(path.c_str(), mode, -1, 0, 0, 0, 0.0f, 0, 90.0f);
}

namespace {

constexpr uint8_t kGuard = 0xEE;
constexpr size_t kGuardBytes = 16;

// Opens in `mode`; a refusal must leave a message, an open a sane size.
FB* openDamaged(const std::string& path, int mode, const Opener& open) {
    // Resets the message left by an earlier copy, so that one found after a refusal comes from
    // this open.
    FBerror("");
    FB* fb = open(path, mode);
    if (!fb) {
        EXPECT_STRNE(FBgetError(), "") << "a refusal without a message";
        return nullptr;
    }
    EXPECT_TRUE(fb->width >= 1 && fb->width <= 32767 && fb->height >= 1 && fb->height <= 32767)
        << "an open handle of " << fb->width << "x" << fb->height;
    // The expectation above doesn't stop the function, and the callers size their buffers from
    // these fields. Such a handle is closed here and counts as not opened.
    if (fb->width < 1 || fb->height < 1) {
        FBclose(fb);
        return nullptr;
    }
    return fb;
}

void expectGuardKept(const std::vector<uint8_t>& buffer, size_t used) {
    for (size_t i = used; i < buffer.size(); ++i)
        if (buffer[i] != kGuard) {
            ADD_FAILURE() << "a read wrote " << i - used + 1 << " bytes past its buffer";
            return;
        }
}

} // namespace

DamagedRead readDamaged(const std::string& path, const Opener& open) {
    DamagedRead r;
    if (FB* fb = openDamaged(path, FBmode::ReadFrame, open)) {
        r.frameOpened = true;
        r.pixels = static_cast<long>(fb->width) * fb->height;
        // The limit is 4,194,304 pixels, a 16 MiB buffer at 4 bytes each: 2048x2048 is still read.
        // Above it frameAnswer stays -1.
        if (r.pixels <= (1L << 22)) {
            const size_t used = 4 * static_cast<size_t>(r.pixels);
            std::vector<uint8_t> frame(used + kGuardBytes, kGuard);
            r.frameAnswer = FBread(fb, frame.data());
            EXPECT_LE(r.frameAnswer, r.pixels);
            // The second read goes into the same buffer, so the guard check after it covers both.
            EXPECT_LE(FBread(fb, frame.data()), r.pixels);
            expectGuardKept(frame, used);
        }
        FBclose(fb);
    }
    if (FB* fb = openDamaged(path, FBmode::ReadLine, open)) {
        r.rowsOpened = true;
        const size_t used = 4 * static_cast<size_t>(fb->width);
        std::vector<uint8_t> row(used + kGuardBytes, kGuard);
        // A 10-row image gets 11 reads, one past its end; from 63 rows up the count is 64.
        const int rows = fb->height < 64 ? fb->height + 1 : 64;
        for (int y = 0; y < rows; ++y)
            EXPECT_LE(FBread(fb, row.data()), fb->width);
        expectGuardKept(row, used);
        FBclose(fb);
    }
    return r;
}

int sweepReads(const std::vector<uint8_t>& good, const std::string& name, const DamagePlan& plan,
               const Opener& open) {
    TempDir tmp;
    const std::string path = tmp.path(name);
    int opened = 0;
    sweepFile(path, good, plan, [&](const Damage&) {
        const DamagedRead r = readDamaged(path, open);
        // Adds at most 1 for a copy, even when both modes opened it.
        opened += r.frameOpened || r.rowsOpened;
    });
    return opened;
}

std::string caseName(const std::string& words) {
    std::string name;
    for (char c : words) {
        // Plain ASCII ranges keep the result independent of the locale. "16-bit, RLE (2)" becomes
        // "16_bit_RLE_2": leading separators are dropped, and the loop at the end removes a
        // trailing one.
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word)
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

DamagePlan SweepFixture::only(DamagePlan plan) const {
    // `plan` is this method's own copy, so the caller's stays whole; Everything passes it through
    // unchanged.
    if (part == Cuts) {
        plan.xors.clear();
        plan.sets.clear();
    } else if (part == Changes) {
        plan.cuts = false;
    }
    return plan;
}

std::vector<SweepFixture> inParts(const std::vector<SweepFixture>& fixtures) {
    std::vector<SweepFixture> parts;
    for (const SweepFixture& f : fixtures) {
        // Only the function `make` is copied, not run. The suffixes keep the two names apart, as
        // GoogleTest needs unique case names.
        parts.push_back({f.name + "_cuts", f.make, SweepFixture::Cuts});
        parts.push_back({f.name + "_changes", f.make, SweepFixture::Changes});
    }
    return parts;
}

void PrintTo(const SweepFixture& fixture, std::ostream* os) {
    *os << fixture.name;
}

std::string sweepFixtureName(const ::testing::TestParamInfo<SweepFixture>& info) {
    return info.param.name;
}

} // namespace fbtest
