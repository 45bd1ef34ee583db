#pragma once
// The engine library, loaded at run time: opens it, creates one engine through its export
// CreateSynth and, at the end, destroys it through DestroySynth and closes the library.
// Every failure (library missing, an export missing, no engine created) leaves the binding
// without an engine and says why on standard error; callers test Engine() before every use.
#include "KSynth_Interface.h"

class KEngineLibrary {
public:
    KEngineLibrary() = default;
    ~KEngineLibrary() { Unload(); }
    KEngineLibrary(const KEngineLibrary&) = delete;
    KEngineLibrary& operator=(const KEngineLibrary&) = delete;

    // libraryPath must be absolute. `who` names the plug-in in messages ("Tessivo").
    // Returns the new engine, or null when it could not be made.
    KSynth_Interface* Load(const char* libraryPath, KServer_Interface* server,
                           const char* dataFolder, const char* who);
    // Destroys the engine (when there is one) and closes the library.
    void Unload();

    KSynth_Interface* Engine() const { return m_pEngine; }
    bool IsLoaded() const { return m_pHandle != nullptr; }

private:
    void* m_pHandle = nullptr;
    KSynth_Interface* m_pEngine = nullptr;
    DestroySynthProc m_pDestroy = nullptr;
};
