// The RLA writer: header values, records, the offset table kept current
// every four rows, refusals, lost writes reported, round trips, and a reader
// following a file another process is writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fb.h"
#include "libfb/fb_internal.h"
#include "libfb/rla_pvt.h"
#include "pix_bytes.h"
#include "rla_bytes.h"
#include "test_support.h"

namespace {

using rlabytes::Bytes;

// The offset table of a file on disk, entry 0 first.
std::vector<int64_t> tableOf(const std::string& path, int rows) {
    // Entry i takes up bytes 740+4i to 743+4i, so it counts only when the file reaches 744+4i. A
    // file that ends inside the table gives a shorter vector, not zeros, and a comparison with a
    // full-length table then fails too.
    Bytes d = fbtest::readFile(path);
    std::vector<int64_t> table;
    for (int i = 0; i < rows && 744 + 4 * static_cast<size_t>(i) <= d.size(); ++i)
        table.push_back(rlabytes::get32(d, 740 + 4 * static_cast<size_t>(i)));
    return table;
}

// The count includes "." and ".." and the descriptor opendir itself uses, so only the difference
// between two calls means anything. Without /proc both calls give 0.
int openDescriptors() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n;
}

std::string cut(std::string s, size_t n) {
    return s.size() > n ? s.substr(0, n) : s;
}

// The file read as one frame is `frame`.
void expectReadsBack(const std::string& path, const Bytes& frame) {
    // An ASSERT inside a helper ends only the helper. The calling test is marked failed but
    // carries on.
    Bytes back;
    int w, h, c;
    ASSERT_TRUE(fbtest::readWholeFrame(path, &back, &w, &h, &c));
    EXPECT_EQ(back, frame);
}

// Writes a frame as RLA and answers the file's bytes.
Bytes writeFrame(const std::string& path, const Bytes& frame, int width, int height, int channels = 4) {
    // The answer is empty when the open fails, which is why callers check the size with an ASSERT
    // before they index into the bytes. FBwrite counts pixels, not bytes.
    FB* fb = pixbytes::openWrite(path, FBformat::RLA, width, height, channels);
    EXPECT_TRUE(fb) << FBgetError();
    if (!fb) return {};
    EXPECT_EQ(FBwrite(fb, const_cast<uint8_t*>(frame.data())), width * height);
    EXPECT_EQ(FBclose(fb), 1) << FBgetError();
    return fbtest::readFile(path);
}

TEST(RlaWrite, TwoByTwoFrameLayout) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("two.rla");
    // Bottom row first: (1..4) (5..8) bottom, (9..12) (13..16) top.
    Bytes frame(16);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i + 1);
    Bytes d = writeFrame(path, frame, 2, 2);
    // 740 bytes of header, two 4-byte table entries, then 2 rows of 4 channel records. Each record
    // is a 2-byte length, one count byte and two pixel values.
    ASSERT_EQ(d.size(), 740u + 8 + 8 * 5);
    // Both windows start at 0 and hold inclusive bounds, so a size of 2 is kept as 0 and 1.
    for (size_t at : {0, 4, 8, 12})
        EXPECT_EQ(rlabytes::get16(d, at), 0) << at;
    for (size_t at : {2, 6, 10, 14})
        EXPECT_EQ(rlabytes::get16(d, at), 1) << at;
    EXPECT_EQ(rlabytes::text(d, 572, 8), "1.00");
    // The top row is written first, right after the table.
    EXPECT_EQ(tableOf(path, 2), std::vector<int64_t>({768, 748}));
    const Bytes records(d.begin() + 748, d.end());
    // Records are planar: the top row's red values 9 and 13 come first, then green, blue and
    // matte. Length 0,3 is big-endian and leaves out its own two bytes. 0xFE is -2 as a signed
    // byte and announces two literal values.
    EXPECT_EQ(records, Bytes({0, 3, 0xFE, 9, 13, 0, 3, 0xFE, 10, 14, 0, 3, 0xFE, 11, 15, 0, 3, 0xFE, 12, 16,
                              0, 3, 0xFE, 1, 5,  0, 3, 0xFE, 2,  6,  0, 3, 0xFE, 3,  7,  0, 3, 0xFE, 4,  8}));
}

TEST(RlaWrite, HeaderValues) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("h.rla");
    char host[256] = "";
    // gethostname need not terminate a name it cuts, so the last byte of the zeroed buffer is kept
    // out of its reach.
    gethostname(host, sizeof host - 1);
    // An account without a passwd entry gives a null pointer here, and the user field is then
    // expected to be empty.
    const passwd* pw = getpwuid(geteuid());
    const std::string user = pw ? pw->pw_name : "";
    char before[32], after[32];
    // The date has minute resolution and the minute can change while the file is written. Taking
    // the text on both sides of the write lets either value pass.
    FBdateTextRLA(time(nullptr), before, sizeof before);
    Bytes d = writeFrame(path, Bytes(4 * 640 * 3, 7), 640, 3);
    FBdateTextRLA(time(nullptr), after, sizeof after);
    ASSERT_GE(d.size(), 740u);

    // Offset, field size and expected text. The ratio text is 640/3 to two decimals, and host and
    // user are expected to keep at most 29 characters of their 32-byte fields.
    struct Text {
        size_t at, size;
        std::string value;
    } texts[] = {
        {28, 16, "1.0000"},
        {44, 24, "0.6700 0.3300"},
        {68, 24, "0.2100 0.7100"},
        {92, 24, "0.1400 0.0800"},
        {116, 24, "0.3100 0.3160"},
        {144, 128, path},
        {272, 128, "Orvik generated RLA image"},
        {400, 64, "Orvik"},
        {464, 32, cut(host, 29)},
        {496, 32, cut(user, 29)},
        {548, 24, "user defined"},
        {572, 8, "213.33"},
        {580, 32, "rgb"},
        {614, 12, "00:00:00"},
        {626, 32, "unknown"},
        {668, 32, ""},
    };
    for (const Text& t : texts) {
        EXPECT_EQ(rlabytes::text(d, t.at, t.size), t.value) << "field at " << t.at;
        // The rest of each field must be zero as well, so no leftover memory ends up in the file
        // behind a short text.
        for (size_t i = t.at + t.value.size(); i < t.at + t.size; ++i)
            ASSERT_EQ(d[i], 0) << "field at " << t.at;
    }
    const std::string date = rlabytes::text(d, 528, 20);
    EXPECT_TRUE(date == before || date == after) << date;
    // "Jan  2 02:03 1980" has 17 characters, and a one-digit day is padded with a space, so the
    // length is the same for every day of the month.
    EXPECT_EQ(date.size(), 17u);

    // Right and top edges are inclusive, so 640x3 appears as 639 and 2 in both windows. The values
    // are compared as signed 16-bit numbers, which the -2 at 26 depends on.
    struct Short {
        size_t at;
        int value;
    } shorts[] = {{0, 0},   {2, 639}, {4, 0},   {6, 2},   {8, 0},   {10, 639}, {12, 0},
                  {14, 2},  {16, 1},  {18, 0},  {20, 3},  {22, 1},  {24, 0},   {26, -2},
                  {612, 0}, {658, 8}, {660, 0}, {662, 8}, {664, 0}, {666, 0}};
    for (const Short& s : shorts)
        EXPECT_EQ(rlabytes::get16(d, s.at), s.value) << "field at " << s.at;
    EXPECT_EQ(rlabytes::get32(d, 140), -1);
    EXPECT_EQ(rlabytes::get32(d, 736), 0);
    // The last text field ends at 668+32 = 700 and the next value checked is at 736. The bytes
    // between them must be written as zeros.
    EXPECT_EQ(Bytes(d.begin() + 700, d.begin() + 736), Bytes(36, 0));
}

TEST(RlaWrite, GammaAspectRatioAndTheirBounds) {
    fbtest::TempDir tmp;
    struct Case {
        float gamma;
        int width, height;
        std::string gammaText, ratio;
    } cases[] = {
        {2.2f, 640, 480, "2.2000", "1.33"},
        {1.0f, 1, 3, "1.0000", "0.33"},
        // Texts longer than their fields are cut so that the terminator fits
        // and the next field stays intact.
        {281474976710656.0f, 20000, 1, "281474976710656", "20000.0"},
    };
    // The gamma is a global that the writer puts in the header. It goes back to its old value at
    // the end because HeaderValues expects "1.0000".
    const float saved = Rr_gamma_value;
    for (const Case& c : cases) {
        Rr_gamma_value = c.gamma;
        const std::string path = tmp.path("g.rla");
        Bytes d = writeFrame(path, Bytes(4 * static_cast<size_t>(c.width) * c.height, 3), c.width, c.height);
        ASSERT_GE(d.size(), 740u);
        // In the last case the gamma is 2^48, which a float holds exactly. With four decimals it
        // would need 20 characters, but the 16-byte field keeps 15 and a terminator. Likewise
        // 20000.00 loses its last digit in the 8-byte ratio field.
        EXPECT_EQ(rlabytes::text(d, 28, 16), c.gammaText);
        EXPECT_EQ(rlabytes::text(d, 572, 8), c.ratio);
        // This field starts at 572+8, directly behind the ratio, so a terminator written one byte
        // too far would empty it.
        EXPECT_EQ(rlabytes::text(d, 580, 32), "rgb");
        FB* fb = pixbytes::openRead(path);
        ASSERT_TRUE(fb) << FBgetError();
        EXPECT_EQ(fb->width, c.width);
        FBclose(fb);
    }
    Rr_gamma_value = saved;
}

TEST(RlaWrite, DateTextAsTheCLibraryWritesIt) {
    fbtest::ScopedEnv tz("TZ", "UTC");
    // The C library need not look at TZ again by itself, so tzset makes it take up the new zone
    // before times are turned into local text.
    tzset();
    char text[32];
    FBdateTextRLA(315626635, text, sizeof text); // 2 January 1980, 02:03:55
    EXPECT_STREQ(text, "Jan  2 02:03 1980");
    FBdateTextRLA(1700000000, text, sizeof text); // 14 November 2023, 22:13:20
    EXPECT_STREQ(text, "Nov 14 22:13 2023");
    // The full text needs 18 bytes with its terminator. With 10 the result is an empty string, not
    // a shortened date.
    FBdateTextRLA(315626635, text, 10);
    EXPECT_STREQ(text, "") << "no room: nothing";
}

TEST(RlaWrite, RecordsOfKnownRows) {
    fbtest::TempDir tmp;
    // A count byte of 0 or more repeats the next byte count+1 times, and a negative one precedes
    // that many literals. 0x03 0x41 is four times 0x41, and 0xFF 0x42 is one literal. A run stops
    // at 127 bytes, so 200 equal bytes become 0x7E (127) and 0x48 (73).
    struct Case {
        const char* why;
        Bytes red; // the red values of a one-row picture; G, B, A equal 0
        Bytes record;
    } cases[] = {
        {"a run, then a literal", {0x41, 0x41, 0x41, 0x41, 0x42}, {0, 4, 0x03, 0x41, 0xFF, 0x42}},
        {"width 1: twice the width", {77}, {0, 2, 0xFF, 77}},
        {"200 equal bytes", Bytes(200, 9), {0, 4, 0x7E, 9, 0x48, 9}},
    };
    for (const Case& c : cases) {
        const int width = static_cast<int>(c.red.size());
        Bytes row(4 * c.red.size(), 0);
        for (size_t i = 0; i < c.red.size(); ++i)
            row[4 * i] = c.red[i];
        const std::string path = tmp.path("r.rla");
        Bytes d = writeFrame(path, row, width, 1);
        // With one row the table is 4 bytes long and the red record starts at 744. The size is
        // checked first because the iterators below must stay inside the buffer.
        ASSERT_GE(d.size(), 744 + c.record.size());
        EXPECT_EQ(Bytes(d.begin() + 744, d.begin() + 744 + static_cast<long>(c.record.size())), c.record)
            << c.why;
    }
}

TEST(RlaWrite, TableRewrittenEveryFourRowsAndAtClose) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("ten.rla");
    Bytes frame = fbtest::frameFromPicture(fbtest::gradientPicture(6, 10, 4));
    FB* fb = pixbytes::openWrite(path, FBformat::RLA, 6, 10, 4, FBmode::WriteLine);
    ASSERT_TRUE(fb) << FBgetError();
    EXPECT_EQ(fb->row, -1);
    EXPECT_EQ(tableOf(path, 10), std::vector<int64_t>(10, 0)) << "an empty table after the header";
    // Scanlines reachable through the table on disk after each row.
    const int reachableFrom[] = {9, 9, 9, 9, 5, 5, 5, 5, 1, 1};
    // The table goes to disk when the number of the next scanline is a multiple of 4. With 10 rows
    // that happens after scanlines 9, 5 and 1, and scanline 0 is listed only by the close. Each
    // entry of reachableFrom is the lowest scanline listed after that row.
    std::vector<std::vector<int64_t>> onDisk;
    for (int r = 0; r < 10; ++r) {
        // The frame holds the bottom row first but the file takes the top row first, hence 9-r. A
        // row is 6 pixels of 4 bytes, 24 in all.
        ASSERT_EQ(FBwrite(fb, &frame[static_cast<size_t>(9 - r) * 24]), 6);
        onDisk.push_back(tableOf(path, 10));
    }
    EXPECT_EQ(FBclose(fb), 1);
    std::vector<int64_t> table = tableOf(path, 10);
    // 740 bytes of header plus ten 4-byte entries.
    EXPECT_EQ(table[9], 780) << "the top row first, right after the table";
    // Records are appended from the top row down, so a lower scanline lies further into the file.
    for (int s = 0; s < 9; ++s)
        EXPECT_GT(table[static_cast<size_t>(s)], table[static_cast<size_t>(s) + 1]);
    // Each update leaves the table as if written whole: the final entries of
    // the rows written so far, 0 for the others.
    for (int r = 0; r < 10; ++r)
        for (int s = 0; s < 10; ++s)
            EXPECT_EQ(onDisk[static_cast<size_t>(r)][static_cast<size_t>(s)],
                      s >= reachableFrom[r] ? table[static_cast<size_t>(s)] : 0)
                << "row " << r << " scanline " << s;
    expectReadsBack(path, frame);
}

TEST(RlaWrite, ThreeChannelsStillCarryTheMatte) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("c3.rla");
    // Pixels stay four bytes wide in memory even when the file is opened with 3 channels. The
    // fourth byte, here 200 and 100, is what must survive.
    Bytes frame = {1, 2, 3, 200, 4, 5, 6, 100};
    FB* fb = pixbytes::openWrite(path, FBformat::RLA, 2, 1, 3);
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->channels, 3);
    EXPECT_EQ(FBget_BitsPerChannel(fb), 8);
    EXPECT_EQ(FBwrite(fb, frame.data()), 2);
    EXPECT_EQ(FBclose(fb), 1);
    Bytes d = fbtest::readFile(path);
    EXPECT_EQ(rlabytes::get16(d, 22), 1);
    EXPECT_EQ(Bytes(d.end() - 5, d.end()), Bytes({0, 3, 0xFE, 200, 100})) << "the matte record last";
    expectReadsBack(path, frame);
    FB* back = pixbytes::openRead(path);
    ASSERT_TRUE(back);
    // The reader counts the matte as a channel, so a file written with 3 comes back with 4.
    EXPECT_EQ(back->channels, 4);
    FBclose(back);
}

TEST(RlaWrite, RefusedOpens) {
    fbtest::TempDir tmp;
    // The writer has to go back to the table after records are written, which a pipe cannot do, so
    // this name is refused before anything is opened for it.
    EXPECT_EQ(pixbytes::openWrite("stdout", FBformat::RLA, 2, 2, 4), nullptr);
    EXPECT_STREQ(FBgetError(), "FBopen: (stdout) Can't write RLA format into a pipe.");

    const std::string missing = tmp.path("no/such.rla");
    EXPECT_EQ(pixbytes::openWrite(missing, FBformat::RLA, 2, 2, 4), nullptr);
    EXPECT_EQ(std::string(FBgetError()),
              "FB: Can't open frame \"" + missing + "\" for writing. No such file or directory");

    // A size no reader takes: the header step fails and our descriptor is closed.
    const int before = openDescriptors();
    // Both sides of the accepted range are tried. The highest size, 32767, is written and read in
    // the round trip test.
    for (int width : {0, -3, 40000}) {
        const std::string path = tmp.path("z.rla");
        EXPECT_EQ(pixbytes::openWrite(path, FBformat::RLA, width, 2, 4), nullptr) << width;
        EXPECT_NE(std::string(FBgetError()).find("is outside 1..32767"), std::string::npos) << FBgetError();
    }
    EXPECT_EQ(openDescriptors(), before);

    // A descriptor that cannot seek: refused at the header, left open.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(FBopenfd(fds[1], FBmode::WriteFrame, FBformat::RLA, 2, 2, 4), nullptr);
    EXPECT_STREQ(FBgetError(), "FBseekRLA: (filedescriptor) File seek failed: Illegal seek.");
    // FBopenfd leaves ownership with the caller even when it fails. F_GETFD fails on a closed
    // descriptor, so any other answer proves it is still open.
    EXPECT_NE(fcntl(fds[1], F_GETFD), -1);
    close(fds[0]);
    close(fds[1]);

    // /dev/full can be opened and positioned but fails writes with "no space", so the error
    // appears at the header write and not at the earlier seek. Systems without the device skip
    // this part.
    if (fbtest::fileExists("/dev/full")) {
        EXPECT_EQ(pixbytes::openWrite("/dev/full", FBformat::RLA, 2, 2, 4), nullptr);
        EXPECT_STREQ(FBgetError(),
                     "Write of header failed for RLA image file '/dev/full': No space left on device");
    }
}

TEST(RlaWrite, CallersDescriptorGetsTheFinalTableAndStaysOpen) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("fd.rla");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    Bytes frame = fbtest::frameFromPicture(fbtest::gradientPicture(9, 3, 4));
    FB* fb = FBopenfd(fd, FBmode::WriteLine, FBformat::RLA, 9, 3, 4);
    ASSERT_TRUE(fb) << FBgetError();
    for (int y = 2; y >= 0; --y)
        ASSERT_EQ(FBwrite(fb, &frame[static_cast<size_t>(y) * 36]), 9);
    // With 3 rows the table was last rewritten after the second one, when scanline 0 was next.
    // Entry 0 therefore stays 0 until FBclose writes the final table.
    EXPECT_EQ(tableOf(path, 3)[0], 0) << "the bottom scanline waits for the close";
    EXPECT_EQ(FBclose(fb), 1);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
    EXPECT_GT(tableOf(path, 3)[0], 0);
    expectReadsBack(path, frame);
}

TEST(RlaWrite, RowsBeyondTheLastScanlineAreRefused) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("extra.rla");
    FB* fb = pixbytes::openWrite(path, FBformat::RLA, 3, 2, 4, FBmode::WriteLine);
    ASSERT_TRUE(fb);
    Bytes row(12, 5);
    EXPECT_EQ(FBwrite(fb, row.data()), 3);
    EXPECT_EQ(FBwrite(fb, row.data()), 3);
    // Taken after the last accepted row and before the refused one, so that any byte the refused
    // row appended would show.
    const size_t size = fbtest::readFile(path).size();
    EXPECT_EQ(FBwrite(fb, row.data()), 0);
    EXPECT_EQ(std::string(FBgetError()), "RLA row beyond the last scanline of '" + path + "' (rows=2)");
    EXPECT_EQ(fbtest::readFile(path).size(), size) << "nothing appended";
    EXPECT_EQ(FBclose(fb), 1);
}

// Writes that do not reach the file are reported, never answered as success.
TEST(RlaWrite, LostWritesAreReported) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("lost.rla");
    Bytes frame = fbtest::frameFromPicture(fbtest::gradientPicture(100, 8, 4));

    // Records beyond a file size limit.
    signal(SIGXFSZ, SIG_IGN);
    // An ignored SIGXFSZ turns a write past the limit into an error return, "File too large". By
    // default the signal would end the test process.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    FB* fb = pixbytes::openWrite(path, FBformat::RLA, 100, 8, 4);
    ASSERT_TRUE(fb);
    rlimit small = saved;
    // Header and table (740 + 8*4) are already on disk, which leaves 50 bytes for records. The
    // frame needs 32 records of at least 4 bytes each, 128 in all, so it cannot fit however well
    // it packs.
    small.rlim_cur = 740 + 32 + 50;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int written = FBwrite(fb, frame.data());
    // The result and a copy of the message are kept and judged only after the old limit is back,
    // since the test's own output may go to a file that the limit would hit as well.
    const std::string message = FBgetError();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(message, "could not write RLA file '" + path + "': File too large\n");
    FBclose(fb);

    // The final table cannot be written: the close says so.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    fb = FBopenfd(fd, FBmode::WriteFrame, FBformat::RLA, 100, 8, 4);
    ASSERT_TRUE(fb);
    // All 800 pixels are written normally, so the failure that follows belongs to the close alone.
    EXPECT_EQ(FBwrite(fb, frame.data()), 800);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // dup2 closes the file behind fd and puts the pipe under the same number, so the library goes
    // on using it unaware. Seeking in a pipe fails with "Illegal seek".
    dup2(fds[1], fd); // the descriptor turns into a pipe
    EXPECT_EQ(FBclose(fb), 0);
    EXPECT_STREQ(FBgetError(), "FBseekRLA: (filedescriptor) File seek failed: Illegal seek.");
    close(fd);

    // A row whose end of file cannot be found fails, and our own descriptor
    // is given up.
    fb = pixbytes::openWrite(path, FBformat::RLA, 100, 8, 4, FBmode::WriteLine);
    ASSERT_TRUE(fb);
    FBprivate* p = FBlookup(fb);
    // The same swap under a descriptor the library opened itself. The row cannot be appended
    // because the seek to the end of the file fails.
    dup2(fds[0], p->fd);
    EXPECT_EQ(FBwrite(fb, frame.data()), 0);
    EXPECT_EQ(std::string(FBgetError()), "FBseekRLA: (" + path + ") File seek failed: Illegal seek.");
    // The private state is read before FBclose, while the frame buffer is still open. The -1 left
    // here is why the close then reports a bad descriptor instead of an illegal seek.
    EXPECT_EQ(p->fd, -1);
    EXPECT_EQ(FBclose(fb), 0) << "the final table cannot be written";
    EXPECT_EQ(std::string(FBgetError()), "FBseekRLA: (" + path + ") File seek failed: Bad file descriptor.");
    close(fds[0]);
    close(fds[1]);
}

TEST(RlaRoundTrip, FramesAndRowsOfManySizes) {
    fbtest::TempDir tmp;
    // The sizes cover a single pixel, a single column, a width that is no multiple of 4, a width
    // of 128, one more than the longest run, and the widest picture the writer accepts.
    struct Case {
        int width, height;
    } cases[] = {{1, 1}, {1, 9}, {301, 37}, {128, 4}, {32767, 2}};
    for (const Case& c : cases) {
        fbtest::Picture pic =
            fbtest::gradientPicture(c.width, c.height, 4, 255, static_cast<unsigned>(c.width));
        Bytes frame = fbtest::frameFromPicture(pic);
        if (c.width == 32767) {
            // Noise in every channel: records beyond 32767 bytes, whose
            // length is kept as an unsigned 16-bit value.
            unsigned state = 7;
            // A small linear congruential generator with a fixed seed, so each run of the test
            // sees the same noise. Bits 16 to 23 are used because the low bits of such a generator
            // repeat quickly.
            for (uint8_t& b : frame) {
                state = state * 1103515245u + 12345u;
                b = static_cast<uint8_t>(state >> 16);
            }
        }
        const std::string path = tmp.path("rt.rla");
        const size_t rowBytes = 4 * static_cast<size_t>(c.width);
        FB* fb = pixbytes::openWrite(path, FBformat::RLA, c.width, c.height, 4, FBmode::WriteLine);
        ASSERT_TRUE(fb) << FBgetError();
        for (int y = c.height - 1; y >= 0; --y)
            ASSERT_EQ(FBwrite(fb, &frame[static_cast<size_t>(y) * rowBytes]), c.width);
        ASSERT_EQ(FBclose(fb), 1);
        if (c.width == 32767) {
            Bytes d = fbtest::readFile(path);
            // Two table entries put the top row's red record at 748. Its length is big-endian, so
            // a first byte above 0x7F means 32768 or more, which a signed 16-bit reading would
            // turn negative.
            EXPECT_GT(d[748], 0x7F) << "a record length above 32767";
        }
        Bytes back;
        int w, h, ch;
        ASSERT_TRUE(fbtest::readWholeFrame(path, &back, &w, &h, &ch));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        ASSERT_EQ(back, frame) << c.width << "x" << c.height;

        // Row by row, top first.
        fb = pixbytes::openRead(path, FBmode::ReadLine);
        ASSERT_TRUE(fb);
        Bytes row(rowBytes);
        for (int y = c.height - 1; y >= 0; --y) {
            ASSERT_EQ(FBread(fb, row.data()), c.width);
            ASSERT_EQ(memcmp(row.data(), &frame[static_cast<size_t>(y) * rowBytes], rowBytes), 0) << y;
        }
        FBclose(fb);
    }
}

TEST(RlaRoundTrip, ConversionFromAndToPix) {
    fbtest::TempDir tmp;
    Bytes frame = fbtest::frameFromPicture(fbtest::gradientPicture(50, 20, 3));
    const std::string pix = tmp.path("in.pix"), rla = tmp.path("out.rla"), back = tmp.path("back.pix");
    FB* fb = pixbytes::openWrite(pix, FBformat::PIX, 50, 20, 3);
    ASSERT_TRUE(fb);
    ASSERT_EQ(FBwrite(fb, frame.data()), 1000);
    ASSERT_EQ(FBclose(fb), 1);
    ASSERT_TRUE(convertImageFile(pix.c_str(), rla.c_str(), 0, 90.0f)) << FBgetError();
    ASSERT_TRUE(convertImageFile(rla.c_str(), back.c_str(), FBformat::PIX, 90.0f)) << FBgetError();
    // Both the file in the middle and the final one are compared, so a failure shows which of the
    // two conversions changed the pixels.
    expectReadsBack(rla, frame); // pix gives alpha 255, carried as the matte
    expectReadsBack(back, frame);
}

// The reader and the writer take turns on one file: a scanline is there once
// the table on disk points to it.
TEST(RlaFollow, ReaderKeepsUpWithAWriterOnTheSameFile) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("live.rla");
    const int width = 40, height = 10;
    Bytes frame = fbtest::frameFromPicture(fbtest::gradientPicture(width, height, 4));
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    FB* writer = pixbytes::openWrite(path, FBformat::RLA, width, height, 4, FBmode::WriteLine);
    ASSERT_TRUE(writer);
    // The reader opens a file that has a header and a table of zeros but no rows yet, and that
    // must succeed.
    FB* reader = pixbytes::openRead(path, FBmode::ReadLine);
    ASSERT_TRUE(reader) << FBgetError();
    Bytes row(rowBytes);
    int delivered = 0; // rows the reader has, top first
    int listed = 0;    // rows the table on disk points to
    for (int written = 1; written <= height; ++written) {
        ASSERT_EQ(FBwrite(writer, &frame[static_cast<size_t>(height - written) * rowBytes]), width);
        // The writer's rule for the table, worked out again: with 10 rows current is 8, 4 and 0
        // after rows 1, 5 and 9, and those are the moments when listed moves up. After row 10 it
        // is -1 and nothing new is listed.
        const int current = height - 1 - written;
        if (current >= 0 && current % 4 == 0) listed = written;
        for (; delivered < listed; ++delivered) {
            ASSERT_EQ(FBread(reader, row.data()), width) << "written " << written;
            ASSERT_EQ(
                memcmp(row.data(), &frame[static_cast<size_t>(height - 1 - delivered) * rowBytes], rowBytes),
                0);
        }
        // The filler shows that a read with no row ready clears the buffer instead of leaving old
        // pixels in it. Such a read answers 0 and does not move on, as the next pass of the loop
        // asks for the same row.
        row.assign(rowBytes, 0xEE);
        EXPECT_EQ(FBread(reader, row.data()), 0) << "written " << written << ", delivered " << delivered;
        EXPECT_EQ(row, Bytes(rowBytes, 0));
    }
    EXPECT_EQ(delivered, height - 1) << "the bottom scanline waits for the close";
    ASSERT_EQ(FBclose(writer), 1);
    // The read that answered 0 a moment ago now delivers, because the close has put the last entry
    // in the table. The reader needs no reopening.
    ASSERT_EQ(FBread(reader, row.data()), width);
    EXPECT_EQ(memcmp(row.data(), frame.data(), rowBytes), 0);
    FBclose(reader);
}

// A writer in another process renders the file row by row while this one
// reads it: every row arrives, in order and intact.
TEST(RlaFollow, ReaderFollowsAWriterInAnotherProcess) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("render.rla");
    const int width = 64, height = 33;
    Bytes frame = fbtest::frameFromPicture(fbtest::gradientPicture(width, height, 4));
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    // Through this pipe the child says that the file exists with its header, so the parent does
    // not try to open it too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        FB* fb = pixbytes::openWrite(path, FBformat::RLA, width, height, 4, FBmode::WriteLine);
        char ok = fb ? 1 : 0;
        // The byte is sent even when the open failed, so the parent gets a clear 0. The child
        // leaves with _exit throughout, which keeps it from running the test framework's own
        // shutdown a second time.
        if (write(ready[1], &ok, 1) != 1 || !fb) _exit(2);
        bool good = true;
        for (int y = height - 1; y >= 0; --y) {
            good = good && FBwrite(fb, &frame[static_cast<size_t>(y) * rowBytes]) == width;
            // The pause slows the writer down so that the reader catches up with it and has to
            // wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // FBclose stands first in the condition so that it runs even after a failed row.
        good = FBclose(fb) == 1 && good;
        _exit(good ? 0 : 1);
    }
    // While the parent held this end open, its read below would wait forever for a child that died
    // without sending its byte.
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 1);

    FB* fb = pixbytes::openRead(path, FBmode::ReadLine);
    ASSERT_TRUE(fb) << FBgetError();
    Bytes row(rowBytes);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int waits = 0;
    // y moves only when a row has arrived. A result of 0 means the table does not list the row yet
    // and the same row is asked for again, while a negative one is an error.
    for (int y = height - 1; y >= 0;) {
        const int got = FBread(fb, row.data());
        ASSERT_GE(got, 0) << FBgetError();
        if (got == 0) {
            // The deadline turns a row that is never listed into a failure instead of an endless
            // loop.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "row " << y << " never arrived";
            ++waits;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ASSERT_EQ(memcmp(row.data(), &frame[static_cast<size_t>(y) * rowBytes], rowBytes), 0) << "row " << y;
        --y;
    }
    FBclose(fb);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Without a wait the reader would only have read a finished file, and the test would say
    // nothing about following a writer.
    EXPECT_GT(waits, 0) << "the reader got ahead of the writer at least once";
}

} // namespace
