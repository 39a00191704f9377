// The handle table, the error text, lookups of stale handles and the small
// queries that need no driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fb.h"
#include "libfb/fb_internal.h"
#include "pix_bytes.h"
#include "test_support.h"

namespace {

// Exercises the handle table from outside, opening small pix files until entries run out, freeing
// some and checking which index comes next, and then feeds stale and null handles to the public
// calls. The error text is state shared by the whole process, so tests plant a known string first
// and compare it afterwards to tell a silent failure from a reported one. The index checks count
// from entry 0, so they also need earlier tests in the same process to have closed their handles.
// The fixture writes a fresh readable file for each of its tests; the remaining tests need no
// driver or make their own files.
struct HandlesTest : ::testing::Test {
    fbtest::TempDir tmp;
    std::string pix;
    void SetUp() override {
        pix = tmp.path("a.pix");
        fbtest::writeFile(pix, pixbytes::smallRgbFile());
    }
};

TEST_F(HandlesTest, FirstFreeEntryIsTakenAndReused) {
    FB* a = pixbytes::openRead(pix);
    FB* b = pixbytes::openRead(pix);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->index, 0);
    EXPECT_EQ(b->index, 1);
    EXPECT_EQ(FBclose(a), 1);
    FB* c = pixbytes::openRead(pix);
    ASSERT_TRUE(c);
    // Entry 1 is still held by b, so a table that merely counted upwards would answer 2 here.
    EXPECT_EQ(c->index, 0) << "the freed entry 0 comes before 2";
    FBclose(b);
    FBclose(c);
}

TEST_F(HandlesTest, AllEntriesTakenFailsWithoutMessageThenRecovers) {
    std::vector<FB*> open;
    // The opens fill entries 0 to 255 in order, so open[i] holds the handle with index i; the
    // reuse check below depends on that.
    for (int i = 0; i < 256; ++i) {
        FB* fb = pixbytes::openRead(pix);
        ASSERT_TRUE(fb) << "open " << i;
        open.push_back(fb);
    }
    // A planted text shows that the refused open leaves the message alone; an empty one could not
    // be told from a cleared one.
    FBerror("before");
    EXPECT_EQ(pixbytes::openRead(pix), nullptr);
    EXPECT_STREQ(FBgetError(), "before");
    // A write open fails the same way and creates no file.
    EXPECT_EQ(pixbytes::openWrite(tmp.path("none.pix"), FBformat::PIX, 2, 2, 3), nullptr);
    EXPECT_FALSE(fbtest::fileExists(tmp.path("none.pix")));

    // With the table full, this close leaves entry 17 as the only free one, so the next open has
    // to land there.
    FBclose(open[17]);
    FB* again = pixbytes::openRead(pix);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->index, 17);
    // The new handle replaces the closed one in the list, so the final loop closes each open
    // handle exactly once.
    open[17] = again;
    for (FB* fb : open)
        EXPECT_EQ(FBclose(fb), 1);
}

TEST(ErrorText, KeepsAtMost255CharactersAndIsNeverCleared) {
    std::string longText(300, 'x');
    // Index 254 is the last of the 255 characters kept, so the y proves that the text is cut right
    // after it and not earlier.
    longText[254] = 'y';
    FBerror(longText.c_str());
    EXPECT_EQ(strlen(FBgetError()), 255u);
    EXPECT_EQ(FBgetError()[254], 'y');

    FBerrorf("FB: %s %d", "formatted", 7);
    EXPECT_STREQ(FBgetError(), "FB: formatted 7");

    // A successful open after a failed one leaves the failure's message.
    fbtest::TempDir tmp;
    // Thirteen plain characters that no reader recognises, so the open fails with a message.
    fbtest::writeFile(tmp.path("bad.pix"), std::string("0123456789abc"));
    EXPECT_EQ(pixbytes::openRead(tmp.path("bad.pix")), nullptr);
    // Copied into a string, since the next open could overwrite the text behind the returned
    // pointer.
    std::string failure = FBgetError();
    EXPECT_NE(failure.find("is not a recognized image format"), std::string::npos) << failure;
    fbtest::writeFile(tmp.path("ok.pix"), pixbytes::smallRgbFile());
    FB* fb = pixbytes::openRead(tmp.path("ok.pix"));
    ASSERT_TRUE(fb);
    FBclose(fb);
    EXPECT_EQ(failure, FBgetError());
}

TEST(StaleHandle, EveryOperationAnswersNoWorkWithTheLookupMessage) {
    FB stale{};
    stale.index = 200; // an entry nobody holds
    uint8_t pixels[64] = {};
    short x, y;
    // Clears the text after each check, so a message left by the previous call cannot satisfy the
    // next one.
    auto expectLookup = [](const char* what) {
        EXPECT_STREQ(FBgetError(), "FBlookup: Invalid FB structure.") << what;
        FBerror("");
    };
    FBerror("");
    EXPECT_EQ(FBread(&stale, pixels), 0);
    expectLookup("FBread");
    EXPECT_EQ(FBwrite(&stale, pixels), 0);
    expectLookup("FBwrite");
    EXPECT_EQ(FBget_BitsPerChannel(&stale), 0);
    expectLookup("FBget_BitsPerChannel");
    EXPECT_EQ(FBgetORVIKoffsets(&stale, &x, &y), 0);
    expectLookup("FBgetORVIKoffsets");
    // The answer without work is 1 for the pixel type, where the other calls here answer 0.
    EXPECT_EQ(FBgetPixelType(&stale), 1);
    expectLookup("FBgetPixelType");
    // The pixel buffer is not a real Image and only supplies a non-null argument; the lookup must
    // refuse the handle before anything looks inside it.
    EXPECT_EQ(FBreadImage(&stale, reinterpret_cast<ymImage::Image*>(pixels)), 0);
    expectLookup("FBreadImage");
    EXPECT_EQ(FBwriteImage(&stale, nullptr), 0);
    expectLookup("FBwriteImage");
    EXPECT_EQ(FBclose(&stale), 0);
    expectLookup("FBclose");
    EXPECT_EQ(FBsetSize(&stale, 1, 1, 1), 0);
    expectLookup("FBsetSize");
    // FBwrite_and_flush adds its own message after the lookup's.
    EXPECT_EQ(FBwrite_and_flush(&stale, pixels), 0);
    EXPECT_STREQ(FBgetError(), "Error in writing");
}

TEST(NullHandle, AnswersNoWorkWithoutMessage) {
    FBerror("untouched");
    uint8_t pixels[16];
    // Starting at 9 shows that FBgetStats writes zeros for a null handle and does not just leave
    // the variables as they were.
    int w = 9, h = 9, c = 9;
    EXPECT_EQ(FBread(nullptr, pixels), 0);
    EXPECT_EQ(FBwrite(nullptr, pixels), 0);
    EXPECT_EQ(FBclose(nullptr), 0);
    EXPECT_EQ(FBget_BitsPerChannel(nullptr), 0);
    EXPECT_EQ(FBgetPixelType(nullptr), 1);
    EXPECT_EQ(FBreadImage(nullptr, nullptr), 0);
    FBgetStats(nullptr, &w, &h, &c);
    EXPECT_EQ(w + h + c, 0);
    EXPECT_STREQ(FBgetError(), "untouched");
    EXPECT_EQ(FBwrite_and_flush(nullptr, pixels), 0);
    EXPECT_STREQ(FBgetError(), "Error in writing");
    EXPECT_EQ(FBstrdup(nullptr), nullptr);
}

TEST_F(HandlesTest, StatsAndEmptySlots) {
    FB* fb = pixbytes::openWrite(tmp.path("w.pix"), FBformat::PIX, 5, 4, 4);
    ASSERT_TRUE(fb);
    int w, h, c;
    FBgetStats(fb, &w, &h, &c);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(c, 3) << "pix writes RGB for 4 channels";
    // Rows in memory take four bytes a pixel, even though this file stores three channels.
    uint8_t row[5 * 4] = {};
    EXPECT_EQ(FBread(fb, row), 0) << "a write handle has no read slot";
    EXPECT_EQ(FBgetPixelType(fb), 1) << "pix installs no pixel-type slot";
    EXPECT_EQ(FBget_BitsPerChannel(fb), 8);
    FBclose(fb);
}

TEST(Callbacks, SettersStoreAndRemove) {
    auto check = [](const char*) { return true; };
    auto copy = [](const char*, const char*) { return false; };
    // The lambdas capture nothing, so they convert to plain function pointers that can be compared
    // with the stored ones. They are not called here.
    FBSetCheckFileCallback(check);
    FBSetCopyFileCallback(copy);
    EXPECT_EQ(FBcheckFileCallback, static_cast<FBcheckFileFn>(check));
    EXPECT_EQ(FBcopyFileCallback, static_cast<FBcopyFileFn>(copy));
    // Setting null also keeps these callbacks from staying installed for later tests in the
    // process.
    FBSetCheckFileCallback(nullptr);
    FBSetCopyFileCallback(nullptr);
    EXPECT_EQ(FBcheckFileCallback, nullptr);
    EXPECT_EQ(FBcopyFileCallback, nullptr);
}

TEST(Helpers, SuffixTestNeedsALongerName) {
    struct Case {
        const char* name;
        const char* suffix;
        bool match;
    } cases[] = {
        {"x.png", ".png", true}, {".png", ".png", false},    {"X.JPEG", ".jpeg", true},
        {"a.Rla", ".rla", true}, {"a.rlaa", ".rla", false},  {"png", ".png", false},
        {"", ".png", false},     {"dir/.png", ".png", true},
    };
    // Case is ignored, and the name must be longer than the suffix: ".png" alone fails, while
    // "dir/.png" passes because the directory part counts towards the length.
    for (const Case& c : cases)
        EXPECT_EQ(FBhasSuffixNoCase(c.name, c.suffix), c.match) << c.name;
}

TEST(Helpers, SizeCheckRefusesOutsideTheSignedSixteenBitRange) {
    FBerror("");
    EXPECT_TRUE(FBcheckSize(nullptr, "t", 1, 32767));
    EXPECT_FALSE(FBcheckSize(nullptr, "t", 0, 5));
    // The null first argument appears in the message as an empty quoted name.
    EXPECT_STREQ(FBgetError(), "t: image size 0x5 of \"\" is outside 1..32767");
    EXPECT_FALSE(FBcheckSize(nullptr, "t", 32768, 5));
    EXPECT_FALSE(FBcheckSize(nullptr, "t", 5, -1));
}

TEST(FatalAllocation, ReportsAndEndsWithStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer ends the process itself on a request this large";
#else
    // The shifts ask for 2 to the power 60 bytes, which cannot be allocated. EXPECT_EXIT runs the
    // call in a child process, so its exit does not end the test run. The pattern admits a minus
    // sign, so a count printed as negative also matches.
    EXPECT_EXIT(FBcalloc(static_cast<size_t>(1) << 40 << 20, "FBheader"), ::testing::ExitedWithCode(1),
                "\\(FATAL\\): FBheader: Can't allocate [0-9-]+ bytes");
#endif
}

} // namespace
