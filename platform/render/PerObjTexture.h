// Per-object render textures: a named texture image with its placement.
#pragma once

#include <string>
#include <vector>

namespace ymRen {

class PerObjTexture {
  public:
    PerObjTexture();
    PerObjTexture(const std::string& name, int width, int height);
    virtual ~PerObjTexture();

    // A new heap copy owned by the caller.
    virtual PerObjTexture* clone() const;

    const std::string& name() const { return m_name; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    std::vector<unsigned char>& texels() { return m_texels; }
    const std::vector<unsigned char>& texels() const { return m_texels; }

    // Number of live textures, so tests can see that copies are released.
    static int liveCount();

  protected:
    PerObjTexture(const PerObjTexture& other);
    PerObjTexture& operator=(const PerObjTexture&) = delete;

  private:
    std::string m_name;
    int m_width = 0;
    int m_height = 0;
    std::vector<unsigned char> m_texels;
};

} // namespace ymRen
