// Compress-format (.Z) data: expanded by "zcat" through a pipe for a named
// file, into a temporary file for standard input and callers' descriptors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fb.h"
#include "libfb/fb_internal.h"
#include "child_process.h"
#include "pix_bytes.h"
#include "test_support.h"

namespace {

using fbtest::shq;

// A pix file big enough that "zcat" cannot write all of it into a pipe at once.
std::vector<uint8_t> bigPix() {
    const int w = 300, h = 200;
    std::vector<uint8_t> d = pixbytes::header(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixbytes::rgb(d, 1, x & 0xFF, y & 0xFF, (x * y) & 0xFF);
    return d;
}

struct ExpandTest : ::testing::Test {
    fbtest::TempDir tmp;
    std::string tmpdir;
    std::unique_ptr<fbtest::ScopedEnv> tmpEnv;
    std::vector<uint8_t> plain = bigPix();
    void SetUp() override {
        if (!fbtest::haveTool("compress") || !fbtest::haveTool("zcat"))
            GTEST_SKIP() << "compress/zcat missing";
        // Temporary files of the library go to a folder of our own, so the
        // test can see them come and go.
        tmpdir = tmp.path("tmp");
        mkdir(tmpdir.c_str(), 0700);
        tmpEnv.reset(new fbtest::ScopedEnv("TMPDIR", tmpdir.c_str()));
    }
    std::string compressed(const std::string& name) {
        std::string path = tmp.path(name);
        fbtest::writeFile(path, plain);
        EXPECT_EQ(fbtest::run("compress -f " + shq(path)), 0);
        std::vector<uint8_t> z = fbtest::readFile(path + ".Z");
        EXPECT_GE(z.size(), 2u);
        EXPECT_EQ(z[0], 0x1F);
        EXPECT_EQ(z[1], 0x9D);
        rename((path + ".Z").c_str(), path.c_str());
        return path;
    }
    std::set<std::string> tempFiles() {
        std::set<std::string> names;
        DIR* d = opendir(tmpdir.c_str());
        while (dirent* e = d ? readdir(d) : nullptr)
            if (e->d_name[0] != '.') names.insert(e->d_name);
        if (d) closedir(d);
        return names;
    }
    void expectPixels(FB* fb) {
        ASSERT_TRUE(fb) << FBgetError();
        EXPECT_EQ(fb->width, 300);
        EXPECT_EQ(fb->height, 200);
        std::vector<uint8_t> frame(300 * 200 * 4);
        EXPECT_EQ(FBread(fb, frame.data()), 300 * 200);
        // Top row (last in the frame), pixel 7: (7, 0, 0).
        const uint8_t* top = &frame[199 * 300 * 4];
        EXPECT_EQ(top[4 * 7], 7);
        EXPECT_EQ(top[4 * 7 + 1], 0);
    }
};

TEST_F(ExpandTest, NamedFileGoesThroughAPipe) {
    std::string path = compressed("picture.pix");
    FB* fb = pixbytes::openRead(path);
    expectPixels(fb);
    EXPECT_STREQ(fb->name, path.c_str()) << "messages name the compressed file";
    EXPECT_TRUE(tempFiles().empty()) << "no temporary file for the pipe form";
    EXPECT_EQ(FBclose(fb), 1);
}

// "zcat" runs for as long as the handle reads it (the picture does not fit
// into the pipe), so its descriptors can be looked at: its pipe, standard
// input and error, and none of the descriptors that the library holds for
// other handles meanwhile (files, and the duplicates of libtiff, libjpeg and
// the SGI library).
TEST_F(ExpandTest, ZcatInheritsNoDescriptorOfTheLibrary) {
    // What the process may hold of its own without close-on-exec (inherited
    // from whoever started it): the child gets those too.
    std::set<int> allowed = {0, 1, 2};
    for (int fd : fbtest::inheritableSince({}))
        allowed.insert(fd);
    const std::vector<uint8_t> frame(4 * 4 * 3 * 4, 9);
    std::vector<FB*> others;
    const std::pair<int, const char*> writers[] = {
        {FBformat::TIFF8, "other.tif"}, {FBformat::SGI, "other.sgi"}, {FBformat::JPEG, "other.jpg"},
        {FBformat::PIX, "other.pix"},   {FBformat::RLA, "other.rla"},
    };
    for (const auto& [format, name] : writers) {
        const std::string out = tmp.path(name);
        FB* w = FBopen(out.c_str(), FBmode::WriteFrame, format, 4, 3, 3, 72.0f, 2, 90.0f);
        ASSERT_TRUE(w) << FBgetError();
        FBwrite(w, const_cast<uint8_t*>(frame.data()));
        if (format == FBformat::PIX) {
            others.push_back(w); // stays open for writing
            continue;
        }
        FBclose(w);
        FB* r = pixbytes::openRead(out); // read handles on those files
        ASSERT_TRUE(r) << FBgetError();
        others.push_back(r);
    }
    const std::string path = compressed("picture.pix");
    FB* fb = pixbytes::openRead(path);
    ASSERT_TRUE(fb) << FBgetError();
    const pid_t zcat = FBlookup(fb)->pipePid;
    ASSERT_GT(zcat, 0);
    std::vector<int> inherited;
    DIR* d = opendir(("/proc/" + std::to_string(zcat) + "/fd").c_str());
    ASSERT_TRUE(d);
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.' && !allowed.count(atoi(e->d_name))) inherited.push_back(atoi(e->d_name));
    closedir(d);
    EXPECT_TRUE(inherited.empty()) << inherited.size() << " descriptor(s) inherited, the first "
                                   << inherited[0];
    EXPECT_EQ(FBclose(fb), 1);
    for (FB* other : others)
        FBclose(other);
}

TEST_F(ExpandTest, CloseBeforeTheEndDrainsTheCommand) {
    std::string path = compressed("picture.pix");
    FB* fb = pixbytes::openRead(path, FBmode::ReadLine);
    ASSERT_TRUE(fb) << FBgetError();
    std::vector<uint8_t> row(300 * 4);
    EXPECT_EQ(FBread(fb, row.data()), 300);
    EXPECT_EQ(FBclose(fb), 1);
}

TEST_F(ExpandTest, CloseReadsABoundedRestOfTheOutput) {
    // A few kilobytes of compress data can expand to gigabytes (80 KB to
    // 1 GB), all of which the close read and threw away. Here a "zcat" of
    // our own writes a 1 x 1 pix file and then zeros without end: the close
    // never returned. It now reads a bounded rest, closes the pipe, and
    // "zcat" ends on its next write.
    const std::string bin = tmp.path("bin");
    mkdir(bin.c_str(), 0700);
    std::vector<uint8_t> head = pixbytes::header(1, 1, 24);
    pixbytes::rgb(head, 1, 10, 20, 30);
    fbtest::writeFile(tmp.path("head.pix"), head);
    fbtest::writeFile(bin + "/zcat",
                      "#!/bin/sh\n/bin/cat " + shq(tmp.path("head.pix")) + "\nexec /bin/cat /dev/zero\n");
    chmod((bin + "/zcat").c_str(), 0700);
    const std::string path = tmp.path("endless.pix");
    fbtest::writeFile(path, std::vector<uint8_t>{0x1F, 0x9D, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    fbtest::ScopedEnv ownZcat("PATH", bin.c_str());
    const fbtest::ChildRun run = fbtest::runUnderCeiling(
        512 * fbtest::kMiB,
        [&](std::string* text) -> long {
            FB* fb = pixbytes::openRead(path);
            if (!fb) {
                *text = FBgetError();
                return -1;
            }
            uint8_t pixel[4] = {0};
            const long pixels = FBread(fb, pixel);
            return FBclose(fb) == 1 && pixel[0] == 10 ? pixels : -2;
        },
        2);
    ASSERT_TRUE(run.finished) << "the close hung or passed the processor-time ceiling";
    EXPECT_EQ(run.answer, 1) << run.text;
}

TEST_F(ExpandTest, FileNamesReachNoShell) {
    std::string path = compressed("a'; touch pwned; echo '$(touch pwned2).pix");
    FB* fb = pixbytes::openRead(path);
    expectPixels(fb);
    FBclose(fb);
    EXPECT_FALSE(fbtest::fileExists("pwned"));
    EXPECT_FALSE(fbtest::fileExists("pwned2"));
    EXPECT_FALSE(fbtest::fileExists(tmp.path("pwned")));
}

TEST_F(ExpandTest, DescriptorIsExpandedIntoAPrivateTemporaryFile) {
    std::string path = compressed("picture.pix");
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FB* fb = FBopenfd(fd, FBmode::ReadFrame, 0, 0, 0, 0);
    expectPixels(fb);
    EXPECT_STREQ(fb->name, "filedescriptor") << "the caller's name is back after the nested open";
    std::set<std::string> during = tempFiles();
    ASSERT_EQ(during.size(), 1u) << "the expansion exists until the close";
    struct stat st;
    ASSERT_EQ(stat((tmpdir + "/" + *during.begin()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "made exclusively for the owner";
    EXPECT_EQ(FBclose(fb), 1);
    EXPECT_TRUE(tempFiles().empty()) << "removed at close";
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor stays open";
    close(fd);
}

TEST_F(ExpandTest, StandardInputIsExpandedToo) {
    std::string path = compressed("picture.pix");
    int saved = dup(0);
    int fd = open(path.c_str(), O_RDONLY);
    dup2(fd, 0);
    close(fd);
    FB* fb = FBopen("stdin", FBmode::ReadFrame, -1, 0, 0, 0, 0, 0, 90);
    expectPixels(fb);
    EXPECT_EQ(tempFiles().size(), 1u);
    FBclose(fb);
    EXPECT_TRUE(tempFiles().empty());
    dup2(saved, 0);
    close(saved);
}

TEST_F(ExpandTest, Failures) {
    std::string path = compressed("picture.pix");

    // No temporary folder to expand into.
    int fd = open(path.c_str(), O_RDONLY);
    {
        fbtest::ScopedEnv noTmp("TMPDIR", tmp.path("no-such-dir").c_str());
        EXPECT_EQ(FBopenfd(fd, FBmode::ReadFrame, 0, 0, 0, 0), nullptr);
    }
    EXPECT_STREQ(FBgetError(),
                 "FBopen: can't allocate temp filename for compressed image \"filedescriptor\"");
    close(fd);

    // Corrupt data: zcat fails, the expansion fails and leaves nothing behind.
    std::vector<uint8_t> junk = {0x1F, 0x9D, 0x90, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    fbtest::writeFile(tmp.path("junk.pix"), junk);
    fd = open(tmp.path("junk.pix").c_str(), O_RDONLY);
    EXPECT_EQ(FBopenfd(fd, FBmode::ReadFrame, 0, 0, 0, 0), nullptr);
    EXPECT_STREQ(FBgetError(), "FBopen: uncompressing \"filedescriptor\" with \"zcat\" failed");
    EXPECT_TRUE(tempFiles().empty());
    close(fd);

    // No zcat to be found.
    {
        fbtest::ScopedEnv noPath("PATH", tmp.path("empty").c_str());
        EXPECT_EQ(pixbytes::openRead(path), nullptr);
    }
    EXPECT_EQ(std::string(FBgetError()), "FBopen: popen(\"zcat\") failed while uncompressing \"" + path +
                                             "\" <No such file or directory>");
}

} // namespace
