// Rows of SGI images: positioning through the cached file position, the
// byte-counting transfers, the run-length row tables, putrow and getrow, and
// the one-row buffer of the sample-at-a-time functions. Calls into
// sgi_rle.cpp (the row coder) and sgi_services.cpp (the error text, byte
// order, buffer sizes); sgi_open.cpp calls here, never the other way.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "bytes.h"
#include "sgi_internal.h"
#include "transfer.h"

namespace {

int storageOf(const sgi_image* image) {
    return image->type >> 8;
}

int bytesPerChannel(const sgi_image* image) {
    return image->type & 0xFF;
}

// The table index of row y of channel z once the cursors are set.
size_t rowIndex(const sgi_image* image, unsigned y, unsigned z) {
    return static_cast<size_t>(y) + static_cast<size_t>(z) * image->ysize;
}

// Moves the cached position forward by a completed transfer.
void advanceOffset(sgi_image* image, int count) {
    if (image->offset == SGI_OFFSET_UNKNOWN) return;
    const uint64_t next = static_cast<uint64_t>(image->offset) + static_cast<unsigned>(count);
    image->offset = next < SGI_OFFSET_UNKNOWN ? static_cast<uint32_t>(next) : SGI_OFFSET_UNKNOWN;
}

// Positions the descriptor, skipping the system call when the cached position
// already is the target. A failed seek is reported and leaves the position
// unknown, so that the next seek always reaches the system.
bool seekTo(sgi_image* image, uint64_t position) {
    if (position < SGI_OFFSET_UNKNOWN && image->offset == position) return true;
    if (lseek(image->file, static_cast<off_t>(position), SEEK_SET) < 0) {
        image->offset = SGI_OFFSET_UNKNOWN;
        img_seterrorf("img_optseek (%.80s): seek failed (offset=%llu). %s", image->name,
                      static_cast<unsigned long long>(position), strerror(errno));
        return false;
    }
    image->offset = position < SGI_OFFSET_UNKNOWN ? static_cast<uint32_t>(position) : SGI_OFFSET_UNKNOWN;
    return true;
}

// Checks row y of channel z against the image and its type and sets the
// cursors: the part of img_seek that decides whether it may seek at all.
bool setRowCursors(sgi_image* image, unsigned y, unsigned z) {
    if (img_badrow(image, y, z)) {
        img_seterror("imglib: row number out of range");
        return false;
    }
    image->x = 0;
    image->y = static_cast<int16_t>(y);
    image->z = static_cast<int16_t>(z);
    if (storageOf(image) != 0 && storageOf(image) != 1) {
        img_seterror("img_seek: wierd image type\n");
        return false;
    }
    if (image->dim < 1 || image->dim > 3) {
        img_seterror("img_seek: wierd dim\n");
        return false;
    }
    return true;
}

// The cursors as the unsigned row and channel they were set from.
unsigned cursorY(const sgi_image* image) {
    return static_cast<uint16_t>(image->y);
}
unsigned cursorZ(const sgi_image* image) {
    return static_cast<uint16_t>(image->z);
}

// The byte counts of img_read and img_write: the bytes moved, fewer at the
// end of the file, or -1 on an error.
ssize_t counted(transfer::Moved moved) {
    return moved.failed ? -1 : static_cast<ssize_t>(moved.bytes);
}

// Exactly n bytes at a position, the descriptor's own position untouched;
// errno is 0 after a short transfer.
bool exactly(transfer::Moved moved, size_t n) {
    if (!moved.failed && moved.bytes < n) errno = 0;
    return !moved.failed && moved.bytes == n;
}

bool preadExactly(int fd, void* data, size_t n, off_t at) {
    return exactly(transfer::preadAll(fd, data, n, at), n);
}

bool pwriteExactly(int fd, const void* data, size_t n, off_t at) {
    return exactly(transfer::pwriteAll(fd, data, n, at), n);
}

uint32_t tableEntryFromFile(bool bigEndian, const uint8_t* at) {
    return bigEndian ? bytes::get_u32be(at) : bytes::get_u32le(at);
}

void tableEntryToFile(bool bigEndian, uint8_t* at, uint32_t value) {
    if (bigEndian)
        bytes::put_u32be(at, value);
    else
        bytes::put_u32le(at, value);
}

// Formats a row failure and hands it to the caller's report channel.
void reportRow(sgi_report_fn report, const char* prefix, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void reportRow(sgi_report_fn report, const char* prefix, const char* format, ...) {
    char text[256];
    const int used = snprintf(text, sizeof text, "%s", prefix);
    va_list args;
    va_start(args, format);
    if (used >= 0 && static_cast<size_t>(used) < sizeof text)
        vsnprintf(text + used, sizeof text - static_cast<size_t>(used), format, args);
    va_end(args);
    report(text);
}

void reportToLibrary(const char* text) {
    img_seterror(text);
}

// The type checks putrow and getrow make before moving any bytes.
bool typeIsUsable(const sgi_image* image, sgi_report_fn report, const char* prefix) {
    if (storageOf(image) != 0 && storageOf(image) != 1) {
        reportRow(report, prefix, "wierd image type\n");
        return false;
    }
    if (bytesPerChannel(image) != 1 && bytesPerChannel(image) != 2) {
        reportRow(report, prefix, "wierd bpp\n");
        return false;
    }
    return true;
}

// Smallest and largest of the row's samples, taken through a mask; a loop
// over 16-bit values the compiler can vectorize.
template <unsigned kMask>
void widenRange(const unsigned short* buffer, unsigned n, uint32_t* lo, uint32_t* hi) {
    if (n == 0) return;
    uint16_t l = 0xFFFF, h = 0;
    for (unsigned i = 0; i < n; ++i) {
        const auto v = static_cast<uint16_t>(buffer[i] & kMask);
        l = v < l ? v : l;
        h = v > h ? v : h;
    }
    if (l < *lo) *lo = l;
    if (h > *hi) *hi = h;
}

// A verbatim one-byte image stores, and counts, only the low byte.
void updatePixelRange(sgi_image* image, const unsigned short* buffer) {
    if (storageOf(image) == 0 && bytesPerChannel(image) == 1)
        widenRange<0xFF>(buffer, image->xsize, &image->pixmin, &image->pixmax);
    else
        widenRange<0xFFFF>(buffer, image->xsize, &image->pixmin, &image->pixmax);
}

// Converts 16-bit samples of the host into the file's byte order.
void samplesToFile(const sgi_image* image, const unsigned short* from, uint8_t* to, size_t n) {
    memcpy(to, from, 2 * n);
    if (image->swap) cvtshorts(to, static_cast<int>(2 * n));
}

// Writes a verbatim row at its place in the file.
int putVerbatimRow(sgi_image* image, const unsigned short* buffer, unsigned y, unsigned z) {
    const size_t n = image->xsize;
    uint8_t* temp = image->tempBuffer;
    int bytes;
    if (bytesPerChannel(image) == 1) {
        for (size_t i = 0; i < n; ++i)
            temp[i] = static_cast<uint8_t>(buffer[i]);
        bytes = static_cast<int>(n);
    } else {
        samplesToFile(image, buffer, temp, n);
        bytes = static_cast<int>(2 * n);
    }
    if (img_seek(image, y, z) < 0) return -1;
    return img_write(image, temp, bytes) == bytes ? image->xsize : -1;
}

// Codes a row and appends it at rleEnd; the row's table entry changes only
// once its bytes are in the file.
int putCodedRow(sgi_image* image, const unsigned short* buffer, unsigned y, unsigned z, const char* prefix) {
    if (!setRowCursors(image, y, z)) return -1;
    const int bpc = bytesPerChannel(image);
    const int units = img_rle_compact(buffer, 2, image->tempBuffer, bpc, image->xsize);
    const int bytes = units * bpc;
    if (bpc == 2 && image->swap) cvtshorts(image->tempBuffer, bytes);
    if (static_cast<uint64_t>(image->rleEnd) + static_cast<unsigned>(bytes) > 0xFFFFFFFFull) {
        // Table entries are 32-bit: a row beyond would be lost.
        reportRow(reportToLibrary, prefix,
                  "image file too large for its row tables (rleEnd=%u, row bytes=%d)", image->rleEnd, bytes);
        return -1;
    }
    if (!seekTo(image, image->rleEnd)) return -1;
    if (img_write(image, image->tempBuffer, bytes) != bytes) return -1;
    img_setrowsize(image, bytes, y, z);
    return image->xsize;
}

// Reads a run-length row, refusing any row that would not fit the buffers.
int getCodedRow(sgi_image* image, unsigned short* buffer, sgi_report_fn report, const char* prefix) {
    const int size = img_getrowsize(image);
    if (size == -1) return -1;
    const size_t limit = img_tempbuffer_size(image->xsize);
    const unsigned y = cursorY(image), z = cursorZ(image);
    if (size < 0 || static_cast<size_t>(size) > limit) {
        reportRow(report, prefix, "run-length row too long (y=%u, z=%u, size=%u, limit=%zu)", y, z,
                  static_cast<unsigned>(size), limit);
        return -1;
    }
    if (img_read(image, image->tempBuffer, size) != size) return -1;
    const int bpc = bytesPerChannel(image);
    if (bpc == 2 && image->swap) cvtshorts(image->tempBuffer, size);
    const long produced =
        img_rle_expand_bounded(image->tempBuffer, static_cast<size_t>(size), bpc, buffer, image->xsize, 2);
    if (produced == SGI_RLE_OVERRUN) {
        reportRow(report, prefix, "run-length row expands past xsize (y=%u, z=%u, xsize=%u)", y, z,
                  image->xsize);
        return -1;
    }
    if (produced == SGI_RLE_UNENDED) {
        reportRow(report, prefix, "run-length row has no end (y=%u, z=%u, size=%d)", y, z, size);
        return -1;
    }
    // A row that ends early reads as zeros past its end, never as what the
    // buffer held before.
    for (long i = produced; i < image->xsize; ++i)
        buffer[i] = 0;
    return image->xsize;
}

int getVerbatimRow(sgi_image* image, unsigned short* buffer) {
    const int n = image->xsize;
    if (bytesPerChannel(image) == 1) {
        uint8_t* temp = image->tempBuffer;
        if (img_read(image, temp, n) != n) return -1;
        for (int i = 0; i < n; ++i)
            buffer[i] = temp[i];
        return n;
    }
    if (img_read(image, buffer, 2 * n) != 2 * n) return -1;
    if (image->swap) cvtshorts(buffer, 2 * n);
    return n;
}

// Advances the one-row buffer's cursors to the next row; false after the
// last row of the last channel (the end flag is then set).
bool nextBufferRow(sgi_image* image) {
    image->y = static_cast<int16_t>(image->y + 1);
    if (cursorY(image) >= image->ysize) {
        image->y = 0;
        image->z = static_cast<int16_t>(image->z + 1);
        if (cursorZ(image) >= image->zsize) {
            image->flags |= SGI_EOF;
            image->z = static_cast<int16_t>(image->zsize - 1);
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" FB_API int img_badrow(sgi_image* image, unsigned int y, unsigned int z) {
    return y >= image->ysize || z >= image->zsize;
}

extern "C" FB_API int img_optseek(sgi_image* image, uint32_t offset) {
    return seekTo(image, offset) ? static_cast<int>(offset) : -1;
}

extern "C" FB_API int img_seek(sgi_image* image, unsigned int y, unsigned int z) {
    if (!setRowCursors(image, y, z)) return -1;
    uint64_t position;
    if (storageOf(image) == 0) {
        const uint64_t rowBytes = static_cast<uint64_t>(bytesPerChannel(image)) * image->xsize;
        position = SGI_DATA_START + rowIndex(image, y, z) * rowBytes;
    } else {
        position = image->rowStart[rowIndex(image, y, z)];
    }
    return seekTo(image, position) ? 1 : -1;
}

extern "C" FB_API int img_read(sgi_image* image, void* buffer, int count) {
    if (count <= 0) return 0;
    const ssize_t got = counted(transfer::readAll(image->file, buffer, static_cast<size_t>(count)));
    if (got == count) {
        advanceOffset(image, count);
        return count;
    }
    const int err = errno;
    image->offset = SGI_OFFSET_UNKNOWN;
    if (got < 0)
        img_seterrorf("img_read (%.80s): read failed. %s", image->name, strerror(err));
    else
        img_seterrorf("%.80s: EOF", image->name);
    errno = got < 0 ? err : 0;
    return static_cast<int>(got);
}

extern "C" FB_API int img_write(sgi_image* image, const void* buffer, int count) {
    if (count <= 0) return 0;
    const ssize_t put = counted(transfer::writeAll(image->file, buffer, static_cast<size_t>(count)));
    if (put == count) {
        advanceOffset(image, count);
        return count;
    }
    const int err = put < 0 ? errno : 0;
    image->offset = SGI_OFFSET_UNKNOWN;
    if (put < 0) img_seterrorf("img_write (%.80s): write failed. %s", image->name, strerror(err));
    errno = err;
    return static_cast<int>(put);
}

int img_getrowsize(sgi_image* image) {
    if (image->dim < 1 || image->dim > 3) {
        img_seterror("Invalid image dimension.");
        return -1;
    }
    if (!image->rowSize) return -1;
    return static_cast<int>(image->rowSize[rowIndex(image, cursorY(image), cursorZ(image))]);
}

void img_setrowsize(sgi_image* image, int size, unsigned int y, unsigned int z) {
    if (img_badrow(image, y, z) || image->dim < 1 || image->dim > 3 || !image->rowSize) return;
    const size_t i = image->dim == 1 ? 0 : image->dim == 2 ? y : rowIndex(image, y, z);
    image->rowStart[i] = image->rleEnd;
    if (image->rowSize[i] != SGI_ROW_UNWRITTEN) image->wasteBytes += image->rowSize[i];
    image->rowSize[i] = static_cast<uint32_t>(size);
    image->rleEnd += static_cast<uint32_t>(size);
}

int img_puttables(sgi_image* image, unsigned int yFrom, unsigned int yTo) {
    if (!image->rowStart || !image->rowSize || yFrom > yTo || yTo >= image->ysize) return 0;
    const size_t n = static_cast<size_t>(image->ysize) * image->zsize;
    const size_t rows = yTo - yFrom + 1, chunk = 16384;
    std::vector<uint8_t> bytes(4 * (rows < chunk ? rows : chunk));
    const uint32_t* tables[2] = {image->rowStart, image->rowSize};
    const bool bigEndian = img_file_big_endian(image);
    for (int t = 0; t < 2; ++t) {
        for (unsigned z = 0; z < image->zsize; ++z) {
            // Rows yFrom..yTo of one channel are one run of entries.
            const size_t first = rowIndex(image, yFrom, z);
            for (size_t done = 0; done < rows; done += chunk) {
                const size_t step = rows - done < chunk ? rows - done : chunk;
                for (size_t i = 0; i < step; ++i)
                    tableEntryToFile(bigEndian, &bytes[4 * i], tables[t][first + done + i]);
                const off_t at = static_cast<off_t>(SGI_DATA_START + 4 * (n * t + first + done));
                if (!pwriteExactly(image->file, bytes.data(), 4 * step, at)) return -1;
            }
        }
    }
    return 0;
}

int img_refresh_row(sgi_image* image, unsigned int y, unsigned int channels) {
    if (!image->rowStart || !image->rowSize) return 0;
    if (image->dim < 2) y = 0;
    if (y >= image->ysize) return 0;
    const size_t n = static_cast<size_t>(image->ysize) * image->zsize;
    const unsigned inImage = image->dim < 3 ? (image->zsize ? 1u : 0u) : image->zsize;
    if (channels > inImage) channels = inImage;
    std::vector<uint32_t> starts(channels), sizes(channels);
    const bool bigEndian = img_file_big_endian(image);
    for (unsigned z = 0; z < channels; ++z) {
        const size_t i = rowIndex(image, y, z);
        uint8_t entry[4];
        if (!preadExactly(image->file, entry, 4, static_cast<off_t>(SGI_DATA_START + 4 * i))) return -1;
        starts[z] = tableEntryFromFile(bigEndian, entry);
        if (!preadExactly(image->file, entry, 4, static_cast<off_t>(SGI_DATA_START + 4 * (n + i)))) return -1;
        sizes[z] = tableEntryFromFile(bigEndian, entry);
    }
    for (unsigned z = 0; z < channels; ++z) {
        image->rowStart[rowIndex(image, y, z)] = starts[z];
        image->rowSize[rowIndex(image, y, z)] = sizes[z];
    }
    return 0;
}

int img_putrow_reporting(sgi_image* image, const unsigned short* buffer, unsigned int y, unsigned int z,
                         const char* prefix) {
    if (!(image->flags & (SGI_WRITE | SGI_READWRITE))) return -1;
    if (image->dim < 2) y = 0;
    if (image->dim < 3) z = 0;
    if (!typeIsUsable(image, reportToLibrary, prefix)) return -1;
    updatePixelRange(image, buffer);
    return storageOf(image) == 0 ? putVerbatimRow(image, buffer, y, z)
                                 : putCodedRow(image, buffer, y, z, prefix);
}

int img_getrow_reporting(sgi_image* image, unsigned short* buffer, unsigned int y, unsigned int z,
                         sgi_report_fn report, const char* prefix) {
    if (!(image->flags & (SGI_READ | SGI_READWRITE))) {
        reportRow(report, prefix, "image not open for read.");
        return -1;
    }
    if (image->dim < 2) y = 0;
    if (image->dim < 3) z = 0;
    const bool positioned = img_seek(image, y, z) > 0;
    if (!typeIsUsable(image, report, prefix) || !positioned) return -1;
    return storageOf(image) == 0 ? getVerbatimRow(image, buffer) : getCodedRow(image, buffer, report, prefix);
}

extern "C" FB_API int putrow(sgi_image* image, const unsigned short* buffer, unsigned int y, unsigned int z) {
    return img_putrow_reporting(image, buffer, y, z, "putrow: ");
}

extern "C" FB_API int getrow(sgi_image* image, unsigned short* buffer, unsigned int y, unsigned int z) {
    return img_getrow_reporting(image, buffer, y, z, reportToLibrary, "getrow: ");
}

extern "C" FB_API int iflsbuf(sgi_image* image, unsigned int sample) {
    // Once the last row of the last channel is written the image is full; a
    // further sample would land on a row already written.
    if (!(image->flags & SGI_WRITE) || (image->flags & SGI_EOF)) return -1;
    int pending = 0, written = 0;
    if (!image->rowBuffer) {
        image->rowBuffer = ibufalloc(image);
        if (!image->rowBuffer) {
            fprintf(stderr, "flsbuf: Memory allocation failed!\n");
            exit(1);
        }
    } else if (image->cursor > image->rowBuffer) {
        pending = static_cast<int>(image->cursor - image->rowBuffer);
        written = putrow(image, image->rowBuffer, cursorY(image), cursorZ(image));
        if (!nextBufferRow(image)) {
            image->cursor = image->rowBuffer; // written: nothing left for iflush
            return -1;
        }
    }
    image->count = static_cast<int16_t>(image->xsize - 1);
    image->rowBuffer[0] = static_cast<unsigned short>(sample);
    image->cursor = image->rowBuffer + 1;
    if (pending != written) {
        image->flags |= SGI_ERROR;
        return -1;
    }
    return static_cast<int>(sample);
}

int ifillbuf(sgi_image* image) {
    if (!(image->flags & SGI_READ)) return -1;
    if (!image->rowBuffer) {
        image->rowBuffer = ibufalloc(image);
        if (!image->rowBuffer) {
            fprintf(stderr, "can't allocate image buffer\n");
            exit(1);
        }
    }
    const auto n = static_cast<uint16_t>(getrow(image, image->rowBuffer, cursorY(image), cursorZ(image)));
    image->cursor = image->rowBuffer;
    image->count = static_cast<int16_t>(n - 1);
    if (image->count < 0) {
        if (n == 0) {
            image->flags |= SGI_EOF;
            if (image->flags & SGI_READWRITE) image->flags &= static_cast<uint16_t>(~SGI_READ);
        } else {
            image->flags |= SGI_ERROR;
        }
        image->count = 0;
        return -1;
    }
    if (!nextBufferRow(image)) return -1;
    return *image->cursor++;
}
