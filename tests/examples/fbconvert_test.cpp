// The converter as a user runs it: one table of command lines with their exit
// status, messages and outputs.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fb.h"
#include "test_support.h"

#ifndef FB_FBCONVERT
#error "FB_FBCONVERT names the converter under test"
#endif

using fbtest::shq;

namespace {

// The two sizes differ, so a converter that swapped them would be caught by formatOf() and by the
// 40x24 expected from -v.
constexpr int kWidth = 40, kHeight = 24;

// The status starts at -1, which no test expects, so a run that never delivers an exit status
// cannot pass as a success.
struct Result {
    int status = -1;
    std::string out, err;
};

// Runs fbconvert in `dir` with the words given (each one quoted).
Result fbconvert(const fbtest::TempDir& dir, const std::vector<std::string>& words) {
    // The cd takes place in the command's own shell: relative names such as in.pix resolve inside
    // `dir`, while the test process stays where it is. A relative path in FB_FBCONVERT would be
    // resolved from `dir` too. If the cd fails, the && keeps the converter from running at all.
    std::string command = "cd " + shq(dir.dir()) + " && " + shq(FB_FBCONVERT);
    for (const std::string& w : words)
        command += " " + shq(w);
    // Standard error goes through a file so that it stays apart from standard output and each can
    // be checked alone.
    const std::string errFile = dir.path(".stderr");
    Result r;
    r.out = fbtest::runOutput(command + " 2> " + shq(errFile), &r.status);
    const std::vector<uint8_t> err = fbtest::readFile(errFile);
    r.err.assign(err.begin(), err.end());
    // CommandLines compares the directory before and after a failing run, so the captured text
    // must not stay behind in it.
    unlink(errFile.c_str());
    return r;
}

// The input of most lines: an RGB pix picture written by the library.
void writeInput(const std::string& path) {
    const fbtest::Picture picture = fbtest::gradientPicture(kWidth, kHeight, 3);
    FB* fb = FBopen(path.c_str(), FBmode::WriteFrame, FBformat::PIX, kWidth, kHeight, 3, 0.0f, 0, 90.0f);
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on without a
    // usable in.pix and reports further failures.
    ASSERT_TRUE(fb) << FBgetError();
    std::vector<uint8_t> frame = fbtest::frameFromPicture(picture);
    // FBwrite counts pixels, not bytes: 40 * 24 = 960 is expected, although the frame has three
    // channels.
    ASSERT_EQ(FBwrite(fb, frame.data()), kWidth * kHeight);
    ASSERT_EQ(FBclose(fb), 1);
}

// FB::format of a file as the library reads it back; -1 when it cannot.
int formatOf(const std::string& path) {
    // Format -1 and the zero sizes prescribe nothing, so what comes back in `fb` is what the
    // library found in the file itself.
    FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    if (!fb) return -1;
    // A readable file of the wrong size gives -2, which tells it apart from an unreadable one
    // (-1). Neither matches a format the table expects.
    const int format = fb->width == kWidth && fb->height == kHeight ? fb->format : -2;
    FBclose(fb);
    return format;
}

// The list ends the refusals of both an unknown name and a code without a writer. It is matched as
// one string, so a new writer or another order of names must be entered here as well.
const std::string kWritable = "writable formats: pix, sgi, tiff, tiff16, logluv, rla, bmp, bmp32, jpeg";

// One row of the table. When `output` is empty, `format` is not looked at and the rows put 0
// there.
struct Line {
    std::vector<std::string> words;
    int status;
    std::string err;    // a part of standard error ("" for none at all)
    std::string output; // the file that must exist afterwards, "" none
    int format;         // FB::format of that file
};

// The rows run in order in one directory and share in.pix, so files made by earlier rows are still
// there for later ones. A row that succeeds therefore needs an output name of its own; otherwise
// formatOf() could pass on an older file.
TEST(Fbconvert, CommandLines) {
    fbtest::TempDir dir;
    writeInput(dir.path("in.pix"));
    // The directory is used both as an input that cannot be read and as an output that cannot be
    // replaced.
    ASSERT_EQ(mkdir(dir.path("adir").c_str(), 0755), 0);
    const std::string usage = "usage: " + std::string(FB_FBCONVERT) + " [-v] IN OUT [FORMAT] [QUALITY]";
    // The text stops after the opening quote; each row adds the file name and the closing quote,
    // so the name itself is checked too.
    const std::string noName = "no writer for the name \"";
    // Status 2 stands for a refused command line, 1 for a conversion that failed. The format is
    // the one read back, not the one asked for: bmp (13) and bmp32 (12) are both expected as
    // BMP32. Outputs without a suffix, such as o1 and c1, show that FORMAT alone is enough. Code 0
    // acts as if no FORMAT were given: z.png with 0 gets the complaint about the name, not "format
    // 0 has no writer".
    const std::vector<Line> lines = {
        // Every name and every code.
        {{"in.pix", "o1", "pix"}, 0, "", "o1", FBformat::PIX},
        {{"in.pix", "o2", "sgi"}, 0, "", "o2", FBformat::SGI},
        {{"in.pix", "o3", "tiff"}, 0, "", "o3", FBformat::TIFF8},
        {{"in.pix", "o4", "tiff16"}, 0, "", "o4", FBformat::TIFF16},
        {{"in.pix", "o5", "logluv"}, 0, "", "o5", FBformat::TIFF32},
        {{"in.pix", "o6.rla", "rla"}, 0, "", "o6.rla", FBformat::RLA},
        {{"in.pix", "o7", "bmp"}, 0, "", "o7", FBformat::BMP32},
        {{"in.pix", "o8", "bmp32"}, 0, "", "o8", FBformat::BMP32},
        {{"in.pix", "o9.jpg", "jpeg", "75"}, 0, "", "o9.jpg", FBformat::JPEG},
        {{"in.pix", "c1", "1"}, 0, "", "c1", FBformat::PIX},
        {{"in.pix", "c2", "2"}, 0, "", "c2", FBformat::SGI},
        {{"in.pix", "c4", "4"}, 0, "", "c4", FBformat::TIFF8},
        {{"in.pix", "c5", "5"}, 0, "", "c5", FBformat::TIFF16},
        {{"in.pix", "c9.rla", "9"}, 0, "", "c9.rla", FBformat::RLA},
        {{"in.pix", "c12", "12"}, 0, "", "c12", FBformat::BMP32},
        {{"in.pix", "c13", "13"}, 0, "", "c13", FBformat::BMP32},
        {{"in.pix", "c17.jpeg", "17"}, 0, "", "c17.jpeg", FBformat::JPEG},
        {{"in.pix", "c18", "18"}, 0, "", "c18", FBformat::TIFF32},
        // Every suffix, in either case.
        {{"in.pix", "s.pix"}, 0, "", "s.pix", FBformat::PIX},
        {{"in.pix", "s.sgi"}, 0, "", "s.sgi", FBformat::SGI},
        {{"in.pix", "s.rgb"}, 0, "", "s.rgb", FBformat::SGI},
        {{"in.pix", "s.bw"}, 0, "", "s.bw", FBformat::SGI},
        {{"in.pix", "s.tiff"}, 0, "", "s.tiff", FBformat::TIFF8},
        {{"in.pix", "s.TIF"}, 0, "", "s.TIF", FBformat::TIFF8},
        {{"in.pix", "s.rla"}, 0, "", "s.rla", FBformat::RLA},
        {{"in.pix", "s.bmp"}, 0, "", "s.bmp", FBformat::BMP32},
        {{"in.pix", "s.jpg"}, 0, "", "s.jpg", FBformat::JPEG},
        {{"in.pix", "s.JPEG"}, 0, "", "s.JPEG", FBformat::JPEG},
        {{"in.pix", "z.png", "0"}, 2, noName + "z.png\"", "", 0},
        // Names and codes without a writer are refused before anything is made.
        {{"in.pix", "r.png"}, 2, noName + "r.png\"; give FORMAT (pix, sgi,", "", 0},
        {{"in.pix", "r.tga"}, 2, noName + "r.tga\"", "", 0},
        {{"in.pix", "r.gif"}, 2, noName + "r.gif\"", "", 0},
        {{"in.pix", "r.exr"}, 2, noName + "r.exr\"", "", 0},
        {{"in.pix", "r.hdr"}, 2, noName + "r.hdr\"", "", 0},
        {{"in.pix", "r"}, 2, noName + "r\"", "", 0},
        {{"in.pix", "r", "3"}, 2, "format 3 has no writer; " + kWritable, "", 0},
        {{"in.pix", "r", "19"}, 2, "format 19 has no writer; " + kWritable, "", 0},
        {{"in.pix", "r", "99"}, 2, "format 99 has no writer; " + kWritable, "", 0},
        {{"in.pix", "r", "-1"}, 2, "format -1 has no writer; " + kWritable, "", 0},
        {{"in.pix", "r", "png"}, 2, "unknown format \"png\"; " + kWritable, "", 0},
        {{"in.pix", "r.jpg", "jpeg", "high"},
         2,
         "QUALITY must be a number from 0 to 100, not \"high\"",
         "",
         0},
        {{"in.pix", "r.jpg", "jpeg", "101"}, 2, "QUALITY must be a number from 0 to 100", "", 0},
        {{"in.pix"}, 2, usage, "", 0},
        {{}, 2, usage, "", 0},
        {{"in.pix", "r.pix", "1", "90", "more"}, 2, usage, "", 0},
        {{"-q", "in.pix", "r.pix"}, 2, "unknown option -q", "", 0},
        // Conversions that fail: the files and the reason.
        {{"missing.pix", "m.pix"},
         1,
         "cannot convert \"missing.pix\" to \"m.pix\": convertImageFile: can't open \"missing.pix\": No such "
         "file or "
         "directory\n",
         "",
         0},
        {{"adir", "m.pix"},
         1,
         "cannot convert \"adir\" to \"m.pix\": FBopen: can't read image header from \"adir\" <Is a "
         "directory>",
         "",
         0},
        {{"in.pix", "adir", "pix"},
         1,
         "cannot convert \"in.pix\" to \"adir\": convertImageFile: can't write \"adir\": Is a directory",
         "",
         0},
        {{"in.pix", "nodir/m.bmp"},
         1,
         "cannot convert \"in.pix\" to \"nodir/m.bmp\": convertImageFile: can't write \"nodir/m.bmp\": No "
         "such file or "
         "directory",
         "",
         0},
        // The size, the formats and the time, on standard error.
        {{"-v", "in.pix", "v.tif"},
         0,
         "in.pix (40x24, 3 channels, pix) -> v.tif (tiff) in ",
         "v.tif",
         FBformat::TIFF8},
        {{"-v", "in.pix", "v.jpg", "jpeg", "50"},
         0,
         "-> v.jpg (jpeg, quality 50) in ",
         "v.jpg",
         FBformat::JPEG},
    };
    for (const Line& line : lines) {
        std::string shown;
        for (const std::string& w : line.words)
            shown += " " + w;
        // The rows share the same EXPECT lines, so only this trace tells which command failed. The
        // words are shown without their quoting.
        SCOPED_TRACE("fbconvert" + shown);
        // Listed anew for each row, because the outputs of earlier rows are part of what was there
        // before.
        const std::set<std::string> before = fbtest::listDirectory(dir.dir());
        const Result r = fbconvert(dir, line.words);
        // These are EXPECTs, so one bad row does not keep the remaining rows from running.
        EXPECT_EQ(r.status, line.status);
        EXPECT_EQ(r.out, "") << "nothing on standard output";
        // Silence needs a branch of its own: searching for an empty string succeeds in every text,
        // so find() would accept any message.
        if (line.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            // A part is enough, since the -v lines end in a time that changes from run to run.
            EXPECT_NE(r.err.find(line.err), std::string::npos) << r.err;
        }
        if (line.status != 0) {
            // Position 0 means that the message starts with the program's name, not merely that it
            // contains it.
            EXPECT_EQ(r.err.find(std::string(FB_FBCONVERT) + ": "), 0u) << "messages name the program";
            EXPECT_EQ(fbtest::listDirectory(dir.dir()), before) << "nothing is left behind";
            // The listing of `dir` shows adir only as a name, so a file left inside it by the row
            // that writes to adir would go unnoticed without this look.
            EXPECT_EQ(fbtest::listDirectory(dir.path("adir")), std::set<std::string>{});
        }
        // The file is opened by the library, so an output that exists but is empty or damaged
        // fails here as well.
        if (!line.output.empty()) {
            EXPECT_EQ(formatOf(dir.path(line.output)), line.format);
        }
    }
}

// A device that refuses writes: exit 1 with the system's reason.
TEST(Fbconvert, AFullDeviceFails) {
    // Not every system has this device, so the test is skipped there instead of failing.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
    fbtest::TempDir dir;
    writeInput(dir.path("in.pix"));
    // libjpeg words the failure itself.
    const std::pair<const char*, const char*> cases[] = {
        {"pix", "No space left on device"},  {"bmp", "No space left on device"},
        {"tiff", "No space left on device"}, {"sgi", "No space left on device"},
        {"rla", "No space left on device"},  {"jpeg", "out of disk space"},
    };
    // The device can be opened, and the error comes only when data is written or flushed. Each
    // format runs through its own writer, so each must notice the failure and pass it on.
    for (const auto& [format, reason] : cases) {
        SCOPED_TRACE(format);
        // The name /dev/full has no suffix to choose a writer by, so FORMAT has to be given.
        const Result r = fbconvert(dir, {"in.pix", "/dev/full", format});
        EXPECT_EQ(r.status, 1);
        // The head and the reason are looked for separately, which leaves the wording between them
        // free to differ by format.
        EXPECT_NE(r.err.find("cannot convert \"in.pix\" to \"/dev/full\": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
}

// A place that refuses new files: exit 1 with the system's reason.
TEST(Fbconvert, AReadOnlyPlaceFails) {
    fbtest::TempDir dir;
    writeInput(dir.path("in.pix"));
    // Root writes into any directory of an ordinary file system, not into /sys.
    std::string place = dir.path("ro");
    // Permission bits do not stop root, so a directory made with mode 0555 would accept the file
    // and the conversion would succeed.
    if (geteuid() == 0) {
        place = "/sys";
    } else {
        ASSERT_EQ(mkdir(place.c_str(), 0555), 0);
    }
    // No FORMAT is given: the .bmp suffix picks the writer, and the failure comes from the place
    // alone.
    const Result r = fbconvert(dir, {"in.pix", place + "/o.bmp"});
    EXPECT_EQ(r.status, 1);
    const std::string head = "cannot convert \"in.pix\" to \"" + place +
                             "/o.bmp\": convertImageFile: can't write \"" + place + "/o.bmp\": ";
    // Either reason is right. The 0555 directory gives "Permission denied", while /sys gives one
    // or the other depending on how it is mounted.
    EXPECT_TRUE(r.err.find(head + "Permission denied") != std::string::npos ||
                r.err.find(head + "Read-only file system") != std::string::npos)
        << r.err;
}

// Help and the format list are asked for on purpose, so they belong on standard output with status
// 0, unlike the usage text of a wrong command line, which goes to standard error with status 2.
TEST(Fbconvert, HelpAndFormats) {
    fbtest::TempDir dir;
    for (const char* option : {"-h", "--help"}) {
        SCOPED_TRACE(option);
        const Result r = fbconvert(dir, {option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The usage line must come first, with its line end directly after [QUALITY].
        EXPECT_EQ(r.out.find("usage: " + std::string(FB_FBCONVERT) + " [-v] IN OUT [FORMAT] [QUALITY]\n"),
                  0u);
        // The fragments are searched one by one, so their order is not checked. The spaces inside
        // them are: the names and codes must keep their columns.
        for (const char* words : {"FORMAT, a name or its code:",
                                  "  pix      1  ",
                                  "  sgi      2  ",
                                  "  tiff     4  ",
                                  "  tiff16   5  ",
                                  "  logluv  18  ",
                                  "  rla      9  ",
                                  "  bmp     13  ",
                                  "  bmp32   12  ",
                                  "  jpeg    17  ",
                                  "suffixes .sgi .rgb .bw",
                                  "suffixes .tiff .tif",
                                  "suffixes .jpg .jpeg",
                                  "(default 90)",
                                  "Reads:",
                                  "  gif     ",
                                  "  tga     ",
                                  "  png     ",
                                  "HDR and OpenEXR",
                                  "PSD",
                                  "Exit status: 0"})
            EXPECT_NE(r.out.find(words), std::string::npos) << words;
    }
    // The directory is empty here, so the list has to come out without any input file.
    const Result r = fbconvert(dir, {"--formats"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The whole text is compared, so order and line ends count. It also records the one-way
    // formats: gif, tga and png are only read, bmp32 is only written.
    EXPECT_EQ(r.out,
              "pix read write\nsgi read write\ntiff read write\ntiff16 read write\nlogluv read write\n"
              "rla read write\nbmp read write\njpeg read write\ngif read\ntga read\npng read\nbmp32 write\n");
}

} // namespace
