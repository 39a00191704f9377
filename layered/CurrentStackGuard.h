// Makes a layer stack the paint-layer manager's current one for a scope and
// restores the stack that was current before on every path out of it.
#pragma once

#include "paint/PaintManager.h"

class CurrentStackGuard {
  public:
    explicit CurrentStackGuard(int stack) : m_saved(PaintCore.GetCurrentLayerStack()) {
        PaintCore.SetCurrentLayerStack(stack);
    }
    ~CurrentStackGuard() { PaintCore.SetCurrentLayerStack(m_saved); }
    CurrentStackGuard(const CurrentStackGuard&) = delete;
    CurrentStackGuard& operator=(const CurrentStackGuard&) = delete;

  private:
    int m_saved;
};
