#include "KEngineLibrary.h"

#include <cstdio>
#include <dlfcn.h>

KSynth_Interface* KEngineLibrary::Load(const char* libraryPath, KServer_Interface* server,
                                       const char* dataFolder, const char* who) {
    Unload();
    if (!who) who = "plug-in";
    if (!libraryPath || libraryPath[0] != '/') {
        std::fprintf(stderr, "%s: the engine library path is not absolute; the plug-in stays silent\n", who);
        return nullptr;
    }
    m_pHandle = dlopen(libraryPath, RTLD_LAZY | RTLD_LOCAL);
    if (!m_pHandle) {
        const char* why = dlerror();
        std::fprintf(stderr, "%s: cannot load the engine library %s: %s; the plug-in stays silent\n",
                     who, libraryPath, why ? why : "unknown error");
        return nullptr;
    }
    auto create = reinterpret_cast<CreateSynthProc>(dlsym(m_pHandle, "CreateSynth"));
    m_pDestroy = reinterpret_cast<DestroySynthProc>(dlsym(m_pHandle, "DestroySynth"));
    if (!create || !m_pDestroy) {
        std::fprintf(stderr, "%s: the engine library %s does not export %s; the plug-in stays silent\n",
                     who, libraryPath, !create ? "CreateSynth" : "DestroySynth");
        Unload();
        return nullptr;
    }
    m_pEngine = create(server, dataFolder ? dataFolder : "");
    if (!m_pEngine) {
        std::fprintf(stderr, "%s: the engine library %s created no engine; the plug-in stays silent\n",
                     who, libraryPath);
        Unload();
        return nullptr;
    }
    return m_pEngine;
}

void KEngineLibrary::Unload() {
    KSynth_Interface* engine = m_pEngine;
    m_pEngine = nullptr;
    if (engine && m_pDestroy) m_pDestroy(engine);
    m_pDestroy = nullptr;
    if (m_pHandle) dlclose(m_pHandle);
    m_pHandle = nullptr;
}
