// The engine object's process-wide state, in-process: the shared tables and the instance
// list, the floating-point mode around a render, and answers before a bank exists.
#include <cstring>
#include <string>
#include <vector>
#include <xmmintrin.h>

#include <gtest/gtest.h>

#include "Box.h"
#include "Instrument.h"
#include "KServer_Interface.h"
#include "KSynth.h"
#include "PatchBoxes.h"
#include "PatchView.h"
#include "Storage.h"
#include "Tables.h"
#include "TestSupport.h"

namespace {

// A module that takes host audio and writes down what it was handed.
class CInputProbe : public CMachine {
public:
    CInputProbe()
    {
        m_pszType = "Input";
        m_iFlags |= kMachineHostInput;
    }
    void SetInput(float** channels, int frames, int streams, float gain) override
    {
        ++calls;
        lastFrames = frames;
        lastStreams = streams;
        lastGain = gain;
        sum = 0.0;
        for (int c = 0; c < 2 * streams; ++c)
            for (int i = 0; i < frames; ++i) sum += channels[c][i];
    }
    int calls = 0, lastFrames = 0, lastStreams = 0;
    float lastGain = 0.0f;
    double sum = 0.0;
    // The processor's mode while the module renders.
    CSignalBuffer* GetData(int) override
    {
        renderMode = _mm_getcsr();
        ++renders;
        return nullptr;
    }
    unsigned renderMode = 0;
    int renders = 0;
    void Reset() override
    {
        CMachine::Reset();
        ++resets;
    }
    int resets = 0;
};

}   // namespace

// Adds a Generator box holding a probe as its selected module to the patch.
CInputProbe* AddProbe(CInstrument* patch)
{
    CBox* box = patch->AddBox("Generator");
    if (!box) return nullptr;
    CInputProbe* probe = new CInputProbe;
    if (!box->AddCandidate(probe)) return nullptr;
    box->SelectMachine(box->m_iCandidateCount - 1);
    return probe;
}

TEST(EngineCore, SharedTablesLiveFromTheFirstEngineToTheLast)
{
    testsupport::TempDir data;
    ASSERT_EQ(EngineInstanceCount(), 0);
    KSynth_Interface* a = KSynthCreate(nullptr, data.path().c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(g_LookupTables.IsBuilt());
    KSynth_Interface* b = KSynthCreate(nullptr, data.path().c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SharedTableUsers(), 2);
    KSynthDestroy(a);
    EXPECT_TRUE(g_LookupTables.IsBuilt()) << "an earlier engine's end keeps the tables";
    EXPECT_EQ(EngineInstanceCount(), 1);
    KSynthDestroy(b);
    EXPECT_FALSE(g_LookupTables.IsBuilt()) << "the last engine frees them";
    EXPECT_EQ(EngineInstanceCount(), 0);
    EXPECT_EQ(SharedTableUsers(), 0);
}

TEST(EngineCore, RenderRunsWithFlushToZeroAndRestoresTheCallersMode)
{
    testsupport::TempDir data;
    KSynth_Interface* e = KSynthCreate(nullptr, data.path().c_str());
    ASSERT_NE(e, nullptr);
    CInstrument* patch = e->SelectProgram(1);
    ASSERT_NE(patch, nullptr);
    CInputProbe* probe = AddProbe(patch);
    ASSERT_NE(probe, nullptr);
    patch->ConnectByName("Output1", "Generator1", 1.0f);
    float l[300], r[300];
    float* out[2] = {l, r};
    const unsigned saved = _mm_getcsr();
    for (unsigned mode : {saved & ~0x8040u, saved | 0x8040u, (saved & ~0x8040u) | 0x40u}) {
        _mm_setcsr(mode);
        const int renders = probe->renders;
        e->Process(out, 256, 2);
        ASSERT_EQ(probe->renders, renders + 1) << "the Output module pulls the probe";
        EXPECT_EQ(probe->renderMode & 0x8040u, 0x8040u) << "flush-to-zero and denormals-are-zero while rendering";
        EXPECT_EQ(_mm_getcsr() & 0xFFC0u, mode & 0xFFC0u);
        e->Process(out, 300, 2);
        EXPECT_EQ(_mm_getcsr() & 0xFFC0u, mode & 0xFFC0u);
    }
    _mm_setcsr(saved);
    KSynthDestroy(e);
}

TEST(EngineCore, OnlyTheFirstBlockResetsThePrograms)
{
    testsupport::TempDir data;
    KSynth_Interface* e = KSynthCreate(nullptr, data.path().c_str());
    ASSERT_NE(e, nullptr);
    CInputProbe* probe = AddProbe(e->SelectProgram(1));
    ASSERT_NE(probe, nullptr);
    float l[300], r[300];
    float* out[2] = {l, r};
    e->Process(out, 256, 2);
    EXPECT_EQ(probe->resets, 1);
    e->Process(out, 256, 2);
    e->Process(out, 300, 2);
    EXPECT_EQ(probe->resets, 1);
    KSynthDestroy(e);
}

TEST(EngineCore, AnswersWithoutABank)
{
    KSynth synth;   // never initialised: no bank
    EXPECT_STREQ(synth.GetProgramName(0), "<empty>");
    EXPECT_EQ(synth.SelectProgram(1), nullptr);
    EXPECT_EQ(synth.LoadProgram(0, 0), 0);
    EXPECT_EQ(synth.GetProgram(), -1);
    EXPECT_EQ(synth.SetChunk(0, 0, synth.NewStorage()), nullptr) << "the storage is freed, not leaked";
    float l[256];
    float* out[1] = {l};
    std::memset(l, 0x7f, sizeof l);
    synth.Process(out, 256, 1);
    for (float x : l) ASSERT_EQ(x, 0.0f);
}

TEST(EngineCore, HostInputReachesEveryInputModuleCutToTheBlock)
{
    testsupport::TempDir data;
    KSynth_Interface* e = KSynthCreate(nullptr, data.path().c_str());
    ASSERT_NE(e, nullptr);
    CInstrument* patch = e->SelectProgram(1);
    ASSERT_NE(patch, nullptr);
    CInputProbe* probes[2] = {AddProbe(patch), AddProbe(patch)};
    ASSERT_TRUE(probes[0] && probes[1]);
    // Buffers of exactly one block: a longer hand-over must not read past them.
    std::vector<float> main(256, 0.5f), side(256, 0.25f);
    float* channels[4] = {main.data(), main.data(), side.data(), side.data()};
    struct Case {
        int frames, streams, wantFrames, wantStreams;
        double wantSum;
    } cases[] = {
        {256, 2, 256, 2, 256 * (0.5 + 0.5 + 0.25 + 0.25)},
        {4096, 2, 256, 2, 256 * 1.5},
        {100, 1, 100, 1, 100 * 1.0},
        {256, 9, 256, 2, 256 * 1.5},
    };
    int calls = 0;
    for (const Case& c : cases) {
        e->SetInputs(channels, c.frames, c.streams);
        ++calls;
        for (CInputProbe* probe : probes) {
            EXPECT_EQ(probe->calls, calls);
            EXPECT_EQ(probe->lastFrames, c.wantFrames) << c.frames;
            EXPECT_EQ(probe->lastStreams, c.wantStreams) << c.streams;
            EXPECT_EQ(probe->lastGain, 1.0f);
            EXPECT_DOUBLE_EQ(probe->sum, c.wantSum);
        }
    }
    e->SetInputs(channels, 0, 2);
    e->SetInputs(nullptr, 256, 2);
    EXPECT_EQ(probes[0]->calls, calls) << "nothing to hand over";
    KSynthDestroy(e);
}

// The "NotePitch" module installs the hooks through which the engine object sets and reads
// its MPE pitch-bend range; a patch with a controller box answers with the range set.
TEST(EngineCore, MpeBendRangeReachesTheNotePitchModules)
{
    testsupport::TempDir data;
    KSynth_Interface* e = KSynthCreate(nullptr, data.path().c_str());
    ASSERT_NE(e, nullptr);
    CInstrument* patch = e->SelectProgram(1);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(e->GetMPEPitchBendRange(), 48) << "no NotePitch module yet";
    ASSERT_NE(patch->AddBox("Controller"), nullptr);
    const struct {
        int set, expected;
    } cases[] = {{12, 12}, {2, 2}, {96, 96}, {200, 96}};
    for (const auto& c : cases) {
        e->SetMPEPitchBendRange(c.set);
        EXPECT_EQ(e->GetMPEPitchBendRange(), c.expected) << c.set;
    }
    KSynthDestroy(e);
}

namespace {

// Host services that write down the program changes and display refreshes they are told.
class ReportLog : public KServer_Interface {
public:
    std::vector<std::string> calls;
    KSynth_Interface* GetSynth() override { return nullptr; }
    void EditorClosed() override {}
    int32_t GetUpdateRequest() override { return 0; }
    char* GetBankName(int32_t) override { return nullptr; }
    void UpdateDisplay() override { calls.push_back("UpdateDisplay"); }
    void ForceProgramChange(int32_t program, int32_t) override
    {
        calls.push_back("ForceProgramChange(" + std::to_string(program) + ")");
    }
    void BeginEdit(int32_t) override {}
    void EndEdit(int32_t) override {}
    void PerformEdit(int32_t, float) override {}
    bool ResizeVSTWindow(int32_t, int32_t) override { return false; }
    void LoadPatchDir(const char*) override {}
    void InitiateUpdateCheck(bool) override {}
    void InitiateUpdate(bool) override {}
    void InitiateBankUpdate(const char*) override {}
    void SetBankUpdate(int32_t, const char*) override {}
};

// A view that, once the first load has put its patch in the slot and before that load's report
// goes out, has the engine run a second host state load (as another thread's load completing
// in that moment would).
class NestingView : public CPatchView {
public:
    KSynth* synth = nullptr;
    CStorage* second = nullptr;
    int secondProgram = -1;
    bool PatchWillChange(int, bool) override { return true; }
    void PatchChanged(int, bool, bool) override
    {
        if (!second) return;
        synth->m_pPendingState.store(second);
        synth->m_iPendingProgram = secondProgram;
        synth->m_uPendingOrigin = KSynth::kLoadByHostState;
        second = nullptr;
        synth->RunPendingLoad(nullptr);
    }
};

CStorage* StateOfDefaultPatch()
{
    CInstrumentBox box;
    box.GetInstrument()->CreateDefaultPatch(0);
    CStorage image;
    image.WriteObject(&box);
    CStorage* state = new CStorage;
    state->SetBuffer(image.m_pBuffer, unsigned(image.m_nPos));
    return state;
}

}   // namespace

// A load's report is dropped when a newer load has reported since; a load that replaced nothing
// (a damaged state: the patch stays) overtakes no report, so the host still hears of the
// program that plays. One that replaced the patch does overtake it.
TEST(EngineCore, OnlyALoadThatReplacedThePatchOvertakesAnOlderReport)
{
    const unsigned char kDamaged[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        const char* name;
        bool damaged;
        std::vector<std::string> want;
    } cases[] = {
        {"damaged second state", true, {"UpdateDisplay", "ForceProgramChange(1)", "UpdateDisplay"}},
        {"whole second state", false, {"ForceProgramChange(3)", "UpdateDisplay"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir data;
        ReportLog log;
        KSynth* synth = static_cast<KSynth*>(KSynthCreate(&log, data.path().c_str()));
        ASSERT_NE(synth, nullptr);
        NestingView view;
        view.synth = synth;
        if (c.damaged) {
            view.second = new CStorage;
            view.second->SetBuffer(kDamaged, sizeof kDamaged);
        } else {
            view.second = StateOfDefaultPatch();
        }
        view.secondProgram = 3;
        synth->m_pPendingState.store(StateOfDefaultPatch());
        synth->m_iPendingProgram = 1;
        synth->m_uPendingOrigin = KSynth::kLoadByHostState;
        synth->RunPendingLoad(&view);
        EXPECT_EQ(log.calls, c.want);
        ASSERT_NE(synth->GetInstrument(), nullptr);
        EXPECT_EQ(synth->GetInstrument()->m_iProgram, c.damaged ? 1 : 3);
        KSynthDestroy(synth);
    }
}
