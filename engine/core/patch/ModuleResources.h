#pragma once
// While a box builds its candidates (CBox::AddMachine), the constructors of modules with large
// buffers or threads leave out what their PrepareResources makes: the module starts as one that
// gave them back (m_bResourcesReleased), and the box prepares the one it selects. So loading a
// patch neither makes nor frees the candidates' blocks. A per-thread word; boxes are built on
// the main thread.
#include "HostTiming.h"

extern MERVANE_THREAD_WORD int g_iDeferModuleResources;

inline bool ModuleResourcesDeferred()
{
    return g_iDeferModuleResources > 0;
}
