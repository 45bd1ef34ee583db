// Loads arbitrary bytes through CStorage the way module loads do: nested objects, strings
// into fixed buffers, memory blocks into held and empty blocks, envelope containers (as
// objects and inline) and bar pairs, stepping over and seeking within chunks. Checks that
// positions stay within the data, that containers stay within their capacities and that a
// loaded container saves and loads back bit for bit.
#include "Containers.h"
#include "Memory.h"
#include "Storage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

void CheckStorage(const CStorage& s)
{
    Check(s.m_nPos <= s.m_nSize);
    Check(s.m_nDepth <= (uint32_t)kStorageMaxDepth);
}

void CheckEnvelope(const CEnvelopeContainer& e)
{
    Check(e.m_iCount >= 0 && e.m_iCount <= kEnvelopeMaxPoints);
    Check(e.m_iMarker1 >= 0 && e.m_iMarker1 < kEnvelopeMaxPoints);
    Check(e.m_iMarker2 >= 0 && e.m_iMarker2 < kEnvelopeMaxPoints);
}

void CheckEnvelopeRoundTrip(const CEnvelopeContainer& e)
{
    CEnvelopeContainer copy = e;
    CStorage out;
    out.WriteObject(&copy);
    out.Rewind();
    CEnvelopeContainer back;
    Check(out.ReadObject(&back));
    Check(back.m_iCount == e.m_iCount && back.m_iMarker1 == e.m_iMarker1 && back.m_iMarker2 == e.m_iMarker2 &&
          back.m_iFlag == e.m_iFlag && back.m_iScaleMask == e.m_iScaleMask);
    Check(std::memcmp(back.m_Points, e.m_Points, sizeof(float) * 4 * size_t(e.m_iCount)) == 0);
    Check(std::memcmp(back.m_iScaleTable, e.m_iScaleTable, sizeof e.m_iScaleTable) == 0);
}

// Bar data stored as the additive spectrum stores it: version 1, then pairs.
struct Bars : CStickData {
    Bars() { SetCount(1024); }
    void Load(CStorage* s) override
    {
        if (s->ExpectInt(1) < 0) {
            s->SeekChunkEnd();
            return;
        }
        int n = LoadPairs(s);
        Check(n <= m_iCount);
    }
};

// A module-like object: a tag, then items up to the end of its chunk, each led by a kind byte.
struct Item : CObj {
    int depth;
    explicit Item(int d) : depth(d) {}
    void Load(CStorage* s) override
    {
        char tag[40];
        s->ReadString(tag, sizeof tag);
        Check(std::strlen(tag) < sizeof tag);
        for (int guard = 0; !s->CheckMark() && guard < 100000; ++guard) {
            unsigned char kind = 0;
            s->ReadByte(&kind);
            switch (kind % 12) {
            case 0:
                if (depth < 110) {
                    Item child(depth + 1);
                    s->ReadObject(&child);
                } else {
                    s->SkipChunk();
                }
                break;
            case 1: {
                char name[30];
                s->ReadString(name, sizeof name);
                Check(std::strlen(name) < sizeof name);
                break;
            }
            case 2: {
                char text[256];
                int n = s->ReadString(text);
                Check(n >= 0 && n < 256 && std::strlen(text) <= (size_t)n);   // texts may hold NULs
                break;
            }
            case 3: {
                CMemBlock fixed(1034);
                s->ReadMemBlock(&fixed);
                Check(fixed.m_nSize == 1034);
                uint32_t tail;
                std::memcpy(&tail, fixed.m_pData + fixed.m_nSize, 4);
                Check(tail == kMemBlockTailGuard);
                break;
            }
            case 4: {
                CMemBlock empty;
                s->ReadMemBlock(&empty);
                Check(empty.m_nSize == 0 || empty.m_pData != nullptr);
                break;
            }
            case 5: {
                CEnvelopeContainer e;
                if (s->ReadObject(&e)) CheckEnvelopeRoundTrip(e);
                CheckEnvelope(e);
                break;
            }
            case 6: {
                CEnvelopeContainer e;
                e.Load(s);
                CheckEnvelope(e);
                break;
            }
            case 7: {
                Bars bars;
                s->ReadObject(&bars);
                Check(bars.m_iCount == 1024);
                break;
            }
            case 8: s->SkipChunk(); break;
            case 9: s->SeekChunkEnd(); break;
            case 10:
                s->ExpectString("Out");
                s->ExpectInt(5);
                break;
            default: {
                int i;
                unsigned u;
                float f;
                unsigned char raw[16];
                s->ReadInt(&i);
                s->ReadUInt(&u);
                s->ReadFloat(&f);
                s->ReadData(raw, sizeof raw);
                break;
            }
            }
            CheckStorage(*s);
        }
    }
};

}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Load errors are printed as debug text; keep the fuzzer's output readable and fast.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    // As a patch or host state: objects at the top level until the data ends.
    {
        CStorage s;
        s.SetBuffer(data, (unsigned)size);
        for (int guard = 0; !s.CheckMark() && guard < 10000; ++guard) {
            Item root(0);
            s.ReadObject(&root);
            CheckStorage(s);
        }
        Check(s.m_nDepth == 0);
    }
    // As a module preset: the module's own data with no chunk around it.
    {
        CStorage s;
        s.SetBuffer(data, (unsigned)size);
        Item root(0);
        root.Load(&s);
        CheckStorage(s);
        Check(s.m_nDepth == 0);
    }
    return 0;
}
