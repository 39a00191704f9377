// The paint-layer manager: layer stacks by id, each an ordered list of paint
// layers (bottom first) holding a counted image, an offset in the canvas,
// opacity, visibility, blend mode, name, an auxiliary image and the stack's
// current layer. The process has one manager, PaintCore.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/ymOS.h"
#include "imagecore/ilImage.h"

// A layer handle: two ids.
class PntHandle {
  public:
    PntHandle() = default;
    PntHandle(const ymOS::Uuid& first, const ymOS::Uuid& second) : m_first(first), m_second(second) {}
    PntHandle(const uint32_t first[4], const uint32_t second[4]) : m_first(first), m_second(second) {}

    const ymOS::Uuid& first() const { return m_first; }
    const ymOS::Uuid& second() const { return m_second; }
    bool isNil() const { return m_first.isNil() && m_second.isNil(); }
    bool operator==(const PntHandle& o) const { return m_first == o.m_first && m_second == o.m_second; }
    bool operator!=(const PntHandle& o) const { return !(*this == o); }

  private:
    ymOS::Uuid m_first, m_second;
};

// The handle passed where the caller holds none: the setters and
// ReplaceLayerAuxImage then act on the layer added last, GetCurrentLayerOffset
// on the current layer of the current stack.
extern const PntHandle defaultPntHandle;

typedef int LayerMode; // always 0
typedef int LayerType; // always 1
typedef int LayerBlendMode;
enum : LayerBlendMode {
    LayerBlendNormal = 0,
    LayerBlendMultiply = 1,
    LayerBlendScreen = 5,
    LayerBlendOverlay = 6,
    LayerBlendLinearDodge = 15,
};

struct PaintLayer {
    PntHandle handle;
    ym::TempReference<ilImage> image;
    ym::TempReference<ilImage> auxImage;
    int x = 0, y = 0;
    float opacity = 1.0f;
    bool visible = true;
    LayerBlendMode blend = LayerBlendNormal;
    bool hasName = false;
    std::string name;
};

class LayerFolder {
  public:
    int GetLayerContainerSize() const { return static_cast<int>(m_layers.size()); }
    std::vector<PaintLayer>& layers() { return m_layers; }
    const std::vector<PaintLayer>& layers() const { return m_layers; }

  private:
    std::vector<PaintLayer> m_layers;
};

class LayerStack : public ym::TempReferenceCount {
  public:
    explicit LayerStack(int id) : m_id(id) {}
    int id() const { return m_id; }
    LayerFolder* GetLayerFolder(LayerMode) { return &m_folder; }
    const LayerFolder* GetLayerFolder(LayerMode) const { return &m_folder; }
    const PntHandle& currentLayer() const { return m_current; }
    void setCurrentLayer(const PntHandle& h) { m_current = h; }

  private:
    int m_id;
    LayerFolder m_folder;
    PntHandle m_current;
};

class PaintManager {
  public:
    PaintManager();
    PaintManager(const PaintManager&) = delete;
    PaintManager& operator=(const PaintManager&) = delete;

    // ---- Stacks (stack 0 exists from the start and is current) ----
    int NewLayerStack();
    void DeleteLayerStack(int stack);
    int GetCurrentLayerStack() const { return m_currentStack; }
    void SetCurrentLayerStack(int stack) { m_currentStack = stack; }
    // The stack, or null for an id that names none.
    ym::TempReference<LayerStack> LayerStackFromHandle(int stack) const;

    // Handles of the stack's layers, bottom first; empty for an unknown stack.
    std::vector<PntHandle> GetLayerContainerHandleArray(int stack, LayerMode mode, bool all) const;
    // Handle of the layer at position `index` (0 the bottom) of the stack; nil
    // when there is none.
    PntHandle GetLayerContainerHandleFromOldIndex(int index, int stack) const;

    // ---- Layers ----
    // Puts a layer holding its own reference to `image` on top of `stack`, at
    // offset (x, y), and answers its handle. For an unknown stack it adds
    // nothing, answers nil, and the default handle then names no layer.
    PntHandle AddLayer(ilImage* image, ilImage* second, LayerMode mode, LayerType type, bool a, bool b,
                       int stack, int x, int y, const PntHandle& where, bool c, bool d, bool e);
    // The layer's image and its offset; null (and 0, 0) for an unknown handle.
    ym::TempReference<ilImage> GetRawLayerImage(int& x, int& y, const PntHandle& h, bool forWrite) const;
    void GetCurrentLayerOffset(int& x, int& y, const PntHandle& h) const;
    float GetLayerOpacity(const PntHandle& h) const;
    bool isLayerVisible(const PntHandle& h) const;
    LayerBlendMode GetLayerBlend(const PntHandle& h) const;
    // Null when the layer has no name.
    const char* GetLayerContainerName(const PntHandle& h) const;
    ym::TempReference<ilImage> GetLayerAuxImage(const PntHandle& h) const;

    void SetLayerOpacity(float opacity, const PntHandle& h);
    void SetLayerVisible(bool visible, const PntHandle& h, bool notify);
    void SetLayerBlend(LayerBlendMode blend, const PntHandle& h);
    void SetLayerContainerName(const char* name, const PntHandle& h);
    void SetLayerOffset(int x, int y, const PntHandle& h);
    void ReplaceLayerAuxImage(ym::TempReference<ilImage> image, const PntHandle& h);

    // The layer becomes the current layer of the stack that holds it; a
    // handle that names no layer changes nothing.
    void SetCurrentLayer(const PntHandle& h, bool a, bool b);
    PntHandle GetCurrentLayer(int stack) const;

    void ForceUpdate() { ++m_updates; }
    int updateCount() const { return m_updates; }

  private:
    PaintLayer* find(const PntHandle& h);
    const PaintLayer* find(const PntHandle& h) const;
    LayerStack* stack(int id) const;

    std::map<int, ym::TempReference<LayerStack>> m_stacks;
    int m_nextStack = 1;
    int m_currentStack = 0;
    PntHandle m_lastAdded;
    int m_updates = 0;
};

extern PaintManager PaintCore;
