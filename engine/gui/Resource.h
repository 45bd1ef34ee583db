#pragma once
// CResource: the process-wide skin resource manager. The static initialiser constructs the one
// instance (g_pResource) before any engine exists; it lives until the library is unloaded.
//
// For now it holds only what the engine core calls: the skin cell size that box positions
// are laid out in, the layout defaults, and bitmap lookup, which answers that nothing is
// loaded until skins can be read.
#include "Layout.h"

class CBitmapPicture;

class CResource {
public:
    CResource();
    virtual ~CResource();

    // Called by the first engine once the data folder is known: loads the skin.
    void Init();
    // Frees every loaded skin bitmap (the last engine's shutdown).
    void FreeBitmaps();
    // The bitmap of that name; "Unable to find resource: %s" and null when it is missing.
    CBitmapPicture* Get(const char* name);

    // The skin cell size: the layout unit of box positions (20 by default), kept in the core
    // for the patch model (Layout.h). Values below 1 are refused.
    static void SetCellSize(int size);
    static int GetCellSize();

    // Layout defaults set by the static initialiser before the skin script runs.
    static void SetLayoutDefaults();

    bool m_bInitialized;
};

extern CResource* g_pResource;
