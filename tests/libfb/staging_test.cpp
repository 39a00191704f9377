// Non-local files staged through the application's callbacks: the handle
// works on a local temporary copy, written files are copied back at close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fb.h"
#include "pix_bytes.h"
#include "test_support.h"

namespace {

// The application's remote store: files under "mem://" names.
std::map<std::string, std::vector<uint8_t>> g_store;
// While set, copyFile still logs the call but reports failure before it touches any data.
bool g_failCopies = false;
// Source and target of each copyFile call in order, refused calls included. An empty log therefore
// proves that no copy was even tried.
std::vector<std::pair<std::string, std::string>> g_copies;

bool isMem(const std::string& n) {
    return n.rfind("mem://", 0) == 0;
}

bool checkFile(const char* name) {
    if (isMem(name)) return g_store.count(name) > 0;
    struct stat st;
    return stat(name, &st) == 0;
}

// false means copied.
bool copyFile(const char* from, const char* to) {
    // Logged ahead of the failure returns, so that the log counts attempts and not successes.
    g_copies.emplace_back(from, to);
    if (g_failCopies) return true;
    // The data goes through memory, which lets one function serve copies in, copies back and any
    // mix of the two kinds of name.
    std::vector<uint8_t> data;
    if (isMem(from)) {
        // Tested before the lookup below, because operator[] would create an empty entry for a
        // missing name and the copy would pass as good.
        if (!g_store.count(from)) return true;
        data = g_store[from];
    } else {
        data = fbtest::readFile(from);
    }
    if (isMem(to))
        g_store[to] = data;
    else
        fbtest::writeFile(to, data);
    return false;
}

// The callbacks are free functions, so what they share with the tests lives in globals. SetUp
// resets all three, which keeps files and log entries of one test out of the next.
struct StagingTest : ::testing::Test {
    fbtest::TempDir tmp;
    // Has to stay below tmp: members are built in order of declaration, and this one takes the
    // directory's path.
    fbtest::ScopedEnv tmpEnv{"TMPDIR", tmp.dir().c_str()};
    void SetUp() override {
        g_store.clear();
        g_copies.clear();
        g_failCopies = false;
        FBSetCheckFileCallback(checkFile);
        FBSetCopyFileCallback(copyFile);
    }
    // Takes the callbacks out again, so that later tests in the same program do not reach this
    // store.
    void TearDown() override {
        FBSetCheckFileCallback(nullptr);
        FBSetCopyFileCallback(nullptr);
    }
};

TEST_F(StagingTest, ReadWorksOnALocalCopyThatCloseRemoves) {
    g_store["mem://a.pix"] = pixbytes::smallRgbFile();
    FB* fb = pixbytes::openRead("mem://a.pix");
    ASSERT_TRUE(fb) << FBgetError();
    // Kept as a string of its own, since the handle is gone after FBclose and the path is needed
    // to look for the file.
    std::string local = fb->name;
    EXPECT_NE(local.find("/FBZ"), std::string::npos) << local;
    EXPECT_TRUE(fbtest::fileExists(local));
    ASSERT_EQ(g_copies.size(), 1u);
    EXPECT_EQ(g_copies[0].first, "mem://a.pix");
    // 4x3 pixels at 4 bytes each, 48 bytes in all, while FBread counts pixels and so answers 12.
    std::vector<uint8_t> frame(4 * 3 * 4);
    EXPECT_EQ(FBread(fb, frame.data()), 12);
    EXPECT_EQ(FBclose(fb), 1);
    EXPECT_FALSE(fbtest::fileExists(local));
    EXPECT_EQ(g_copies.size(), 1u) << "a staged read is never copied back";
}

TEST_F(StagingTest, WriteIsCopiedBackAtClose) {
    FB* fb = pixbytes::openWrite("mem://out.pix", FBformat::PIX, 4, 3, 3);
    ASSERT_TRUE(fb) << FBgetError();
    std::string local = fb->name;
    EXPECT_TRUE(g_copies.empty()) << "nothing is copied in for a write";
    std::vector<uint8_t> frame = fbtest::frameFromPicture(fbtest::gradientPicture(4, 3, 3));
    EXPECT_EQ(FBwrite(fb, frame.data()), 12);
    EXPECT_EQ(FBclose(fb), 1);
    EXPECT_FALSE(fbtest::fileExists(local));
    ASSERT_EQ(g_store.count("mem://out.pix"), 1u);

    // It reads back, staged again, to the same pixels.
    FB* in = pixbytes::openRead("mem://out.pix");
    ASSERT_TRUE(in) << FBgetError();
    // Same 48 bytes as the frame written; the loop below steps by 4 and leaves out the fourth
    // byte, because the file stores three channels.
    std::vector<uint8_t> back(frame.size());
    EXPECT_EQ(FBread(in, back.data()), 12);
    FBclose(in);
    for (size_t i = 0; i < frame.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(back[i + c], frame[i + c]);
}

TEST_F(StagingTest, FailedCopyBackAnswersZeroAndStillRemovesTheCopy) {
    FB* fb = pixbytes::openWrite("mem://out.pix", FBformat::PIX, 2, 2, 3);
    ASSERT_TRUE(fb);
    std::string local = fb->name;
    std::vector<uint8_t> frame(2 * 2 * 4, 7);
    FBwrite(fb, frame.data());
    // Set only after the open and the write, so the copy at close is the one step that can fail
    // through it.
    g_failCopies = true;
    EXPECT_EQ(FBclose(fb), 0);
    EXPECT_FALSE(fbtest::fileExists(local));
}

// A close that failed (here the final flush, refused by a file-size limit)
// leaves a cut-short local file: it is not copied to the remote name as if
// whole, and the close answers 0 with the driver's message.
TEST_F(StagingTest, FailedCloseIsNotCopiedBack) {
    FB* fb = pixbytes::openWrite("mem://out.pix", FBformat::PIX, 100, 20, 3);
    ASSERT_TRUE(fb) << FBgetError();
    std::string local = fb->name;
    std::vector<uint8_t> frame = fbtest::frameFromPicture(fbtest::gradientPicture(100, 20, 3));
    EXPECT_EQ(FBwrite(fb, frame.data()), 2000) << "the packets stay in the 10240-byte buffer";
    int closed;
    {
        // The limit's scope holds nothing but the close, so the flush runs into it and the checks
        // after the block are made without it.
        fbtest::ScopedFileSizeLimit limit(64);
        closed = FBclose(fb);
    }
    EXPECT_EQ(closed, 0);
    EXPECT_STREQ(FBgetError(), "FB: write error: File too large");
    EXPECT_TRUE(g_copies.empty()) << "copied " << g_copies.size() << " time(s)";
    EXPECT_EQ(g_store.count("mem://out.pix"), 0u);
    EXPECT_FALSE(fbtest::fileExists(local));
}

// Without the copy callback at close, the written file cannot reach its
// name: the close answers 0 and says so.
TEST_F(StagingTest, CloseWithoutTheCopyCallbackAnswersZero) {
    FB* fb = pixbytes::openWrite("mem://out.pix", FBformat::PIX, 2, 2, 3);
    ASSERT_TRUE(fb) << FBgetError();
    std::string local = fb->name;
    std::vector<uint8_t> frame(2 * 2 * 4, 7);
    EXPECT_EQ(FBwrite(fb, frame.data()), 4);
    FBSetCopyFileCallback(nullptr);
    // Empties the message first, so the text compared below can only come from the close.
    FBerror("");
    EXPECT_EQ(FBclose(fb), 0);
    EXPECT_EQ(std::string(FBgetError()),
              "FBclose: \"" + local +
                  "\" was not copied to \"mem://out.pix\": no copy callback is installed");
    EXPECT_FALSE(fbtest::fileExists(local));
    EXPECT_EQ(g_store.count("mem://out.pix"), 0u);
}

TEST_F(StagingTest, FailedCopyInFailsTheOpenAndLeavesNoTemporaryFile) {
    g_store["mem://a.pix"] = pixbytes::smallRgbFile();
    g_failCopies = true;
    // A marker: finding it unchanged after the failed open shows that the open set no message of
    // its own.
    FBerror("kept");
    EXPECT_EQ(pixbytes::openRead("mem://a.pix"), nullptr);
    EXPECT_STREQ(FBgetError(), "kept");
    // TMPDIR points to this directory, so an empty listing means no local copy was left behind.
    EXPECT_EQ(fbtest::runOutput("ls " + fbtest::shq(tmp.dir())), "");
}

TEST_F(StagingTest, LocalCopyHasNoSuffixSoOnlyHeadersAreRecognised) {
    // JPEG is known by its suffix only; the local copy has none.
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1};
    g_store["mem://photo.jpg"] = jpeg;
    EXPECT_EQ(pixbytes::openRead("mem://photo.jpg"), nullptr);
    EXPECT_NE(std::string(FBgetError()).find("is not a recognized image format"), std::string::npos);

    // A staged compressed file already has a temporary name: not expanded.
    g_store["mem://z.pix"] = {0x1F, 0x9D, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(pixbytes::openRead("mem://z.pix"), nullptr);
    EXPECT_NE(std::string(FBgetError()).find("is not a recognized image format"), std::string::npos);
}

TEST_F(StagingTest, LocalNamesAreNotStaged) {
    std::string path = tmp.path("local.pix");
    fbtest::writeFile(path, pixbytes::smallRgbFile());
    FB* fb = pixbytes::openRead(path);
    ASSERT_TRUE(fb);
    // The handle keeps the very path it was given, and the empty log below confirms that the
    // installed callback was not used to copy.
    EXPECT_EQ(std::string(fb->name), path);
    FBclose(fb);
    EXPECT_TRUE(g_copies.empty());
}

// Needs no fixture, as only the form of the name counts: a missing relative path is still local,
// and the colon in "c:weird" makes no scheme without the slashes.
TEST(IsLocalFile, SchemesAreRemote) {
    EXPECT_FALSE(isLocalFile("mem://a.pix"));
    EXPECT_FALSE(isLocalFile("http://host/x.png"));
    EXPECT_TRUE(isLocalFile("/tmp/x.png"));
    EXPECT_TRUE(isLocalFile("relative/not/there.png"));
    EXPECT_TRUE(isLocalFile("c:weird"));
}

} // namespace
