// The two process-wide maps of the JPEG writer and the PNG reader. Both are
// static objects defined together in fmt_codec_maps.cpp, so that their order
// is fixed: the JPEG map is built first and destroyed last, after the PNG
// cache has deleted the frames it still holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "base/ymBase.h"
#include "fb_internal.h"

class JPEGCompressor;

// Handle index -> the compressor writing that handle's JPEG file. The map
// holds one reference to each compressor; erasing an entry releases it, and
// the last release finishes the file. Emptied at unload, which finishes every
// file still being written.
class JpegCompressorMap {
  public:
    JpegCompressorMap();
    ~JpegCompressorMap();
    JpegCompressorMap(const JpegCompressorMap&) = delete;
    JpegCompressorMap& operator=(const JpegCompressorMap&) = delete;

    // Adds the entry unless the key already has one; answers whether it did.
    bool insertUnique(int key, const ym::Ref<JPEGCompressor>& compressor);
    // The key's compressor, or an empty reference.
    ym::Ref<JPEGCompressor> get(int key) const;
    // Erases the key's entry when it holds `only` (any entry when `only` is NULL).
    void eraseMatching(int key, const JPEGCompressor* only = nullptr);
    // Releases every entry. The entries leave the map before they are
    // released, so a compressor finishing its file finds the map empty.
    void destructAllNodes();

  private:
    std::map<int, ym::Ref<JPEGCompressor>> m_nodes;
};

// Handle -> the RGBA frame (bottom row first) decoded for it in row mode.
class PngImageCache {
  public:
    PngImageCache() = default;
    ~PngImageCache();
    PngImageCache(const PngImageCache&) = delete;
    PngImageCache& operator=(const PngImageCache&) = delete;

    bool insertUnique(const FBprivate* handle, std::unique_ptr<uint8_t[]> frame);
    // The handle's frame, or NULL.
    uint8_t* find(const FBprivate* handle) const;
    // Deletes the handle's frame, if it has one.
    void erase(const FBprivate* handle);
    // Deletes every frame.
    void destructAllNodes();
    size_t size() const { return m_frames.size(); }

  private:
    std::map<const FBprivate*, std::unique_ptr<uint8_t[]>> m_frames;
};

JpegCompressorMap& FBjpegCompressorMap();
PngImageCache& FBpngImageCache();
