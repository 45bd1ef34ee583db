// Loads arbitrary bytes as a saved box: the first byte picks the box (one of the six
// categories or an Output box) and whether the bytes are read as the box's object chunk or
// as its data directly. Checks that every stored count and index stays within the box, that a
// loaded box saves and loads back to the same state, and that a loaded Output module renders
// finite samples.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Box.h"
#include "Output.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "Tables.h"

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

const char* const kCategories[] = {"Generator", "Filter", "Controller", "Amplifier", "Effect", "Modulator", "Output"};

// A constant source feeding the Output box.
class CConstant : public CMachine {
public:
    CConstant()
    {
        m_bSource = 1;
        m_iChannels = 2;
    }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* l = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < m_pOutput->m_iLength; i++) l[i] = m_pOutput->m_pRight[i] = 0.5f;
        return EndProcess();
    }
};

CBox* MakeBox(int kind)
{
    CBox* b = new CBox;
    std::strcpy(b->m_szCategory, kCategories[kind]);
    std::strcpy(b->m_szName, kind == 6 ? "Output1" : "Box1");
    if (kind == 6) {
        b->AddCandidate(new COutput);
        b->m_iChannels = 2;
    } else {
        b->AddMachine(kCategories[kind]);
    }
    b->SelectMachine(0);
    return b;
}

void CheckBox(const CBox& b)
{
    Check(b.m_iInputCount >= 0 && b.m_iInputCount <= kMaxBoxInputs);
    Check(b.m_iChannels == 1 || b.m_iChannels == 2);
    Check(b.m_iSelected >= 0 && b.m_iSelected < b.m_iCandidateCount);
    Check(b.m_pMachine == b.m_pCandidates[b.m_iSelected]);
    Check(b.m_iCount == b.m_iCandidateCount);
    for (int i = 0; i < kMaxBoxInputs; i++) Check(std::memchr(b.m_szInputNames[i], 0, kBoxInputNameSize) != nullptr);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    g_LookupTables.Build();
    int kind = (data[0] & 0x7F) % 7;
    bool asObject = (data[0] & 0x80) != 0;

    CBox* box = MakeBox(kind);
    CStorage in;
    in.SetBuffer(data + 1, (unsigned)(size - 1));
    if (asObject)
        in.ReadObject(box);
    else
        box->Load(&in);
    Check(in.m_nPos <= in.m_nSize);
    CheckBox(*box);

    // What loads saves and loads back to the same state.
    CStorage out;
    out.WriteObject(box);
    out.Rewind();
    CBox* again = MakeBox(kind);
    Check(out.ReadObject(again));
    CheckBox(*again);
    Check(again->m_iSelected == box->m_iSelected);
    Check(again->m_iInputCount == box->m_iInputCount);
    // A selected "Input" saved before its format had a version is made stereo when loaded;
    // saving writes the current version, so only that box may change its channels once.
    bool input = std::strcmp(box->m_pMachine->m_pszType, "Input") == 0;
    Check(again->m_iChannels == box->m_iChannels || (input && again->m_iChannels == 2));
    Check(again->m_bEnabled == box->m_bEnabled);
    for (int i = 0; i < box->m_iInputCount; i++) {
        Check(std::strcmp(again->m_szInputNames[i], box->m_szInputNames[i]) == 0);
        Check(std::memcmp(&again->m_fInputAmounts[i], &box->m_fInputAmounts[i], sizeof(float)) == 0);
    }

    if (kind == 6) {
        COutput* o = static_cast<COutput*>(box->m_pMachine);
        Check(o->m_pVolume->m_iPower >= 0 && o->m_pVolume->m_iPower < kOutputLevelCount);
        CBox* src = new CBox;
        std::strcpy(src->m_szName, "Generator1");
        src->m_iChannels = 2;
        src->AddCandidate(new CConstant);
        src->SelectMachine(0);
        box->Connect(src, 1.0f);
        box->Enable(true);
        for (int b = 0; b < 3; b++) {
            CSignalBuffer* r = o->GetData(64);
            Check(r != nullptr);
            for (int i = 0; i < r->m_iLength; i++) Check(std::isfinite(r->m_pLeft[i]) && std::isfinite(r->m_pRight[i]));
        }
        delete box;
        delete src;
    } else {
        delete box;
    }
    delete again;
    return 0;
}
