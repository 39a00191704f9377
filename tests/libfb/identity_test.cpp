// Every written byte and every delivered pixel stays as it is: the files each
// writer makes from a fixed set of generated pictures, and what each reader
// delivers (results, pixels, error texts, message boxes) from those files, from
// the committed fuzz seeds and from generated BMP, PNG and SGI variants, frame
// and row mode, compared with digests recorded from a reference build.
//
// A difference names the group. With FB_IDENTITY_DETAIL=1 in the environment
// every item's digest is printed as well, so the outputs of two builds can be
// compared line by line to find the item that changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <png.h>
#include <string>
#include <vector>

#include "bmp_bytes.h"
#include "fb.h"
#include "imagetype/TypedImage.h"
#include "libfb/rla_pvt.h"
#include "sgi_test_files.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Digests -------------------------------------------------------------------

// FNV-1a over 64 bits: enough to tell outputs apart, and the same on every host.
struct Digest {
    // The starting value and the multiplier below are the standard 64-bit FNV-1a constants. A
    // change to either would change each digest recorded further down.
    uint64_t h = 0xcbf29ce484222325ull;
    // Takes bytes without their count. Where the length could vary, the caller has to add it or
    // the dimensions as well, as the overloads below and loadOne do.
    void add(const void* data, size_t n) {
        const auto* b = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) {
            // The byte goes in before the multiplication, the order that makes this FNV-1a. The
            // product wraps at 64 bits, which is well defined for an unsigned type.
            h ^= b[i];
            h *= 0x100000001b3ull;
        }
    }
    // The size follows the content, so that the borders between items count: "ab" then "c" gives
    // another digest than "a" then "bc".
    void add(const Bytes& b) {
        add(b.data(), b.size());
        addInt(static_cast<long long>(b.size()));
    }
    // String literals and the text of FBgetError() come here too, by conversion to std::string. An
    // empty text still changes the digest, through its size of 0.
    void add(const std::string& s) {
        add(s.data(), s.size());
        addInt(static_cast<long long>(s.size()));
    }
    // Feeds eight bytes, lowest first, whatever the host's byte order or the width of the caller's
    // type. A result of -1 goes in as eight bytes of 0xFF.
    void addInt(long long v) {
        uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<uint8_t>(static_cast<unsigned long long>(v) >> (8 * i));
        add(b, 8);
    }
};

// On for any value that is neither empty nor exactly "0".
bool detail() {
    const char* v = getenv("FB_IDENTITY_DETAIL");
    return v && *v && strcmp(v, "0") != 0;
}

// The digests of named groups, each the digest of its items' digests in order.
class Groups {
  public:
    // Items are folded in as they come, so the order of calls within one group is part of its
    // digest. The order in which groups take turns is not, because each has a digest of its own.
    void add(const std::string& group, const std::string& item, uint64_t digest) {
        if (detail())
            printf("item %s %s %016llx\n", group.c_str(), item.c_str(),
                   static_cast<unsigned long long>(digest));
        Digest& d = m_groups[group];
        // The item's name goes in beside its digest, so renaming an item changes the group even
        // when the output is the same.
        d.add(item);
        d.addInt(static_cast<long long>(digest));
    }
    // Compares every group with the table; both must name the same groups.
    void check(const std::map<std::string, uint64_t>& expected) const {
        // A group without a recorded value fails just like a changed one. Both messages print the
        // entry in the form the tables below use, so it can be copied there once a change is known
        // to be wanted.
        for (const auto& g : m_groups) {
            const auto it = expected.find(g.first);
            char text[32];
            snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(g.second.h));
            if (it == expected.end())
                ADD_FAILURE() << "no recorded digest for group " << g.first << ": {\"" << g.first << "\", "
                              << text << "},";
            else
                EXPECT_EQ(it->second, g.second.h)
                    << "group " << g.first << " changed; now {\"" << g.first << "\", " << text << "},";
        }
        // Catches the opposite case: a recorded group that no longer gets any item, for instance
        // because a loop is not entered any more. Comparing only what was produced would pass that
        // silently.
        for (const auto& e : expected)
            EXPECT_TRUE(m_groups.count(e.first)) << "group " << e.first << " was not produced";
    }

  private:
    // Sorted by name, so differences are reported in the order of the tables.
    std::map<std::string, Digest> m_groups;
};

// ---- Generated pictures ---------------------------------------------------------

struct Lcg {
    // The whole state. Two generators with the same seed give the same numbers on any host,
    // because the arithmetic is plain 32-bit unsigned.
    uint32_t s;
    explicit Lcg(uint32_t seed) : s(seed) {}
    uint32_t next() {
        s = s * 1103515245u + 12345u;
        // Drops the low 8 bits, which repeat after a short period in a generator that wraps at a
        // power of two. What is left is a 24-bit number.
        return s >> 8;
    }
    // Answers 0 to n - 1; n must not be 0. Each call uses up one number, so an extra call in a
    // generator function shifts everything drawn after it and with that the recorded digests.
    uint32_t below(uint32_t n) { return next() % n; }
};

// The name is the item name in the groups and thereby part of the digests. The pixels have four
// bytes each, whatever the channel count of a writer that gets them.
struct Picture {
    std::string name;
    int width, height;
    Bytes rgba; // bottom row first
};

enum class Pattern { Flat, Noise, Mixed };

// Mixed rows hold runs of many lengths (1, 2, 3, the coders' chunk limits and
// beyond), noise and a gradient, and differ from row to row in alpha.
Bytes makePixels(int width, int height, Pattern pattern, uint32_t seed) {
    Bytes px(static_cast<size_t>(width) * height * 4);
    Lcg r(seed);
    // Indexed by a random draw, so the order and the number of entries matter as much as the
    // values. Repeated entries make short runs more likely.
    static const int kRuns[] = {1, 2, 3, 4, 126, 127, 128, 129, 130, 200, 5, 1, 1, 2, 255, 256, 257};
    for (int y = 0; y < height; ++y) {
        uint8_t* row = &px[static_cast<size_t>(y) * width * 4];
        // Rows 0 to 3 start with kinds 0 to 3 and row 4 with kind 0 again, so the runs of
        // neighbouring rows mostly do not line up.
        int x = 0, k = y % 5;
        while (x < width) {
            uint8_t v[4];
            int run = 1;
            if (pattern == Pattern::Flat) {
                v[0] = 40, v[1] = 90, v[2] = 200, v[3] = 255;
                // One run covers the row; the clamp below has nothing to cut.
                run = width;
            } else if (pattern == Pattern::Noise) {
                // The run stays at 1, so each pixel gets four new bytes.
                for (uint8_t& c : v)
                    c = static_cast<uint8_t>(r.next());
            } else {
                const int kind = (k++) % 4;
                // Drawn for kind 1 as well, where the value is then thrown away. Moving the draw
                // into the other branches would change the pixels that follow.
                run = kRuns[r.below(sizeof kRuns / sizeof kRuns[0])];
                if (kind == 0) {
                    for (uint8_t& c : v)
                        c = static_cast<uint8_t>(r.next());
                } else if (kind == 1) {
                    // A gradient step of a single pixel. Alpha rises by 40 from row to row and
                    // wraps at 256, so row 7 has 280 - 256 = 24.
                    v[0] = v[1] = v[2] = static_cast<uint8_t>(x * 3 + y);
                    v[3] = static_cast<uint8_t>(y * 40);
                    run = 1;
                } else {
                    // Few colours on purpose of the layout here: red is 0, 100 or 200 and green is
                    // the row number. Kinds 2 and 3 follow each other and differ in alpha, 255
                    // against 0, so their runs do not merge into one.
                    v[0] = static_cast<uint8_t>(r.below(3) * 100);
                    v[1] = static_cast<uint8_t>(y);
                    v[2] = 7;
                    v[3] = kind == 2 ? 255 : 0;
                }
            }
            // A run ends with its row. In a row of 33 pixels a drawn run of 200 fills what is left
            // and no more.
            const int n = std::min(run, width - x);
            for (int i = 0; i < n; ++i, ++x) {
                memcpy(row + 4 * x, v, 4);
                // Changes green by one level in some single pixels, so that neighbours can differ
                // in one channel by the smallest step. Longer runs are left whole.
                if (pattern == Pattern::Mixed && run == 1 && (x + y) % 7 == 0) row[4 * x + 1] ^= 1;
            }
        }
    }
    return px;
}

const std::vector<Picture>& pictures() {
    // Built on the first call and shared by both tests, so the reader test starts from the same
    // pictures as the writer test.
    static const std::vector<Picture> all = [] {
        std::vector<Picture> v;
        // From a single pixel up to rows longer than 128 and 256 pixels, so the longest entries of
        // kRuns fit at least one of the widths.
        const int sizes[][2] = {{1, 1}, {2, 3}, {7, 5}, {33, 17}, {130, 9}, {301, 6}};
        const std::pair<Pattern, const char*> patterns[] = {
            {Pattern::Flat, "flat"}, {Pattern::Noise, "noise"}, {Pattern::Mixed, "mixed"}};
        // Goes up with each picture, the flat ones included. A size or pattern inserted in the
        // middle would give the pictures after it other seeds and therefore other pixels.
        uint32_t seed = 1;
        for (const auto& s : sizes)
            for (const auto& p : patterns)
                v.push_back({std::to_string(s[0]) + "x" + std::to_string(s[1]) + p.second, s[0], s[1],
                             makePixels(s[0], s[1], p.first, seed++)});
        return v;
    }();
    return all;
}

// 8-byte pixels for the 16-bit TIFF writer: the picture's bytes high, a
// pattern low.
Bytes widePixels(const Picture& pic) {
    Bytes wide(pic.rgba.size() * 2);
    for (size_t i = 0; i < pic.rgba.size() / 4; ++i) {
        // A wide pixel holds the four high bytes first and the four low bytes after them, not
        // pairs of high and low.
        memcpy(&wide[8 * i], &pic.rgba[4 * i], 4);
        // The low bytes depend on the pixel's position too. Byte 10 in pixel 2, channel 1 gives 10
        // * 7 + 2 + 1 = 73, so even a flat picture has low bytes that change along the row.
        for (int c = 0; c < 4; ++c)
            wide[8 * i + 4 + c] = static_cast<uint8_t>(pic.rgba[4 * i + c] * 7 + i + c);
    }
    return wide;
}

void fillFloatImage(const Picture& pic, ymImage::Float4Image* image) {
    image->allocate(pic.width, pic.height);
    // The image is used as one array of floats, four a pixel, in the same row order as the
    // picture: bottom row first.
    auto* f = static_cast<float*>(image->pixels());
    // Alpha is scaled like the colours. 200 becomes 1.0 and 255 becomes 1.275, so the writers also
    // meet values beyond the usual range.
    for (size_t i = 0; i < pic.rgba.size(); ++i)
        f[i] = pic.rgba[i] / 200.0f; // some values above 1
}

// ---- Writers --------------------------------------------------------------------

enum class Input { Frame, Wide, FloatImage };

// The name and the channel count make up the group name, for example "sgi/c2". Two writers that
// agree in both would be mixed into one group.
struct Writer {
    std::string name;
    int format;
    int channels;
    float quality;
    Input input;
};

// The list drives both tests, so a new entry needs digests in kWritten and, unless it takes float
// images, in kRead under "written/".
std::vector<Writer> writers() {
    std::vector<Writer> w;
    for (int c : {1, 3, 4})
        w.push_back({"pix", FBformat::PIX, c, 90, Input::Frame});
    w.push_back({"rla", FBformat::RLA, 4, 90, Input::Frame});
    for (int c : {1, 2, 3, 4})
        w.push_back({"sgi", FBformat::SGI, c, 90, Input::Frame});
    for (int c : {1, 3, 4})
        w.push_back({"tiff8", FBformat::TIFF8, c, 90, Input::Frame});
    for (int c : {1, 3, 4})
        w.push_back({"tiff16", FBformat::TIFF16, c, 90, Input::Wide});
    // The same format as the entry above, but fed with a float image object through FBwriteImage
    // instead of rows or a frame of bytes.
    for (int c : {1, 3, 4})
        w.push_back({"tiff16float", FBformat::TIFF16, c, 90, Input::FloatImage});
    for (int c : {3, 4})
        w.push_back({"logluv", FBformat::TIFF32, c, 90, Input::FloatImage});
    w.push_back({"bmp24", FBformat::BMP24, 3, 90, Input::Frame});
    w.push_back({"bmp32", FBformat::BMP32, 4, 90, Input::Frame});
    // The quality is put into the name, so each of the five settings is a group of its own.
    for (float q : {10.0f, 50.0f, 75.0f, 90.0f, 100.0f})
        w.push_back({"jpeg" + std::to_string(static_cast<int>(q)), FBformat::JPEG, 3, q, Input::Frame});
    return w;
}

// Gives the temporary file its ending. The default covers the three TIFF formats that writers()
// uses.
const char* suffixOf(int format) {
    switch (format) {
    case FBformat::PIX:
        return ".pix";
    case FBformat::RLA:
        return ".rla";
    case FBformat::SGI:
        return ".sgi";
    case FBformat::BMP24:
    case FBformat::BMP32:
        return ".bmp";
    case FBformat::JPEG:
        return ".jpg";
    default:
        return ".tif";
    }
}

// The RLA header names the file, the machine, the user and the date: those
// fields are left out of the digest.
Bytes comparableBytes(int format, Bytes file) {
    // A file too short to hold the RLA header passes through unchanged, which also keeps the
    // writes below inside the buffer.
    if (format != FBformat::RLA || file.size() < rla::kHeaderSize) return file;
    const std::pair<size_t, size_t> varying[] = {{rla::kName, rla::kNameSize},
                                                 {rla::kMachine, rla::kMachineSize},
                                                 {rla::kUser, rla::kUserSize},
                                                 {rla::kDate, rla::kDateSize}};
    // The fields are zeroed and not cut out, so the length of the file and the position of
    // everything else still count.
    for (const auto& f : varying)
        memset(&file[f.first], 0, f.second);
    return file;
}

// Writes the picture and answers the digest of the results and the file.
uint64_t writeOne(const Writer& w, const Picture& pic, bool rows, const std::string& path) {
    // Covers the result of each call, the error text and the file. A writer that refuses the
    // request gets a digest as well, so a refusal that turns into a success, or the reverse, shows
    // up.
    Digest d;
    FBerror("");
    FB* fb = FBopen(path.c_str(), rows ? FBmode::WriteLine : FBmode::WriteFrame, w.format, pic.width,
                    pic.height, w.channels, 72.0f, 2, w.quality);
    d.addInt(fb != nullptr);
    if (fb) {
        // An image object is written whole in one call, and `rows` plays no part in it.
        if (w.input == Input::FloatImage) {
            ymImage::Float4Image image;
            fillFloatImage(pic, &image);
            d.addInt(FBwriteImage(fb, &image));
        } else {
            Bytes pixels = w.input == Input::Wide ? widePixels(pic) : pic.rgba;
            // Follows from the buffer, 4 or 8 bytes a pixel, and not from the writer's channel
            // count.
            const size_t rowBytes = pixels.size() / static_cast<size_t>(pic.height);
            if (rows) {
                // Row mode gets the top row first while the buffer holds the bottom row first, so
                // the loop runs backwards: rows 2, 1, 0 for a picture 3 rows high.
                for (int y = pic.height - 1; y >= 0; --y)
                    d.addInt(FBwrite(fb, &pixels[static_cast<size_t>(y) * rowBytes]));
            } else {
                d.addInt(FBwrite(fb, pixels.data()));
            }
            // The caller's pixels are only read.
            d.addInt(pixels == (w.input == Input::Wide ? widePixels(pic) : pic.rgba));
        }
        d.addInt(FBclose(fb));
    }
    // A message that quotes the path would differ from run to run with the temporary directory, so
    // a fixed word stands in for it. Other texts go in as they are.
    d.add(std::string(FBgetError()).find(path) == std::string::npos ? FBgetError() : "<named>");
    // The file is read after FBclose, when the writer has finished it; data still buffered before
    // that point would be missing.
    d.add(comparableBytes(w.format, fbtest::readFile(path)));
    return d.h;
}

// ---- Readers --------------------------------------------------------------------

// Pictures above this many pixels (the bombs among the seeds) are not read
// as frames nor loaded, and only their first rows are read.
constexpr long kMaxPixels = 1 << 20;
// Enough to take the digest of a start of the decoding without going through a picture of huge
// declared size.
constexpr int kRowsOfLarge = 64;

// Reads no pixels. The answer is 0 when the file does not open in row mode, which is also the case
// for a format without one, such as HDR. Callers treat 0 as small and go on, so that the failure
// itself gets recorded.
long declaredPixels(const std::string& path) {
    FB* fb = FBopen(path.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    if (!fb) return 0;
    const long pixels = static_cast<long>(fb->width) * fb->height;
    FBclose(fb);
    return pixels;
}

std::string withoutDir(std::string text, const std::string& dir) {
    // The check for an empty directory is needed: an empty string is found in any text, and the
    // loop would not end. Each pass replaces one occurrence, until no path is left that would
    // differ between runs.
    for (size_t at; !dir.empty() && (at = text.find(dir)) != std::string::npos;)
        text.replace(at, dir.size(), "@");
    return text;
}

// Opens, reads (two frames, or every row and one more), closes; the digest
// covers every result, the pixels, the error text after each step and the
// reports (message boxes among them).
uint64_t readOne(const std::string& path, bool rows, const std::string& dir) {
    Digest d;
    // Set up before the open, so that reports made while opening are part of the first step.
    fbtest::ReportCapture capture;
    // The call under test is evaluated as the argument, so its effects are in place before the
    // error text and the reports are read here. Both are then cleared, which ties each message to
    // the step that caused it.
    auto step = [&](long long result) {
        d.addInt(result);
        d.add(withoutDir(FBgetError(), dir));
        d.add(withoutDir(capture.all(), dir));
        capture.clear();
        FBerror("");
    };
    FBerror("");
    FB* fb = FBopen(path.c_str(), rows ? FBmode::ReadLine : FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    step(fb != nullptr);
    // A refused file still has a digest: the failed open with its message and reports.
    if (!fb) return d.h;
    d.addInt(fb->width);
    d.addInt(fb->height);
    d.addInt(fb->channels);
    d.addInt(fb->format);
    const long pixels = static_cast<long>(fb->width) * fb->height;
    const bool large = pixels > kMaxPixels;
    // Rows are read from a large picture too, but no frame, since that would need a buffer for all
    // its pixels. In frame mode such a file is just opened, described and closed.
    if (fb->width > 0 && fb->height > 0 && (rows || !large)) {
        if (rows) {
            // Four bytes a pixel, whatever number of channels the file has.
            Bytes row(4 * static_cast<size_t>(fb->width));
            // The row after the last one records what the reader answers at the end of the
            // picture.
            const int count = large ? kRowsOfLarge : fb->height + 1;
            for (int y = 0; y < count; ++y) {
                // Fills the buffer with a value that changes from row to row. Bytes that the
                // reader leaves alone then show in the digest, and pixels of the row before cannot
                // be mistaken for new ones.
                std::fill(row.begin(), row.end(), static_cast<uint8_t>(0xA5 + y));
                step(FBread(fb, row.data()));
                d.add(row);
            }
        } else {
            // The second read records what happens once the frame has been delivered. Its buffer
            // starts with another fill value, 0xA6 after 0xA5.
            for (int i = 0; i < 2; ++i) {
                Bytes frame(4 * static_cast<size_t>(pixels), static_cast<uint8_t>(0xA5 + i));
                step(FBread(fb, frame.data()));
                d.add(frame);
            }
        }
    }
    // Closing is a step like the others: its result and any message it leaves are part of the
    // digest.
    step(FBclose(fb));
    return d.h;
}

// FBloadImage: pixel type, size and pixel bytes.
uint64_t loadOne(const std::string& path, const std::string& dir) {
    Digest d;
    // A picture above the limit gives the digest's starting value. It is still added to its group
    // under its name, so the list of items stays complete.
    if (declaredPixels(path) > kMaxPixels) return d.h;
    fbtest::ReportCapture capture;
    FBerror("");
    ymImage::Image* image = FBloadImage(path.c_str());
    d.addInt(image != nullptr);
    if (image) {
        // Type and dimensions go in before the bytes, so two images with equal bytes but another
        // shape have different digests.
        d.addInt(image->pixelType());
        d.addInt(image->width());
        d.addInt(image->height());
        // Takes the pixels as one block without gaps between the rows.
        d.add(image->pixels(), static_cast<size_t>(image->width()) * image->height() * image->pixelSize());
        delete image;
    }
    d.add(withoutDir(FBgetError(), dir));
    d.add(withoutDir(capture.all(), dir));
    return d.h;
}

void readBoth(Groups& g, const std::string& group, const std::string& item, const std::string& path,
              const std::string& dir) {
    // The file is opened anew for each mode, so neither reading can influence the other. The two
    // results go to separate groups, and a failure names the mode.
    g.add(group + "/frame", item, readOne(path, false, dir));
    g.add(group + "/rows", item, readOne(path, true, dir));
}

// ---- Generated BMP variants -----------------------------------------------------

// A stored RLE stream for an index picture: runs and literals (odd lengths
// padded), line ends, a delta now and then, the end code unless `open`.
Bytes rleStream(const std::vector<Bytes>& rows, bool four, Lcg& r, bool open) {
    Bytes s;
    for (size_t y = 0; y < rows.size(); ++y) {
        const Bytes& row = rows[y];
        size_t x = 0;
        while (x < row.size()) {
            // 0 asks for a delta, 1 to 4 for a run and 5 to 9 for a literal. A delta for which
            // there is no room, near the end of a row or in the last one, becomes a run.
            const uint32_t choice = r.below(10);
            // A delta moves at most 2 to the right and 1 row on; these conditions keep its target
            // inside the picture.
            if (choice == 0 && x + 2 < row.size() && y + 1 < rows.size()) {
                const uint8_t dx = static_cast<uint8_t>(r.below(3)), dy = static_cast<uint8_t>(r.below(2));
                s.insert(s.end(), {0, 2, dx, dy});
                if (dy) break;
                x += dx;
                continue;
            }
            // May go past the end of the row by up to 4 pixels. With 6 pixels left the length is 1
            // to 10, so the streams also hold runs that the decoder has to stop at the edge.
            size_t n = 1 + r.below(std::min<uint32_t>(40, static_cast<uint32_t>(row.size() - x + 4)));
            // A literal needs at least 3 pixels: after a 0 byte the values 0, 1 and 2 mean end of
            // line, end of picture and delta.
            if (choice < 5 || n < 3) {
                // In the 4-bit form a run repeats two indices in turn, the first in the high half.
                // Indices 3 and 10 make the byte 0x3A. The last pixel of a row is paired with 0.
                const uint8_t v =
                    four ? static_cast<uint8_t>(row[x] << 4 | (x + 1 < row.size() ? row[x + 1] : 0)) : row[x];
                s.insert(s.end(), {static_cast<uint8_t>(n), v});
                x += n;
            } else {
                // A literal is first cut to the rest of the row and then raised to the minimum of
                // 3, so at the end of a row it can go over by 1 or 2 pixels. Those take the index
                // 1.
                n = std::min<size_t>(n, row.size() - x);
                if (n < 3) n = 3;
                s.insert(s.end(), {0, static_cast<uint8_t>(n)});
                Bytes lit;
                // In the 4-bit form even positions start a new byte in its high half and odd ones
                // fill the low half.
                for (size_t i = 0; i < n; ++i) {
                    const uint8_t v = x + i < row.size() ? row[x + i] : 1;
                    if (!four)
                        lit.push_back(v);
                    else if (i % 2 == 0)
                        lit.push_back(static_cast<uint8_t>(v << 4));
                    else
                        lit.back() |= v & 0x0F;
                }
                // Literal data takes an even number of bytes. Five 4-bit indices need 3 bytes and
                // get a fourth.
                if (lit.size() % 2) lit.push_back(0);
                s.insert(s.end(), lit.begin(), lit.end());
                x += n;
            }
        }
        // Every row ends with a line end code, except that an open stream has none after its last
        // row.
        if (y + 1 < rows.size() || !open) s.insert(s.end(), {0, 0});
    }
    if (!open) s.insert(s.end(), {0, 1});
    return s;
}

std::vector<std::pair<std::string, Bytes>> bmpVariants() {
    std::vector<std::pair<std::string, Bytes>> out;
    // One generator runs through the kinds below up to the refused ones. A change to the draws of
    // one kind changes the files of the kinds after it.
    Lcg r(77);
    // The three draws of a colour happen in the order written, because the parts of a braced list
    // are evaluated from left to right. The bytes are therefore the same with each compiler.
    auto palette = [&](size_t n) {
        std::vector<bmpbytes::Rgb> p(n);
        for (auto& c : p)
            c = {static_cast<uint8_t>(r.next()), static_cast<uint8_t>(r.next()),
                 static_cast<uint8_t>(r.next())};
        return p;
    };
    auto randomBytes = [&](size_t n) {
        Bytes b(n);
        for (uint8_t& v : b)
            v = static_cast<uint8_t>(r.next());
        return b;
    };
    // Besides ordinary counts there are 0, 257, which is one more than 8-bit pixels can address,
    // and 65538, which does not fit 16 bits and has 2 as its low half.
    const uint32_t clrUsedChoices[] = {0, 1, 2, 3, 5, 16, 100, 256, 257, 65536 + 2};
    for (int i = 0; i < 60; ++i) {
        // Uncompressed depths, both orders, three header sizes.
        static const uint16_t depths[] = {1, 4, 8, 24, 32};
        bmpbytes::Dib d;
        // The index i cycles through depth (by 5), row order (in blocks of 5) and header size (by
        // 3), so the kinds meet in changing combinations without nested loops.
        d.bits = depths[i % 5];
        d.width = 1 + static_cast<int32_t>(r.below(19));
        d.height = 1 + static_cast<int32_t>(r.below(9));
        const bool topDown = (i / 5) % 2;
        d.headerSize = i % 3 == 0 ? 12 : i % 3 == 1 ? 40 : 108;
        // The 12-byte header stores the height as an unsigned 16-bit number and cannot express a
        // negative one, so top-down files get the 40-byte header instead.
        if (d.headerSize == 12 && topDown) d.headerSize = 40;
        if (d.bits <= 8) {
            // The 12-byte header has no field for the colour count, so its palette has the full
            // 2^bits entries.
            d.clrUsed = d.headerSize == 12 ? 0 : clrUsedChoices[r.below(10)];
            const size_t full = size_t(1) << d.bits;
            // The header may announce a count that does not match the table: for 65538 only 2
            // entries are stored. For 0 the table is full, the usual meaning of that value.
            const size_t entries = d.headerSize == 12               ? full
                                   : d.clrUsed && d.clrUsed < 65536 ? d.clrUsed
                                   : d.clrUsed                      ? 2
                                                                    : full;
            d.palette = palette(std::min<size_t>(entries, 300));
        }
        // A negative height marks a file that stores its top row first. The sizes below therefore
        // use the absolute value.
        if (topDown) d.height = -d.height;
        // Rows are padded to a multiple of 4 bytes. 19 pixels at 24 bits are 57 bytes: (456 + 31)
        // / 32 * 4 = 60.
        const size_t stride = (static_cast<size_t>(d.width) * d.bits + 31) / 32 * 4;
        // Every fourth file lacks the padding after its last row. In the example of 57 bytes a row
        // that makes the file 60 - 57 = 3 bytes shorter, while the pixels are complete.
        d.pixels = randomBytes(stride * static_cast<size_t>(std::abs(d.height)) -
                               (i % 4 == 3 ? stride - (static_cast<size_t>(d.width) * d.bits + 7) / 8 : 0));
        out.push_back({"plain" + std::to_string(i) + "_" + std::to_string(d.bits), bmpbytes::build(d)});
    }
    // Masks for red, green, blue and alpha. Beside the usual 8-bit fields there are fields of 10,
    // 6, 5, 3 and 1 bits, missing ones, a set with no bits at all and one whose fields overlap.
    const uint32_t maskSets[][4] = {
        {0x00FF0000, 0x0000FF00, 0x000000FF, 0},
        {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
        {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
        {0x0000F800, 0x000007E0, 0x0000001F, 0},
        {0x000000FF, 0, 0xFF000000, 0x00FF0000},
        {0x00000007, 0x00000070, 0x00000700, 0x00007000},
        {0, 0, 0, 0},
        {0xFFFFFFFF, 0x00000001, 0x80000000, 0x0000FF00},
    };
    for (int i = 0; i < 32; ++i) {
        bmpbytes::Dib d;
        d.bits = 32;
        d.width = 1 + static_cast<int32_t>(r.below(13));
        d.height = 1 + static_cast<int32_t>(r.below(7));
        // Mask set, row order and header size all follow from i % 8, and the compression changes
        // after every eight files. The 32 files thus use each mask set twice with either
        // compression, at new random sizes.
        if (i % 2) d.height = -d.height;
        const uint32_t* m = maskSets[i % 8];
        d.headerSize = i % 4 < 2 ? 40 : 108;
        d.compression = (i / 8) % 2 ? 6 : 3;
        // Three masks in the plain case. The fourth, alpha, is stored with the 108-byte header,
        // which has a field for it, and with compression 6.
        d.masks.assign(m, m + (d.headerSize == 108 || d.compression == 6 ? 4 : 3));
        d.pixels = randomBytes(4 * static_cast<size_t>(d.width) * static_cast<size_t>(std::abs(d.height)));
        out.push_back({"fields" + std::to_string(i), bmpbytes::build(d)});
    }
    for (int i = 0; i < 48; ++i) {
        const bool four = i % 2;
        bmpbytes::Dib d;
        d.bits = four ? 4 : 8;
        // Compression 2 goes with 4 bits a pixel and 1 with 8; the refused cases further down pair
        // them the wrong way round.
        d.compression = four ? 2 : 1;
        d.width = 1 + static_cast<int32_t>(r.below(30));
        d.height = 1 + static_cast<int32_t>(r.below(8));
        d.clrUsed = clrUsedChoices[r.below(10)];
        // A count above 256, or 0, gets a table of the normal size for the depth. The header keeps
        // the drawn count in either case.
        d.palette = palette(d.clrUsed && d.clrUsed <= 256 ? d.clrUsed : four ? 16 : 256);
        std::vector<Bytes> rows(static_cast<size_t>(d.height));
        for (Bytes& row : rows) {
            row.resize(static_cast<size_t>(d.width));
            for (uint8_t& v : row)
                v = static_cast<uint8_t>(r.below(four ? 16 : 256));
        }
        // Every fifth stream lacks its end codes, so the decoder has to stop at the end of the
        // data.
        d.pixels = rleStream(rows, four, r, i % 5 == 4);
        if (i % 7 == 6) d.pixels.resize(d.pixels.size() * 2 / 3); // cut short
        // Done after the stream is made, as the number of rows was taken from the positive height.
        // The header then declares a compressed picture with the top row first.
        if (i % 11 == 10) d.height = -d.height;
        out.push_back({"rle" + std::to_string(i), bmpbytes::build(d)});
    }
    for (int i = 0; i < 24; ++i) {
        // Streams of random codes: every path of the RLE decoders, good or bad.
        bmpbytes::Dib d;
        d.bits = i % 2 ? 4 : 8;
        d.compression = i % 2 ? 2 : 1;
        d.width = 1 + static_cast<int32_t>(r.below(20));
        d.height = 1 + static_cast<int32_t>(r.below(6));
        d.palette = palette(i % 2 ? 16 : 256);
        Bytes s;
        for (int k = 0; k < 60; ++k) {
            // 0 is a line end, 1 a delta, 2 a literal and the other five values a run, so runs are
            // the most frequent. Nothing keeps track of the position, and codes may lead outside
            // the picture.
            const uint32_t c = r.below(8);
            if (c == 0)
                s.insert(s.end(), {0, 0});
            else if (c == 1)
                s.insert(s.end(), {0, 2, static_cast<uint8_t>(r.below(5)), static_cast<uint8_t>(r.below(2))});
            else if (c == 2) {
                const uint8_t n = static_cast<uint8_t>(3 + r.below(9));
                s.insert(s.end(), {0, n});
                // The size of the literal in bytes, rounded up to an even number. For n = 5 that
                // is 3 and then 4 bytes at 4 bits, and 5 and then 6 bytes at 8 bits.
                const Bytes lit = randomBytes(((d.bits == 4 ? (n + 1u) / 2 : n) + 1u) & ~1u);
                s.insert(s.end(), lit.begin(), lit.end());
            } else {
                // The count may be 0, and then the random second byte acts as an escape code or as
                // the length of a literal made of whatever follows.
                s.insert(s.end(), {static_cast<uint8_t>(r.below(12)), static_cast<uint8_t>(r.next())});
            }
        }
        // Two streams in three have no end code added, so their decoding stops for some other
        // reason.
        if (i % 3 == 0) s.insert(s.end(), {0, 1});
        d.pixels = s;
        out.push_back({"rlerandom" + std::to_string(i), bmpbytes::build(d)});
    }
    // Files larger than the reader's head view, whose rows it reads as it
    // needs them (an RLE stream: in a view of its own).
    for (int i = 0; i < 14; ++i) {
        static const uint16_t depths[] = {1, 4, 8, 24, 32, 8, 4};
        bmpbytes::Dib d;
        d.bits = depths[i % 7];
        // The width is odd in all of them, so at 1, 4, 8 and 24 bits the rows need padding.
        d.width = 1203 + 2 * i;
        d.height = 611 - i;
        if (i >= 7) d.height = -d.height;
        // The last two entries of each seven are the run-length ones. The height is set back to
        // positive for them, since it also gives the number of rows to code.
        if (i % 7 == 5 || i % 7 == 6) {
            d.compression = d.bits == 8 ? 1 : 2;
            d.height = 611 - i;
            d.palette = palette(d.bits == 8 ? 256 : 16);
            std::vector<Bytes> rows(static_cast<size_t>(d.height));
            for (Bytes& row : rows) {
                row.resize(static_cast<size_t>(d.width));
                for (uint8_t& v : row)
                    v = static_cast<uint8_t>(r.below(d.bits == 8 ? 256 : 16));
            }
            d.pixels = rleStream(rows, d.bits == 4, r, false);
        } else {
            // Depths above 8 bits hold colours directly and get no palette.
            if (d.bits <= 8) d.palette = palette(size_t(1) << d.bits);
            const size_t stride = (static_cast<size_t>(d.width) * d.bits + 31) / 32 * 4;
            // Without the last row's padding.
            d.pixels = randomBytes(stride * static_cast<size_t>(std::abs(d.height)) - stride +
                                   (static_cast<size_t>(d.width) * d.bits + 7) / 8);
        }
        out.push_back({"large" + std::to_string(i), bmpbytes::build(d)});
    }
    // Depths and compressions the conversion refuses at the first read.
    const std::pair<uint16_t, uint32_t> refused[] = {{2, 0},  {24, 3}, {8, 2}, {4, 1},
                                                     {32, 1}, {8, 4},  {0, 0}, {64, 0}};
    for (const auto& f : refused) {
        bmpbytes::Dib d;
        d.bits = f.first;
        d.compression = f.second;
        d.width = 3;
        d.height = 2;
        d.palette = palette(4);
        // More than any of these depths needs: 3x2 at 64 bits takes 2 * 24 = 48 bytes. A refusal
        // is thus not due to missing pixel data.
        d.pixels = randomBytes(64);
        out.push_back(
            {"refused" + std::to_string(f.first) + "_" + std::to_string(f.second), bmpbytes::build(d)});
    }
    // Plain 32-bit files whose fourth bytes are all 0, and the same with one
    // of them set: both orders, both header sizes, small and beyond the head.
    Lcg z(31);
    // This kind draws from a generator of its own, so its files do not depend on how many numbers
    // the kinds above have used.
    for (int i = 0; i < 16; ++i) {
        bmpbytes::Dib d;
        d.bits = 32;
        // The last four files are over 1100 pixels wide and 300 high, about 1.3 MB of pixels; the
        // others are at most 19 by 9.
        const bool large = i >= 12;
        d.width = large ? 1100 + i : 1 + static_cast<int32_t>(z.below(19));
        d.height = large ? 300 : 1 + static_cast<int32_t>(z.below(9));
        // Odd files name the fourth byte as alpha through their masks. Even ones have no masks,
        // and nothing in the header says what that byte is.
        if (i % 2) {
            d.headerSize = 108;
            d.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        }
        if ((i / 2) % 2) d.height = -d.height;
        const size_t count = static_cast<size_t>(d.width) * static_cast<size_t>(std::abs(d.height));
        d.pixels.resize(4 * count);
        for (size_t k = 0; k < d.pixels.size(); ++k)
            d.pixels[k] = k % 4 == 3 ? 0 : static_cast<uint8_t>(z.next());
        // A single fourth byte between 1 and 255 in a random pixel. One such byte anywhere makes
        // the difference between a file whose fourth bytes are all 0 and one where they are not.
        if (i % 4 == 3)
            d.pixels[4 * z.below(static_cast<uint32_t>(count)) + 3] = static_cast<uint8_t>(1 + z.below(255));
        out.push_back({"zero" + std::to_string(i), bmpbytes::build(d)});
    }
    return out;
}

// ---- Generated PNG and SGI variants ----------------------------------------------

// `key`: a grey or RGB file gets a tRNS chunk naming the colour of its top
// row's first pixel.
bool writePng(const std::string& path, const Picture& pic, int colorType, int depth, bool interlace,
              bool key = false) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point with a value other than 0. The three
    // variables used here are set before it and not changed later, so they are still valid after
    // the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pic.width), static_cast<png_uint_32>(pic.height), depth,
                 colorType, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        // Sixteen entries for the 4-bit indices, so each index a row can hold has a colour. Alpha
        // rises in steps of 17 from 0 to 255.
        png_color colours[16];
        png_byte alpha[16];
        for (int i = 0; i < 16; ++i) {
            colours[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 9),
                          static_cast<png_byte>(i * 5)};
            alpha[i] = static_cast<png_byte>(i * 17);
        }
        png_set_PLTE(png, info, colours, 16);
        png_set_tRNS(png, info, alpha, 16, nullptr);
    } else if (key) {
        // The samples as the rows below are written.
        const uint8_t* first = &pic.rgba[static_cast<size_t>(pic.height - 1) * pic.width * 4];
        // Has to give the same sample that the row loop below writes, or the key would match no
        // pixel. For a byte of 200 that is 0xC8F4 at 16 bits (0xC8 ^ 0x3C = 0xF4), 3 at 2 bits and
        // 200 itself at 8.
        auto sample = [&](int c) {
            return static_cast<png_uint_16>(depth == 16 ? first[c] << 8 | (first[c] ^ 0x3C)
                                            : depth < 8 ? first[c] >> (8 - depth)
                                                        : first[c]);
        };
        png_color_16 colour{};
        // A grey file uses the gray member and an RGB file the other three. Setting both lets one
        // structure serve either kind.
        colour.gray = colour.red = sample(0);
        colour.green = sample(1);
        colour.blue = sample(2);
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    // Writes the header chunks set up above, so palette and key have to be in place by now.
    png_write_info(png, info);
    const int channels = colorType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : colorType == PNG_COLOR_TYPE_RGB        ? 3
                         : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                  : 1;
    const int bytesPer = depth == 16 ? 2 : 1;
    std::vector<Bytes> rows(static_cast<size_t>(pic.height));
    for (int y = 0; y < pic.height; ++y) {
        const uint8_t* in = &pic.rgba[static_cast<size_t>(pic.height - 1 - y) * pic.width * 4];
        Bytes& row = rows[static_cast<size_t>(y)];
        // The zeros matter for the packed depths, whose samples are combined with the byte already
        // there. The extra byte gives room when the last samples do not fill a byte.
        row.assign(static_cast<size_t>(pic.width) * channels * bytesPer + 1, 0);
        for (int x = 0; x < pic.width; ++x) {
            if (colorType == PNG_COLOR_TYPE_PALETTE || depth < 8) {
                const int v = in[4 * x] >> (8 - depth);
                // The first sample of a byte takes its highest bits. At depth 2, x = 5 falls into
                // byte 5 / 4 = 1 with a shift of 8 - 2 * (1 + 1) = 4.
                const int perByte = 8 / depth, at = x / perByte, shift = 8 - depth * (1 + x % perByte);
                row[static_cast<size_t>(at)] =
                    static_cast<uint8_t>(row[static_cast<size_t>(at)] | v << shift);
                continue;
            }
            // Packed and palette pixels use the red byte alone; the others take the first
            // `channels` bytes. At 16 bits the high byte comes first and the low one is the same
            // value ^ 0x3C, so the low bytes are not simply copies.
            for (int c = 0; c < channels; ++c)
                for (int b = 0; b < bytesPer; ++b)
                    row[static_cast<size_t>((x * channels + c) * bytesPer + b)] =
                        static_cast<uint8_t>(in[4 * x + c] ^ (b * 0x3C));
        }
    }
    // libpng gets pointers into `rows`, which must stay unchanged until the image is written.
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows)
        pointers.push_back(row.data());
    // Takes the whole picture at once and makes the passes of an interlaced file by itself, so the
    // rows are prepared the same way for both.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Closing writes out what is still buffered, so a full disk may show up only here.
    return fclose(f) == 0;
}

// SGI files the driver does not write: verbatim, two bytes a sample, other
// channel counts, colormaps, and run-length rows with long runs of both kinds.
std::vector<std::pair<std::string, Bytes>> sgiVariants() {
    std::vector<std::pair<std::string, Bytes>> out;
    Lcg r(99);
    int n = 0;
    for (int storage : {0, 1})
        for (int bpc : {1, 2})
            for (int z : {1, 2, 3, 4, 5})
                for (uint32_t colormap : {0u, 1u}) {
                    // A colormap value other than 0 is tried with a single channel only. That
                    // leaves 6 files for each pair of storage and sample size, 24 in all.
                    if (colormap && z != 1) continue;
                    fbtest::SgiSpec s;
                    s.storage = storage;
                    s.bpc = bpc;
                    // Two dimensions describe a single channel; more channels need the third.
                    s.dim = z == 1 ? 2 : 3;
                    s.xsize = 1 + static_cast<int>(r.below(300));
                    s.ysize = 1 + static_cast<int>(r.below(6));
                    s.zsize = z;
                    s.colormap = colormap;
                    // One entry for each row of each channel, as SGI files keep the channels
                    // apart.
                    s.rows.resize(static_cast<size_t>(s.ysize) * z);
                    s.coded.resize(s.rows.size());
                    for (size_t i = 0; i < s.rows.size(); ++i) {
                        auto& row = s.rows[i];
                        row.resize(static_cast<size_t>(s.xsize));
                        const uint32_t limit = bpc == 2 ? 65536 : 256;
                        for (size_t x = 0; x < row.size();) {
                            const uint16_t v =
                                static_cast<uint16_t>(colormap ? r.below(300) : r.below(limit));
                            // Two times in three a single sample, otherwise a run of 1 to 200, so
                            // some runs are longer than the 127 one code can hold.
                            const size_t run = r.below(3) ? 1 : 1 + r.below(200);
                            for (size_t k = 0; k < run && x < row.size(); ++k, ++x)
                                row[x] = v;
                        }
                        // Every second row of a run-length file is coded here, in a way chosen by
                        // this test. The coded form of the others stays empty and is left to
                        // buildSgi.
                        if (storage == 1 && i % 2) {
                            // Runs as runs, literal chunks of up to 127.
                            Bytes& c = s.coded[i];
                            // Counts are stored at the width of a sample, like the samples
                            // themselves: two bytes, high one first, in a 16-bit file.
                            auto unit = [&](uint32_t v) {
                                if (bpc == 2) c.push_back(static_cast<uint8_t>(v >> 8));
                                c.push_back(static_cast<uint8_t>(v));
                            };
                            for (size_t x = 0; x < row.size();) {
                                size_t j = x + 1;
                                // Stops at 127, since a count has seven bits. 200 equal samples
                                // become a run of 127 and one of 73.
                                while (j < row.size() && row[j] == row[x] && j - x < 127)
                                    ++j;
                                // A run is a count without the top bit, followed by the value
                                // once.
                                if (j - x >= 2) {
                                    unit(static_cast<uint32_t>(j - x));
                                    unit(row[x]);
                                } else {
                                    // A lone sample becomes a literal chunk of its own: 0x80 marks
                                    // the literal and the low seven bits give the count of 1.
                                    // Neighbouring lone samples are not gathered into one chunk.
                                    unit(0x81);
                                    unit(row[x]);
                                }
                                x = j;
                            }
                            // A count of 0 ends the row.
                            unit(0);
                        }
                    }
                    out.push_back({"sgi" + std::to_string(n++), fbtest::buildSgi(s)});
                }
    return out;
}

// The fuzz seeds read, by format folder: those the digests were recorded
// with, so that seeds added later leave the digests as they are.
const std::map<std::string, std::vector<std::string>> kSeeds = {
    {"pix", {"bits32.pix", "bomb.pix", "clipped.pix", "matte.pix", "rgb_small.pix", "truncated.pix"}},
    {"pix32", {"bomb.pix", "gradient.pix", "kinds.pix", "runs.pix", "truncated.pix", "wholerow.pix"}},
    {"tiff",
     {"bomb.tif", "grey.tif", "grey_alpha.tif", "grey_packbits.tif", "jpeg_ycbcr.tif", "logluv.tif",
      "orient3.tif", "palette4.tif", "palette8.tif", "rgb16_zip.tif", "rgb_lzw.tif", "rgb_none.tif",
      "rgba_lzw.tif", "tiled.tif", "truncated.tif"}},
    {"sgi",
     {"broken_row_size_oversize.sgi", "broken_stream_expands.sgi", "broken_tables_cut.sgi",
      "broken_xsize_too_wide.sgi", "colormap_verbatim.sgi", "grey16_rle.sgi", "grey16_rle_little_endian.sgi",
      "grey16_verbatim.sgi", "rgb_raw_im.sgi", "rgb_rle_little_endian.sgi", "rgb_rle_netpbm.sgi",
      "rgba_rle_im.sgi"}},
    {"rla",
     {"badrecord.rla", "bomb.rla", "declined.rla", "partial.rla", "rows.rla", "truncated.rla", "window.rla",
      "written.rla"}},
    {"bmp", {"bitfields.bmp", "bits16.bmp",  "bomb.bmp",   "core24.bmp",    "core256.bmp",
             "header64.bmp",  "mono.bmp",    "offset.bmp", "pal4.bmp",      "pil_1.bmp",
             "pil_l.bmp",     "pil_p8.bmp",  "rgb24.bmp",  "rgba32.bmp",    "rle4.bmp",
             "rle8.bmp",      "rlebomb.bmp", "rlecut.bmp", "topdown24.bmp", "v4alpha.bmp"}},
    {"jpeg",
     {"arithmetic.jpg", "bad-huffman.jpg", "baseline.jpg", "cmyk.jpg", "grey.jpg", "huge-header.jpg",
      "progressive.jpg", "restart444.jpg", "rgb-components.jpg", "truncated.jpg"}},
    {"png",
     {"bad-crc.png", "grey-alpha.png", "grey1.png", "grey16.png", "huge-header.png", "palette-alpha.png",
      "palette2.png", "rgb16.png", "rgb8-interlaced.png", "rgb8-python.png", "rgba8.png", "short-data.png",
      "truncated.png"}},
    {"gif",
     {"bad_code_size.gif", "bomb.gif", "interlaced.gif", "local_ext.gif", "magick.gif", "noclear_comment.gif",
      "truncated.gif"}},
    {"tga",
     {"bomb.tga", "crossing.tga", "gm_rgba.tga", "raw24.tga", "rle24.tga", "rle32_noattr.tga",
      "top_origin_id.tga", "truncated.tga"}},
    {"hdr",
     {"bomb.hdr", "flat3x2.hdr", "imagemagick-flat.hdr", "imagemagick.hdr", "long-line.hdr",
      "rle-then-flat.hdr", "rle16x4.hdr", "truncated.hdr", "zero-count.hdr"}},
    {"exr",
     {"bomb.exr", "float-rgb.exr", "imagemagick-piz.exr", "luminance.exr", "missing-lines.exr", "none.exr",
      "not-exr.exr", "piz.exr", "rle.exr", "tiled.exr", "truncated.exr", "window-offset.exr", "zip.exr"}},
};

// ---- The recorded digests ---------------------------------------------------------

const std::map<std::string, uint64_t> kWritten = {
    {"bmp24/c3/frame", 0x757caed358600430ull},       {"bmp24/c3/rows", 0x05d3efa24cb58863ull},
    {"bmp32/c4/frame", 0xe71e2cda290ee4d9ull},       {"bmp32/c4/rows", 0x9a32101a1a979754ull},
    {"jpeg10/c3/frame", 0x227d36ce5205fb11ull},      {"jpeg10/c3/rows", 0x663c424a32afae74ull},
    {"jpeg100/c3/frame", 0xb5603bd4353a4e3bull},     {"jpeg100/c3/rows", 0x42a0ec35a448d36dull},
    {"jpeg50/c3/frame", 0xaac7363ea5167700ull},      {"jpeg50/c3/rows", 0x8d6df2801710f5b9ull},
    {"jpeg75/c3/frame", 0xdf0abfbd7d0ef376ull},      {"jpeg75/c3/rows", 0x6dd0e27980a1de14ull},
    {"jpeg90/c3/frame", 0xd4ee05ba318f91cdull},      {"jpeg90/c3/rows", 0x119b7a72b86c1e00ull},
    {"logluv/c3/frame", 0x9c56466bd1d1a663ull},      {"logluv/c4/frame", 0x1f02b3f049c0badfull},
    {"pix/c1/frame", 0x7abe2697fb369f58ull},         {"pix/c1/rows", 0xa92461112dd94aeaull},
    {"pix/c3/frame", 0x777a2695770a0448ull},         {"pix/c3/rows", 0xf7b104541d04f5eaull},
    {"pix/c4/frame", 0x777a2695770a0448ull},         {"pix/c4/rows", 0xf7b104541d04f5eaull},
    {"rla/c4/frame", 0xb136d27c91d047b2ull},         {"rla/c4/rows", 0xde924738f001b247ull},
    {"sgi/c1/frame", 0x6978a456629648daull},         {"sgi/c1/rows", 0x1c7aac3e23a00773ull},
    {"sgi/c2/frame", 0xd787c961fe3c4025ull},         {"sgi/c2/rows", 0xf95960538a9695e7ull},
    {"sgi/c3/frame", 0x867232b19a612a8eull},         {"sgi/c3/rows", 0x769ed5e11fc055e9ull},
    {"sgi/c4/frame", 0x6b3f5703d003f0b3ull},         {"sgi/c4/rows", 0xe13c129331d323aaull},
    {"tiff16/c1/frame", 0x7d3c85075f5c9c1bull},      {"tiff16/c1/rows", 0xc372df88dcbdeae9ull},
    {"tiff16/c3/frame", 0xf6197f213cea4460ull},      {"tiff16/c3/rows", 0xa629a618b196ade0ull},
    {"tiff16/c4/frame", 0x3b125072f08dfc8full},      {"tiff16/c4/rows", 0xd873e2f35be9438cull},
    {"tiff16float/c1/frame", 0xaa2b7e2c78527291ull}, {"tiff16float/c3/frame", 0x9ef63b8ad528bd5full},
    {"tiff16float/c4/frame", 0xbc8b9455d1a6acbaull}, {"tiff8/c1/frame", 0x4d28182a37e6205dull},
    {"tiff8/c1/rows", 0x70f3ae63521661e8ull},        {"tiff8/c3/frame", 0xaa20f74e7c362c7full},
    {"tiff8/c3/rows", 0xa545cc733e9877beull},        {"tiff8/c4/frame", 0x3cca76294135f750ull},
    {"tiff8/c4/rows", 0xa996fc5cdd77eb85ull},
};

// Group names are not part of a digest, and the temporary directory is taken out of the texts, so
// groups that deliver the same results have the same value. The interlaced PNG groups agree with
// the plain ones, 16-bit RGB with 8-bit, and sgi/swapped with sgi/variants. If only one of such a
// pair changes, the fault lies in what sets the two apart.
const std::map<std::string, uint64_t> kRead = {
    {"bmp/fields/frame", 0x6b2cea9b9beb5fdfull},
    {"bmp/fields/rows", 0x4f84f7eb9f122a96ull},
    {"bmp/large/frame", 0xac3e065eff2c6b86ull},
    {"bmp/large/rows", 0x4bc604c6e83def7dull},
    {"bmp/plain/frame", 0xc15a77a1d8bf6293ull},
    {"bmp/plain/rows", 0xcee721631d34fabdull},
    {"bmp/refused/frame", 0xdc13a597d6ace2fcull},
    {"bmp/refused/rows", 0xe669cff0223f629aull},
    {"bmp/rle/frame", 0xf17e3255ae4cd079ull},
    {"bmp/rle/rows", 0x45ccab6012ea04e9ull},
    {"bmp/rlerandom/frame", 0x7574743a3b3a47a7ull},
    {"bmp/rlerandom/rows", 0x61700f862f754740ull},
    {"bmp/zero/frame", 0x1800dd340607a1dbull},
    {"bmp/zero/rows", 0xecdfe5dfd285d7e3ull},
    {"png/0_1/frame", 0x5d110e73cb5b3ce7ull},
    {"png/0_1/rows", 0xcc707e48382d0526ull},
    {"png/0_16k/frame", 0xc018ff5e65e24a22ull},
    {"png/0_16k/rows", 0xbb4a8e69dd1cadbaull},
    {"png/0_16ki/frame", 0xc018ff5e65e24a22ull},
    {"png/0_16ki/rows", 0xbb4a8e69dd1cadbaull},
    {"png/0_1i/frame", 0x5d110e73cb5b3ce7ull},
    {"png/0_1i/rows", 0xcc707e48382d0526ull},
    {"png/0_2k/frame", 0xc37444a207841ad9ull},
    {"png/0_2k/rows", 0x704b92fce7cff05cull},
    {"png/0_2ki/frame", 0xc37444a207841ad9ull},
    {"png/0_2ki/rows", 0x704b92fce7cff05cull},
    {"png/0_4/frame", 0x352f7a970077fda9ull},
    {"png/0_4/rows", 0xacaa5b3486ac7ea3ull},
    {"png/0_4i/frame", 0x352f7a970077fda9ull},
    {"png/0_4i/rows", 0xacaa5b3486ac7ea3ull},
    {"png/0_8/frame", 0x3efc7b792ff731f6ull},
    {"png/0_8/rows", 0x2dcd575784d747c0ull},
    {"png/0_8i/frame", 0x3efc7b792ff731f6ull},
    {"png/0_8i/rows", 0x2dcd575784d747c0ull},
    {"png/0_8k/frame", 0xc018ff5e65e24a22ull},
    {"png/0_8k/rows", 0xbb4a8e69dd1cadbaull},
    {"png/0_8ki/frame", 0xc018ff5e65e24a22ull},
    {"png/0_8ki/rows", 0xbb4a8e69dd1cadbaull},
    {"png/2_16/frame", 0x5f73d2453a7fa548ull},
    {"png/2_16/rows", 0xefa443747d0540dbull},
    {"png/2_16i/frame", 0x5f73d2453a7fa548ull},
    {"png/2_16i/rows", 0xefa443747d0540dbull},
    {"png/2_16k/frame", 0x9c42f141db526947ull},
    {"png/2_16k/rows", 0x17643edd08f43529ull},
    {"png/2_16ki/frame", 0x9c42f141db526947ull},
    {"png/2_16ki/rows", 0x17643edd08f43529ull},
    {"png/2_8/frame", 0x5f73d2453a7fa548ull},
    {"png/2_8/rows", 0xefa443747d0540dbull},
    {"png/2_8i/frame", 0x5f73d2453a7fa548ull},
    {"png/2_8i/rows", 0xefa443747d0540dbull},
    {"png/2_8k/frame", 0x9c42f141db526947ull},
    {"png/2_8k/rows", 0x17643edd08f43529ull},
    {"png/2_8ki/frame", 0x9c42f141db526947ull},
    {"png/2_8ki/rows", 0x17643edd08f43529ull},
    {"png/3_4/frame", 0xa2ff535026bdb775ull},
    {"png/3_4/rows", 0xd88bb40f6cc6cf1eull},
    {"png/3_4i/frame", 0xa2ff535026bdb775ull},
    {"png/3_4i/rows", 0xd88bb40f6cc6cf1eull},
    {"png/4_8/frame", 0xd6b7ba5ae636ccd2ull},
    {"png/4_8/rows", 0x18fde6be2cbe3585ull},
    {"png/4_8i/frame", 0xd6b7ba5ae636ccd2ull},
    {"png/4_8i/rows", 0x18fde6be2cbe3585ull},
    {"png/6_16/frame", 0x41f4ff8c95bd0a89ull},
    {"png/6_16/rows", 0x6228b95ea8cbd71aull},
    {"png/6_16i/frame", 0x41f4ff8c95bd0a89ull},
    {"png/6_16i/rows", 0x6228b95ea8cbd71aull},
    {"png/6_8/frame", 0x41f4ff8c95bd0a89ull},
    {"png/6_8/rows", 0x6228b95ea8cbd71aull},
    {"png/6_8i/frame", 0x41f4ff8c95bd0a89ull},
    {"png/6_8i/rows", 0x6228b95ea8cbd71aull},
    {"seed/bmp/frame", 0xbb3d35b33123935aull},
    {"seed/bmp/load", 0x7db0196aac41be14ull},
    {"seed/bmp/rows", 0x2b2e578969d8fbcdull},
    {"seed/exr/frame", 0x35766b47553dd4f6ull},
    {"seed/exr/load", 0x65cb45643099ae3bull},
    {"seed/exr/rows", 0xab82127f32f4dab3ull},
    {"seed/gif/frame", 0x2bda11f91fe37269ull},
    {"seed/gif/load", 0x1f23fcdf22507c8bull},
    {"seed/gif/rows", 0xb86231dde552a350ull},
    {"seed/hdr/frame", 0x1868a0c41385de24ull},
    {"seed/hdr/load", 0xafe98ecf8fe7592cull},
    {"seed/hdr/rows", 0xefcad9288826042aull},
    {"seed/jpeg/frame", 0x76f3aeda5437e53aull},
    {"seed/jpeg/load", 0x115c2397994077b8ull},
    {"seed/jpeg/rows", 0x7ad687596b92cb8full},
    {"seed/pix/frame", 0x2fe8522f0dbc777bull},
    {"seed/pix/load", 0x0aa3159fdb9e9f48ull},
    {"seed/pix/rows", 0x45ab022fe656bea4ull},
    {"seed/pix32/frame", 0xc78d46fca254aa3dull},
    {"seed/pix32/load", 0x5932706987cf542eull},
    {"seed/pix32/rows", 0x969a7e187a4e6edeull},
    {"seed/png/frame", 0xcb4f5a83c7d5d142ull},
    {"seed/png/load", 0x964b6421168f9fbeull},
    {"seed/png/rows", 0x2b74450a2856efcaull},
    {"seed/rla/frame", 0x6f450cab0a4e03b0ull},
    {"seed/rla/load", 0x7ac50f27a6cb5dd5ull},
    {"seed/rla/rows", 0x445ea06fb646db51ull},
    {"seed/sgi/frame", 0x50b5aed3f10320feull},
    {"seed/sgi/load", 0xfbaf405397635c93ull},
    {"seed/sgi/rows", 0x87bd12dcdb346386ull},
    {"seed/tga/frame", 0x654bf45fd5a527e4ull},
    {"seed/tga/load", 0x99fffeb1598cc52aull},
    {"seed/tga/rows", 0xd97645f76432841dull},
    {"seed/tiff/frame", 0x60a9493f186a2570ull},
    {"seed/tiff/load", 0xd29db04fad7366aaull},
    {"seed/tiff/rows", 0x1f053f84a53dd315ull},
    {"sgi/swapped/frame", 0xe6b8f58e84ba16c7ull},
    {"sgi/swapped/rows", 0x65298c9069d00a37ull},
    {"sgi/variants/frame", 0xe6b8f58e84ba16c7ull},
    {"sgi/variants/rows", 0x65298c9069d00a37ull},
    {"written/bmp24/c3/frame", 0x0faa3fe3db6ae7bfull},
    {"written/bmp24/c3/rows", 0x15df74e486dd8b0dull},
    {"written/bmp32/c4/frame", 0xd6e91c3c46c25ac5ull},
    {"written/bmp32/c4/rows", 0xd38e3d23b94b350bull},
    {"written/jpeg10/c3/frame", 0x488ea2a738514bcfull},
    {"written/jpeg10/c3/rows", 0xa2425146b350e0a3ull},
    {"written/jpeg100/c3/frame", 0x5cc7fd8244aad9b7ull},
    {"written/jpeg100/c3/rows", 0x48edeec879c04227ull},
    {"written/jpeg50/c3/frame", 0x983c1277a0b799fbull},
    {"written/jpeg50/c3/rows", 0x07c52dd727ee9644ull},
    {"written/jpeg75/c3/frame", 0x3ab0a8314a4bdd54ull},
    {"written/jpeg75/c3/rows", 0x5142fdd58adb0301ull},
    {"written/jpeg90/c3/frame", 0x05ff5e49ac493292ull},
    {"written/jpeg90/c3/rows", 0xd087f8bd3ae1e0d9ull},
    {"written/pix/c1/frame", 0xfc098219bab282c5ull},
    {"written/pix/c1/rows", 0x0c533127930ae97dull},
    {"written/pix/c3/frame", 0x612dcc9fcefae51cull},
    {"written/pix/c3/rows", 0x5811f7eb01e8c9b9ull},
    {"written/pix/c4/frame", 0x612dcc9fcefae51cull},
    {"written/pix/c4/rows", 0x5811f7eb01e8c9b9ull},
    {"written/rla/c4/frame", 0xf23ec38fd32324d7ull},
    {"written/rla/c4/rows", 0x70021f2f2e52f461ull},
    {"written/sgi/c1/frame", 0x267d4f904565af2bull},
    {"written/sgi/c1/rows", 0x94345c2798b5c622ull},
    {"written/sgi/c2/frame", 0x763353b6682d4a0full},
    {"written/sgi/c2/rows", 0x8252e74f38ab4074ull},
    {"written/sgi/c3/frame", 0xbec91e8cfb8fc889ull},
    {"written/sgi/c3/rows", 0x7c1d65d7095ecc86ull},
    {"written/sgi/c4/frame", 0x79c1c2c528fc3f42ull},
    {"written/sgi/c4/rows", 0xc4b0f461ed4e4385ull},
    {"written/tiff16/c1/frame", 0xf44fefea9c41464eull},
    {"written/tiff16/c1/rows", 0x5320c971f1c49c72ull},
    {"written/tiff16/c3/frame", 0xf8df3721c85623e7ull},
    {"written/tiff16/c3/rows", 0xa01de3d8f6553694ull},
    {"written/tiff16/c4/frame", 0xabb0fe2147c51484ull},
    {"written/tiff16/c4/rows", 0x31b99aaf37553108ull},
    {"written/tiff8/c1/frame", 0x4d265e28bb97836eull},
    {"written/tiff8/c1/rows", 0xede5c5b29e84a87eull},
    {"written/tiff8/c3/frame", 0xbeb18ed0b89f826aull},
    {"written/tiff8/c3/rows", 0xd3806fb61d43ee0eull},
    {"written/tiff8/c4/frame", 0x8c6f8ed7f72564a2ull},
    {"written/tiff8/c4/rows", 0xb9b6be57a2747479ull},
};

TEST(Identity, EveryWriterWritesTheRecordedBytes) {
    fbtest::TempDir tmp;
    Groups groups;
    // The order of the pictures within a group is part of its digest; the order of the writers is
    // not.
    for (const Writer& w : writers()) {
        for (bool rows : {false, true}) {
            const std::string group =
                w.name + "/c" + std::to_string(w.channels) + (rows ? "/rows" : "/frame");
            for (const Picture& pic : pictures()) {
                // TIFF writers take image objects whole; there is no row mode to test.
                if (rows && w.input == Input::FloatImage) continue;
                // The name depends on the format alone, so messages and headers do not vary with
                // the picture.
                const std::string path = tmp.path("out" + std::string(suffixOf(w.format)));
                groups.add(group, pic.name, writeOne(w, pic, rows, path));
                // Removes the file before the next write. Otherwise a writer that fails without
                // making a file could get the bytes of the picture before it into its digest.
                unlink(path.c_str());
            }
        }
    }
    // Comes after all the writing, so one run reports every group that changed.
    groups.check(kWritten);
}

TEST(Identity, EveryReaderDeliversTheRecordedPixels) {
    fbtest::TempDir tmp;
    Groups groups;
    // What the writers make, read back.
    for (const Writer& w : writers()) {
        if (w.input == Input::FloatImage) continue;
        const std::string group = "written/" + w.name + "/c" + std::to_string(w.channels);
        for (const Picture& pic : pictures()) {
            const std::string path = tmp.path("in" + std::string(suffixOf(w.format)));
            // Written in frame mode only, and the answer is not used here: the bytes are compared
            // by the test above. If that one fails too, a difference in a "written/" group may
            // come from the writer and not from the reader.
            writeOne(w, pic, false, path);
            readBoth(groups, group, pic.name, path, tmp.dir());
            unlink(path.c_str());
        }
    }
    // The fuzz seeds of every format that detection opens.
    const std::pair<const char*, const char*> corpora[] = {
        {"pix", ".pix"}, {"pix32", ".pix"}, {"tiff", ".tif"}, {"sgi", ".sgi"},
        {"rla", ".rla"}, {"bmp", ".bmp"},   {"jpeg", ".jpg"}, {"png", ".png"},
        {"gif", ".gif"}, {"tga", ".tga"},   {"hdr", ".hdr"},  {"exr", ".exr"},
    };
    for (const auto& c : corpora) {
        const std::string dir = std::string(FB_FUZZ_CORPUS_DIR) + "/" + c.first;
        // at() throws for a folder that has no list, so an entry in corpora without seeds cannot
        // pass unnoticed.
        std::vector<std::string> names = kSeeds.at(c.first);
        // Sorting makes the digest independent of the order in which the names are listed in
        // kSeeds.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            // Seeds are read from a copy whose name is the same for the whole folder. Messages
            // that quote the path then do not depend on where the sources lie.
            const std::string path = tmp.path("seed" + std::string(c.second));
            // Ends the test at once. A missing seed would change its group's digest, and this says
            // why.
            ASSERT_TRUE(fbtest::fileExists(dir + "/" + name))
                << "seed " << c.first << "/" << name << " is gone";
            fbtest::writeFile(path, fbtest::readFile(dir + "/" + name));
            readBoth(groups, std::string("seed/") + c.first, name, path, tmp.dir());
            // Loading as an image object is recorded for the seeds only; the generated variants
            // are read by frame and by row.
            groups.add(std::string("seed/") + c.first + "/load", name, loadOne(path, tmp.dir()));
            unlink(path.c_str());
        }
    }
    for (const auto& v : bmpVariants()) {
        const std::string path = tmp.path("variant.bmp");
        fbtest::writeFile(path, v.second);
        // The part of the name before the first digit is the group: "plain3_24" goes to bmp/plain,
        // while "rle7" and "rlerandom7" stay apart.
        const std::string kind = v.first.substr(0, v.first.find_first_of("0123456789"));
        readBoth(groups, "bmp/" + kind, v.first, path, tmp.dir());
        unlink(path.c_str());
    }
    for (const auto& v : sgiVariants()) {
        const std::string path = tmp.path("variant.sgi");
        fbtest::writeFile(path, v.second);
        readBoth(groups, "sgi/variants", v.first, path, tmp.dir());
        // The same picture in the other byte order, under the same file and item name. The two
        // groups can then be compared with each other directly.
        fbtest::writeFile(path, fbtest::byteSwappedSgi(v.second));
        readBoth(groups, "sgi/swapped", v.first, path, tmp.dir());
        unlink(path.c_str());
    }
    // Grey and RGB kinds also with a colour key ("k" in the group's name).
    const struct {
        int colorType, depth;
        bool key;
    } pngKinds[] = {{PNG_COLOR_TYPE_RGB, 8, false},        {PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
                    {PNG_COLOR_TYPE_RGB, 16, false},       {PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
                    {PNG_COLOR_TYPE_GRAY, 8, false},       {PNG_COLOR_TYPE_GRAY, 1, false},
                    {PNG_COLOR_TYPE_GRAY, 4, false},       {PNG_COLOR_TYPE_PALETTE, 4, false},
                    {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false}, {PNG_COLOR_TYPE_RGB, 8, true},
                    {PNG_COLOR_TYPE_RGB, 16, true},        {PNG_COLOR_TYPE_GRAY, 8, true},
                    {PNG_COLOR_TYPE_GRAY, 16, true},       {PNG_COLOR_TYPE_GRAY, 2, true}};
    for (const auto& k : pngKinds)
        for (bool interlace : {false, true}) {
            // The first number is libpng's colour type: 0 grey, 2 RGB, 3 palette, 4 grey with
            // alpha, 6 RGB with alpha. "png/2_16ki" is an interlaced 16-bit RGB file with a colour
            // key.
            const std::string group = "png/" + std::to_string(k.colorType) + "_" + std::to_string(k.depth) +
                                      (k.key ? "k" : "") + (interlace ? "i" : "");
            for (const Picture& pic : pictures()) {
                const std::string path = tmp.path("variant.png");
                // A file that could not be written ends the test here, before a reader's answer to
                // a broken file gets into the digest.
                ASSERT_TRUE(writePng(path, pic, k.colorType, k.depth, interlace, k.key));
                readBoth(groups, group, pic.name, path, tmp.dir());
                unlink(path.c_str());
            }
        }
    groups.check(kRead);
}

} // namespace
