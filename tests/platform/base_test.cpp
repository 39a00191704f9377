// The base services: path expansion, temporary files, reports, the program
// name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ymBase.h"
#include "path/PathLibrary.h"
#include "test_support.h"

namespace {

std::string expand(const char* name) {
    // The result is a malloc'ed string that the caller frees, so it is copied first. It has to be
    // non-null even for a null name, since a std::string can't be built from null.
    char* e = ExpandPathname(name);
    std::string s = e;
    free(e);
    return s;
}

TEST(ExpandPathname, HomeAndVariables) {
    fbtest::ScopedEnv home("HOME", "/home/tester");
    fbtest::ScopedEnv var("FB_SUB", "pics");
    fbtest::ScopedEnv unset("FB_UNSET", nullptr);
    // A tilde counts only at the start. Braces end a variable's name, so the x in "${FB_SUB}x"
    // stays outside it. An unset variable becomes nothing and leaves both slashes; a dollar that
    // starts no complete name stays as written.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"~/a.pix", "/home/tester/a.pix"},
        {"~", "/home/tester"},
        {"$FB_SUB/a.pix", "pics/a.pix"},
        {"${FB_SUB}x/a.pix", "picsx/a.pix"},
        {"/a/$FB_UNSET/b", "/a//b"},
        {"a$", "a$"},
        {"a${unclosed", "a${unclosed"},
        {"cost$5", "cost$5"},
        {"plain.pix", "plain.pix"},
        {"", ""},
        {"a~b", "a~b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand(c.in), c.out) << c.in;
    EXPECT_EQ(expand(nullptr), "");
}

TEST(TemporaryFileName, MadeExclusivelyForTheOwner) {
    fbtest::TempDir tmp;
    fbtest::ScopedEnv dir("TMPDIR", tmp.dir().c_str());
    char* a = ymOS_CreateTemporaryFileName(nullptr);
    char* b = ymOS_CreateTemporaryFileName("FBZ");
    ASSERT_TRUE(a && b);
    EXPECT_STRNE(a, b);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(b).rfind(tmp.dir() + "/FBZ", 0), 0u) << b;
    struct stat st;
    ASSERT_EQ(stat(a, &st), 0) << "the file exists, so nobody else can take the name";
    // The mask drops the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    unlink(a);
    unlink(b);
    free(a);
    free(b);

    // With an unusable TMPDIR the call gives null and doesn't fall back to another directory.
    fbtest::ScopedEnv missing("TMPDIR", tmp.path("none").c_str());
    EXPECT_EQ(ymOS_CreateTemporaryFileName(nullptr), nullptr);
}

TEST(Reports, HookCapturesAndRestores) {
    {
        fbtest::ReportCapture capture;
        rptError("%s (FATAL): %s: Can't allocate %d bytes\n", "prog", "FBopen", 12);
        rptStatus("Failed to load image.");
        ASSERT_EQ(capture.reports().size(), 2u);
        EXPECT_EQ(capture.reports()[0].first, ReportKind::Error);
        EXPECT_EQ(capture.reports()[0].second, "prog (FATAL): FBopen: Can't allocate 12 bytes\n");
        EXPECT_EQ(capture.reports()[1].first, ReportKind::Status);
    }
    // rptSetHook answers the hook that was set before; null means that none was. The check must
    // follow the block, where the capture is destroyed.
    EXPECT_EQ(rptSetHook(nullptr), nullptr) << "the capture put the default back";
}

TEST(ProgramName, IsTheExecutablesName) {
    // This is the name of the test binary, so the expectation must change with the build target.
    EXPECT_EQ(std::string(APP_getProgramName()), "test_platform");
}

TEST(IsLocalFile, LocalPathsAndSchemes) {
    // A scheme needs at least one character before "://", and may contain plus, dot and minus. A
    // colon alone doesn't make one. The path need not exist to count as local.
    struct Case {
        const char* path;
        bool local;
    } cases[] = {
        {"/tmp", true},
        {"/no/such/dir/file.pix", true},
        {"relative.pix", true},
        {"mem://a.pix", false},
        {"smb://host/share/x", false},
        {"file+x.y-z://p", false},
        {"a:b", true},
        {"://x", true},
        {"", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isLocalFile(c.path), c.local) << c.path;
}

} // namespace
