// File conversion, the extension lists and the exported extras.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "exr_test_util.h"
#include "fb.h"
#include "hdr_bytes.h"
#include "imagetype/TypedImage.h"
#include "libfb/fb_internal.h"
#include "libfb/rla_pvt.h"
#include "pix_bytes.h"
#include "render/PerObjTexture.h"
#include "test_support.h"

namespace {

// A noisy RGB pix picture, whose every output is far larger than a few
// kilobytes.
std::string writeNoisyPix(const fbtest::TempDir& tmp, int width, int height) {
    // The helper returns a value, and gtest's ASSERT macros work just in functions that return
    // void, so a failed write is recorded with EXPECT and the path is still handed back.
    const std::string path = tmp.path("noisy.pix");
    EXPECT_TRUE(pixbytes::writeNoisyFile(path, width, height)) << FBgetError();
    return path;
}

// The writers, by code, with a suffix that FBformatFromExtension maps to each.
struct Writer {
    // This code goes to convertImageFile as it is. The suffix cannot stand in for it, because
    // "tif" appears with three codes and "bmp" with two.
    int format;
    const char* suffix;
};
const Writer kWriters[] = {
    {FBformat::PIX, "pix"},    {FBformat::SGI, "sgi"},    {FBformat::TIFF8, "tif"},
    {FBformat::TIFF16, "tif"}, {FBformat::TIFF32, "tif"}, {FBformat::RLA, "rla"},
    {FBformat::BMP32, "bmp"},  {FBformat::BMP24, "bmp"},  {FBformat::JPEG, "jpg"},
};

// Format 0 leaves the choice of writer to the output's suffix. The comparison is of file bytes, so
// the header and the encoding must come out the same, not just the decoded pixels.
TEST(Convert, PixToPixKeepsThePicture) {
    fbtest::TempDir tmp;
    std::string in = tmp.path("in.pix"), out = tmp.path("out.pix");
    fbtest::writeFile(in, pixbytes::smallRgbFile());
    ASSERT_TRUE(convertImageFile(in.c_str(), out.c_str(), 0, 90.0f)) << FBgetError();
    EXPECT_EQ(fbtest::readFile(out), fbtest::readFile(in));
}

// Every refusal says why, and leaves nothing in the output's directory.
TEST(Convert, RefusalsSayWhyAndCreateNothing) {
    fbtest::TempDir tmp;
    const std::string in = tmp.path("in.pix");
    fbtest::writeFile(in, pixbytes::smallRgbFile());
    // An existing directory serves as an output name in one case below, and it must still be empty
    // afterwards.
    ASSERT_EQ(mkdir(tmp.path("adir").c_str(), 0755), 0);
    const std::string hdr = tmp.path("in.hdr");
    fbtest::writeFile(hdr, hdrbytes::file(4, 3, hdrbytes::picture(4, 3), false));
    // This list is part of the expected message text, so adding or renumbering a writer means
    // changing this string too.
    const std::string writers =
        "writers: 1 pix, 2 sgi, 4 tiff, 5 tiff16, 9 rla, 12 bmp32, 13 bmp, 17 jpeg, 18 logluv";
    // With format 0 the name decides. "o" and "o.png" map to no format at all, while "o.hdr" and
    // "o.exr" map to 15 and 14, which are known formats without a writer, so the two groups fail
    // with different messages. A nonzero code skips the name: 3, 19, 99 and -1 are refused as
    // numbers whatever the suffix.
    struct Case {
        std::string in, out;
        int format;
        std::string message;
    } cases[] = {
        {tmp.path("missing.pix"), tmp.path("m.pix"), 1,
         "convertImageFile: can't open \"" + tmp.path("missing.pix") + "\": No such file or directory"},
        {in, tmp.path("o"), 0, "convertImageFile: the name \"" + tmp.path("o") + "\" gives no output format"},
        {in, tmp.path("o.png"), 0,
         "convertImageFile: the name \"" + tmp.path("o.png") + "\" gives no output format"},
        {in, tmp.path("o.hdr"), 0,
         "convertImageFile: format 15 has no writer (output \"" + tmp.path("o.hdr") + "\"; " + writers + ")"},
        {in, tmp.path("o.exr"), 0,
         "convertImageFile: format 14 has no writer (output \"" + tmp.path("o.exr") + "\"; " + writers + ")"},
        {in, tmp.path("o.x"), 3,
         "convertImageFile: format 3 has no writer (output \"" + tmp.path("o.x") + "\"; " + writers + ")"},
        {in, tmp.path("o.x"), 19,
         "convertImageFile: format 19 has no writer (output \"" + tmp.path("o.x") + "\"; " + writers + ")"},
        {in, tmp.path("o.x"), 99,
         "convertImageFile: format 99 has no writer (output \"" + tmp.path("o.x") + "\"; " + writers + ")"},
        {in, tmp.path("o.x"), -1,
         "convertImageFile: format -1 has no writer (output \"" + tmp.path("o.x") + "\"; " + writers + ")"},
        {in, tmp.path("no/dir/o.pix"), 1,
         "convertImageFile: can't write \"" + tmp.path("no/dir/o.pix") + "\": No such file or directory"},
        {in, tmp.path("adir"), FBformat::BMP24,
         "convertImageFile: can't write \"" + tmp.path("adir") + "\": Is a directory"},
        {hdr, tmp.path("h.pix"), 1, "convertImageFile: \"" + hdr + "\" cannot be read as a frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out + " " + std::to_string(c.format));
        // The listing is taken anew for each case and compared after the call, so a leftover
        // temporary file fails the test just as a stray output would.
        const std::set<std::string> before = fbtest::listDirectory(tmp.dir());
        EXPECT_FALSE(convertImageFile(c.in.c_str(), c.out.c_str(), c.format, 90.0f));
        EXPECT_EQ(std::string(FBgetError()), c.message);
        EXPECT_EQ(fbtest::listDirectory(tmp.dir()), before);
        EXPECT_EQ(fbtest::listDirectory(tmp.path("adir")), std::set<std::string>{});
    }
}

// The callback must receive the tilde name unexpanded. Since it answers false, the conversion goes
// on to open the name itself, and the error quotes that same spelling.
TEST(Convert, CheckCallbackSeesTheNameAsPassed) {
    fbtest::TempDir tmp;
    std::string in = tmp.path("in.pix");
    fbtest::writeFile(in, pixbytes::smallRgbFile());
    // The lambda captures nothing, so it can reach this string just because the string is static.
    static std::string asked;
    FBSetCheckFileCallback([](const char* name) {
        asked = name;
        return false;
    });
    EXPECT_FALSE(convertImageFile("~/../x.pix", tmp.path("o.pix").c_str(), 1, 90));
    EXPECT_EQ(asked, "~/../x.pix");
    EXPECT_STREQ(FBgetError(), "convertImageFile: can't open \"~/../x.pix\": No such file or directory");
    // The callback is set without any FB handle, so it would stay in force for later tests in the
    // same process if it were not cleared here.
    FBSetCheckFileCallback(nullptr);
}

TEST(Convert, ASuccessLeavesTheErrorTextAsItWas) {
    fbtest::TempDir tmp;
    std::string in = tmp.path("in.pix");
    fbtest::writeFile(in, pixbytes::smallRgbFile());
    // The text is planted first so that a success which clears or overwrites it is noticed.
    // Callers must therefore go by the return value: text in FBgetError does not mean that the
    // last conversion failed.
    FBerror("an earlier failure");
    ASSERT_TRUE(convertImageFile(in.c_str(), tmp.path("o.tif").c_str(), 0, 90.0f));
    EXPECT_STREQ(FBgetError(), "an earlier failure");
}

// Writes into a device go straight to it; its failure is the conversion's.
TEST(Convert, AFailedWriteIsAFailedConversion) {
    // /dev/full is a Linux device that accepts an open for writing and then fails each write with
    // ENOSPC, which reaches the error path of a writer without filling a disk.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
    fbtest::TempDir tmp;
    const std::string in = writeNoisyPix(tmp, 64, 64);
    // The text is matched as a substring because the writers word their errors differently. For
    // TIFF8 and JPEG the test asks just for the device's name, not for the system's reason.
    struct Case {
        int format;
        const char* message; // a part of it
    } cases[] = {
        {FBformat::PIX, "No space left on device"},
        {FBformat::SGI, "No space left on device"},
        {FBformat::RLA, "No space left on device"},
        {FBformat::BMP24, "FB: write error on \"/dev/full\": No space left on device"},
        {FBformat::BMP32, "FB: write error on \"/dev/full\": No space left on device"},
        {FBformat::TIFF8, "/dev/full"},
        {FBformat::JPEG, "/dev/full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_FALSE(convertImageFile(in.c_str(), "/dev/full", c.format, 90));
        EXPECT_NE(std::string(FBgetError()).find(c.message), std::string::npos) << FBgetError();
    }
}

// A write that stops part way (a file-size limit) leaves no output, and an
// output that was there keeps its bytes.
TEST(Convert, AFailedConversionLeavesNoPartialOutput) {
    fbtest::TempDir tmp;
    const std::string in = writeNoisyPix(tmp, 256, 256);
    const std::string kept = tmp.path("kept.bmp");
    fbtest::writeFile(kept, std::string("an older picture"));
    // By default SIGXFSZ ends the process when a write passes the file-size limit. With the signal
    // ignored, the write fails with EFBIG instead and the writer has an error to report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Taken after the input and kept.bmp exist and before any conversion, so it holds exactly the
    // names that must remain.
    const std::set<std::string> before = fbtest::listDirectory(tmp.dir());
    // Just the soft limit drops to 16384 bytes. The hard limit keeps its value, because an
    // unprivileged process could not raise it again afterwards. The source holds 256 * 256 * 3 =
    // 196608 bytes of raw colour, and its noise keeps the encoded outputs above the limit.
    rlimit limit = {16384, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // Each writer fails twice here, first towards a name that does not exist and then towards a
    // file that does, since the two leave different things to clean up.
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.format);
        const std::string out = tmp.path(std::string("out.") + w.suffix);
        EXPECT_FALSE(convertImageFile(in.c_str(), out.c_str(), w.format, 90.0f));
        const std::string text = FBgetError();
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find(".convert-"), std::string::npos) << "messages name the output: " << text;
        EXPECT_EQ(fbtest::listDirectory(tmp.dir()), before) << "nothing is left behind";
        // The explicit code overrides the .bmp suffix, so one existing file serves for all the
        // writers. It must survive each failure, as the next round compares the same bytes again.
        EXPECT_FALSE(convertImageFile(in.c_str(), kept.c_str(), w.format, 90.0f));
        EXPECT_EQ(fbtest::readFile(kept), std::vector<uint8_t>({'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ',
                                                                'p', 'i', 'c', 't', 'u', 'r', 'e'}));
    }
    // The loop uses EXPECT checks alone, so this line is reached even after a failure. An ASSERT
    // in the loop would return early and leave the 16384-byte limit in force for later tests.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
}

// An output that exists is replaced whole when the conversion succeeds; it
// keeps its permissions, and a link keeps pointing at the file it names.
TEST(Convert, AnExistingOutputIsReplacedInPlace) {
    fbtest::TempDir tmp;
    const std::string in = tmp.path("in.pix");
    fbtest::writeFile(in, pixbytes::smallRgbFile());
    const std::string target = tmp.path("target.pix"), link = tmp.path("link.pix");
    // The old content is 100000 bytes long, so a tail left by overwriting without truncating would
    // show in the byte comparison below.
    fbtest::writeFile(target, std::string(100000, 'x'));
    // Under the common umask 022 a new file gets 0644, and one made by mkstemp gets 0600. Mode
    // 0640 differs from both, so finding it afterwards shows that the old permissions were carried
    // over.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    // The link's text is relative, so it resolves against the directory that holds the link and
    // not against the working directory. A conversion that follows the link by hand has to do the
    // same.
    ASSERT_EQ(symlink("target.pix", link.c_str()), 0);
    ASSERT_TRUE(convertImageFile(in.c_str(), link.c_str(), 0, 90.0f)) << FBgetError();
    struct stat st;
    // lstat looks at the link itself, while the stat below follows it to the target. A rename onto
    // the link's own name would turn it into a regular file and fail the first check.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(fbtest::readFile(target), pixbytes::smallRgbFile());
    // The exact set of names also shows that no temporary file stays behind after a success.
    EXPECT_EQ(fbtest::listDirectory(tmp.dir()), (std::set<std::string>{"in.pix", "link.pix", "target.pix"}));
}

// A file its owner keeps from being written is not replaced by a rename.
TEST(Convert, AReadOnlyOutputIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    fbtest::TempDir tmp;
    const std::string in = tmp.path("in.pix"), out = tmp.path("ro.pix");
    fbtest::writeFile(in, pixbytes::smallRgbFile());
    fbtest::writeFile(out, std::string("keep"));
    // A rename needs write permission on the directory and not on the file it replaces, so
    // replacing this 0444 file that way would succeed. The refusal therefore has to come from a
    // check of the file's own permissions.
    ASSERT_EQ(chmod(out.c_str(), 0444), 0);
    EXPECT_FALSE(convertImageFile(in.c_str(), out.c_str(), 0, 90.0f));
    EXPECT_EQ(std::string(FBgetError()), "convertImageFile: can't write \"" + out + "\": Permission denied");
    EXPECT_EQ(fbtest::readFile(out), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
}

// A place nobody may write to refuses the output before anything is read.
TEST(Convert, AReadOnlyPlaceIsRefused) {
    fbtest::TempDir tmp;
    const std::string in = tmp.path("in.pix");
    fbtest::writeFile(in, pixbytes::smallRgbFile());
    // Root writes into any directory of an ordinary file system; /sys refuses it too.
    std::string place = tmp.path("ro");
    if (geteuid() == 0) {
        place = "/sys";
    } else {
        ASSERT_EQ(mkdir(place.c_str(), 0555), 0);
    }
    const std::string probe = place + "/fbconvert-probe";
    // Trying to create a file answers the question directly, where permission bits alone might
    // mislead. O_EXCL makes the open fail if the name is already taken, so the unlink below
    // removes nothing but the file made here.
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        close(fd);
        unlink(probe.c_str());
        GTEST_SKIP() << place << " can be written here";
    }
    const std::string out = place + "/out.pix";
    EXPECT_FALSE(convertImageFile(in.c_str(), out.c_str(), 0, 90.0f));
    const std::string text = FBgetError();
    // The reason depends on the place: a directory of mode 0555 gives "Permission denied", and a
    // /sys mounted read-only gives "Read-only file system".
    EXPECT_TRUE(text == "convertImageFile: can't write \"" + out + "\": Permission denied" ||
                text == "convertImageFile: can't write \"" + out + "\": Read-only file system")
        << text;
}

// The RLA header records the output's name, as a direct write gives it.
TEST(Convert, TheTemporaryNameNeverShowsInTheFile) {
    fbtest::TempDir tmp;
    const std::string in = tmp.path("in.pix"), out = tmp.path("out.rla");
    fbtest::writeFile(in, pixbytes::smallRgbFile());
    ASSERT_TRUE(convertImageFile(in.c_str(), out.c_str(), 0, 90.0f)) << FBgetError();
    const std::vector<uint8_t> bytes = fbtest::readFile(out);
    // This makes sure that the whole name field, kNameSize bytes starting at kName, lies inside
    // the file before it is read as a C string.
    ASSERT_GT(bytes.size(), rla::kName + rla::kNameSize);
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[rla::kName]), out.c_str());
}

// A staged output reaches its remote name only when it is complete.
TEST(Convert, AStagedOutputIsCopiedBackOnlyAfterSuccess) {
    fbtest::TempDir tmp;
    const std::string in = writeNoisyPix(tmp, 256, 256);
    // Both variables are static because the copy callback below captures nothing and still has to
    // record its calls and find its directory.
    static std::vector<std::string> copies;
    static std::string copyDir;
    copyDir = tmp.path("remote");
    ASSERT_EQ(mkdir(copyDir.c_str(), 0755), 0);
    copies.clear();
    // This callback answers true for any name, the input's included. The list of copies must
    // nevertheless hold the remote output alone, so reading in.pix must not lead to a copy.
    FBSetCheckFileCallback([](const char*) { return true; });
    // The source is read inside the callback, so the staged file must be complete and still
    // present at that moment. The result is inverted from what one might expect: false reports
    // success.
    FBSetCopyFileCallback([](const char* from, const char* to) {
        copies.push_back(to);
        fbtest::writeFile(copyDir + "/copy", fbtest::readFile(from));
        return false; // success
    });
    const char* remote = "remote://host/out.pix";
    EXPECT_TRUE(convertImageFile(in.c_str(), remote, 0, 90.0f)) << FBgetError();
    EXPECT_EQ(copies, std::vector<std::string>{remote});

    // The second half repeats the same conversion under a 16384-byte file limit. Clearing the list
    // first means that any entry found afterwards comes from the failed run.
    copies.clear();
    signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limit = {16384, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_FALSE(convertImageFile(in.c_str(), remote, 0, 90.0f));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_TRUE(copies.empty()) << "a failed conversion copies nothing";
    FBSetCheckFileCallback(nullptr);
    FBSetCopyFileCallback(nullptr);
}

// A four-channel picture keeps its alpha in pix output as 32-bit pix; FBopen
// itself still writes 24-bit pix for format 1.
TEST(Convert, AlphaGoesIntoThirtyTwoBitPix) {
    fbtest::TempDir tmp;
    const std::string in = tmp.path("in.tif"), out = tmp.path("out.pix");
    const fbtest::Picture rgba = fbtest::gradientPicture(9, 5, 4);
    FB* fb = FBopen(in.c_str(), FBmode::WriteFrame, FBformat::TIFF8, 9, 5, 4, 0.0f, 0, 90.0f);
    ASSERT_TRUE(fb);
    std::vector<uint8_t> frame = fbtest::frameFromPicture(rgba);
    // A whole-frame TIFF write answers the number of pixels, 9 * 5 = 45, and not the number of
    // bytes or rows.
    ASSERT_EQ(FBwrite(fb, frame.data()), 45);
    ASSERT_EQ(FBclose(fb), 1);
    ASSERT_TRUE(convertImageFile(in.c_str(), out.c_str(), 0, 90.0f)) << FBgetError();
    // Bytes 8 and 9 of a pix header hold the depth, high byte first, so byte 9 reads 32 for a
    // picture with alpha and 24 for one without.
    EXPECT_EQ(fbtest::readFile(out)[9], 32);
    std::vector<uint8_t> back;
    int w, h, c;
    ASSERT_TRUE(fbtest::readWholeFrame(out, &back, &w, &h, &c));
    EXPECT_EQ(c, 4);
    // The frame has now passed through TIFF and then pix, so equality covers the alpha bytes as
    // well as the colours.
    EXPECT_EQ(back, frame);

    // Four channels are requested here too, but the handle reports 3. The 32-bit choice thus
    // belongs to convertImageFile and not to the pix writer's normal open.
    fb = FBopen(tmp.path("plain.pix").c_str(), FBmode::WriteFrame, FBformat::PIX, 9, 5, 4, 0.0f, 0, 90.0f);
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->channels, 3);
    FBclose(fb);
}

// A short pix frame fails the conversion instead of giving a partly black
// picture.
TEST(Convert, AShortInputFailsWithTheRowsThatArrived) {
    fbtest::TempDir tmp;
    std::string in = tmp.path("in.pix"), out = tmp.path("out.pix");
    // The header promises 4 by 3 pixels at 24 bits, and a single run of 4 pixels follows. That
    // fills one row, hence "1 of 3 rows" in the message.
    std::vector<uint8_t> d = pixbytes::header(4, 3, 24);
    pixbytes::rgb(d, 4, 50, 60, 70); // only the top row
    fbtest::writeFile(in, d);
    EXPECT_FALSE(convertImageFile(in.c_str(), out.c_str(), 1, 90));
    EXPECT_EQ(std::string(FBgetError()),
              "convertImageFile: can't read all of \"" + in + "\": 1 of 3 rows arrived");
    EXPECT_FALSE(fbtest::fileExists(out));

    // With nothing after the header, the open still has a valid size to work with and the failure
    // comes from the read, which reports 0 of 3 rows.
    fbtest::writeFile(in, pixbytes::header(4, 3, 24));
    EXPECT_FALSE(convertImageFile(in.c_str(), out.c_str(), 1, 90));
    EXPECT_EQ(std::string(FBgetError()),
              "convertImageFile: can't read all of \"" + in + "\": 0 of 3 rows arrived");
    EXPECT_FALSE(fbtest::fileExists(out));
}

TEST(Convert, InputsThatFillOnlyImageObjectsAreRefused) {
    fbtest::TempDir tmp;
    const std::string hdr = tmp.path("in.hdr"), exr = tmp.path("in.exr");
    fbtest::writeFile(hdr, hdrbytes::file(4, 3, hdrbytes::picture(4, 3), false));
    exrtest::writeExr(exr, exrtest::ExrLayout());
    for (const std::string& in : {hdr, exr}) {
        // Loading each file as an Image first shows that the file itself is good, so the refusal
        // below concerns reading it as a frame. The caller owns the returned Image and deletes it.
        ymImage::Image* loaded = FBloadImage(in.c_str());
        ASSERT_TRUE(loaded) << "a readable file: " << FBgetError();
        delete loaded;
        // Format 0 takes its writer from the .pix suffix, so the refusal is checked for a writer
        // found by name as well as for explicit codes.
        for (int format : {0, static_cast<int>(FBformat::PIX), static_cast<int>(FBformat::TIFF8)}) {
            const std::string out = tmp.path(format == FBformat::TIFF8 ? "out.tif" : "out.pix");
            EXPECT_FALSE(convertImageFile(in.c_str(), out.c_str(), format, 90.0f)) << in;
            EXPECT_FALSE(fbtest::fileExists(out)) << in;
            EXPECT_EQ(std::string(FBgetError()),
                      "convertImageFile: \"" + in + "\" cannot be read as a frame");
        }
    }
}

// Every suffix of the write list chooses the writer a real conversion then
// uses, or is refused when the format has none.
TEST(Convert, FormatFromExtensionAgreesWithTheWriteList) {
    fbtest::TempDir tmp;
    const std::string in = tmp.path("in.pix");
    fbtest::writeFile(in, pixbytes::smallRgbFile());
    struct Expected {
        const char* suffix;
        int format;  // FBformatFromExtension's answer
        // This can differ from the format asked for: the bmp row is written as BMP24, yet the
        // reader reports BMP32. A 0 marks a suffix that is recognised but has no writer, as with
        // hdr.
        int written; // FB::format of the file read back; 0 none
        // An empty list matches any file, so for rla the check rests on the format that the reader
        // reports.
        std::vector<uint8_t> magic;
    } expected[] = {
        {"rla", FBformat::RLA, FBformat::RLA, {}},
        {"tiff", FBformat::TIFF8, FBformat::TIFF8, {'I', 'I', 42, 0}},
        {"tif", FBformat::TIFF8, FBformat::TIFF8, {'I', 'I', 42, 0}},
        {"sgi", FBformat::SGI, FBformat::SGI, {0x01, 0xDA}},
        {"hdr", FBformat::HDR, 0, {}},
        {"bmp", FBformat::BMP24, FBformat::BMP32, {'B', 'M'}},
        {"jpg", FBformat::JPEG, FBformat::JPEG, {0xFF, 0xD8}},
        {"jpeg", FBformat::JPEG, FBformat::JPEG, {0xFF, 0xD8}},
    };
    // The list ends with a null pointer, and its order is part of the test: entry n is compared
    // with row n of the table.
    const char** offered = FBgetImageWriteExtensions();
    size_t n = 0;
    for (; offered[n]; ++n) {
        SCOPED_TRACE(offered[n]);
        // This must come before the table is indexed, so that a longer list fails the test instead
        // of reading past the table's end.
        ASSERT_LT(n, std::size(expected));
        const Expected& e = expected[n];
        ASSERT_STREQ(offered[n], e.suffix);
        // The second pass of the tif row uses "TIF", which shows that the suffix is matched
        // without regard to case. The other rows run the same suffix twice.
        for (std::string suffix :
             {std::string(e.suffix), std::string(e.suffix == std::string("tif") ? "TIF" : e.suffix)}) {
            const std::string out = tmp.path("out." + suffix);
            EXPECT_EQ(FBformatFromExtension(out.c_str()), e.format);
            const bool converted = convertImageFile(in.c_str(), out.c_str(), 0, 90.0f);
            EXPECT_EQ(converted, e.written != 0) << FBgetError();
            if (!converted) {
                EXPECT_NE(std::string(FBgetError()).find("has no writer"), std::string::npos) << FBgetError();
                EXPECT_FALSE(fbtest::fileExists(out));
                continue;
            }
            const std::vector<uint8_t> bytes = fbtest::readFile(out);
            ASSERT_GE(bytes.size(), e.magic.size());
            EXPECT_TRUE(std::equal(e.magic.begin(), e.magic.end(), bytes.begin()));
            FB* fb = pixbytes::openRead(out);
            ASSERT_TRUE(fb) << FBgetError();
            EXPECT_EQ(fb->format, e.written);
            FBclose(fb);
            // Removing the output makes the second pass create its file again rather than replace
            // an existing one.
            unlink(out.c_str());
        }
    }
    // The check inside the loop catches a list that is too long; this one catches a list that ends
    // early.
    EXPECT_EQ(n, std::size(expected));
}

// The write list is the first eight names of the read list in the same order, so gif and tga can
// be read but are not offered for writing. Both lists must end with a null pointer, which callers
// rely on to stop.
TEST(Extras, ExtensionLists) {
    const char* readNames[] = {"rla", "tiff", "tif", "sgi", "hdr", "bmp", "jpg", "jpeg", "gif", "tga"};
    const char** r = FBgetImageReadExtensions();
    for (size_t i = 0; i < 10; ++i)
        EXPECT_STREQ(r[i], readNames[i]);
    EXPECT_EQ(r[10], nullptr);
    const char** w = FBgetImageWriteExtensions();
    for (size_t i = 0; i < 8; ++i)
        EXPECT_STREQ(w[i], readNames[i]);
    EXPECT_EQ(w[8], nullptr);
}

// The two exported globals must start out neutral, with a gamma of 1 and the correction switched
// off.
TEST(Extras, GammaData) {
    EXPECT_EQ(Rr_gamma_value, 1.0f);
    EXPECT_EQ(Rr_gamma_correction_on, 0);
}

TEST(Extras, TextureWrappersCopyAndRelease) {
    EXPECT_EQ(Yr_copy_per_obj_texture(nullptr), nullptr);
    Yr_free_per_obj_texture(nullptr);
    // Counts are compared with this starting value and not with zero, so textures still alive from
    // elsewhere in the process do not upset the test.
    const int before = ymRen::PerObjTexture::liveCount();
    auto* texture = new ymRen::PerObjTexture("wood", 2, 2);
    texture->texels()[5] = 42;
    ymRen::PerObjTexture* copy = Yr_copy_per_obj_texture(texture);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, texture);
    EXPECT_EQ(copy->name(), "wood");
    EXPECT_EQ(copy->texels()[5], 42);
    // The original and the copy count as two live objects, and each needs its own release before
    // the count returns to its starting value.
    EXPECT_EQ(ymRen::PerObjTexture::liveCount(), before + 2);
    Yr_free_per_obj_texture(copy);
    Yr_free_per_obj_texture(texture);
    EXPECT_EQ(ymRen::PerObjTexture::liveCount(), before);
}

} // namespace
