/*
 * Checks how ymFileMetadata owns its text fields and when its fields return to their defaults.
 * Filling a record with non-default values lets the tests see which fields a clear, a copy or an
 * assignment handles. Addresses are compared to prove separate ownership, text to prove that the
 * contents survive.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ymFileMetadata.h"

namespace {

void expectDefaults(const ymFileMetadata& m) {
    for (const char* s :
         {m.artist, m.description, m.dateTime, m.copyright, m.make, m.model, m.documentName, m.pageName})
        EXPECT_EQ(s, nullptr);
    EXPECT_EQ(m.xPosition, 0.0);
    EXPECT_EQ(m.yPosition, 0.0);
    EXPECT_EQ(m.xResolution, 100.0);
    EXPECT_EQ(m.yResolution, 100.0);
    EXPECT_EQ(m.pageNumber, 0);
    EXPECT_EQ(m.pageCount, 0);
    EXPECT_EQ(m.resolutionUnit, 2u);
}

// No value here equals its default, so a field that clear() missed would fail expectDefaults. The
// x and y values differ too, which exposes swapped axes.
void fill(ymFileMetadata& m) {
    m.setArtist("artist");
    m.setDescription("description");
    m.setDateTime("2024:01:02 03:04:05");
    m.setCopyright("(c)");
    m.setMake("make");
    m.setModel("model");
    m.setDocumentName("doc");
    m.setPageName("page");
    m.setXPosition(1.5);
    m.setYPosition(-2.5);
    m.setResolution(300.0, 150.0, static_cast<uint16_t>(3));
    m.setPageNumber(4);
    m.setPageCount(9);
}

TEST(Metadata, NewAndClearedRecordsHoldTheDefaults) {
    ymFileMetadata m;
    expectDefaults(m);
    fill(m);
    EXPECT_EQ(m.getXResolution(), 300.0);
    EXPECT_EQ(m.getYResolution(), 150.0);
    EXPECT_EQ(m.getResolutionUnit(), 3u);
    m.clear();
    expectDefaults(m);
    m.setResolution(72.0, 72.0, 2u);
    EXPECT_EQ(m.getResolutionUnit(), 2u);
}

TEST(Metadata, SettersCopyAndReplace) {
    ymFileMetadata m;
    char text[] = "first";
    m.setArtist(text);
    // The new text has the same length, so it fits the array; a record that kept the caller's
    // pointer would now read "other".
    strcpy(text, "other");
    EXPECT_STREQ(m.artist, "first");
    m.setArtist("second");
    EXPECT_STREQ(m.artist, "second");
    // A setter that released the old text before copying would read freed memory here.
    m.setArtist(m.artist); // its own current text
    EXPECT_STREQ(m.artist, "second");
    m.setArtist(nullptr);
    EXPECT_EQ(m.artist, nullptr);
}

TEST(Metadata, CopiesOwnTheirStrings) {
    auto original = new ymFileMetadata;
    fill(*original);
    auto copy = new ymFileMetadata(*original);
    EXPECT_NE(copy->artist, original->artist);
    EXPECT_STREQ(copy->pageName, "page");
    delete copy;
    EXPECT_STREQ(original->artist, "artist"); // the sanitizers watch the freed copy
    ymFileMetadata assigned;
    assigned.setMake("replaced");
    assigned = *original;
    ymFileMetadata& same = assigned;
    assigned = same; // self-assignment keeps the strings
    // The source goes first, so a shared pointer would be read after its memory was freed.
    delete original;
    EXPECT_STREQ(assigned.make, "make");
    EXPECT_STREQ(assigned.documentName, "doc");
    EXPECT_EQ(assigned.xPosition, 1.5);
    EXPECT_EQ(assigned.yPosition, -2.5);
    EXPECT_EQ(assigned.pageCount, 9);
    EXPECT_EQ(assigned.resolutionUnit, 3u);
}

TEST(Metadata, FreeStringsThenDestructionIsSafe) {
    ymFileMetadata m;
    fill(m);
    m.freeStrings();
    EXPECT_EQ(m.model, nullptr);
    // Pointers left stale by the first call would be freed a second time here.
    m.freeStrings();
    m.setModel("again");
    EXPECT_STREQ(m.model, "again");
}

} // namespace
