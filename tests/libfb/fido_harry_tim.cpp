/*
 * Opens and creates FIDO, HARRY and TIM files by handing FBopenWithDriver the codec's own open
 * function. Path versions pass -1 for the descriptor, and the descriptor version passes a null
 * path. The remaining helpers build frames, drain an open handle and make its output fail. A
 * handle that was opened here is the caller's to close, unless it goes to readRowsAndClose.
 */
#include "fido_harry_tim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "libfb/fmt_codecs.h"
#include "test_support.h"

namespace codecs {

FB* openFido(const std::string& path, int mode) {
    return FBopenWithDriver(path.c_str(), mode, -1, FBopenReadFIDO);
}

FB* openHarry(const std::string& path, int mode, int height) {
    return FBopenWithDriver(path.c_str(), mode, -1, [height](FBprivate* p) {
        return FBopenReadHARRY(p, static_cast<uint16_t>(height));
    });
}

FB* openTim(const std::string& path, int mode) {
    std::vector<uint8_t> first = fbtest::readFile(path);
    // A file shorter than 8 bytes is padded with zeros, so the reader gets 8 readable bytes even
    // from an empty one.
    first.resize(8, 0);
    return FBopenWithDriver(path.c_str(), mode, -1,
                            [&first](FBprivate* p) { return FBopenReadTIM(p, first.data()); });
}

FB* createFido(const std::string& path, int mode, int width, int height, int channels) {
    return FBopenWithDriver(path.c_str(), mode, -1, FBopenWriteFIDO, width, height, channels,
                            FBacceptWriteFIDO);
}

FB* createHarry(const std::string& path, int mode, int width, int height, int channels) {
    return FBopenWithDriver(path.c_str(), mode, -1,
                            [=](FBprivate* p) { return FBopenWriteHARRY(p, width, height, channels); });
}

FB* createTim(const std::string& path, int mode, int width, int height, int channels) {
    return FBopenWithDriver(path.c_str(), mode, -1, FBopenWriteTIM, width, height, channels,
                            FBacceptWriteTIM);
}

FB* openFidoFd(int fd, int mode) {
    return FBopenWithDriver(nullptr, mode, fd, FBopenReadFIDO);
}

std::vector<uint8_t> flatFrame(int width, int height, const uint8_t rgba[4]) {
    std::vector<uint8_t> frame(4 * static_cast<size_t>(width) * height);
    for (size_t i = 0; i < frame.size(); i += 4)
        std::copy(rgba, rgba + 4, frame.begin() + i);
    return frame;
}

std::vector<uint8_t> readRowsAndClose(FB* fb) {
    const size_t rowBytes = 4 * static_cast<size_t>(fb->width);
    // The rows keep reading order. A short row is reported without stopping the loop, so the
    // handle still gets closed.
    std::vector<uint8_t> rows(rowBytes * fb->height);
    for (int y = 0; y < fb->height; ++y)
        EXPECT_EQ(FBread(fb, &rows[y * rowBytes]), fb->width) << "row " << y << ": " << FBgetError();
    EXPECT_EQ(FBclose(fb), 1) << FBgetError();
    return rows;
}

void redirectToFullDevice(FB* fb) {
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const int fd = FBhandles[fb->index]->fd;
    // dup2 keeps the descriptor's number, so the handle needs no change. Bytes still in its buffer
    // will meet the full device too.
    ASSERT_EQ(dup2(full, fd), fd);
    close(full);
}

} // namespace codecs
