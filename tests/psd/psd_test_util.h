// Opening built documents in the tests.
#pragma once

#include <memory>
#include <string>

#include "psd/psd.h"
#include "tests/common/psd_builder.h"
#include "test_support.h"

namespace psdtest {

struct CloseDoc {
    void operator()(kivo::libPSD::PSDFile* f) const { kivo::libPSD::PSDFile::close(f); }
};
using DocPtr = std::unique_ptr<kivo::libPSD::PSDFile, CloseDoc>;

inline DocPtr openPath(const std::string& path) {
    return DocPtr(kivo::libPSD::PSDFile::open(path.c_str(), false));
}

// Writes the bytes to a scratch file and opens it for reading.
inline DocPtr openBytes(const fbtest::TempDir& dir, const Bytes& bytes, const std::string& name = "doc.psd") {
    const std::string path = dir.path(name);
    fbtest::writeFile(path, bytes);
    return openPath(path);
}

// Decodes a whole 8-bit plane of a layer channel.
inline bool decodePlane(kivo::libPSD::PSDFile* f, uint32_t layer, uint32_t channel, Bytes* plane) {
    const kivo::libPSD::PSDLayerMeta* m = kivo::libPSD::PSDFile::getLayer(f, layer);
    plane->assign(m ? m->pixelCount : 0, 0xAA);
    if (plane->empty()) return false;
    return kivo::libPSD::PSDFile::readLayerChannel(f, layer, channel, plane->data(), plane->size());
}

inline uint32_t key(const char (&k)[5]) {
    return kivo::libPSD::psdKey(k);
}

} // namespace psdtest
