/*
 * Keeps layer stacks by integer id and finds layers in them by handle. AddLayer appends a layer to
 * a stack, gives it a fresh handle and records that in m_lastAdded. The property getters and
 * setters go through find, which takes defaultPntHandle to mean the layer last added, so a caller
 * can add a layer and set its properties without passing the handle on. When no layer matches,
 * setters do nothing and getters return fixed defaults.
 */
#include "paint/PaintManager.h"

namespace {
const uint32_t kNil[4] = {0, 0, 0, 0};
const uint32_t kDefaultSecond[4] = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
} // namespace

const PntHandle defaultPntHandle(kNil, kDefaultSecond);

PaintManager PaintCore;

PaintManager::PaintManager() {
    // Stack 0 exists from the start, so layers can be added to it without calling NewLayerStack.
    m_stacks.emplace(0, ym::TempReference<LayerStack>(new LayerStack(0)));
}

int PaintManager::NewLayerStack() {
    int id = m_nextStack++;
    m_stacks.emplace(id, ym::TempReference<LayerStack>(new LayerStack(id)));
    return id;
}

// Drops the manager's own reference, so a holder of LayerStackFromHandle's result keeps the stack
// alive. An unknown id does nothing. m_lastAdded may still name a layer of the stack, which find
// then no longer meets.
void PaintManager::DeleteLayerStack(int id) {
    m_stacks.erase(id);
}

LayerStack* PaintManager::stack(int id) const {
    auto it = m_stacks.find(id);
    return it == m_stacks.end() ? nullptr : it->second.get();
}

ym::TempReference<LayerStack> PaintManager::LayerStackFromHandle(int id) const {
    return stack(id);
}

std::vector<PntHandle> PaintManager::GetLayerContainerHandleArray(int id, LayerMode mode, bool) const {
    std::vector<PntHandle> handles;
    if (LayerStack* s = stack(id))
        for (const PaintLayer& layer : s->GetLayerFolder(mode)->layers())
            handles.push_back(layer.handle);
    return handles;
}

PntHandle PaintManager::GetLayerContainerHandleFromOldIndex(int index, int id) const {
    LayerStack* s = stack(id);
    // A missing stack and an index outside 0 to size - 1 both give a default-constructed handle.
    if (!s || index < 0 || index >= s->GetLayerFolder(0)->GetLayerContainerSize()) return PntHandle();
    return s->GetLayerFolder(0)->layers()[static_cast<size_t>(index)].handle;
}

PaintLayer* PaintManager::find(const PntHandle& h) {
    return const_cast<PaintLayer*>(static_cast<const PaintManager*>(this)->find(h));
}

// The result points into a stack's layer vector, so use it before the next AddLayer, whose
// push_back can move the layers.
const PaintLayer* PaintManager::find(const PntHandle& h) const {
    const PntHandle& wanted = h == defaultPntHandle ? m_lastAdded : h;
    if (wanted.isNil()) return nullptr;
    // The layer wanted is most often the one just added, at the end of its
    // stack: an import that sets each new layer's properties would otherwise
    // search all the layers before it for every one, a time quadratic in the
    // layers of the document.
    for (const auto& entry : m_stacks) {
        const std::vector<PaintLayer>& layers = entry.second->GetLayerFolder(0)->layers();
        if (!layers.empty() && layers.back().handle == wanted) return &layers.back();
    }
    for (const auto& entry : m_stacks)
        for (const PaintLayer& layer : entry.second->GetLayerFolder(0)->layers())
            if (layer.handle == wanted) return &layer;
    return nullptr;
}

PntHandle PaintManager::AddLayer(ilImage* image, ilImage*, LayerMode mode, LayerType, bool, bool, int id,
                                 int x, int y, const PntHandle&, bool, bool, bool) {
    LayerStack* s = stack(id);
    if (!s) {
        // Nothing was added: the default handle must not go on naming the
        // layer added before, which the setters would then change.
        m_lastAdded = PntHandle();
        return PntHandle();
    }
    PaintLayer layer;
    layer.handle = PntHandle(ymOS::Uuid::generate(), ymOS::Uuid::generate());
    layer.image = image;
    layer.x = x;
    layer.y = y;
    s->GetLayerFolder(mode)->layers().push_back(layer);
    // Later setter calls with defaultPntHandle act on this layer; the stack's current layer is not
    // set here.
    m_lastAdded = layer.handle;
    return layer.handle;
}

ym::TempReference<ilImage> PaintManager::GetRawLayerImage(int& x, int& y, const PntHandle& h, bool) const {
    const PaintLayer* layer = find(h);
    x = layer ? layer->x : 0;
    y = layer ? layer->y : 0;
    return layer ? layer->image : ym::TempReference<ilImage>();
}

void PaintManager::GetCurrentLayerOffset(int& x, int& y, const PntHandle& h) const {
    const PaintLayer* layer = nullptr;
    // Here the default handle means the current layer of m_currentStack, not the layer last added
    // as in find.
    if (h == defaultPntHandle) {
        if (LayerStack* s = stack(m_currentStack)) layer = find(s->currentLayer());
    } else {
        layer = find(h);
    }
    x = layer ? layer->x : 0;
    y = layer ? layer->y : 0;
}

float PaintManager::GetLayerOpacity(const PntHandle& h) const {
    const PaintLayer* layer = find(h);
    return layer ? layer->opacity : 1.0f;
}

// An unknown layer reads as not visible, though its opacity reads as 1 and its blend as
// LayerBlendNormal.
bool PaintManager::isLayerVisible(const PntHandle& h) const {
    const PaintLayer* layer = find(h);
    return layer ? layer->visible : false;
}

LayerBlendMode PaintManager::GetLayerBlend(const PntHandle& h) const {
    const PaintLayer* layer = find(h);
    return layer ? layer->blend : LayerBlendNormal;
}

// Null means that no name is set or no layer matches, which differs from an empty name. The
// pointer leads into the layer's own string, so it lasts only until the layer is renamed, moved or
// removed.
const char* PaintManager::GetLayerContainerName(const PntHandle& h) const {
    const PaintLayer* layer = find(h);
    return layer && layer->hasName ? layer->name.c_str() : nullptr;
}

ym::TempReference<ilImage> PaintManager::GetLayerAuxImage(const PntHandle& h) const {
    const PaintLayer* layer = find(h);
    return layer ? layer->auxImage : ym::TempReference<ilImage>();
}

void PaintManager::SetLayerOpacity(float opacity, const PntHandle& h) {
    if (PaintLayer* layer = find(h)) layer->opacity = opacity;
}

void PaintManager::SetLayerVisible(bool visible, const PntHandle& h, bool) {
    if (PaintLayer* layer = find(h)) layer->visible = visible;
}

void PaintManager::SetLayerBlend(LayerBlendMode blend, const PntHandle& h) {
    if (PaintLayer* layer = find(h)) layer->blend = blend;
}

void PaintManager::SetLayerContainerName(const char* name, const PntHandle& h) {
    if (PaintLayer* layer = find(h)) {
        layer->hasName = name != nullptr;
        // A std::string must not be built from a null pointer, so a null name is stored as empty
        // text and hasName keeps the difference.
        layer->name = name ? name : "";
    }
}

void PaintManager::SetLayerOffset(int x, int y, const PntHandle& h) {
    if (PaintLayer* layer = find(h)) layer->x = x, layer->y = y;
}

void PaintManager::ReplaceLayerAuxImage(ym::TempReference<ilImage> image, const PntHandle& h) {
    if (PaintLayer* layer = find(h)) layer->auxImage = image;
}

void PaintManager::SetCurrentLayer(const PntHandle& h, bool, bool) {
    const PntHandle& wanted = h == defaultPntHandle ? m_lastAdded : h;
    if (wanted.isNil()) return;
    // Searches the stacks itself and not through find, because it needs the stack that owns the
    // layer as well. An unknown handle changes nothing, and m_currentStack is not switched.
    for (auto& entry : m_stacks)
        for (const PaintLayer& layer : entry.second->GetLayerFolder(0)->layers())
            if (layer.handle == wanted) {
                entry.second->setCurrentLayer(wanted);
                return;
            }
}

PntHandle PaintManager::GetCurrentLayer(int id) const {
    LayerStack* s = stack(id);
    return s ? s->currentLayer() : PntHandle();
}
