/*
 * Counts live textures in one shared counter: the constructors, the copying one behind clone()
 * included, add one and the destructor takes one away.
 */
#include "render/PerObjTexture.h"

namespace ymRen {

namespace {
int g_live = 0;
}

PerObjTexture::PerObjTexture() {
    ++g_live;
}

// Four bytes per pixel, zeroed: 2 by 3 gives 24; a negative side gives none.
PerObjTexture::PerObjTexture(const std::string& name, int width, int height)
    : m_name(name), m_width(width), m_height(height),
      m_texels(static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0) *
               4) {
    ++g_live;
}

PerObjTexture::PerObjTexture(const PerObjTexture& other)
    : m_name(other.m_name), m_width(other.m_width), m_height(other.m_height), m_texels(other.m_texels) {
    ++g_live;
}

PerObjTexture::~PerObjTexture() {
    --g_live;
}

PerObjTexture* PerObjTexture::clone() const {
    return new PerObjTexture(*this);
}

int PerObjTexture::liveCount() {
    return g_live;
}

} // namespace ymRen
