// The library's static initialiser. Every process-wide object it sets up is defined in this
// file, so whatever uses one of them also links the initialiser. Within this file objects
// are constructed in the order they are defined, which gives the order below.
#include "StaticInit.h"

#include <cstdlib>
#include <cstdint>
#include <new>

#include "CReg.h"
#include "ComponentRegistry.h"
#include "EngineInstances.h"
#include "MachineRegistry.h"
#include "Platform.h"
#include "Layout.h"
#include "Tables.h"

class CResource;

CMachineRegistry MachineRegistry;
CComponentRegistry ComponentRegistry;
double g_dCpuTimerBase = 0.0;
double g_dGuiTimerBase = 0.0;
float g_fClipDisplayRange = 0.0f;
KFFT<float>* g_pSpectrumFFT = nullptr;
CResource* g_pResource = nullptr;
KSynth* g_pEngineInstances[kMaxEngineInstances];
int g_iEngineInstanceCount = 0;

namespace {

bool s_bInitDone = false;

// Seconds per tick of the host clock; the base stays unset when the time base is unknown.
void SetTimerBase(double* base)
{
    uint32_t numer = 0, denom = 0;
    KTimebase(&numer, &denom);
    if (denom != 0) *base = (double)numer / (double)denom * 1e-9;
}

void FreeSettings()
{
    CRegFreeAll();
}

void DestroySpectrumFFT()
{
    delete g_pSpectrumFFT;
    g_pSpectrumFFT = nullptr;
}

// Steps up to the clip constant.
struct KEarlyInit {
    KEarlyInit()
    {
        SetTimerBase(&g_dCpuTimerBase);
        // The settings table starts empty (static storage); its heap values go at exit.
        std::atexit(FreeSettings);
        InitPitchTables();
        MachineRegistry.Clear();
        RegisterModules(MachineRegistry);
        g_fClipDisplayRange = 10.0f;
    }
} s_EarlyInit;

}   // namespace

// Constructed here, between the two halves.
CEnvelopeContainer g_EnvelopeContainers[2];

namespace {

struct KLateInit {
    KLateInit()
    {
        SetLayoutDefaults();
        SetTimerBase(&g_dGuiTimerBase);
        CreateResourceManager();   // the skin resource manager (g_pResource), freed at exit
        g_pSpectrumFFT = new (std::nothrow) KFFT<float>(kSpectrumFFTLength);
        std::atexit(DestroySpectrumFFT);
        ComponentRegistry.Clear();
        RegisterPanels(ComponentRegistry);
        ComponentRegistry.SortProxies();
        ClearEngineInstances();
        s_bInitDone = true;
    }
} s_LateInit;

}   // namespace

bool StaticInitDone()
{
    return s_bInitDone;
}

bool AddEngineInstance(KSynth* engine)
{
    if (!engine || g_iEngineInstanceCount < 0 || g_iEngineInstanceCount >= kMaxEngineInstances) return false;
    g_pEngineInstances[g_iEngineInstanceCount++] = engine;
    return true;
}

void RemoveEngineInstance(KSynth* engine)
{
    int n = g_iEngineInstanceCount;
    for (int i = 0; i < n; i++) {
        if (g_pEngineInstances[i] != engine) continue;
        for (int k = i; k + 1 < n; k++) g_pEngineInstances[k] = g_pEngineInstances[k + 1];
        g_pEngineInstances[n - 1] = nullptr;
        g_iEngineInstanceCount = n - 1;
        return;
    }
}

void ClearEngineInstances()
{
    for (int i = 0; i < kMaxEngineInstances; i++) g_pEngineInstances[i] = nullptr;
    g_iEngineInstanceCount = 0;
}
