// Colour quantizer: recursive splitting of colour boxes. Every box keeps the
// statistics of its pixels on three channels; the widest box (or the fullest,
// by count) is split at its mean on its widest splittable channel until there
// are as many boxes as colours wanted or none can be split. Each pixel's
// index is its box's number, each colour its box's mean.
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "cmap_internal.h"

namespace {

constexpr int kMaxColors = 65536;

// The pixel bytes that serve as the three channels, in map order (red,
// green, blue).
constexpr int kChannelByte[3] = {3, 2, 1};

struct ChannelStats {
    int32_t min = 0, max = 0, mean = 0, spread = 0;
    bool splittable = false;
};

struct quant_vol {
    ChannelStats channel[3];
    // The sum of three spreads of up to INT32_MAX each, in 64 bits: a large
    // image's sum passes the range of int32 (12 M black and white pixels do).
    int64_t totalSpread = 0;
    int32_t count = 0;
    int32_t axis = 0; // 1..3: the channel to split next; 0: cannot be split
    // Positions in the caller's array. Vectors of plain types here are only
    // sized, never grown, so that no out-of-line member of the standard
    // library is instantiated into the shared library's exported symbols.
    std::vector<int32_t> pixels;
};

// Boxes in the order made; the newest box is the head of the list.
struct QuantState {
    const uint8_t* pixels = nullptr;
    std::vector<quant_vol> boxes;
    int boxCount = 0;
};

int channelValue(const QuantState& q, int32_t position, int channel) {
    return q.pixels[4 * static_cast<size_t>(position) + kChannelByte[channel]];
}

// Mean and spread of one channel's histogram over lo..hi. The spread is the
// sum of squared distances from the mean over 256; it grows with the number
// of pixels.
ChannelStats histstats(const long* h, int lo, int hi, int32_t n) {
    ChannelStats s;
    s.min = lo;
    s.max = hi;
    double sum = 0;
    for (int i = lo; i <= hi; ++i)
        sum += static_cast<double>(i) * static_cast<double>(h[i]);
    const double mean = sum / n;
    double squares = 0;
    for (int i = lo; i <= hi; ++i)
        squares += static_cast<double>(h[i]) * (i - mean) * (i - mean);
    const double spread = squares * 0.00390625;
    s.spread = spread < std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(spread)
                                                            : std::numeric_limits<int32_t>::max();
    s.mean = static_cast<int32_t>(mean);
    s.splittable = s.mean != lo;
    return s;
}

// The channel to split: the widest splittable one, A before B before C on
// ties. A channel that cannot be split still takes part in the comparisons.
int32_t splitAxis(const ChannelStats* c) {
    if (c[0].splittable && c[0].spread >= c[1].spread && c[0].spread >= c[2].spread) return 1;
    if (c[1].splittable && c[1].spread >= c[0].spread && c[1].spread >= c[2].spread) return 2;
    if (c[2].splittable) return 3;
    return 0;
}

// Makes a box of the given pixels at the head of the list; an empty list
// makes no box.
void makevol(QuantState& q, std::vector<int32_t> pixels) {
    if (pixels.empty()) return;
    long hist[3][256] = {};
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int32_t position : pixels) {
        for (int c = 0; c < 3; ++c) {
            const int v = channelValue(q, position, c);
            ++hist[c][v];
            if (v < lo[c]) lo[c] = v;
            if (v > hi[c]) hi[c] = v;
        }
    }
    quant_vol box;
    box.count = static_cast<int32_t>(pixels.size());
    for (int c = 0; c < 3; ++c)
        box.channel[c] = histstats(hist[c], lo[c], hi[c], box.count);
    box.axis = splitAxis(box.channel);
    box.totalSpread =
        static_cast<int64_t>(box.channel[0].spread) + box.channel[1].spread + box.channel[2].spread;
    box.pixels = std::move(pixels);
    q.boxes.push_back(std::move(box));
    ++q.boxCount;
}

// Splits a box at the mean of its axis: the low half first, so the high half
// becomes the newer box. The old box stays listed, empty, never picked again.
void splitvol(QuantState& q, size_t which) {
    std::vector<int32_t> all = std::move(q.boxes[which].pixels);
    const int channel = q.boxes[which].axis - 1;
    const int32_t mean = q.boxes[which].channel[channel].mean;
    q.boxes[which].count = 0;
    q.boxes[which].totalSpread = 0;
    q.boxes[which].pixels.clear();
    size_t lowCount = 0;
    for (int32_t position : all)
        lowCount += channelValue(q, position, channel) < mean;
    std::vector<int32_t> low(lowCount), high(all.size() - lowCount);
    size_t l = 0, h = 0;
    for (int32_t position : all) {
        if (channelValue(q, position, channel) < mean)
            low[l++] = position;
        else
            high[h++] = position;
    }
    makevol(q, std::move(low));
    makevol(q, std::move(high));
    --q.boxCount;
}

// The box to split next, walking from the newest: the first whose key beats
// every box before it, or none.
bool pickBox(const QuantState& q, bool bycount, size_t* which) {
    int64_t best = 0;
    bool found = false;
    for (size_t i = q.boxes.size(); i-- > 0;) {
        const quant_vol& box = q.boxes[i];
        const int64_t key = bycount ? box.count : box.totalSpread;
        if (box.axis != 0 && key > best) {
            best = key;
            *which = i;
            found = true;
        }
    }
    return found;
}

cmap* quantize(const uint8_t* pixels, uint16_t* indices, int n, int offset, int ncolors, bool bycount) {
    QuantState q;
    q.pixels = pixels;
    std::vector<int32_t> all(n > 0 ? static_cast<size_t>(n) : 0);
    for (int i = 0; i < n; ++i)
        all[static_cast<size_t>(i)] = i;
    makevol(q, std::move(all));
    q.boxCount = 1;
    size_t which;
    while (q.boxCount < ncolors && pickBox(q, bycount, &which))
        splitvol(q, which);

    size_t colours = 0;
    for (const quant_vol& box : q.boxes)
        colours += !box.pixels.empty();
    std::vector<short> red(colours), green(colours), blue(colours);
    size_t k = 0;
    for (size_t i = q.boxes.size(); i-- > 0;) {
        const quant_vol& box = q.boxes[i];
        if (box.pixels.empty()) continue;
        const auto index = static_cast<uint16_t>(k + static_cast<size_t>(offset));
        for (int32_t position : box.pixels)
            indices[position] = index;
        red[k] = static_cast<short>(box.channel[0].mean);
        green[k] = static_cast<short>(box.channel[1].mean);
        blue[k] = static_cast<short>(box.channel[2].mean);
        ++k;
    }
    return newcmap(red.data(), green.data(), blue.data(), nullptr, static_cast<int>(colours));
}

} // namespace

cmap* quant(const uint8_t* pixels, uint16_t* indices, int n, int offset, int ncolors, int bycount) {
    if (ncolors < 1) {
        fprintf(stderr, "quant: num colors is less than 1\n");
        exit(1);
    }
    if (ncolors > kMaxColors) {
        fprintf(stderr, "quant: num colors exceeds %d\n", kMaxColors);
        exit(1);
    }
    try {
        return quantize(pixels, indices, n, offset, ncolors, bycount != 0);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "Not enough memory to quantize this image\n");
        exit(1);
    }
}
