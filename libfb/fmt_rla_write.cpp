// The RLA writer: four channels (red, green, blue and a matte from byte 3 of
// each pixel), rows top first, each appended at the end of the file. The
// offset table is rewritten every four rows and at close, after the records
// it points to, so that a reader in another process can follow the file
// while it is being rendered.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "bytes.h"
#include "fb_drivers.h"
#include "frame_rows.h"
#include "rla_pvt.h"

namespace {

// Names of at most this many characters go into the machine and user fields.
constexpr size_t kSystemNameLength = 29;

RlaState* stateOf(FBprivate* p) {
    return static_cast<RlaState*>(p->driver);
}

void putSystemName(RlaHeader* h, size_t offset, size_t size, const char* name) {
    char cut[kSystemNameLength + 1];
    snprintf(cut, sizeof cut, "%s", name);
    FBputTextRLA(h, offset, size, cut);
}

void putMachineName(RlaHeader* h) {
    char host[HOST_NAME_MAX + 1] = "";
    if (gethostname(host, sizeof host) != 0) host[0] = 0;
    host[sizeof host - 1] = 0;
    putSystemName(h, rla::kMachine, rla::kMachineSize, host);
}

void putUserName(RlaHeader* h) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry, *found = nullptr;
    const char* name = "";
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        name = found->pw_name;
    putSystemName(h, rla::kUser, rla::kUserSize, name);
}

// The header values of a file written here; the windows stay 0 until the
// header step knows the size.
void fillWrittenHeader(RlaHeader* h, const char* fileName, time_t now) {
    memset(h, 0, sizeof *h);
    h->frame = 1;
    h->storageType = 0;
    h->channelCount = 3;
    h->matteCount = 1;
    h->auxCount = 0;
    h->revision = -2;
    h->jobNumber = -1;
    h->channelBits = 8;
    h->matteBits = 8;
    char text[64];
    snprintf(text, sizeof text, "%.4f", static_cast<double>(Rr_gamma_value));
    FBputTextRLA(h, rla::kGamma, rla::kGammaSize, text);
    FBputTextRLA(h, rla::kRedPrimary, rla::kPrimarySize, "0.6700 0.3300");
    FBputTextRLA(h, rla::kGreenPrimary, rla::kPrimarySize, "0.2100 0.7100");
    FBputTextRLA(h, rla::kBluePrimary, rla::kPrimarySize, "0.1400 0.0800");
    FBputTextRLA(h, rla::kWhitePoint, rla::kPrimarySize, "0.3100 0.3160");
    FBputTextRLA(h, rla::kName, rla::kNameSize, fileName);
    FBputTextRLA(h, rla::kDescription, rla::kDescriptionSize, "Orvik generated RLA image");
    FBputTextRLA(h, rla::kProgram, rla::kProgramSize, "Orvik");
    putMachineName(h);
    putUserName(h);
    FBdateTextRLA(now, text, sizeof text);
    FBputTextRLA(h, rla::kDate, rla::kDateSize, text);
    FBputTextRLA(h, rla::kAspect, rla::kAspectSize, "user defined");
    FBputTextRLA(h, rla::kAspectRatio, rla::kAspectRatioSize, "1.0");
    FBputTextRLA(h, rla::kChannelName, rla::kChannelNameSize, "rgb");
    FBputTextRLA(h, rla::kTime, rla::kTimeSize, "00:00:00");
    FBputTextRLA(h, rla::kFilter, rla::kFilterSize, "unknown");
}

// Writes the header at the descriptor's position.
bool writeHeader(FBprivate* p, const RlaHeader& h) {
    uint8_t stored[rla::kHeaderSize];
    FBencodeHeaderRLA(h, stored);
    errno = 0;
    if (FBwriteFully(p->fd, stored, sizeof stored) == static_cast<ssize_t>(sizeof stored)) return true;
    FBerrorf("Write of header failed for RLA image file '%s': %s", p->fb->name, strerror(errno));
    return false;
}

// Codes the four planes of a scanline into the record buffer, each record a
// big-endian 16-bit length and its bytes; answers the bytes to write.
size_t codeScanline(RlaState* s, size_t width) {
    uint8_t* out = s->rleBuffer.data();
    for (int channel = 0; channel < 4; ++channel) {
        // A record holds at most 2 * width bytes, which fits 16 bits unsigned
        // for every width up to 32767.
        const size_t length = FBpackRLA(s->planes.data() + channel * width, out + 2, width);
        bytes::put_u16be(out, static_cast<uint16_t>(length));
        out += 2 + length;
    }
    return static_cast<size_t>(out - s->rleBuffer.data());
}

void splitPlanes(RlaState* s, const uint8_t* row, size_t width) {
    uint8_t* red = s->planes.data();
    uint8_t* green = red + width;
    uint8_t* blue = green + width;
    uint8_t* matte = blue + width;
    for (size_t x = 0; x < width; ++x) {
        const uint8_t* px = row + 4 * x;
        red[x] = px[0];
        green[x] = px[1];
        blue[x] = px[2];
        matte[x] = px[3];
    }
}

// Brings the table on disk up to date with the rows written since it last
// was: only their entries differ from what the file holds, so the table then
// reads as if written whole. (Written whole every four rows, the table of a
// 32767-row picture cost a gigabyte of writes.) A failed write leaves the
// entries to the next update.
bool storeNewOffsets(FBprivate* p, RlaState* s) {
    const size_t from = static_cast<size_t>(s->currentScanline + 1 - s->firstScanline);
    if (from >= s->tableStoredFrom) return true;
    if (!FBputOffsetsRLA(p, s, from, s->tableStoredFrom, "could not write RLA file '%s': %s\n")) return false;
    s->tableStoredFrom = from;
    return true;
}

// One row, appended at the end of the file: width, or 0 when it failed.
int writeRow(FBprivate* p, const uint8_t* row) {
    FB* fb = p->fb;
    RlaState* s = stateOf(p);
    if (s->currentScanline < s->firstScanline) {
        FBerrorf("RLA row beyond the last scanline of '%s' (rows=%d)", fb->name, fb->height);
        return 0;
    }
    const off_t end = FBseekRLA(p, 0, SEEK_END);
    if (end < 0) {
        FBreleaseFd(p);
        return 0;
    }
    if (end > INT32_MAX) {
        FBerrorf("RLA file '%s' outgrows its offset table (offset=%lld, limit=%d)", fb->name,
                 static_cast<long long>(end), INT32_MAX);
        return 0;
    }
    s->offsets[static_cast<size_t>(s->currentScanline - s->firstScanline)] = static_cast<int32_t>(end);
    --s->currentScanline;

    const size_t width = static_cast<size_t>(fb->width);
    splitPlanes(s, row, width);
    const size_t length = codeScanline(s, width);
    errno = 0;
    if (FBwriteFully(p->fd, s->rleBuffer.data(), length) != static_cast<ssize_t>(length)) {
        FBerrorf("could not write RLA file '%s': %s\n", fb->name, strerror(errno));
        return 0;
    }
    // The records are in the file; now the table may point to them.
    if (s->currentScanline >= 0 && s->currentScanline % 4 == 0 && !storeNewOffsets(p, s)) return 0;
    return fb->width;
}

int writeLineRLA(FBprivate* p, void* row) {
    return writeRow(p, static_cast<const uint8_t*>(row));
}

int writeFrameRLA(FBprivate* p, void* frame) {
    return FBframeByRows(p->fb, static_cast<const uint8_t*>(frame),
                         [p](const uint8_t* row, int) { return writeRow(p, row); });
}

// The header step: the size is known, so the header is rewritten at the
// start of the file with the windows, followed by an empty offset table.
int headerRLA(FBprivate* p) {
    FB* fb = p->fb;
    RlaState* s = stateOf(p);
    if (!FBacceptWriteRLA(p, fb->mode, fb->width, fb->height, fb->channels) ||
        FBseekRLA(p, 0, SEEK_SET) < 0) {
        FBreleaseFd(p);
        return 0;
    }
    RlaHeader& h = s->header;
    h.windowLeft = h.activeLeft = 0;
    h.windowRight = h.activeRight = static_cast<int16_t>(fb->width - 1);
    h.windowBottom = h.activeBottom = 0;
    h.windowTop = h.activeTop = static_cast<int16_t>(fb->height - 1);
    char ratio[64];
    snprintf(ratio, sizeof ratio, "%.2f",
             static_cast<double>(static_cast<float>(fb->width) / static_cast<float>(fb->height)));
    FBputTextRLA(&h, rla::kAspectRatio, rla::kAspectRatioSize, ratio);

    const size_t width = static_cast<size_t>(fb->width);
    s->offsets.assign(static_cast<size_t>(fb->height), 0);
    s->rleBuffer.assign(4 * (2 + 2 * width), 0);
    s->planes.assign(4 * width, 0);
    s->firstScanline = h.activeBottom;
    s->currentScanline = fb->height - 1;

    if (!writeHeader(p, h)) return 0;
    std::vector<uint8_t> table(4 * s->offsets.size(), 0);
    errno = 0;
    if (FBwriteFully(p->fd, table.data(), table.size()) != static_cast<ssize_t>(table.size())) {
        FBerrorf("Write of offset table failed for RLA image file '%s': %s", fb->name, strerror(errno));
        return 0;
    }
    s->tableReady = true;
    s->tableStoredFrom = s->offsets.size();
    return 1;
}

} // namespace

bool FBacceptWriteRLA(FBprivate* p, int, int width, int height, int) {
    return FBcheckSize(p, "FBopen", width, height);
}

int FBopenWriteRLA(FBprivate* p) {
    FB* fb = p->fb;
    const time_t now = time(nullptr);
    if (p->fd < 0) {
        // The table is rewritten in place, which a pipe cannot do.
        if (strcmp(fb->name, "stdout") == 0) {
            FBerrorf("FBopen: (%s) Can't write RLA format into a pipe.", fb->name);
            return 0;
        }
        if (!FBcreateOutputFile(p)) return 0;
    }
    auto s = std::make_unique<RlaState>();
    fillWrittenHeader(&s->header, fb->name, now);
    if (!writeHeader(p, s->header)) {
        FBreleaseFd(p);
        return 0;
    }
    p->driver = s.release();
    p->header = headerRLA;
    p->write = fb->mode == FBmode::WriteLine ? writeLineRLA : writeFrameRLA;
    p->close = FBcloseRLA;
    p->bitsPerChannel = FBget_BitsPerChannelRLA;
    p->read = nullptr;
    fb->format = FBformat::RLA;
    fb->width = fb->height = fb->row = -1;
    return 1;
}

bool FBsetHeaderNameRLA(FBprivate* p, const char* name) {
    RlaState* s = stateOf(p);
    if (!s || p->fd < 0) return false;
    FBputTextRLA(&s->header, rla::kName, rla::kNameSize, name);
    // Rows are appended at the end of the file wherever the position is.
    return FBseekRLA(p, 0, SEEK_SET) >= 0 && writeHeader(p, s->header);
}
