#pragma once
// The engine library, loaded at run time: opens it, creates one engine through its export
// CreateSynth and, at the end, destroys it through DestroySynth and closes the library.
// Every failure (library missing or not a whole library for this machine, a symbol it needs
// missing, an export missing, no engine created) leaves the binding without an engine and
// says why on standard error; callers test Engine() before every use.
#include <cstddef>
#include <cstdint>

#include "KSynth_Interface.h"

// Checks that a file is a whole ELF shared library for this machine before the loader maps
// it: the header, every program header and every segment's bytes, and the section headers
// when there are any, lie within the file. `read` fills n bytes at an offset (false when it
// cannot); size is the file's length. Null when the file passes, else a short reason.
typedef bool (*KElfReader)(void* context, uint64_t offset, void* dest, size_t n);
const char* KElfLibraryProblem(KElfReader read, void* context, uint64_t size);
// The same check on an image in memory.
const char* KElfImageProblem(const void* image, size_t size);

// Checks the library against the digest installed beside it ("<library>.sha256", as
// scripts/install.sh writes it). Null when they match or there is no digest; else a reason.
const char* KEngineLibraryDigestProblem(const char* libraryPath);

class KEngineLibrary {
public:
    KEngineLibrary() = default;
    ~KEngineLibrary() { Unload(); }
    KEngineLibrary(const KEngineLibrary&) = delete;
    KEngineLibrary& operator=(const KEngineLibrary&) = delete;

    // libraryPath must be absolute. `who` names the plug-in in messages ("Tessivo").
    // Returns the new engine, or null when it could not be made.
    KSynth_Interface* Load(const char* libraryPath, KServer_Interface* server, const char* dataFolder, const char* who);
    // Destroys the engine (when there is one) and closes the library.
    void Unload();

    KSynth_Interface* Engine() const { return m_pEngine; }
    bool IsLoaded() const { return m_pHandle != nullptr; }

private:
    void* m_pHandle = nullptr;
    KSynth_Interface* m_pEngine = nullptr;
    DestroySynthProc m_pDestroy = nullptr;
};
