// The JPEG writer's compressor map and the PNG reader's frame cache live in
// this one file: static objects of one file are built in the order they are
// defined and destroyed in the reverse order, while across files the order
// is undefined. The PNG cache must go first at unload (it only frees memory);
// the JPEG map goes last, finishing and closing every file still open.
#include "fmt_codec_maps.h"

namespace {
JpegCompressorMap jpegCompressorMap;
PngImageCache pngImageCache;
} // namespace

JpegCompressorMap& FBjpegCompressorMap() {
    return jpegCompressorMap;
}

PngImageCache& FBpngImageCache() {
    return pngImageCache;
}

PngImageCache::~PngImageCache() {
    destructAllNodes();
}

bool PngImageCache::insertUnique(const FBprivate* handle, std::unique_ptr<uint8_t[]> frame) {
    return m_frames.emplace(handle, std::move(frame)).second;
}

uint8_t* PngImageCache::find(const FBprivate* handle) const {
    auto it = m_frames.find(handle);
    return it == m_frames.end() ? nullptr : it->second.get();
}

void PngImageCache::erase(const FBprivate* handle) {
    m_frames.erase(handle);
}

void PngImageCache::destructAllNodes() {
    m_frames.clear();
}
