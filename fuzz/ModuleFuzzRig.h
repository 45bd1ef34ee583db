#pragma once
// What the module load targets share: the check that stops a run, a steady input to feed a
// module, and the load of the input bytes into a module the way a patch load does it (as the
// module's own data or as an object chunk).
#include <cstddef>
#include <cstdint>

#include "Machine.h"
#include "SignalBuffer.h"
#include "Storage.h"

namespace modulefuzz {

inline void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

// A steady input: a saw-like pattern within -1..1.
class CFeed : public CMachine {
public:
    CFeed()
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        m_pszType = "Feed";
    }
    ~CFeed() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        for (int i = 0; i < n; i++) out[i] = (float)((i * 37) % 101) / 50.0f - 1.0f;
        return EndProcess();
    }
};

// Loads size bytes at data into m, as an object chunk or as the module's own data; the read
// must stay within the bytes.
inline void LoadStored(CMachine* m, const uint8_t* data, size_t size, bool asObject)
{
    CStorage s;
    s.SetBuffer(data, (unsigned)size);
    if (asObject)
        s.ReadObject(m);
    else
        m->Load(&s);
    Check(s.m_nPos <= s.m_nSize);
}

}   // namespace modulefuzz
