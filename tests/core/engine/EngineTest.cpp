// The engine object as a shell sees it: the built library, loaded with dlopen and driven
// through KSynth_Interface only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Box.h"
#include "EngineRig.h"
#include "Instrument.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "WaitFor.h"

namespace {

// A bank "Demo": Lead (0), a separator, Pad (1), Bass (2, listed but without a file).
class EngineBank : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteBank(rig.data, {"Lead", "-", "Pad", "Bass"}, {{"Lead", 1}, {"Pad", 0}});
        ASSERT_TRUE(rig.Start());
        rig.SelectDemoBank();
        e = rig.engine;
    }
    EngineRig rig;
    KSynth_Interface* e = nullptr;
};

std::vector<std::string> ExpectedReport(int program)
{
    std::vector<std::string> calls;
    if (program >= 0)
        calls.push_back("ForceProgramChange(" + std::to_string(program) + ", " + std::to_string(program) + ")");
    for (int i = 0; i < 128; ++i) calls.push_back("PerformEdit(" + std::to_string(i) + ", 0.5)");
    calls.push_back("UpdateDisplay");
    return calls;
}

}   // namespace

TEST(EngineExports, OnlyCreateAndDestroyAreVisible)
{
    EXPECT_NE(EngineLibrary::Symbol("CreateSynth"), nullptr);
    EXPECT_NE(EngineLibrary::Symbol("DestroySynth"), nullptr);
    for (const char* hidden : {"KSynthCreate", "MsgBox", "g_LookupTables", "_ZN6KSynth4InitEPKc"})
        EXPECT_EQ(EngineLibrary::Symbol(hidden), nullptr) << hidden;
}

TEST(EngineExports, CreatedEngineAnswersVersionAndStartsOnProgramOne)
{
    EngineRig rig;
    ASSERT_TRUE(rig.Start());
    char version[40];
    std::memset(version, 'x', sizeof version);
    rig.engine->GetVersion(version);
    EXPECT_STREQ(version, "2.025");
    // Slot 1 starts as a patch holding only an Output box, already selected.
    CInstrument* patch = rig.engine->GetInstrument();
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->GetBoxCount(kCatGenerator), 0);
    ASSERT_NE(patch->GetOutputBox(), nullptr);
    EXPECT_EQ(rig.engine->GetProgram(), -1);
    EXPECT_TRUE(rig.server.calls.empty()) << "creating an engine reports nothing to the shell";
}

TEST(EngineExports, AProcessHoldsAtMostOneHundredEngines)
{
    std::vector<EngineRig*> rigs;
    int made = 0;
    for (int i = 0; i < 101; ++i) {
        rigs.push_back(new EngineRig);
        if (rigs.back()->Start()) ++made;
    }
    EXPECT_EQ(made, 100);
    EXPECT_EQ(rigs.back()->engine, nullptr) << "the 101st engine is refused";
    EXPECT_EQ(rigs.front()->engine->GetInstances(nullptr), 100);
    rigs.front()->Stop();
    EXPECT_TRUE(rigs.back()->Start()) << "a place that became free is used again";
    for (EngineRig* r : rigs) delete r;
}

TEST_F(EngineBank, ProgramNamesOfListedFreeAndCurrentSlots)
{
    struct Case {
        int index;
        const char* name;
    } cases[] = {
        {0, "Lead"},     {1, "-"},  {2, "Pad"}, {3, "Bass"},   {4, "<free>"},
        {255, "<free>"}, {256, ""}, {-1, ""},   {1 << 30, ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(e->GetProgramName(c.index), c.name) << c.index;

    // The current program answers with its own name where its number (plus the separators
    // before it) falls.
    ASSERT_EQ(e->LoadProgram(0, 1), 1);
    EXPECT_EQ(e->GetProgram(), 1);
    e->SetProgramName(2, "Renamed in the list only");
    EXPECT_STREQ(e->GetProgramName(2), "Pad") << "program 1 after one separator: the patch's own name";
    EXPECT_STREQ(e->GetProgramName(3), "Bass");

    // Names are cut to 39 characters; positions outside the table are ignored.
    const std::string longName(300, 'n');
    e->SetProgramName(10, longName.c_str());
    EXPECT_EQ(std::string(e->GetProgramName(10)), std::string(39, 'n'));
    e->SetProgramName(-1, "x");
    e->SetProgramName(256, "x");
    e->SetBankName(-1, longName.c_str());
    e->SetBankName(64, "x");
    e->SetBankName(63, longName.c_str());
    EXPECT_STREQ(e->GetProgramName(255), "<free>");
}

// All the names a host lists, from one call: separators left out, the current program under its
// patch's own name, empty entries "<free>", cut to the size asked for; the list ends with the
// table (256 entries, one of them a separator).
TEST_F(EngineBank, ProgramNamesForTheHostComeWholeFromOneCall)
{
    ASSERT_EQ(e->LoadProgram(0, 1), 1);
    e->SetProgramName(2, "Renamed in the list only");
    constexpr int kSize = 64;
    std::vector<char> names(300 * kSize, 'x');
    auto name = [&](int i) { return std::string(&names[size_t(i) * kSize]); };
    ASSERT_EQ(e->CopyProgramNames(names.data(), 128, kSize), 128);
    EXPECT_EQ(name(0), "Lead");
    EXPECT_EQ(name(1), "Pad") << "the current program: its patch's own name";
    EXPECT_EQ(name(2), "Bass");
    for (int i = 3; i < 128; ++i) EXPECT_EQ(name(i), "<free>") << i;
    EXPECT_EQ(names[128 * kSize], 'x') << "nothing written beyond the names asked for";

    EXPECT_EQ(e->CopyProgramNames(names.data(), 300, kSize), 255);
    EXPECT_EQ(name(254), "<free>");

    const struct {
        int count, size, written;
        const char* first;
    } cases[] = {{1, 4, 1, "Lea"},        {2, 1, 2, ""},      {0, kSize, 0, nullptr},
                 {-5, kSize, 0, nullptr}, {3, 0, 0, nullptr}, {3, -1, 0, nullptr}};
    for (const auto& c : cases) {
        std::fill(names.begin(), names.end(), 'x');
        EXPECT_EQ(e->CopyProgramNames(names.data(), c.count, c.size), c.written) << c.count << " x " << c.size;
        if (c.first) {
            EXPECT_EQ(name(0), c.first);
        }
        if (c.written == 0) {
            EXPECT_EQ(names[0], 'x');
        } else {
            EXPECT_EQ(names[size_t(c.written * c.size)], 'x');
        }
    }
    EXPECT_EQ(e->CopyProgramNames(nullptr, 3, kSize), 0);
}

TEST_F(EngineBank, ProgramLoadReportsProgramParametersAndDisplayInOrder)
{
    rig.server.calls.clear();
    ASSERT_EQ(e->LoadProgram(0, 0), 1);
    EXPECT_EQ(rig.server.calls, ExpectedReport(0));
    EXPECT_EQ(e->GetProgram(), 0);
    CInstrument* patch = e->GetInstrument();
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->GetBoxCount(kCatGenerator), 1) << "the Lead patch is a chain through every category";
    EXPECT_STREQ(e->GetProgramName(0), "Lead");
}

TEST_F(EngineBank, AProgramThatCannotBeLoadedIsNotAnnouncedAsLoaded)
{
    ASSERT_EQ(e->LoadProgram(0, 0), 1);
    for (int program : {2 /* listed, no file */, 7 /* not listed */}) {
        rig.server.calls.clear();
        EXPECT_EQ(e->LoadProgram(0, program), 0) << program;
        EXPECT_EQ(rig.server.calls, ExpectedReport(-1)) << "no program change for " << program;
        EXPECT_EQ(e->GetProgram(), -1);
        // The slot now holds an empty patch: only its Output box, at (40, 16) cells of 20.
        CInstrument* patch = e->GetInstrument();
        ASSERT_NE(patch, nullptr);
        EXPECT_EQ(patch->GetBoxCount(kCatGenerator) + patch->GetBoxCount(kCatFilter), 0);
        ASSERT_NE(patch->GetOutputBox(), nullptr);
        EXPECT_EQ(patch->GetOutputBox()->m_iX, 800);
        EXPECT_EQ(patch->GetOutputBox()->m_iY, 320);
    }
    rig.server.calls.clear();
    EXPECT_EQ(e->LoadProgram(0, -3), 0);
    EXPECT_TRUE(rig.server.calls.empty()) << "a negative program number is refused outright";
}

TEST_F(EngineBank, HostStateRoundTripRestoresTheProgram)
{
    ASSERT_EQ(e->LoadProgram(0, 0), 1);
    const std::string lead = rig.SaveState();
    ASSERT_FALSE(lead.empty());
    EXPECT_EQ(lead, PatchImage(1, "Lead")) << "the state image is the patch file's image";

    ASSERT_EQ(e->LoadProgram(0, 1), 1);
    ASSERT_NE(rig.SaveState(), lead);

    rig.server.calls.clear();
    rig.RestoreState(lead, 0);
    EXPECT_EQ(rig.SaveState(), lead);
    EXPECT_EQ(e->GetProgram(), 0);
    std::vector<std::string> expected = {"UpdateDisplay"};
    for (const std::string& c : ExpectedReport(0)) expected.push_back(c);
    EXPECT_EQ(rig.server.calls, expected);
}

TEST_F(EngineBank, DamagedHostStateIsReportedAndTheProgramStays)
{
    ASSERT_EQ(e->LoadProgram(0, 0), 1);
    const std::string lead = rig.SaveState();
    CInstrument* before = e->GetInstrument();
    const std::string images[] = {lead.substr(0, lead.size() / 2), std::string("\xff\xff\xff\x7f garbage", 12), ""};
    for (const std::string& image : images) {
        rig.server.calls.clear();
        // The load shows no message itself (a host may load from any of its threads and calls):
        // it waits for the editor's idle, which shows what is queued.
        ::testing::internal::CaptureStderr();
        rig.RestoreState(image, 1);
        const std::string inLoad = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(inLoad.find("damaged patch"), std::string::npos) << inLoad;
        ::testing::internal::CaptureStderr();
        e->EditorIdle();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("damaged patch"), std::string::npos) << said;
        EXPECT_EQ(e->GetInstrument(), before) << "the program that was playing stays";
        EXPECT_EQ(e->GetProgram(), 0);
        EXPECT_EQ(rig.SaveState(), lead);
        EXPECT_TRUE(rig.server.calls.empty()) << "nothing was loaded, nothing is announced";
    }
}

TEST_F(EngineBank, OneBlockKeepsAtMost1023EventsWithTheirKinds)
{
    float l[256], r[256];
    ASSERT_TRUE(rig.RenderBlock(l, r));
    CInstrument* patch = e->SelectProgram(1);
    ASSERT_NE(patch, nullptr);
    CMidiEvents* events = patch->m_pEvents;
    EXPECT_EQ(events->m_iCount, 0) << "selecting the program empties the block's list";
    e->QueueMidiEvent(60, 100, 5, 0x92);
    e->QueueMidiEvent(60, 0, 6, 0x80);
    e->QueueMidiEvent(7, 127, 7, 0);
    e->QueueMidiEvent(1, 2, 9999, 0xB0);
    const int8_t kinds[] = {-1, -2, -1, -2};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(events->m_Events[i].kind, kinds[i]) << i;
    EXPECT_EQ(events->m_Events[0].status, 0x92);
    EXPECT_EQ(events->m_Events[0].offset, 5);
    EXPECT_EQ(events->m_Events[3].offset, 256) << "offsets stay within the block";
    for (int i = 4; i < 1100; ++i) e->QueueMidiEvent(uint8_t(i & 0x7F), uint8_t(i >> 7), i & 0xFF, 0x90);
    EXPECT_EQ(events->m_iCount, 1023);
    EXPECT_EQ(events->m_Events[1022].data1, 1022 & 0x7F);
    EXPECT_EQ(events->m_Events[1023].data1, 1099 & 0x7F) << "later events overwrite the record past the last";
}

TEST_F(EngineBank, ABlockLongerThan256FramesIsZerosAndNotRendered)
{
    ASSERT_EQ(e->LoadProgram(0, 0), 1);
    std::vector<float> l(300, 0.75f), r(300, 0.75f);
    ASSERT_TRUE(rig.RenderBlock(l.data(), r.data()));   // the first block resets every program
    CInstrument* patch = e->GetInstrument();
    const int64_t block = patch->m_lBlock;
    std::fill(l.begin(), l.end(), 0.75f);
    std::fill(r.begin(), r.end(), 0.75f);
    ASSERT_TRUE(rig.RenderBlock(l.data(), r.data(), 257));
    for (int i = 0; i < 257; ++i) ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f) << i;
    EXPECT_EQ(l[257], 0.75f) << "nothing past the block is touched";
    EXPECT_EQ(patch->m_lBlock, block) << "nothing was rendered";

    // Accumulating leaves the outputs alone.
    std::fill(l.begin(), l.end(), 0.75f);
    float* out[2] = {l.data(), r.data()};
    e->ProcessAccumulate(out, 257, 2);
    EXPECT_EQ(l[0], 0.75f);
    EXPECT_EQ(l[256], 0.75f);

    ASSERT_TRUE(rig.RenderBlock(l.data(), r.data(), 256));
    EXPECT_EQ(patch->m_lBlock, block + 1) << "a 256-frame block renders again";
}

// The engine's block reaches the host's channels as it was rendered: copied by Process, added
// by ProcessAccumulate, and for a host that passes one buffer for both channels, the right
// channel (or both added, left first).
TEST_F(EngineBank, TheBlockReachesTheHostsChannelsAsRendered)
{
    ASSERT_EQ(e->LoadProgram(0, 0), 1);
    std::vector<float> l(256), r(256);
    ASSERT_TRUE(rig.RenderBlock(l.data(), r.data()));
    CInstrument* patch = e->GetInstrument();
    ASSERT_NE(patch, nullptr);
    CMachine* output = patch->GetOutputMachine();
    ASSERT_NE(output, nullptr);
    // Stereo, panned: the two channels differ.
    output->m_iChannels = 2;
    for (int i = 0; i < output->m_iParamCount; ++i)
        if (std::strcmp(output->m_pParams[i]->m_pszName, "Pan") == 0) output->m_pParams[i]->SetValue(0.7f);
    ASSERT_TRUE(rig.RenderBlock(l.data(), r.data()));
    const char* kModes[] = {"Process", "ProcessAccumulate", "Process, one buffer", "ProcessAccumulate, one buffer"};
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(kModes[mode]);
        e->QueueMidiEvent(uint8_t(60 + mode), 100, 0, 0x90);
        std::vector<float> before(256);
        for (int i = 0; i < 256; ++i) before[i] = 0.125f * float(i % 7) - 0.3f;
        std::vector<float> a = before, b = before;
        float* out[2] = {a.data(), mode >= 2 ? a.data() : b.data()};
        if (mode % 2 == 0)
            e->Process(out, 256, 2);
        else
            e->ProcessAccumulate(out, 256, 2);
        const CSignalBuffer* o = output->m_pOutput;
        ASSERT_NE(o, nullptr);
        const float* L = o->m_pLeft;
        const float* R = o->m_pRight ? o->m_pRight : o->m_pLeft;
        bool heard = false, apart = false;
        for (int i = 0; i < 256; ++i) {
            heard = heard || L[i] != 0.0f;
            apart = apart || L[i] != R[i];
            switch (mode) {
            case 0:
                ASSERT_EQ(a[i], L[i]) << i;
                ASSERT_EQ(b[i], R[i]) << i;
                break;
            case 1:
                ASSERT_EQ(a[i], before[i] + L[i]) << i;
                ASSERT_EQ(b[i], before[i] + R[i]) << i;
                break;
            case 2: ASSERT_EQ(a[i], R[i]) << i; break;
            default: ASSERT_EQ(a[i], (before[i] + L[i]) + R[i]) << i; break;
            }
        }
        EXPECT_TRUE(heard);
        EXPECT_TRUE(apart);
    }
}

TEST_F(EngineBank, SelectingAnEmptyOrOutOfRangeSlotNeverHangs)
{
    ASSERT_EQ(e->LoadProgram(0, 0), 1);
    CInstrument* current = e->GetInstrument();
    for (int n : {0, -5, 101, 1 << 30}) {
        EXPECT_EQ(e->SelectProgram(n), nullptr) << n;
        EXPECT_EQ(e->GetInstrument(), current) << "refused: nothing changes for " << n;
    }
    // Slot 2 holds no program: the audio thread gets no patch and renders silence at once.
    std::atomic<bool> done{false};
    std::vector<float> l(256, 1.0f), r(256, 1.0f);
    std::thread audio([&] {
        EXPECT_EQ(e->SelectProgram(2), nullptr);
        float* out[2] = {l.data(), r.data()};
        e->Process(out, 256, 2);
        done = true;
    });
    ASSERT_TRUE(testsupport::WaitFor([&] { return done.load(); })) << "the audio thread waits for an empty slot";
    audio.join();
    EXPECT_EQ(testsupport::Peak(l), 0.0);
    EXPECT_EQ(e->SelectProgram(1), current);
}

TEST(EngineParameters, HostParameterDrivesItsAutomationSlot)
{
    EngineRig rig;
    WriteBank(rig.data, {"Panned"}, {{"Panned", kPannedPatch}});
    ASSERT_TRUE(rig.Start());
    rig.SelectDemoBank();
    KSynth_Interface* e = rig.engine;
    ASSERT_EQ(e->LoadProgram(0, 0), 1);
    EXPECT_EQ(rig.server.calls[4], "PerformEdit(3, 0.5)") << "Pan at its centre is the middle of the slot";
    char text[64];
    e->GetParameterName(3, text);
    EXPECT_STREQ(text, "Pan");
    e->GetParameterName(4, text);
    EXPECT_STREQ(text, "-");
    EXPECT_FLOAT_EQ(e->GetParameter(3), 0.5f);

    // Host value x moves Pan (-1..1) to -1 + 2x; the display is the value times 127.
    struct Case {
        float x, pan;
        const char* display;
    } cases[] = {
        {0.75f, 0.5f, "63"},
        {0.0f, -1.0f, "-127"},
        {1.0f, 1.0f, "127"},
        {7.0f, 1.0f, "127"},
    };
    for (const Case& c : cases) {
        e->SetParameter(3, c.x);
        EXPECT_NEAR(e->GetParameter(3), (c.pan + 1.0f) / 2.0f, 1e-6) << c.x;
        e->GetParameterDisplay(3, text);
        EXPECT_STREQ(text, c.display) << c.x;
    }
    e->SetParameter(3, 0.75f);
    const std::string state = rig.SaveState();
    e->SetParameter(3, 0.25f);
    rig.RestoreState(state, 0);
    EXPECT_NEAR(e->GetParameter(3), 0.75f, 1e-6) << "the value travels with the host state";
}

TEST(EngineParameters, AWriteFromAnotherThreadThanTheRendersReachesThePatchInItsNextBlock)
{
    EngineRig rig;
    WriteBank(rig.data, {"Panned"}, {{"Panned", kPannedPatch}});
    ASSERT_TRUE(rig.Start());
    rig.SelectDemoBank();
    KSynth_Interface* e = rig.engine;
    ASSERT_EQ(e->LoadProgram(0, 0), 1);
    float l[256], r[256];
    // The host's audio thread renders; this thread is its controller (or main) thread.
    auto renderOnAudioThread = [&] {
        bool rendered = false;
        std::thread audio([&] { rendered = rig.RenderBlock(l, r); });
        audio.join();
        return rendered;
    };
    ASSERT_TRUE(renderOnAudioThread());
    CInstrument* patch = e->GetInstrument();
    ASSERT_NE(patch, nullptr);
    CParam* pan = patch->m_Controls[3].m_iTargetCount > 0 ? patch->m_Controls[3].m_pTargets[0] : nullptr;
    ASSERT_NE(pan, nullptr);
    ASSERT_FLOAT_EQ(pan->m_fValue, 0.0f);
    const uint32_t edits = patch->EditCount();

    e->SetParameter(3, 0.75f);
    e->SetParameter(3, 1.0f);   // the later write to a slot replaces one not yet taken
    EXPECT_FLOAT_EQ(pan->m_fValue, 0.0f) << "the render's parameter is not written from this thread";
    EXPECT_EQ(patch->EditCount(), edits);
    EXPECT_FLOAT_EQ(e->GetParameter(3), 1.0f) << "the host reads back what it wrote";
    char text[64];
    e->GetParameterDisplay(3, text);
    EXPECT_STREQ(text, "127");

    ASSERT_TRUE(renderOnAudioThread());
    EXPECT_FLOAT_EQ(pan->m_fValue, 1.0f) << "the next block applies the write";
    EXPECT_GT(patch->EditCount(), edits) << "an applied host write counts as an edit of the patch";
    EXPECT_FLOAT_EQ(e->GetParameter(3), 1.0f);

    // A state saved before the render took a write holds it.
    e->SetParameter(3, 0.25f);
    const std::string state = rig.SaveState();
    e->SetParameter(3, 1.0f);
    rig.RestoreState(state, 0);
    EXPECT_FLOAT_EQ(e->GetParameter(3), 0.25f);
    ASSERT_TRUE(renderOnAudioThread());
    EXPECT_FLOAT_EQ(e->GetInstrument()->m_Controls[3].m_pTargets[0]->m_fValue, -0.5f);
}

TEST_F(EngineBank, HostParametersWithoutTargets)
{
    ASSERT_EQ(e->LoadProgram(0, 0), 1);
    char text[64];
    EXPECT_FLOAT_EQ(e->GetParameter(3), 0.5f);
    e->GetParameterName(3, text);
    EXPECT_STREQ(text, "-");
    e->GetParameterDisplay(3, text);
    EXPECT_STREQ(text, "0");
    e->GetParameterLabel(3, text);
    EXPECT_STREQ(text, "");
    e->SetParameter(3, std::nanf(""));
    e->SetParameter(-1, 0.3f);
    e->SetParameter(128, 0.3f);
    EXPECT_FLOAT_EQ(e->GetParameter(128), 0.0f);
    // While a load or an edit runs, the host gets neutral answers.
    e->SetBusy(true);
    e->GetParameterName(3, text);
    EXPECT_STREQ(text, "");
    EXPECT_FLOAT_EQ(e->GetParameter(3), 0.0f);
    e->SetBusy(false);
}

// A shell rendering on its audio thread while the main thread loads programs and host state:
// the processing flag goes up before the busy check, so a load never swaps the patch under a
// render. The render checks that its patch is still the engine's patch after the block (the
// sanitizer build also turns an overlap into a use-after-free report).
TEST_F(EngineBank, LoadsAndRendersNeverOverlap)
{
    ASSERT_EQ(e->LoadProgram(0, 0), 1);
    const std::string lead = rig.SaveState();
    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0}, overlaps{0};
    std::thread audio([&] {
        float l[256], r[256];
        float* out[2] = {l, r};
        while (!stop) {
            e->SetProcessing(true);
            e->LockGUI(true);
            if (!e->IsBusy()) {
                CInstrument* patch = e->SelectProgram(1);
                e->QueueMidiEvent(60, 100, 1, 0x90);
                e->Process(out, 256, 2);
                if (e->GetInstrument() != patch) ++overlaps;
                ++rendered;
            }
            e->LockGUI(false);
            e->SetProcessing(false);
        }
    });
    // At least 150 loads, and on until the audio thread has rendered a few blocks between them
    // (a loaded machine may not run it at all while the first 150 go by), for at most 30 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 150 || (rendered.load() < 8 && std::chrono::steady_clock::now() < deadline); ++i) {
        if (i % 3 == 2)
            rig.RestoreState(lead, 0);
        else
            e->LoadProgram(0, i % 2);
        if (i >= 150) std::this_thread::yield();
    }
    stop = true;
    audio.join();
    EXPECT_GT(rendered.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
}
