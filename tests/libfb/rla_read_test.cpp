// The RLA reader: which headers it takes or declines, pixels of the active
// window, bad records and offsets, scanlines not written yet, the byte
// run-length coding, truncation and damage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "damage_sweep.h"
#include "fb.h"
#include "libfb/rla_pvt.h"
#include "pix_bytes.h"
#include "rla_bytes.h"
#include "test_support.h"

namespace {

using rlabytes::Bytes;
using rlabytes::File;

// A 3 x 2 picture with matte whose values tell the channel, row and column.
File smallFile() {
    // The tens digit names the channel, 1 to 4 in the top scanline and 5 to 8 in the bottom one,
    // and the units digit the column. A 72 is therefore the third channel, bottom scanline, middle
    // pixel, so a swapped channel, row or column shows up in a failed comparison.
    File f(3, 2);
    // Each plane becomes a 4-byte literal behind a 2-byte length, so a scanline takes 24 bytes.
    // The header ends at 740, the table at 748, the top scanline starts at 748, the bottom one at
    // 772, and the file is 796 bytes long. Later tests patch and cut at these positions.
    f.planes({{11, 12, 13}, {21, 22, 23}, {31, 32, 33}, {41, 42, 43}}); // top
    f.planes({{51, 52, 53}, {61, 62, 63}, {71, 72, 73}, {81, 82, 83}});
    return f;
}

// What an open answers: "RLA <channels>" for an RLA handle, the format code
// of another reader, or the message of a failed open.
std::string openAs(const std::string& path) {
    // Clears the message left by an earlier case, so that the text returned after a failed open
    // belongs to this open.
    FBerror("");
    FB* fb = pixbytes::openRead(path);
    if (!fb) return FBgetError();
    std::string got = fb->format == FBformat::RLA ? "RLA " + std::to_string(fb->channels)
                                                  : "format " + std::to_string(fb->format);
    FBclose(fb);
    return got;
}

// Two kinds of failure are told apart by their text: a declined header ends in the general "not a
// recognized image format" message, while a refused one is recognized as RLA and fails with a
// specific reason.
TEST(RlaOpen, HeadersTakenDeclinedOrRefused) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("case.rla");
    const std::string declined = "FBopen: \"" + path + "\" is not a recognized image format.";
    struct Case {
        const char* why;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*edit)(File&);
        std::string expected;
    } cases[] = {
        {"a plain file", [](File&) {}, "RLA 4"},
        {"no matte", [](File& f) { f.matte = 0; }, "RLA 3"},
        {"only three characters of the channel name count", [](File& f) { f.channelName = "rgba"; }, "RLA 4"},
        {"channel bits 0", [](File& f) { f.bits = 0; }, "RLA 4"},
        {"matte bits play no part", [](File& f) { f.matteBits = 3; }, "RLA 4"},
        {"four colour channels", [](File& f) { f.channels = 4; }, declined},
        {"storage type 1", [](File& f) { f.storage = 1; }, declined},
        {"channel name rgx", [](File& f) { f.channelName = "rgx"; }, declined},
        {"auxiliary channels", [](File& f) { f.aux = 1; }, declined},
        {"two mattes", [](File& f) { f.matte = 2; }, declined},
        {"16 bits", [](File& f) { f.bits = 16; },
         "Can only support images with 8 bits per channel. Image channel bits (16) matte (8).\n"},
        {"window differs from active", [](File& f) { f.right = 5; },
         "Can only support RLA with window == active for now \n"},
        {"empty window", [](File& f) { f.right = f.activeRight = -1; },
         "FBopen: image size 0x2 of \"" + path + "\" is outside 1..32767"},
        {"too wide", [](File& f) { f.left = f.activeLeft = -20000, f.right = f.activeRight = 20000; },
         "FBopen: image size 40001x2 of \"" + path + "\" is outside 1..32767"},
        {"top below bottom", [](File& f) { f.top = f.activeTop = -5; },
         "FBopen: image size 3x-4 of \"" + path + "\" is outside 1..32767"},
    };
    // Every case starts from a fresh picture, so edits do not add up. The edit comes before
    // bytes(), which sizes the table from the active window: with top at -5 and bottom at 0,
    // rows() is -5 - 0 + 1 = -4 and no table is written.
    for (const Case& c : cases) {
        File f = smallFile();
        c.edit(f);
        fbtest::writeFile(path, f.bytes());
        EXPECT_EQ(openAs(path), c.expected) << c.why;
    }

    // A file too short for the header is declined; one too short for its
    // table is refused.
    const Bytes whole = smallFile().bytes();
    // 500 bytes end inside the 740-byte header.
    fbtest::writeFile(path, Bytes(whole.begin(), whole.begin() + 500));
    EXPECT_EQ(openAs(path), declined);
    // 745 bytes hold the whole header but only 5 of the 8 table bytes that two scanlines need.
    fbtest::writeFile(path, Bytes(whole.begin(), whole.begin() + 745));
    EXPECT_EQ(openAs(path), "offset table read failed for RLA file '" + path + "': unexpected end of file");
}

TEST(RlaOpen, HandleFieldsAndDepth) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("a.RLA");
    File f = smallFile();
    f.bits = 0;
    fbtest::writeFile(path, f.bytes());
    FB* fb = pixbytes::openRead(path, FBmode::ReadLine);
    ASSERT_TRUE(fb) << FBgetError();
    EXPECT_EQ(fb->format, FBformat::RLA);
    EXPECT_EQ(fb->width, 3);
    EXPECT_EQ(fb->height, 2);
    EXPECT_EQ(fb->row, 1);
    // The depth is reported as the header states it: 0 is accepted at open and is not turned into
    // 8.
    EXPECT_EQ(FBget_BitsPerChannel(fb), 0);
    // Three pixels at four bytes each; FBread counts pixels, not bytes.
    Bytes row(12);
    EXPECT_EQ(FBread(fb, row.data()), 3);
    EXPECT_EQ(fb->row, 1) << "the RLA reader leaves the row cursor";
    FBclose(fb);
}

TEST(RlaRead, ActiveWindowTopScanlineFirst) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("w.rla");
    // The window starts at (20, 100) instead of the origin. The expected pixels are those of
    // smallFile(), so the position may affect neither the size nor where pixels land in the
    // buffer.
    File f(3, 2, 20, 100);
    f.scanlines = smallFile().scanlines;
    fbtest::writeFile(path, f.bytes());

    FB* fb = pixbytes::openRead(path);
    ASSERT_TRUE(fb) << FBgetError();
    // 0xEE occurs nowhere in the picture, so a byte the reader fails to store stays visible.
    Bytes frame(24, 0xEE);
    EXPECT_EQ(FBread(fb, frame.data()), 6);
    // Planes are interleaved into four bytes per pixel: 51, 61, 71, 81 is the left pixel of the
    // bottom row. The file delivers the top scanline first, yet a frame buffer begins with the
    // bottom row.
    EXPECT_EQ(frame, Bytes({51, 61, 71, 81, 52, 62, 72, 82, 53, 63, 73, 83, // bottom row first
                            11, 21, 31, 41, 12, 22, 32, 42, 13, 23, 33, 43}));
    // Everything is read: the frame is left alone and counted as filled.
    Bytes again(24, 0xEE);
    EXPECT_EQ(FBread(fb, again.data()), 6);
    EXPECT_EQ(again, Bytes(24, 0xEE));
    FBclose(fb);

    fb = pixbytes::openRead(path, FBmode::ReadLine);
    ASSERT_TRUE(fb);
    Bytes row(12, 0xEE);
    EXPECT_EQ(FBread(fb, row.data()), 3);
    // Row by row the order is that of the scanlines, top first, the reverse of the rows in a frame
    // buffer.
    EXPECT_EQ(row, Bytes({11, 21, 31, 41, 12, 22, 32, 42, 13, 23, 33, 43}));
    EXPECT_EQ(FBread(fb, row.data()), 3);
    EXPECT_EQ(row[0], 51);
    // Past the bottom: zeroed rows, each a full row.
    for (int i = 0; i < 3; ++i) {
        // Refilled before each read, so the zeros must come from this call and not from the one
        // before.
        row.assign(12, 0xEE);
        EXPECT_EQ(FBread(fb, row.data()), 3);
        EXPECT_EQ(row, Bytes(12, 0));
    }
    FBclose(fb);
}

TEST(RlaRead, WithoutMatteAlphaIsZero) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("m.rla");
    File f(2, 1);
    f.matte = 0;
    f.planes({{1, 2}, {3, 4}, {5, 6}});
    fbtest::writeFile(path, f.bytes());
    Bytes frame;
    int w, h, c;
    ASSERT_TRUE(fbtest::readWholeFrame(path, &frame, &w, &h, &c));
    // The handle reports three channels, but the buffer still has four bytes per pixel, with the
    // fourth set to 0.
    EXPECT_EQ(c, 3);
    EXPECT_EQ(frame, Bytes({1, 3, 5, 0, 2, 4, 6, 0}));
}

// A bad record fails the row (0) and keeps the scanline: asking again gives
// the same answer.
TEST(RlaRead, BadRecordsFailTheRowWithTheirReason) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("r.rla");
    const std::string badExpansion =
        "bad RLA record in '" + path + "': it does not expand to one scanline (width=3)";
    // The limit for width 3 is 2 * 3 = 6 bytes. The 7-byte record would not expand to three bytes
    // either, so its message shows that the length is checked before the expansion. In the others,
    // 0xFE announces 2 literal bytes, 0x03 a run of 4, and 0xFD 3 literal bytes.
    struct Case {
        const char* why;
        Bytes red;
        std::string message;
    } cases[] = {
        {"longer than twice the width",
         {0xFD, 1, 2, 3, 0, 5, 0},
         "RLA record too long in '" + path + "' (length=7, limit=6)"},
        {"expands to fewer bytes", {0xFE, 1, 2}, badExpansion},
        {"expands to more bytes", {0x03, 9}, badExpansion},
        {"literal beyond the record", {0xFD, 1, 2}, badExpansion},
        {"run without its byte", {0xFE, 1, 2, 0x00}, badExpansion},
        {"empty record", {}, badExpansion},
    };
    for (const Case& c : cases) {
        File f(3, 1);
        // The records are pushed directly because planes() would code its input again as sound
        // literals. Only the first channel is bad; the other three expand to exactly three bytes,
        // so the failure can come from nowhere else.
        f.scanlines.push_back({c.red, rlabytes::literal({1, 2, 3}), rlabytes::literal({1, 2, 3}),
                               rlabytes::literal({1, 2, 3})});
        fbtest::writeFile(path, f.bytes());
        FB* fb = pixbytes::openRead(path, FBmode::ReadLine);
        ASSERT_TRUE(fb) << c.why;
        Bytes row(12);
        FBerror("");
        EXPECT_EQ(FBread(fb, row.data()), 0) << c.why;
        EXPECT_EQ(std::string(FBgetError()), c.message) << c.why;
        EXPECT_EQ(FBread(fb, row.data()), 0) << c.why << ": the scanline is kept";
        FBclose(fb);
    }

    // A file that ends inside a record.
    Bytes cut = smallFile().bytes();
    // The last record is a 2-byte length and 4 coded bytes. Cutting 3 bytes leaves the length and
    // the control byte 0xFD, so the length promises more than the file holds.
    cut.resize(cut.size() - 3);
    fbtest::writeFile(path, cut);
    FB* fb = pixbytes::openRead(path);
    ASSERT_TRUE(fb);
    Bytes frame(24);
    EXPECT_EQ(FBread(fb, frame.data()), 3) << "the top row only";
    EXPECT_EQ(std::string(FBgetError()), "problem reading RLA file '" + path + "': unexpected end of file\n");
    FBclose(fb);
}

TEST(RlaRead, OffsetsCheckedAgainstTheFile) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("o.rla");
    // The limit is 740 + 2 * 4 = 748, the first byte after the table. An offset equal to it is
    // valid: the undamaged top scanline starts there.
    struct Case {
        const char* why;
        int64_t entry;
        int result;
        std::string message;
    } cases[] = {
        {"inside the table", 742, 0,
         "RLA scanline offset inside the header or table of '" + path + "' (offset=742, limit=748)"},
        {"the table's own start", 740, 0,
         "RLA scanline offset inside the header or table of '" + path + "' (offset=740, limit=748)"},
        {"beyond the end of the file", 100000, 0,
         "problem reading RLA file '" + path + "': unexpected end of file\n"},
        {"negative: not written yet", -7, 0, ""},
    };
    for (const Case& c : cases) {
        Bytes d = smallFile().bytes();
        // Entry 0 at 740 belongs to the bottom scanline and entry 1 at 744 to the top one, which
        // the first row read asks for.
        rlabytes::put32(d, 744, c.entry); // the top scanline's entry
        fbtest::writeFile(path, d);
        FB* fb = pixbytes::openRead(path, FBmode::ReadLine);
        ASSERT_TRUE(fb);
        Bytes row(12, 0xEE);
        FBerror("");
        EXPECT_EQ(FBread(fb, row.data()), c.result) << c.why;
        // For the negative entry the message stays empty: a scanline not written yet returns 0
        // like a bad one, but is no error.
        EXPECT_EQ(std::string(FBgetError()), c.message) << c.why;
        FBclose(fb);
    }
}

TEST(RlaFollow, ScanlineNotWrittenYetIsAskedForAgain) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("f.rla");
    const Bytes full = smallFile().bytes();
    Bytes partial = full;
    // Only the table entry is cleared; the scanline's records are still in the file. The reader
    // must go by the table alone.
    rlabytes::put32(partial, 740, 0); // the bottom scanline is not in the table yet
    fbtest::writeFile(path, partial);

    FB* fb = pixbytes::openRead(path, FBmode::ReadLine);
    ASSERT_TRUE(fb);
    Bytes row(12, 0xEE);
    EXPECT_EQ(FBread(fb, row.data()), 3);
    row.assign(12, 0xEE);
    EXPECT_EQ(FBread(fb, row.data()), 0);
    EXPECT_EQ(row, Bytes(12, 0)) << "a scanline not there yet is a zeroed row";
    EXPECT_EQ(FBread(fb, row.data()), 0);
    // The writer updates its table; the same call now delivers the scanline.
    fbtest::writeFile(path, full);
    // The handle stayed open while the file was rewritten, and the two versions differ only in the
    // table entry. The row can arrive only if the reader looks at the table again.
    EXPECT_EQ(FBread(fb, row.data()), 3);
    EXPECT_EQ(row, Bytes({51, 61, 71, 81, 52, 62, 72, 82, 53, 63, 73, 83}));
    FBclose(fb);

    // A frame read stops at the missing scanline and, repeated, completes the
    // frame with each scanline in its own row.
    fbtest::writeFile(path, partial);
    fb = pixbytes::openRead(path);
    ASSERT_TRUE(fb);
    Bytes frame(24, 0xEE);
    EXPECT_EQ(FBread(fb, frame.data()), 3);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 12), Bytes(12, 0));
    fbtest::writeFile(path, full);
    // The result counts all pixels filled so far, 6, not the 3 added by this call. The same buffer
    // is passed again, so the top row may be the one stored by the first call.
    EXPECT_EQ(FBread(fb, frame.data()), 6);
    EXPECT_EQ(frame, Bytes({51, 61, 71, 81, 52, 62, 72, 82, 53, 63, 73, 83,
                            11, 21, 31, 41, 12, 22, 32, 42, 13, 23, 33, 43}));
    FBclose(fb);

    // A table that cannot be read again gives -1.
    fbtest::writeFile(path, partial);
    fb = pixbytes::openRead(path, FBmode::ReadLine);
    ASSERT_TRUE(fb);
    EXPECT_EQ(FBread(fb, row.data()), 3);
    // 743 bytes leave 3 of the 8 table bytes. The bottom entry is still 0 in the open handle, so
    // the next read goes back to the table and finds it cut off. The -1 sets this apart from the 0
    // of a scanline that is not there yet.
    fbtest::writeFile(path, Bytes(partial.begin(), partial.begin() + 743));
    EXPECT_EQ(FBread(fb, row.data()), -1);
    EXPECT_EQ(std::string(FBgetError()),
              "offset table read failed for RLA file '" + path + "': unexpected end of file");
    FBclose(fb);
}

TEST(RlaCoding, PackExamples) {
    // A control byte of 0 to 127 starts a run of that value plus one; 128 to 255 starts a literal
    // of 256 minus the value. So 0x03 0x41 is four times 0x41, and 0xFF 0x42 is one literal byte.
    struct Case {
        const char* why;
        Bytes plane, coded;
    } cases[] = {
        {"a run, then a literal", {0x41, 0x41, 0x41, 0x41, 0x42}, {0x03, 0x41, 0xFF, 0x42}},
        {"one byte", {9}, {0xFF, 9}},
        {"two equal bytes stay inside a literal", {1, 2, 2, 3}, {0xFC, 1, 2, 2, 3}},
        {"two equal bytes at the end", {1, 5, 5}, {0xFD, 1, 5, 5}},
        {"a literal ends where three equal bytes begin", {1, 2, 7, 7, 7}, {0xFE, 1, 2, 0x02, 7}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        // The two extra bytes keep the buffer from being empty when the plane is.
        Bytes coded(2 * c.plane.size() + 2);
        coded.resize(FBpackRLA(c.plane.data(), coded.data(), c.plane.size()));
        EXPECT_EQ(coded, c.coded) << c.why;
    }
    // 200 equal bytes: runs of 127 and 73.
    Bytes same(200, 0x5A), coded(400);
    coded.resize(FBpackRLA(same.data(), coded.data(), same.size()));
    // 0x7E is 126, a run of 127, and 0x48 is 72, a run of 73.
    EXPECT_EQ(coded, Bytes({0x7E, 0x5A, 0x48, 0x5A}));
    // 300 different bytes: literals of 127, 127 and 46.
    Bytes ramp(300);
    // Neighbours differ by 3 modulo 256, so no two adjacent bytes are equal and no run can start.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<uint8_t>(i * 3);
    coded.assign(600, 0);
    coded.resize(FBpackRLA(ramp.data(), coded.data(), ramp.size()));
    // 300 data bytes and three control bytes. A full packet takes 1 + 127 bytes, which puts the
    // control bytes at 0, 128 and 256.
    ASSERT_EQ(coded.size(), 303u);
    EXPECT_EQ(coded[0], 256 - 127);
    EXPECT_EQ(coded[128], 256 - 127);
    EXPECT_EQ(coded[256], 256 - 46);
}

// The encoder's rules, one byte at a time: a run where three equal bytes
// begin (at most 127), else a literal up to where they begin (at most 127).
Bytes packOneByOne(const Bytes& p) {
    // The length test must come first, as it keeps p[i + 2] inside the plane. It needs i to be no
    // greater than the size, or the unsigned subtraction would wrap; both callers check that.
    auto triple = [&](size_t i) { return p.size() - i >= 3 && p[i] == p[i + 1] && p[i] == p[i + 2]; };
    Bytes out;
    for (size_t i = 0; i < p.size();) {
        size_t n = 1;
        if (triple(i)) {
            // A run cut at 127 leaves its rest to the next turn of the loop, which decides afresh:
            // of 129 equal bytes, the last two are no triple and become a literal.
            while (n < 127 && i + n < p.size() && p[i + n] == p[i])
                ++n;
            out.insert(out.end(), {static_cast<uint8_t>(n - 1), p[i]});
        } else {
            // The byte at i is taken without a test, since no triple begins there. The bounds
            // check has to stay ahead of triple(i + n).
            while (n < 127 && i + n < p.size() && !triple(i + n))
                ++n;
            out.push_back(static_cast<uint8_t>(256 - n));
            out.insert(out.end(), p.begin() + static_cast<long>(i), p.begin() + static_cast<long>(i + n));
        }
        i += n;
    }
    return out;
}

TEST(RlaCoding, PackAgreesWithTheRulesByteByByte) {
    // A fixed start value makes every run test the same planes, so a reported round can be
    // repeated.
    unsigned state = 99;
    for (int round = 0; round < 3000; ++round) {
        // Lengths around the word size and the packet limit; few to many
        // distinct values, so that triples are rare or frequent.
        const size_t length =
            round % 3 == 0 ? static_cast<size_t>(round % 40) : static_cast<size_t>(1 + round % 700);
        // The modulo binds before the addition: odd rounds give 1 to 9 values, even rounds 1 to
        // 249 in steps of 31. The result is never 0, so it can serve as a divisor below, and it
        // fits a byte.
        const unsigned distinct = 1 + static_cast<unsigned>(round) % 9 * (round % 2 ? 1 : 31);
        Bytes plane(length);
        for (uint8_t& b : plane) {
            state = state * 1103515245u + 12345u;
            // The upper bits are used because the low bits of such a generator repeat after short
            // periods.
            b = static_cast<uint8_t>((state >> 16) % distinct);
        }
        Bytes coded(2 * length + 1);
        coded.resize(FBpackRLA(plane.data(), coded.data(), plane.size()));
        ASSERT_EQ(coded, packOneByOne(plane)) << "round " << round;
    }
}

TEST(RlaCoding, UnpackIsBoundedByInputAndOutput) {
    struct Case {
        const char* why;
        Bytes coded;
        size_t room;
        long result;
    } cases[] = {
        {"run of 128", {0x7F, 4}, 128, 128},
        {"literal of 128", Bytes(129, 0x80), 128, 128},
        {"run past the room", {0x7F, 4}, 127, -1},
        {"literal past the room", {0xFD, 1, 2, 3}, 2, -1},
        {"literal past the record", {0xFD, 1, 2}, 10, -1},
        {"run without its byte", {0x05}, 10, -1},
        {"nothing", {}, 10, 0},
    };
    for (const Case& c : cases) {
        // One byte more than the decoder is told about; it stays 0xEE unless the decoder stores
        // past its room.
        Bytes plane(c.room + 1, 0xEE);
        EXPECT_EQ(FBunpackRLA(c.coded.data(), c.coded.size(), plane.data(), c.room), c.result) << c.why;
        EXPECT_EQ(plane[c.room], 0xEE) << c.why << ": nothing stored past the room";
    }
    // Everything the encoder makes comes back, and never takes more than
    // twice the bytes.
    for (unsigned seed = 1; seed < 40; ++seed) {
        Bytes plane(1 + seed * 37 % 500);
        unsigned state = seed;
        for (uint8_t& b : plane) {
            state = state * 1103515245u + 12345u;
            // Two to five distinct values make short runs and literals alternate often.
            b = static_cast<uint8_t>((state >> 16) % (seed % 4 + 2));
        }
        // Exactly twice the plane, with no reserve. A single byte is the worst case, coded as two.
        // The reader refuses records longer than twice the width, so the encoder has to stay
        // within this bound for its output to be readable.
        Bytes coded(2 * plane.size());
        const size_t length = FBpackRLA(plane.data(), coded.data(), plane.size());
        ASSERT_LE(length, 2 * plane.size());
        Bytes back(plane.size());
        ASSERT_EQ(FBunpackRLA(coded.data(), length, back.data(), back.size()),
                  static_cast<long>(plane.size()));
        ASSERT_EQ(back, plane) << "seed " << seed;
    }
}

// Every prefix of a small file and every single-byte change opens (or fails)
// and reads without harm, as frame and as rows.
class RlaSweep : public fbtest::DamageSweep {};

TEST_P(RlaSweep, CutsAndFlipsFailCleanly) {
    fbtest::DamagePlan plan = fbtest::flipping({0x01, 0x80, 0xFF});
    plan.keepWhole = true;
    fbtest::sweepReads(GetParam().make(), "t.rla", GetParam().only(plan));
}

const std::vector<fbtest::SweepFixture> kRlaSweepFixtures = {
    {"runs_and_literals_5x3",
     [] {
         // The three scanlines cover different codings. The third record here mixes both packets
         // in one plane: 0x01 7 gives two bytes and 0xFD 8 9 10 three, together the width of 5.
         File f(5, 3);
         f.scanlines.push_back({rlabytes::runs(5, 1),
                                rlabytes::literal({1, 2, 3, 4, 5}),
                                {0x01, 7, 0xFD, 8, 9, 10},
                                rlabytes::runs(5, 255)});
         // planes() does not look for runs, so even the planes of equal bytes are stored as
         // literals.
         f.planes({{9, 8, 7, 6, 5}, {1, 1, 1, 2, 2}, {0, 0, 0, 0, 0}, {4, 4, 4, 4, 4}});
         f.scanlines.push_back(
             {rlabytes::runs(5, 3), rlabytes::runs(5, 4), rlabytes::runs(5, 5), rlabytes::runs(5, 6)});
         return f.bytes();
     }},
};

FB_SWEEP_FIXTURES(RlaSweep, kRlaSweepFixtures);

TEST(RlaRobustness, HugeHeaderInATinyFile) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("bomb.rla");
    // 32767 is the largest size the open accepts, so the size check passes and the failure has to
    // come from the table.
    File f(32767, 32767);
    // header() is used alone because bytes() would add the full table of 4 * 32767 = 131068 bytes.
    Bytes d = f.header();
    // 20 bytes remain after the header, room for five table entries out of 32767.
    d.resize(760, 0);
    fbtest::writeFile(path, d);
    EXPECT_EQ(openAs(path), "offset table read failed for RLA file '" + path + "': unexpected end of file");
}

} // namespace
