#pragma once
// What the plug-ins tell their host, and when.
//
// A host that calls into the plug-in (a program change, a parameter, a state, activation ...)
// may hold its own locks meanwhile; a notice sent back from inside that call (restart the
// component, program list changed, a parameter edit, a property changed) can re-enter the host
// and freeze it. So every host entry point opens a KHostCall scope, and while one is open on
// the calling thread nothing goes to the host: the notices are owed (KHostNotices) and the
// shell sends them from its own timer on the host's run loop (the one the host offers for the
// plug-in's whole life, or the first one the editor's frame offers, kept from then on;
// CShellPlugin::HostIdle), on the UI thread and outside any host call, whether or not the
// editor is open. A host that offers no run loop gets them from the editor view's timer
// (CShellPlugin::EditorIdle), never at the end of one of its calls, which may be nested in
// another of its own. Notices made outside any host call (the
// user's gestures in the editor) still go at once. None is ever sent while the engine holds
// its lock: the engine reports a load once the lock is released.
//
// KHostParameterTable keeps the last whole table of the 128 host parameters' names and values
// that the engine answered: a host may read it on any thread at any time, and a read of the
// engine while it is busy (a load or an edit under way) never replaces it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "KSynth_Interface.h"

// One host call into the plug-in on the calling thread (scopes nest).
class KHostCall {
public:
    KHostCall() { Enter(); }
    ~KHostCall() { Leave(); }
    KHostCall(const KHostCall&) = delete;
    KHostCall& operator=(const KHostCall&) = delete;
    // True while the calling thread is inside a host call into a plug-in.
    static bool Inside() { return Depth() > 0; }
    static void Enter() { ++Depth(); }
    static void Leave() { --Depth(); }

private:
    static int& Depth()
    {
        static thread_local int depth = 0;
        return depth;
    }
};

// Notices owed to the host, as bits.
class KHostNotices {
public:
    enum : uint32_t {
        kProgramList = 1u << 0,   // VST 3: the program list's names changed
        kParamValues = 1u << 1,   // parameter values changed (VST 3 restart; Audio Unit parameter info)
        kParamTitles = 1u << 2,   // parameter names changed (VST 3 restart; Audio Unit parameter list)
        kStateChanged = 1u << 3,   // the user edited the patch (VST 3 setDirty; Audio Unit ClassInfo)
        kDisplay = kProgramList | kParamValues | kParamTitles,
    };
    void Owe(uint32_t bits) { m_owed.fetch_or(bits, std::memory_order_acq_rel); }
    // The owed bits of mask, cleared.
    uint32_t Take(uint32_t mask) { return m_owed.fetch_and(~mask, std::memory_order_acq_rel) & mask; }
    uint32_t Owed() const { return m_owed.load(std::memory_order_acquire); }
    void Forget() { m_owed.store(0, std::memory_order_release); }

private:
    std::atomic<uint32_t> m_owed{0};
};

// Reads the engine's 128 host parameters under one read into out (128 entries): names
// terminated, values within 0 .. 1 (0.5 for a value that is no number). False, with out
// unspecified, when the engine is busy or missing.
bool ReadHostTable(KSynth_Interface* engine, KHostParameter* out);

// The last whole table of the engine's 128 host parameters (names and normalised values).
// Every member may be called on any thread.
class KHostParameterTable {
public:
    enum { kCount = 128 };
    // Names "" (or "Param N" with numbered set) and values 0.5 until the first whole read.
    explicit KHostParameterTable(bool numbered = false);
    // Reads the whole table from the engine under one read and replaces this one; false, with
    // the table as it was, when the engine is busy or missing.
    bool Refresh(KSynth_Interface* engine);
    // Copies the whole table (out: kCount entries).
    void Copy(KHostParameter* out) const;
    // Name of parameter index (UTF-8, at most size - 1 bytes; "" outside the table).
    void Name(int index, char* out, size_t size) const;
    // Value of parameter index (0.5 outside the table).
    float Value(int index) const;
    // A value the shell set itself (an engine report inside a host call).
    void SetValue(int index, float value);

private:
    mutable std::mutex m_lock;
    KHostParameter m_params[kCount];
};
