// A host's threads against four engines with their editors. Each engine's audio thread hands
// host parameter changes over the way the VST 3 shell's process does, before the block loop
// announces the render, and then renders; the one main thread opens the editors and idles them
// (binding frames to a "Sampler" that sets its channel count per block, and to whatever the
// programs of "Factory" and "Velmora Bass" play), closes them, loads programs of both banks,
// writes host parameters as a host's controller or an Audio Unit host does, saves the state and
// restores it. The patches the parameters move are loaded and destroyed meanwhile, and the
// state save reads them. Meant for ThreadSanitizer (every report
// fails the run); in the other trees it checks that both sides keep going and that a
// parameter change lands in the patch and in the saved state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "AudioThread.h"
#include "BuiltEngine.h"
#include "EventControl.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "KSynth.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "Storage.h"
#include "WaitFor.h"

namespace {

using Clock = std::chrono::steady_clock;

bool HaveBuiltData()
{
    return testsupport::HaveBuiltData({"Skins/Ivory.zip", "Patches/Velmora Bass", "Patches/Factory"});
}

int StressSeconds()
{
    return testsupport::StressSeconds("MERVANE_HOST_THREADS_SECONDS", 8);
}

// The built bank "Velmora Bass": program 3 plays a "Sampler", program 4 a "Granular".
constexpr int kSamplerProgram = 3;
constexpr int kEngines = 4;
constexpr int kIdlesPerOpen = 8;
// The banks the main thread loads programs 0-7 of.
const char* const kBanks[] = {"Factory", "Velmora Bass"};

std::string SaveState(KSynth* synth)
{
    CStorage* storage = synth->NewStorage();
    std::string image;
    if (storage && synth->GetChunk(synth->GetBank(), synth->GetProgram(), storage))
        image.assign(reinterpret_cast<const char*>(storage->m_pBuffer), size_t(storage->m_nPos));
    synth->DeleteStorage(storage);
    return image;
}

void RestoreState(KSynth* synth, const std::string& image)
{
    CStorage* storage = synth->NewStorage();
    if (!storage) return;
    synth->FillStorage(storage, image.data(), int(image.size()));
    if (CStorage* back = synth->SetChunk(synth->GetBank(), kSamplerProgram, storage)) synth->DeleteStorage(back);
}

// The parameter with this short name in the first box whose module is of the given type.
CParam* FindParam(CInstrument* patch, const char* type, const char* name)
{
    static const int kOrder[kBoxCategories] = {kCatGenerator, kCatFilter,   kCatController,
                                                kCatAmplifier, kCatEffect, kCatModulator};
    CParam* found = nullptr;
    patch->ForEachBox(kOrder, [&](CBox* box) {
        CMachine* m = box->m_pMachine;
        if (found || !m || !m->m_pszType || std::strcmp(m->m_pszType, type) != 0) return;
        for (int i = 0; i < m->m_iParamCount; ++i)
            if (m->m_pParams[i] && std::strcmp(m->m_pParams[i]->m_pszName, name) == 0) found = m->m_pParams[i];
    });
    return found;
}

// An engine on "Velmora Bass" with the skin "Ivory"; its state image holds the "Sampler"
// program with host parameter 0 on the "Sampler"'s "Start" and 1 on the amplifier's "Pan".
struct Engine : testsupport::BuiltEngine {
    std::string image;

    Engine() : BuiltEngine("Velmora Bass", kSamplerProgram)
    {
        CInstrument* patch = synth->Bank()->GetCurrentBox()->GetInstrument();
        CParam* start = FindParam(patch, "Sampler", "Start");
        CParam* pan = FindParam(patch, "Amplifier", "Pan");
        EXPECT_NE(start, nullptr);
        EXPECT_NE(pan, nullptr);
        if (start) patch->m_Controls[0].AddControlLink(0, start);
        if (pan) patch->m_Controls[1].AddControlLink(1, pan);
        image = SaveState(synth);
    }
};

// One host process call as the VST 3 shell makes it: the call's parameter changes first, then
// the announced render of a 256-frame block with a note now and then; true when it rendered.
bool Process(KSynth* synth, int call, std::atomic<int>& changes)
{
    for (int index = 0; index < 2; ++index) synth->SetParameter(index, float((call + 37 * index) % 101) / 100.0f);
    changes.fetch_add(2, std::memory_order_relaxed);
    return testsupport::ShellProcess(synth, call, {57, 64, 40}).rendered;
}

}   // namespace

TEST(HostThreads, ParameterChangesOnTheAudioThreadsAgainstLoadsSavesAndEditors)
{
    ASSERT_TRUE(HaveBuiltData()) << "the built banks \"Factory\", \"Velmora Bass\" and the skin are missing";
    Engine engines[kEngines];
    for (Engine& e : engines) ASSERT_FALSE(e.image.empty());

    std::atomic<int> changes[kEngines] = {};
    std::unique_ptr<testsupport::AudioThread> audio[kEngines];
    for (int i = 0; i < kEngines; ++i)
        audio[i] = std::make_unique<testsupport::AudioThread>([&, i](int call) {
            const bool rendered = Process(engines[i].synth, call, changes[i]);
            std::this_thread::yield();
            return rendered;
        });

    const Clock::time_point end = Clock::now() + std::chrono::seconds(StressSeconds());
    int round = 0, saves = 0, emptySaves = 0, loads = 0, hostWrites = 0;
    while (Clock::now() < end || round < 40) {
        Engine& e = engines[round % kEngines];
        const int turn = round / kEngines;
        const int step = turn % 10;
        // Host parameter writes from the main thread (a VST 3 controller, an Audio Unit host)
        // between the other operations, on the slots the state links and on unlinked ones.
        for (int index : {0, 1, 2 + turn % 5}) {
            e.synth->SetParameter(index, float((turn * 13 + 29 * index) % 101) / 100.0f);
            ++hostWrites;
        }
        switch (step) {
        case 0:
        case 5:
            if (!e.editorOpen) e.OpenEditor();
            for (int k = 0; k < kIdlesPerOpen; ++k) e.synth->EditorIdle();
            break;
        case 1:
        case 3:
        case 6: {
            // A program 0-7 of either bank: loaded with the editor closed and then shown by an
            // editor that opens on it (1, 6), or loaded by the open editor's idle (3).
            if (step != 3 && e.editorOpen) e.CloseEditor();
            e.synth->LoadPatchDir(0, kBanks[(turn / 10 + step) % 2]);
            e.synth->LoadProgram(0, (turn * 3 + step) % 8);
            ++loads;
            if (!e.editorOpen) e.OpenEditor();
            for (int k = 0; k < kIdlesPerOpen; ++k) e.synth->EditorIdle();
            break;
        }
        case 2:
        case 7: {
            ++saves;
            if (SaveState(e.synth).empty()) ++emptySaves;
            break;
        }
        case 4:
        case 8:
            RestoreState(e.synth, e.image);
            break;
        case 9:
            if (e.editorOpen) e.CloseEditor();
            break;
        }
        if (e.editorOpen)
            for (int k = 0; k < kIdlesPerOpen; ++k) e.synth->EditorIdle();
        ++round;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Every audio thread goes on after the last operation.
    for (int i = 0; i < kEngines; ++i) EXPECT_TRUE(audio[i]->GoesOn(2)) << "engine " << i << "'s audio thread stopped";
    for (auto& a : audio) a->Stop();

    EXPECT_EQ(emptySaves, 0) << "of " << saves << " saves";
    for (int i = 0; i < kEngines; ++i) {
        SCOPED_TRACE("engine " + std::to_string(i));
        Engine& e = engines[i];
        EXPECT_GT(audio[i]->Rendered(), 0);
        EXPECT_FALSE(e.synth->IsBusy());
        EXPECT_EQ(e.synth->BusyCount(), 0);
        if (e.editorOpen) e.CloseEditor();
        // A change after the storm lands in the restored program and in its saved state.
        RestoreState(e.synth, e.image);
        e.synth->SetParameter(0, 0.25f);
        EXPECT_NEAR(e.synth->GetParameter(0), 0.25f, 1e-6);
        const std::string quarter = SaveState(e.synth);
        e.synth->SetParameter(0, 0.75f);
        EXPECT_NEAR(e.synth->GetParameter(0), 0.75f, 1e-6);
        EXPECT_NE(SaveState(e.synth), quarter) << "the saved state does not follow the parameter";
        RestoreState(e.synth, quarter);
        EXPECT_NEAR(e.synth->GetParameter(0), 0.25f, 1e-6);
    }
    std::printf("%d main-thread rounds, %d saves, %d loads, %d host writes; audio calls (rendered):", round, saves,
                loads, hostWrites);
    for (const auto& a : audio) std::printf(" %d (%d)", a->Calls(), a->Rendered());
    std::printf("\n");
}
