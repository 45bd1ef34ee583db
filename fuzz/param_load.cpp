// Arbitrary bytes loaded as a module's stored block (module word, parameter count, parameter
// objects), then the module's values shown and one block rendered with what was loaded.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "Tables.h"

namespace {

// A module with parameters of every kind the stored format distinguishes.
class CFuzzModule : public CMachine {
public:
    CFuzzModule()
    {
        struct Spec {
            const char* name;
            int flags;
            float min, max, def;
            int display;
        } specs[] = {
            {"Cutoff", 0x40d1, 0.0f, 1.0f, 0.5f, 0x11}, {"Pan", 0x800011, -1.0f, 1.0f, 0.0f, 0x400},
            {"Mode", 4, 0.0f, 8.0f, 0.0f, 0x10},        {"Tune", 0x80451, -1.0f, 1.0f, 0.0f, 0x210},
            {"Rate", 0x1c1, 0.0f, 1.0f, 0.2f, 0x2010},  {"Note", 0x4011, 0.0f, 127.0f, 60.0f, 0x400000},
            {"Steps", 8, 1.0f, 32.0f, 16.0f, 0x40000},
        };
        for (const Spec& s : specs) {
            CParam* p = new CParam;
            p->Init(s.name, s.flags, nullptr, s.min, s.max, s.def);
            p->m_iDisplay = s.display;
            p->m_fDisplayMin = 0.0f;
            p->m_fDisplayMax = 10.0f;
            p->m_iRangeKind = 6;
            AddParam(p);
        }
        m_pParams[1]->m_pDepthParam = m_pParams[4];
        m_pszType = "Fuzz";
        m_bSource = 1;
        m_iChannels = 2;
    }
    ~CFuzzModule() override { ReleaseOutput(); }

    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        float v[kMaxParams] = {};
        for (int i = 1; i < m_iParamCount; i++) v[i] = GetParamSignal(i, m_pParams[i], n, GetEvents());
        EvaluateOutputLevel(n);
        int k = PanTableIndex(v[2]);
        for (int i = 0; i < n; i++) out[i] = (float)k * (1.0f / 2048.0f) * v[1];
        ApplyOutputGain(n);
        return EndProcess();
    }
};

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool tables = g_LookupTables.Build();
    (void)tables;
    if (size > (1u << 20)) return 0;

    CInstrument* patch = new CInstrument;
    CFuzzModule* m = new CFuzzModule;
    CFuzzModule* source = new CFuzzModule;
    m->m_pInstrument = patch;
    source->m_pInstrument = patch;
    CBox box;
    box.m_pMachine = source;

    // The bytes as the inside of the module's chunk, then as a whole object.
    CStorage s;
    s.SetBuffer(data, (unsigned)size);
    m->Load(&s);
    s.Rewind();
    CFuzzModule* second = new CFuzzModule;
    s.ReadObject(second);

    // Whatever was loaded is shown and rendered without reading outside any table.
    for (CFuzzModule* mod : {m, second}) {
        for (int i = 0; i < mod->m_iParamCount; i++) {
            CParam* p = mod->m_pParams[i];
            p->GetValueText(true);
            p->GetValue();
            p->GetNormalizedValue();
            for (int k = 0; k < p->m_iSourceCount; k++) p->SetModSource(k, &box, p->m_fAmounts[k]);
            p->m_iEventBits = (uint8_t)(p->m_iMidiAmounts & 1);
            p->UpdateModBuffer();
        }
        mod->m_pInstrument = patch;
        for (int b = 0; b < 2; b++) {
            patch->m_lBlock++;
            mod->GetData(64);
        }
    }
    delete second;
    delete m;
    delete source;
    delete patch;
    return 0;
}
