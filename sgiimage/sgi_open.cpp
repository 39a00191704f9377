// Opening and closing SGI images, the header's byte layout, and the name and
// colormap setters. Calls into sgi_rows.cpp (transfers, row tables, putrow)
// and sgi_services.cpp (the error text, byte order); nothing calls back.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bytes.h"
#include "decode_bound.h"
#include "sgi_internal.h"

namespace {

// Offsets of the header fields on disk.
constexpr int kMagic = 0, kType = 2, kDim = 4, kXsize = 6, kYsize = 8, kZsize = 10, kPixmin = 12,
              kPixmax = 16, kWaste = 20, kName = 24, kColormap = 104;
constexpr int kNameSize = 80;
constexpr uint32_t kPixminAtCreation = 10000000;

// The system's text for errno, or "" when there is none to give.
const char* systemText(int err) {
    return err ? strerror(err) : "";
}

// Decodes the header of a file of either byte order. False when the magic is
// 474 in neither order.
bool decodeHeader(const uint8_t* h, sgi_image* image) {
    bool big;
    if (bytes::get_u16be(h + kMagic) == SGI_MAGIC)
        big = true;
    else if (bytes::get_u16le(h + kMagic) == SGI_MAGIC)
        big = false;
    else
        return false;
    auto u16 = [&](int at) { return big ? bytes::get_u16be(h + at) : bytes::get_u16le(h + at); };
    auto u32 = [&](int at) { return big ? bytes::get_u32be(h + at) : bytes::get_u32le(h + at); };
    image->magic = SGI_MAGIC;
    image->type = u16(kType);
    image->dim = u16(kDim);
    image->xsize = u16(kXsize);
    image->ysize = u16(kYsize);
    image->zsize = u16(kZsize);
    image->pixmin = u32(kPixmin);
    image->pixmax = u32(kPixmax);
    image->wasteBytes = u32(kWaste);
    memcpy(image->name, h + kName, kNameSize);
    image->colormap = u32(kColormap);
    image->swap = big != SGI_HOST_BIG_ENDIAN;
    return true;
}

// The 176 bytes a header write stores, big-endian.
void encodeHeader(const sgi_image* image, uint8_t* h) {
    memset(h, 0, SGI_HEADER_BYTES);
    bytes::put_u16be(h + kMagic, image->magic);
    bytes::put_u16be(h + kType, image->type);
    bytes::put_u16be(h + kDim, image->dim);
    bytes::put_u16be(h + kXsize, image->xsize);
    bytes::put_u16be(h + kYsize, image->ysize);
    bytes::put_u16be(h + kZsize, image->zsize);
    bytes::put_u32be(h + kPixmin, image->pixmin);
    bytes::put_u32be(h + kPixmax, image->pixmax);
    bytes::put_u32be(h + kWaste, image->wasteBytes);
    memcpy(h + kName, image->name, kNameSize);
    bytes::put_u32be(h + kColormap, image->colormap);
}

bool isRunLength(const sgi_image* image) {
    return (image->type >> 8) == 1;
}

size_t tableEntries(const sgi_image* image) {
    return static_cast<size_t>(image->ysize) * image->zsize;
}

void freeRecord(sgi_image* image) {
    free(image->rowBuffer);
    free(image->tempBuffer);
    free(image->rowStart);
    free(image->rowSize);
    free(image);
}

// The failure exit of an open (its message already stored): nothing is left
// behind but a descriptor the caller gave us.
sgi_image* openFailed(sgi_image* image, int fd, bool ownFd) {
    if (ownFd && fd >= 0) close(fd);
    freeRecord(image);
    return nullptr;
}

bool fail(const char* message) {
    img_seterror(message);
    return false;
}

bool readHeader(sgi_image* image, const char* name) {
    uint8_t header[SGI_HEADER_BYTES];
    if (img_read(image, header, SGI_HEADER_BYTES) != SGI_HEADER_BYTES)
        return fail("iopen: error on read of image header.");
    if (decodeHeader(header, image)) return true;
    img_seterrorf("iopen: \"%s\" is not an SGI format file", name ? name : "");
    return false;
}

bool writeHeader(sgi_image* image) {
    uint8_t header[SGI_HEADER_BYTES];
    encodeHeader(image, header);
    errno = 0;
    if (img_write(image, header, SGI_HEADER_BYTES) == SGI_HEADER_BYTES) return true;
    img_seterrorf("iopen: error writing image header. %s", systemText(errno));
    return false;
}

// The header of a new image, from the sizes asked for.
void fillNewHeader(sgi_image* image, unsigned type, unsigned dim, unsigned xsize, unsigned ysize,
                   unsigned zsize) {
    image->magic = SGI_MAGIC;
    image->type = static_cast<uint16_t>(type);
    image->xsize = static_cast<uint16_t>(xsize);
    image->ysize = static_cast<uint16_t>(dim > 1 ? ysize : 1);
    image->zsize = static_cast<uint16_t>(dim > 2 ? zsize : 1);
    image->dim = image->zsize != 1 ? 3 : image->ysize != 1 ? 2 : 1;
    image->pixmin = kPixminAtCreation;
    image->pixmax = 0;
    image->wasteBytes = 0;
    isetname(image, "no name");
    image->colormap = 0;
    image->swap = !SGI_HOST_BIG_ENDIAN;
}

// Row starts are 32-bit positions and the first row goes where both tables
// end: tables ending beyond 4 GiB (ysize x zsize above 536,870,847) cannot
// be kept, and are refused before anything is allocated or made for them.
constexpr uint64_t kMaxTableEntries = (UINT32_MAX - SGI_DATA_START) / 8;

bool tablesAddressable(const sgi_image* image) {
    if (tableEntries(image) <= kMaxTableEntries) return true;
    img_seterrorf("iopen: run-length row tables too large (ysize=%u, zsize=%u, limit=%llu rows)",
                  static_cast<unsigned>(image->ysize), static_cast<unsigned>(image->zsize),
                  static_cast<unsigned long long>(kMaxTableEntries));
    return false;
}

// A run-length file must hold both row tables after the 512-byte header; a
// header declaring more is refused before anything is allocated for them.
bool tablesFit(const sgi_image* image) {
    struct stat st;
    if (fstat(image->file, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    using decode_bound::Codec;
    const size_t fileSize = decode_bound::storedBytes(static_cast<uint64_t>(st.st_size));
    const size_t tableBytes = decode_bound::saturatingMul(4, tableEntries(image));
    if (!decode_bound::fits(Codec::Stored, SGI_DATA_START + tableBytes, fileSize, 0))
        return fail("iopen: Format error (reading rowstart)");
    if (!decode_bound::fits(Codec::Stored, SGI_DATA_START + 2 * tableBytes, fileSize, 0))
        return fail("iopen: Format error (reading rowsize)");
    return true;
}

// Reads one row table of n entries into host order; false on a short read.
bool readTable(sgi_image* image, uint32_t* table, size_t n) {
    const size_t chunk = 1 << 20; // entries per read, so that a byte count fits in int
    for (size_t done = 0; done < n; done += chunk) {
        const size_t step = n - done < chunk ? n - done : chunk;
        const int bytes = static_cast<int>(4 * step);
        if (img_read(image, table + done, bytes) != bytes) return false;
        if (image->swap) cvtlongs(table + done, bytes);
    }
    return true;
}

// Allocates the row tables; a reading image takes them from the file.
bool setUpTables(sgi_image* image, bool reading) {
    const size_t n = tableEntries(image);
    if ((reading && !tablesFit(image)) || !tablesAddressable(image)) return false;
    size_t bytes;
    if (!bytes::mul_size(n ? n : 1, sizeof(uint32_t), &bytes)) return fail("iopen: Can't allocate memory.");
    image->rowStart = static_cast<uint32_t*>(malloc(bytes));
    image->rowSize = static_cast<uint32_t*>(malloc(bytes));
    if (!image->rowStart || !image->rowSize) return fail("iopen: Can't allocate memory.");
    image->rleEnd = static_cast<uint32_t>(SGI_DATA_START + 8ull * n); // fits: tablesAddressable
    if (!reading) {
        for (size_t i = 0; i < n; ++i) {
            image->rowStart[i] = 0;
            image->rowSize[i] = SGI_ROW_UNWRITTEN;
        }
        return true;
    }
    // img_optseek reports a failed seek itself.
    if (img_optseek(image, SGI_DATA_START) < 0) return false;
    if (!readTable(image, image->rowStart, n)) return fail("iopen: Format error (reading rowstart)");
    if (!readTable(image, image->rowSize, n)) return fail("iopen: Format error (reading rowsize)");
    return true;
}

// Opens the named file, or checks the caller's descriptor (system text
// appended to the message on failure).
bool openDescriptor(int* fd, const char* name, bool writing) {
    if (name)
        *fd = writing ? open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                      : open(name, O_RDONLY | O_CLOEXEC);
    if (*fd >= 0) return true;
    img_seterrorf(writing ? "iopen: can't open output file \"%s\" %s"
                          : "iopen: can't open input file \"%s\" %s",
                  name ? name : "", systemText(errno));
    return false;
}

} // namespace

// The common body of iopen (fd unused, a name) and fiopen (the caller's
// descriptor, no name).
static sgi_image* iopen_common(int fd, const char* name, const char* mode, unsigned type, unsigned dim,
                               unsigned xsize, unsigned ysize, unsigned zsize) {
    auto* image = static_cast<sgi_image*>(calloc(1, sizeof(sgi_image)));
    if (!image) {
        img_seterror("iopen: Can't allocate memory.");
        return nullptr;
    }
    const bool ownFd = name != nullptr;
    if (!mode) mode = "";
    if (mode[0] && mode[1] == '+') {
        img_seterror("iopen: read/write mode not supported.");
        return openFailed(image, -1, false);
    }
    if (mode[0] != 'r' && mode[0] != 'w') {
        // Any other mode would read a header into a record marked for writing.
        img_seterrorf("iopen: mode \"%s\" not supported.", mode);
        return openFailed(image, -1, false);
    }
    const bool writing = mode[0] == 'w';
    if (writing) {
        // A size the image cannot have is refused before the file is made.
        fillNewHeader(image, type, dim, xsize, ysize, zsize);
        if (isRunLength(image) && !tablesAddressable(image)) return openFailed(image, -1, false);
    }
    if (!openDescriptor(&fd, name, writing)) return openFailed(image, fd, ownFd);
    image->file = fd;
    image->offset = SGI_OFFSET_UNKNOWN;

    if (!(writing ? writeHeader(image) : readHeader(image, name))) return openFailed(image, fd, ownFd);
    image->flags = mode[0] == 'r' ? SGI_READ : SGI_WRITE;

    if (isRunLength(image) && !setUpTables(image, !writing)) return openFailed(image, fd, ownFd);
    image->count = 0;
    image->cursor = nullptr;
    image->rowBuffer = nullptr;
    image->tempBuffer = static_cast<uint8_t*>(calloc(img_tempbuffer_size(image->xsize), 1));
    if (!image->tempBuffer) {
        img_seterror("iopen: Can't allocate memory.");
        return openFailed(image, fd, ownFd);
    }
    image->x = image->y = image->z = 0;
    if (img_optseek(image, SGI_DATA_START) < 0) return openFailed(image, fd, ownFd);
    return image;
}

extern "C" FB_API sgi_image* iopen(const char* file, const char* mode, unsigned int type, unsigned int dim,
                                   unsigned int xsize, unsigned int ysize, unsigned int zsize) {
    if (!file) {
        img_seterror("iopen: no file name given.");
        return nullptr;
    }
    return iopen_common(-1, file, mode, type, dim, xsize, ysize, zsize);
}

extern "C" FB_API sgi_image* fiopen(int fd, const char* mode, unsigned int type, unsigned int dim,
                                    unsigned int xsize, unsigned int ysize, unsigned int zsize) {
    return iopen_common(fd, nullptr, mode, type, dim, xsize, ysize, zsize);
}

// Writes the final header and, for run-length images, both row tables.
static bool writeFinalHeader(sgi_image* image) {
    uint8_t header[SGI_HEADER_BYTES];
    encodeHeader(image, header);
    if (img_optseek(image, 0) < 0) return false;
    if (img_write(image, header, SGI_HEADER_BYTES) != SGI_HEADER_BYTES) return false;
    if (!isRunLength(image)) return true;
    if (image->ysize == 0 || img_puttables(image, 0, image->ysize - 1u) == 0) return true;
    img_seterrorf("img_write (%.80s): write failed. %s", image->name, systemText(errno));
    image->offset = SGI_OFFSET_UNKNOWN;
    return false;
}

extern "C" FB_API int sgi_close(sgi_image* image) {
    if (!image) return -1;
    // Every step runs even after a failure, so the record and the descriptor
    // are always released; the result tells whether anything was lost.
    bool ok = iflush(image) >= 0;
    if (image->flags & SGI_WRITE) ok = writeFinalHeader(image) && ok;
    const int fd = image->file;
    freeRecord(image);
    if (close(fd) != 0) ok = false;
    return ok ? 0 : -1;
}

extern "C" FB_API int iflush(sgi_image* image) {
    if (!(image->flags & SGI_WRITE)) return 1;
    if (image->rowBuffer && image->cursor > image->rowBuffer) {
        if (putrow(image, image->rowBuffer, static_cast<uint16_t>(image->y),
                   static_cast<uint16_t>(image->z)) != image->xsize) {
            image->flags |= SGI_ERROR;
            return -1;
        }
    }
    return 1;
}

extern "C" FB_API int isetname(sgi_image* image, const char* name) {
    // strncpy pads with zeros; 80 characters or more fill the field.
    strncpy(image->name, name ? name : "", kNameSize);
    return 1;
}

extern "C" FB_API int isetcolormap(sgi_image* image, int colormap) {
    image->colormap = static_cast<uint32_t>(colormap);
    return 1;
}
