// The pix driver: packet coding, clipping, following a growing file, the
// end of data, one-channel files, push-back, header offsets, truncation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "damage_sweep.h"
#include "fb.h"
#include "libfb/fb_internal.h"
#include "pix_bytes.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pixelRow(std::initializer_list<std::initializer_list<int>> pixels) {
    Bytes row;
    for (auto p : pixels)
        for (int v : p)
            row.push_back(static_cast<uint8_t>(v));
    return row;
}

// Writes one row of width row.size()/4 in row mode; answers the file's bytes.
Bytes writeOneRow(const fbtest::TempDir& tmp, Bytes row, int channels) {
    std::string path = tmp.path("row.pix");
    const int width = static_cast<int>(row.size() / 4);
    FB* fb = pixbytes::openWrite(path, FBformat::PIX, width, 1, channels, FBmode::WriteLine);
    EXPECT_TRUE(fb) << FBgetError();
    EXPECT_EQ(FBwrite(fb, row.data()), width);
    EXPECT_EQ(FBclose(fb), 1);
    return fbtest::readFile(path);
}

TEST(PixWrite, PacketsAsTheRunsGive) {
    fbtest::TempDir tmp;
    // Alpha does not break a run of RGB pixels.
    Bytes file = writeOneRow(tmp, pixelRow({{10, 20, 30, 0}, {10, 20, 30, 99}, {1, 2, 3, 0}}), 3);
    Bytes expected = {0, 3, 0, 1, 0, 0, 0, 0, 0, 24, 0x02, 0x1E, 0x14, 0x0A, 0x01, 0x03, 0x02, 0x01};
    EXPECT_EQ(file, expected);

    // 300 equal pixels: 255 then 45.
    Bytes same;
    for (int i = 0; i < 300; ++i)
        same.insert(same.end(), {5, 6, 7, 8});
    file = writeOneRow(tmp, same, 4);
    ASSERT_EQ(file.size(), 18u);
    EXPECT_EQ(file[9], 24) << "4 channels are written as RGB";
    EXPECT_EQ(Bytes(file.begin() + 10, file.end()), Bytes({255, 7, 6, 5, 45, 7, 6, 5}));

    // One channel codes byte A only; RGB plays no part.
    file = writeOneRow(tmp, pixelRow({{1, 2, 3, 50}, {9, 9, 9, 50}, {1, 2, 3, 51}}), 1);
    EXPECT_EQ(file, Bytes({0, 3, 0, 1, 0, 0, 0, 0, 0, 8, 2, 50, 1, 51}));
}

TEST(PixWrite, HeaderCarriesOffsetsAndBits) {
    fbtest::TempDir tmp;
    struct Case {
        int channels, bits, stored;
    } cases[] = {{1, 8, 1}, {2, 24, 3}, {3, 24, 3}, {4, 24, 3}};
    for (const Case& c : cases) {
        std::string path = tmp.path("h.pix");
        FB* fb = pixbytes::openWrite(path, FBformat::PIX, 7, 5, c.channels);
        ASSERT_TRUE(fb);
        EXPECT_EQ(fb->channels, c.stored);
        EXPECT_EQ(fb->row, 4);
        std::vector<uint8_t> frame(7 * 5 * 4);
        EXPECT_EQ(FBwrite(fb, frame.data()), 35);
        FBclose(fb);
        Bytes file = fbtest::readFile(path);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 10), pixbytes::header(7, 5, c.bits, 0, 4)) << c.channels;
    }
}

TEST(PixWrite, RefusedOpens) {
    fbtest::TempDir tmp;
    std::string missingDir = tmp.path("no/such/dir.pix");
    EXPECT_EQ(pixbytes::openWrite(missingDir, FBformat::PIX, 2, 2, 3), nullptr);
    EXPECT_EQ(std::string(FBgetError()),
              "FB: Can't open frame \"" + missingDir + "\" for writing. No such file or directory");
    // A mode with the read bit and the write bit is a write open the header refuses.
    for (int mode : {3, 7})
        EXPECT_EQ(pixbytes::openWrite(tmp.path("m.pix"), FBformat::PIX, 2, 2, 3, mode), nullptr);
    // Sizes no reader would accept are refused at the header.
    EXPECT_EQ(pixbytes::openWrite(tmp.path("z.pix"), FBformat::PIX, 0, 2, 3), nullptr);
    EXPECT_NE(std::string(FBgetError()).find("outside 1..32767"), std::string::npos);
    EXPECT_EQ(pixbytes::openWrite(tmp.path("c.pix"), FBformat::PIX, 2, 2, 0), nullptr);
}

TEST(PixRoundTrip, FramesAndRowsBothChannelCounts) {
    fbtest::TempDir tmp;
    for (int channels : {1, 3}) {
        fbtest::Picture pic = fbtest::gradientPicture(301, 37, channels);
        Bytes frame = fbtest::frameFromPicture(pic);
        if (channels == 1)
            for (size_t i = 0; i < frame.size(); i += 4)
                frame[i + 3] = frame[i]; // one channel lives in A
        std::string path = tmp.path("rt.pix");
        // Written row by row (top first), read as a frame.
        FB* fb = pixbytes::openWrite(path, FBformat::PIX, 301, 37, channels, FBmode::WriteLine);
        ASSERT_TRUE(fb);
        for (int y = 36; y >= 0; --y)
            ASSERT_EQ(FBwrite(fb, &frame[static_cast<size_t>(y) * 301 * 4]), 301);
        ASSERT_EQ(FBclose(fb), 1);
        Bytes back;
        int w, h, c;
        ASSERT_TRUE(fbtest::readWholeFrame(path, &back, &w, &h, &c));
        EXPECT_EQ(c, channels);
        for (size_t i = 0; i < frame.size(); i += 4) {
            if (channels == 3) {
                ASSERT_EQ(memcmp(&back[i], &frame[i], 3), 0) << i;
                ASSERT_EQ(back[i + 3], 255);
            } else {
                ASSERT_EQ(back[i + 3], frame[i]) << "grey is kept in A";
            }
        }
    }
}

TEST(PixRead, ClipsAPacketAtTheRowEnd) {
    fbtest::TempDir tmp;
    Bytes d = pixbytes::header(100, 2, 24);
    pixbytes::rgb(d, 60, 1, 1, 1);
    pixbytes::rgb(d, 200, 2, 2, 2); // 40 fit, 160 are dropped
    pixbytes::rgb(d, 100, 3, 3, 3); // the next row starts with the next packet
    fbtest::writeFile(tmp.path("c.pix"), d);
    FB* fb = pixbytes::openRead(tmp.path("c.pix"), FBmode::ReadLine);
    ASSERT_TRUE(fb);
    Bytes row(400);
    EXPECT_EQ(FBread(fb, row.data()), 100);
    EXPECT_EQ(row[59 * 4], 1);
    EXPECT_EQ(row[60 * 4], 2);
    EXPECT_EQ(row[99 * 4], 2);
    EXPECT_EQ(FBread(fb, row.data()), 100);
    EXPECT_EQ(row[0], 3);
    FBclose(fb);
}

TEST(PixRead, ZeroCountPacketsDeliverNothing) {
    fbtest::TempDir tmp;
    Bytes d = pixbytes::header(2, 1, 24);
    pixbytes::rgb(d, 0, 9, 9, 9);
    pixbytes::rgb(d, 2, 4, 5, 6);
    fbtest::writeFile(tmp.path("z.pix"), d);
    Bytes frame;
    int w, h, c;
    ASSERT_TRUE(fbtest::readWholeFrame(tmp.path("z.pix"), &frame, &w, &h, &c));
    EXPECT_EQ(frame, Bytes({4, 5, 6, 255, 4, 5, 6, 255}));
}

// Reads the file's first `cut` bytes row by row into rows filled with a
// pattern, up to the first incomplete row, and requires of each read the
// pixels a packet-by-packet decoder gives, every other byte left alone.
void expectPacketByPacket(const std::string& path, const Bytes& file, size_t cut, const std::string& what) {
    fbtest::writeFile(path, Bytes(file.begin(), file.begin() + cut));
    FB* fb = pixbytes::openRead(path, FBmode::ReadLine);
    ASSERT_TRUE(fb) << FBgetError();
    const int width = fb->width;
    const bool matte = fb->channels == 1;
    const size_t packetSize = matte ? 2 : 4;
    size_t at = 10;
    for (int y = 0; y < fb->height; ++y) {
        Bytes expected(4 * static_cast<size_t>(width), static_cast<uint8_t>(0x5A + y));
        Bytes row = expected;
        int x = 0;
        for (; x < width && at + packetSize <= cut; at += packetSize) {
            const int count = std::min<int>(file[at], width - x);
            for (int i = 0; i < count; ++i, ++x) {
                uint8_t* px = &expected[4 * static_cast<size_t>(x)];
                if (matte) {
                    px[3] = file[at + 1];
                } else {
                    const uint8_t rgba[4] = {file[at + 3], file[at + 2], file[at + 1], 255};
                    memcpy(px, rgba, 4);
                }
            }
        }
        const std::string item = what + " cut " + std::to_string(cut) + " row " + std::to_string(y);
        ASSERT_EQ(FBread(fb, row.data()), x) << item;
        ASSERT_EQ(row, expected) << item;
        if (x < width) break;
    }
    FBclose(fb);
}

// A packet of either form, its values from `value`.
void packet(Bytes& file, bool matte, int count, const std::function<int()>& value) {
    if (matte) {
        pixbytes::matte(file, count, value());
    } else {
        const int r = value(), g = value(), b = value();
        pixbytes::rgb(file, count, r, g, b);
    }
}

// Streams of every packet count the decoder treats apart (empty, one and two
// pixels, longer, clipped at the row's end), in both packet forms, cut at
// points before, inside and after the read buffer's first refill.
TEST(PixRead, PacketStreamsDecodeAsPacketByPacket) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("s.pix");
    unsigned state = 99;
    auto next = [&state](unsigned below) {
        return ((state = state * 1103515245u + 12345u) >> 8 & 0xFFFF) % below;
    };
    const std::function<int()> value = [&next] { return static_cast<int>(next(256)); };
    for (bool matte : {false, true}) {
        for (int width : {1, 2, 3, 37, 300}) {
            const size_t packetSize = matte ? 2 : 4;
            const int height = static_cast<int>(24000 / (packetSize * width)) + 2;
            Bytes file = pixbytes::header(width, height, matte ? 8 : 24);
            for (int i = 0; i < 2 * width * height; ++i) {
                const unsigned pick = next(100);
                packet(file, matte,
                       pick < 3    ? 0
                       : pick < 75 ? 1
                       : pick < 92 ? 2
                       : pick < 98 ? 3 + next(9)
                                   : 255,
                       value);
            }
            std::vector<size_t> cuts = {file.size(), 10177, 10186, 10187, 10190, 20351, file.size() / 3 + 1};
            // Right after an empty packet that follows a one-pixel one, and a
            // byte into the packet after it: the data ends where the one-pixel
            // packet's neighbour would have gone.
            for (size_t at = 10 + packetSize, found = 0; at + packetSize < file.size() && found < 4;
                 at += packetSize) {
                if (file[at] != 0 || file[at - packetSize] != 1) continue;
                cuts.insert(cuts.end(), {at + packetSize, at + packetSize + 1});
                ++found;
            }
            for (size_t cut : cuts)
                if (cut <= file.size())
                    expectPacketByPacket(path, file, cut,
                                         std::string(matte ? "matte" : "rgb") + " width " +
                                             std::to_string(width));
        }
    }
}

// Runs of one- and two-pixel packets, then empty ones, then the end of the
// data or a cut packet: the pixels the short packets' neighbours would have
// covered stay as the caller left them, however many packets go at a time.
TEST(PixRead, ShortPacketsBeforeEmptyOnesAtTheEnd) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("e.pix");
    int v = 0;
    const std::function<int()> value = [&v] { return v = (v + 37) & 0xFF; };
    for (bool matte : {false, true}) {
        for (int shorts = 1; shorts <= 40; ++shorts) {
            for (int empties : {0, 1, 3, 4, 7, 8, 9}) {
                for (int twos : {0, 1}) {
                    Bytes file = pixbytes::header(200, 2, matte ? 8 : 24);
                    for (int i = 0; i < shorts; ++i)
                        packet(file, matte, 1 + (twos && i % 3 == 1), value);
                    for (int i = 0; i < empties; ++i)
                        packet(file, matte, 0, value);
                    const std::string what = std::string(matte ? "matte" : "rgb") + " shorts " +
                                             std::to_string(shorts) + " empties " + std::to_string(empties);
                    expectPacketByPacket(path, file, file.size(), what);
                    packet(file, matte, 1, value);
                    expectPacketByPacket(path, file, file.size() - 1, what + " and a cut packet");
                }
            }
        }
    }
}

TEST(PixRead, RowCutByAShortReadIsDeliveredAgainOnceTheFileGrows) {
    fbtest::TempDir tmp;
    std::string path = tmp.path("grow.pix");
    Bytes full = pixbytes::header(6, 2, 24);
    pixbytes::rgb(full, 2, 10, 11, 12);
    pixbytes::rgb(full, 4, 20, 21, 22);
    pixbytes::rgb(full, 6, 30, 31, 32);
    // The file ends two bytes into the second packet.
    fbtest::writeFile(path, Bytes(full.begin(), full.begin() + 16));

    FB* fb = pixbytes::openRead(path, FBmode::ReadLine);
    ASSERT_TRUE(fb);
    Bytes row(6 * 4, 0xEE);
    EXPECT_EQ(FBread(fb, row.data()), 2);
    EXPECT_EQ(std::string(FBgetError()), "FB: read of runlength packet from " + path + " failed.\n");
    EXPECT_EQ(fb->row, 1) << "the row is not complete";

    // The writer adds the rest; the same call now gives the whole row.
    fbtest::writeFile(path, full);
    Bytes again(6 * 4, 0);
    EXPECT_EQ(FBread(fb, again.data()), 6);
    EXPECT_EQ(again, Bytes({10, 11, 12, 255, 10, 11, 12, 255, 20, 21, 22, 255,
                            20, 21, 22, 255, 20, 21, 22, 255, 20, 21, 22, 255}));
    EXPECT_EQ(fb->row, 0);
    EXPECT_EQ(FBread(fb, again.data()), 6);
    EXPECT_EQ(again[0], 30);
    FBclose(fb);
}

// The same in frame mode: the second frame read goes on at the row the
// handle is at, so each row lands where it belongs.
TEST(PixRead, FrameReadOfAGrowingFileContinuesAtItsRow) {
    fbtest::TempDir tmp;
    std::string path = tmp.path("growframe.pix");
    Bytes full = pixbytes::header(6, 3, 24);
    pixbytes::rgb(full, 6, 10, 11, 12); // top row
    pixbytes::rgb(full, 2, 20, 21, 22);
    pixbytes::rgb(full, 4, 30, 31, 32);
    pixbytes::rgb(full, 6, 40, 41, 42); // bottom row
    // The file ends two bytes into the second row's second packet.
    fbtest::writeFile(path, Bytes(full.begin(), full.begin() + 10 + 4 + 4 + 2));

    FB* fb = pixbytes::openRead(path);
    ASSERT_TRUE(fb);
    Bytes frame(6 * 3 * 4, 0xEE);
    EXPECT_EQ(FBread(fb, frame.data()), 6 + 2);
    EXPECT_EQ(fb->row, 1);

    fbtest::writeFile(path, full);
    EXPECT_EQ(FBread(fb, frame.data()), 12) << "the middle row and the bottom row";
    EXPECT_EQ(fb->row, -1);
    // The red byte of every pixel, rows bottom first: each row where it
    // belongs, the top row as the first read left it.
    Bytes reds;
    for (size_t i = 0; i < frame.size(); i += 4)
        reds.push_back(frame[i]);
    EXPECT_EQ(reds, Bytes({40, 40, 40, 40, 40, 40, 20, 20, 30, 30, 30, 30, 10, 10, 10, 10, 10, 10}));
    EXPECT_EQ(frame[4 * 7 + 3], 255);
    FBclose(fb);
}

TEST(PixRead, ReadingPastTheEnd) {
    fbtest::TempDir tmp;
    std::string path = tmp.path("a.pix");
    fbtest::writeFile(path, pixbytes::smallRgbFile());
    FB* fb = pixbytes::openRead(path, FBmode::ReadLine);
    ASSERT_TRUE(fb);
    Bytes row(16);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FBread(fb, row.data()), 4);
    FBerror("");
    EXPECT_EQ(FBread(fb, row.data()), 0) << "the first extra call finds no data";
    EXPECT_STREQ(FBgetError(), "");
    EXPECT_EQ(FBread(fb, row.data()), -1);
    EXPECT_EQ(std::string(FBgetError()), "FB: attempt to read past EOF on " + path + ".\n");
    FBclose(fb);

    // A frame read after the end delivers nothing.
    fb = pixbytes::openRead(path);
    Bytes frame(48);
    EXPECT_EQ(FBread(fb, frame.data()), 12);
    EXPECT_EQ(FBread(fb, frame.data()), 0);
    EXPECT_EQ(FBread(fb, frame.data()), 0);
    FBclose(fb);
}

TEST(PixRead, OneChannelFillsOnlyA) {
    fbtest::TempDir tmp;
    Bytes d = pixbytes::header(3, 1, 8);
    pixbytes::matte(d, 2, 77);
    pixbytes::matte(d, 1, 78);
    fbtest::writeFile(tmp.path("m.pix"), d);
    FB* fb = pixbytes::openRead(tmp.path("m.pix"));
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->channels, 1);
    Bytes frame(12, 0xAB);
    EXPECT_EQ(FBread(fb, frame.data()), 3);
    EXPECT_EQ(frame, Bytes({0xAB, 0xAB, 0xAB, 77, 0xAB, 0xAB, 0xAB, 77, 0xAB, 0xAB, 0xAB, 78}));
    FBclose(fb);
}

TEST(PixRead, OffsetsComeFromTheHeaderAndTheReadGoesOn) {
    fbtest::TempDir tmp;
    std::string path = tmp.path("o.pix");
    Bytes d = pixbytes::header(4, 3, 24, 0, 2);
    Bytes rows = pixbytes::smallRgbFile();
    d.insert(d.end(), rows.begin() + 10, rows.end());
    fbtest::writeFile(path, d);
    FB* fb = pixbytes::openRead(path, FBmode::ReadLine);
    ASSERT_TRUE(fb);
    Bytes row(16);
    EXPECT_EQ(FBread(fb, row.data()), 4);
    short x = -5, y = -5;
    EXPECT_EQ(FBgetORVIKoffsets(fb, &x, &y), 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(FBread(fb, row.data()), 4);
    EXPECT_EQ(row[1], 200) << "the second row continues where the read was";
    FBclose(fb);
}

TEST(PixWrite, SettingOffsetsKeepsTheWritePosition) {
    fbtest::TempDir tmp;
    std::string path = tmp.path("s.pix");
    FB* fb = pixbytes::openWrite(path, FBformat::PIX, 300, 40, 3, FBmode::WriteLine);
    ASSERT_TRUE(fb);
    fbtest::Picture pic = fbtest::gradientPicture(300, 40, 3);
    Bytes frame = fbtest::frameFromPicture(pic);
    for (int y = 39; y >= 20; --y)
        FBwrite(fb, &frame[static_cast<size_t>(y) * 1200]);
    EXPECT_EQ(FBsetORVIKoffsets(fb, 12, 34), 1);
    for (int y = 19; y >= 0; --y)
        FBwrite(fb, &frame[static_cast<size_t>(y) * 1200]);
    EXPECT_EQ(FBclose(fb), 1);
    Bytes back;
    int w, h, c;
    ASSERT_TRUE(fbtest::readWholeFrame(path, &back, &w, &h, &c));
    for (size_t i = 0; i < frame.size(); i += 4)
        ASSERT_EQ(memcmp(&back[i], &frame[i], 3), 0) << i;
    Bytes file = fbtest::readFile(path);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 10), pixbytes::header(300, 40, 24, 12, 34));
}

TEST(PixWrite, StandardOutputIsUsedAndLeftOpen) {
    fbtest::TempDir tmp;
    std::string path = tmp.path("stdout.pix");
    fflush(stdout);
    int saved = dup(1);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    FB* fb = pixbytes::openWrite("stdout", FBformat::PIX, 4, 3, 3);
    bool opened = fb != nullptr;
    Bytes frame = fbtest::frameFromPicture(fbtest::gradientPicture(4, 3, 3));
    int written = opened ? FBwrite(fb, frame.data()) : 0;
    int closed = opened ? FBclose(fb) : 0;
    bool stillOpen = fcntl(1, F_GETFD) != -1;
    dup2(saved, 1);
    close(saved);
    ASSERT_TRUE(opened);
    EXPECT_EQ(written, 12);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(stillOpen);
    Bytes back;
    int w, h, c;
    ASSERT_TRUE(fbtest::readWholeFrame(path, &back, &w, &h, &c));
    EXPECT_EQ(w, 4);
}

TEST(PixWrite, LostBytesAreReported) {
    if (!fbtest::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Small enough to stay in the buffer: the close's flush fails.
    FB* fb = pixbytes::openWrite("/dev/full", FBformat::PIX, 4, 3, 3);
    ASSERT_TRUE(fb);
    Bytes frame(48, 1);
    EXPECT_EQ(FBwrite(fb, frame.data()), 12);
    EXPECT_EQ(FBclose(fb), 0);
    EXPECT_STREQ(FBgetError(), "FB: write error: No space left on device");

    // Larger than the buffer: the write itself stops short.
    fb = pixbytes::openWrite("/dev/full", FBformat::PIX, 3000, 10, 3);
    ASSERT_TRUE(fb);
    fbtest::Picture pic = fbtest::gradientPicture(3000, 10, 3);
    Bytes big = fbtest::frameFromPicture(pic);
    EXPECT_LT(FBwrite(fb, big.data()), 30000);
    EXPECT_STREQ(FBgetError(), "FB: write error on \"/dev/full\": No space left on device");
    FBclose(fb);

    // A failed flush fails FBwrite_and_flush: its pixels never reached the
    // file. The close, which finds nothing pending, must not answer success.
    fb = pixbytes::openWrite("/dev/full", FBformat::PIX, 4, 3, 3);
    EXPECT_EQ(FBwrite_and_flush(fb, frame.data()), 0);
    EXPECT_STREQ(FBgetError(), "Error in flushing the output");
    EXPECT_EQ(FBclose(fb), 0);
}

// A buffer that could not be written is gone even when the bytes after it
// reach the file: the close says the file is not whole.
TEST(PixWrite, BufferLostInTheMiddleFailsTheClose) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("cut.pix");
    FB* fb = pixbytes::openWrite(path, FBformat::PIX, 3000, 10, 3);
    ASSERT_TRUE(fb) << FBgetError();
    Bytes big = fbtest::frameFromPicture(fbtest::gradientPicture(3000, 10, 3));
    {
        fbtest::ScopedFileSizeLimit limit(4096);
        EXPECT_LT(FBwrite(fb, big.data()), 30000);
    }
    EXPECT_NE(std::string(FBgetError()).find("File too large"), std::string::npos) << FBgetError();
    // Room again: the pending bytes reach the file, the lost ones do not.
    EXPECT_EQ(FBclose(fb), 0);
}

TEST(BufferedIO, RefillsAndFlushes) {
    fbtest::TempDir tmp;
    std::string path = tmp.path("b.pix");
    Bytes data = pixbytes::header(1, 1, 24);
    data.resize(15010);
    for (size_t i = 10; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    fbtest::writeFile(path, data);
    FB* fb = pixbytes::openRead(path);
    ASSERT_TRUE(fb);
    FBprivate* p = FBlookup(fb);
    Bytes got(20000);
    EXPECT_EQ(FBbufferedRead(p, got.data(), 20000), 15000) << "two refills of at most 10176 bytes";
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 15000, data.begin() + 10));
    EXPECT_EQ(FBbufferedRead(p, got.data(), 0), 0);
    FBclose(fb);

    fb = pixbytes::openWrite(tmp.path("w.pix"), FBformat::PIX, 1, 1, 3);
    p = FBlookup(fb);
    Bytes fill(FB_BUFFER_SIZE - 10, 3); // the header's 10 bytes are pending already
    EXPECT_EQ(FBbufferedWrite(p, fill.data(), static_cast<int>(fill.size())), static_cast<int>(fill.size()));
    EXPECT_EQ(FBflush(p), FB_BUFFER_SIZE) << "a buffer filled exactly stays pending until the flush";
    EXPECT_EQ(FBflush(p), 0);
    FBclose(fb);
}

TEST(BufferedIO, PushBackComesOutFirstInOrder) {
    fbtest::TempDir tmp;
    std::string path = tmp.path("u.pix");
    Bytes data = pixbytes::header(1, 1, 24);
    for (int i = 0; i < 100; ++i)
        data.push_back(static_cast<uint8_t>(100 + i));
    fbtest::writeFile(path, data);
    FB* fb = pixbytes::openRead(path);
    FBprivate* p = FBlookup(fb);
    const uint8_t three[] = {1, 2, 3};
    EXPECT_EQ(FBunread(p, three, 3), 3) << "into an empty buffer";
    Bytes out(4);
    EXPECT_EQ(FBbufferedRead(p, out.data(), 4), 4);
    EXPECT_EQ(out, Bytes({1, 2, 3, 100}));
    // Two bytes precede the cursor now? Read two more so that only 2 bytes lie before it... then push 5.
    Bytes two(2);
    FBbufferedRead(p, two.data(), 2);
    const uint8_t five[] = {9, 8, 7, 6, 5};
    EXPECT_EQ(FBunread(p, five, 5), 5);
    Bytes seven(7);
    EXPECT_EQ(FBbufferedRead(p, seven.data(), 7), 7);
    EXPECT_EQ(seven, Bytes({9, 8, 7, 6, 5, 103, 104}));
    FBclose(fb);
}

// Every prefix of a small file opens (or fails) and reads without harm, as
// frame and as rows; so does every single-byte change.
class PixSweep : public fbtest::DamageSweep {};

TEST_P(PixSweep, CutsAndFlipsFailCleanly) {
    fbtest::DamagePlan plan = fbtest::flipping({0x01, 0x80, 0xFF});
    plan.keepWhole = true;
    fbtest::sweepReads(GetParam().make(), "t.pix", GetParam().only(plan));
}

const std::vector<fbtest::SweepFixture> kPixSweepFixtures = {
    {"rgb_5x4",
     [] {
         Bytes full = pixbytes::header(5, 4, 24);
         pixbytes::rgb(full, 3, 1, 2, 3);
         pixbytes::rgb(full, 2, 4, 5, 6);
         pixbytes::rgb(full, 5, 7, 8, 9);
         pixbytes::rgb(full, 255, 1, 1, 1);
         pixbytes::rgb(full, 5, 2, 2, 2);
         return full;
     }},
    {"matte_5x2",
     [] {
         Bytes matte = pixbytes::header(5, 2, 8);
         pixbytes::matte(matte, 5, 1);
         pixbytes::matte(matte, 4, 2);
         return matte;
     }},
};

FB_SWEEP_FIXTURES(PixSweep, kPixSweepFixtures);

TEST(PixRobustness, HugeHeaderInATinyFileEndsCleanly) {
    fbtest::TempDir tmp;
    Bytes d = pixbytes::header(32767, 32767, 24);
    pixbytes::rgb(d, 255, 1, 2, 3);
    pixbytes::rgb(d, 255, 1, 2, 3);
    ASSERT_EQ(d.size(), 18u);
    d.resize(20, 0); // two bytes of a third packet
    fbtest::writeFile(tmp.path("bomb.pix"), d);
    FB* fb = pixbytes::openRead(tmp.path("bomb.pix"), FBmode::ReadLine);
    ASSERT_TRUE(fb) << FBgetError();
    Bytes row(32767 * 4);
    EXPECT_EQ(FBread(fb, row.data()), 510);
    EXPECT_NE(std::string(FBgetError()).find("read of runlength packet"), std::string::npos);
    EXPECT_EQ(FBread(fb, row.data()), 510) << "the carried prefix again, nothing more";
    FBclose(fb);
}

} // namespace
