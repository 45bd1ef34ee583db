// The open editor's bank and program commands against a host's threads: one saves the state,
// one restores it (selecting the state's bank first, as the shells' setState does), one changes
// programs, while the main thread picks banks, fills the program menus, shows the bank on the
// control panel, answers a "Properties" form, arranges and folds the frames and runs the idle
// ticks that load what the host asked for; the "Sampler" panel following a voice that the
// host's audio thread plays while a host thread saves; and the key maps and play markers of a
// "Sampler" and a "Granular" that the audio thread plays while the editor's timer draws them and
// the Sampler's loop combo is flipped; the Sampler's sample edits, renames and reloads while the
// audio thread plays it and a "Granular" records the host input, against a host thread's saves
// (every save loads back with samples whose frames match their data); the sample control's drags
// of key and velocity ranges, root keys and loop points against a host thread's saves and the
// render (every save holds a record the drags left). Meant for ThreadSanitizer (every report fails the run):
// what the host threads write (the bank's names, folder and index) the editor reads under the
// engine lock, and what they read (the patch's name, author and description, the boxes' places
// and editor flags) it writes under it; what the render plays the panels read from the words it
// publishes, and what the render reads they change with it held off. In every tree: the answers
// land in the patch, every save names a program, and the panels show the held key.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AudioThread.h"
#include "Box.h"
#include "BuiltEngine.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "SampleInfo.h"
#include "PatchBoxes.h"
#include "PluginEditor.h"
#include "SawVoiceEditor.h"
#include "Storage.h"
#include "WaitFor.h"
#include "editor/CommandIds.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/KGUI.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/SampleControl.h"
#include "modules/controllers/Keyboard.h"
#include "modules/samplers/SampleList.h"
#include "modules/samplers/Sampler.h"
#include "panels/controllers/KeyboardPanel.h"
#include "panels/samplers/SamplerPanels.h"

namespace {

using Clock = std::chrono::steady_clock;

// The built bank "Velmora Bass": program 3 ("Sampled Saw") plays a "Sampler".
constexpr int kSampledSaw = 3;
const char* const kBankNames[] = {"Factory", "Velmora Bass"};

int BankStressSeconds()
{
    return testsupport::StressSeconds("MERVANE_HOST_THREADS_SECONDS", 2);
}

bool HaveBankData()
{
    return testsupport::HaveBuiltData({"Skins/Ivory.zip", "Patches/Velmora Bass", "Patches/Factory"});
}

// The state as a host saves it: the patch, with the bank and program it names.
struct Saved {
    std::string image;
    int bank = -1;
    int program = -1;
};

Saved Save(KSynth* synth)
{
    Saved saved;
    CStorage* storage = synth->NewStorage();
    if (storage && synth->GetCurrentChunk(storage, &saved.bank, &saved.program))
        saved.image.assign(reinterpret_cast<const char*>(storage->m_pBuffer), size_t(storage->m_nPos));
    synth->DeleteStorage(storage);
    return saved;
}

// A host's setState: the state's bank selected again, then the patch restored.
void Restore(KSynth* synth, int bank, const Saved& saved)
{
    CStorage* storage = synth->NewStorage();
    if (!storage) return;
    synth->FillStorage(storage, saved.image.data(), int(saved.image.size()));
    synth->LoadPatchDir(bank, kBankNames[bank]);
    if (CStorage* back = synth->SetChunk(bank, saved.program, storage)) synth->DeleteStorage(back);
}

// The "Properties" form the shell shows and answers later: its three fields.
struct PendingProperties {
    int shown = 0;
    char* fields[3] = {};
};
PendingProperties g_form;

int PendProperties(char* name, char* author, char* description, void*)
{
    ++g_form.shown;
    g_form.fields[0] = name, g_form.fields[1] = author, g_form.fields[2] = description;
    return kAppDialogPending;
}

// An engine on "Velmora Bass" with both built banks registered and its editor open.
struct EditorEngine : testsupport::BuiltEngine {
    CInstrumentWindowComponent* window = nullptr;
    KGUI* root = nullptr;

    EditorEngine() : BuiltEngine("Velmora Bass", kSampledSaw)
    {
        for (int k = 0; k < 2; k++) synth->SetBankName(k, kBankNames[k]);
        synth->LoadPatchDir(1, kBankNames[1]);
        synth->LoadProgram(0, kSampledSaw);
        OpenEditor();
        window = synth->PatchWindow();
        root = synth->GetGUI();
    }
    void Idle(int n)
    {
        for (int i = 0; i < n; i++) synth->EditorIdle();
    }
    // The whole window painted, as the view paints it; the window idles its frames once shown.
    void Paint()
    {
        if (window) PaintWindowTree(root, CRect{0, 0, window->m_rcClient.Width(), window->m_rcClient.Height()});
    }
};

}   // namespace

TEST(EditorBankThreads, BankPicksMenusAndPropertiesAgainstSaveRestoreAndProgramChangeThreads)
{
    ASSERT_TRUE(HaveBankData()) << "the built banks \"Factory\", \"Velmora Bass\" and the skin are missing";
    EditorEngine e;
    ASSERT_TRUE(e.window && e.root);
    KSynth* synth = e.synth;
    const Saved sampler = Save(synth);
    ASSERT_FALSE(sampler.image.empty());
    e.root->AppDialogProperties = PendProperties;

    testsupport::AudioThread audio([&](int block) {
        return testsupport::ShellProcess(synth, block, {57, 48, 40}).rendered;
    });
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0}, unnamedSaves{0}, restores{0}, programChanges{0};
    std::thread saver([&] {
        while (!stop.load()) {
            const Saved s = Save(synth);
            if (!s.image.empty()) {
                saves.fetch_add(1);
                if (s.bank < 0 || s.program < 0) unnamedSaves.fetch_add(1);
            }
            std::this_thread::yield();
        }
    });
    std::thread restorer([&] {
        for (int n = 0; !stop.load(); n++) {
            Restore(synth, n % 2, sampler);
            restores.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));   // a host's pace, not a wait
        }
    });
    std::thread changer([&] {
        for (int n = 0; !stop.load(); n++) {
            synth->LoadProgram(0, n % 5);
            programChanges.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));   // a host's pace, not a wait
        }
    });

    const auto end = Clock::now() + std::chrono::seconds(BankStressSeconds());
    int rounds = 0, answers = 0, wrongAnswers = 0;
    while (Clock::now() < end || rounds < 16) {
        // A bank picked from the Bank menu, the menus filled again as they open.
        e.window->SendCommand(kCmdBankSelectFirst + uint32_t(rounds % 2));
        e.window->RefreshBankMenus();
        e.Idle(2);
        // "Properties" answered while the host threads go on.
        g_form = PendingProperties();
        e.window->SendCommand(kCmdPatchProperties);
        if (g_form.shown == 1 && e.root->FormPending()) {
            char name[kAppNameSize];
            std::snprintf(name, sizeof name, "Answer %d", rounds);
            std::snprintf(g_form.fields[0], kAppNameSize, "%s", name);
            std::snprintf(g_form.fields[1], kAppAuthorSize, "Author %d", rounds);
            std::snprintf(g_form.fields[2], kAppDescriptionSize, "Description %d", rounds);
            CInstrumentBox* box = synth->Bank()->GetCurrentBox();
            e.root->AnswerForm(1);
            answers++;
            if (!box || std::strcmp(box->GetPatchName(), name) != 0) wrongAnswers++;
        }
        // The layout commands and a display strip toggled on every frame.
        const uint32_t layout[] = {kCmdMinimizeAll, kCmdMaximizeAll, kCmdAutoArrange};
        e.window->SendCommand(layout[rounds % 3]);
        for (int i = 0; i < e.window->m_iFrameCount; i++)
            if (CFrame* f = e.window->m_pFrames[i]) CCmdTarget::DispatchCommand(f, kFrameToggleDisplayCmd);
        if (rounds % 4 == 0) e.Paint();
        e.Idle(2);
        rounds++;
    }
    EXPECT_TRUE(testsupport::WaitFor([&] { return saves.load() >= 4 && restores.load() >= 4; }))
        << "the host threads did not save and restore";
    stop.store(true);
    saver.join();
    restorer.join();
    changer.join();
    EXPECT_TRUE(audio.GoesOn(2)) << "the audio thread stopped";
    audio.Stop();
    e.Idle(4);

    EXPECT_GT(answers, 0);
    EXPECT_EQ(wrongAnswers, 0) << "a \"Properties\" answer did not name the patch, of " << answers;
    EXPECT_EQ(unnamedSaves, 0) << "of " << saves.load() << " saves";
    EXPECT_FALSE(synth->IsBusy());
    std::printf("%d rounds, %d answers; %d saves, %d restores, %d program changes, %d blocks rendered\n", rounds,
                answers, saves.load(), restores.load(), programChanges.load(), audio.Rendered());
}

TEST(EditorBankThreads, SamplerPanelFollowsAPlayingVoiceWhileAHostThreadSaves)
{
    ASSERT_TRUE(HaveBankData()) << "the built banks \"Factory\", \"Velmora Bass\" and the skin are missing";
    EditorEngine e;
    ASSERT_TRUE(e.window && e.root);
    KSynth* synth = e.synth;
    CInstrument* patch = synth->GetInstrument();
    ASSERT_NE(patch, nullptr);
    CBox* box = nullptr;
    for (int i = 0; i < e.window->m_iFrameCount && !box; i++) {
        CFrame* f = e.window->m_pFrames[i];
        if (f && f->m_pBox && f->m_pBox->m_pMachine && std::strcmp(f->m_pBox->m_pMachine->m_pszType, "Sampler") == 0)
            box = f->m_pBox;
    }
    ASSERT_NE(box, nullptr) << "the program shows no \"Sampler\"";
    CSamplerComponent* panel = testsupport::PanelOf<CSamplerComponent>(e.window, box);
    ASSERT_TRUE(panel && panel->m_pSampleDisplay && panel->m_pSampleDisplay->m_pSample)
        << "the \"Sampler\" panel shows no sample";
    CSampleControl* shown = panel->m_pSampleDisplay->m_pSample;
    e.Paint();

    // A long note, played again and again.
    testsupport::SoundingThread audio(synth, {48, 400, 360});
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::thread saver([&] {
        while (!stop.load()) {
            if (!Save(synth).image.empty()) saves.fetch_add(1);
            std::this_thread::yield();
        }
    });
    // The play marker moves along the sample as the voice plays.
    int moves = 0, last = shown->m_iDragStateA;
    const bool follows = testsupport::WaitFor([&] {
        e.Idle(1);
        const int at = shown->m_iDragStateA;
        if (at != last && at > 0) moves++;
        last = at;
        return moves >= 8 && audio.Sounding() >= 8;
    });
    EXPECT_TRUE(testsupport::WaitFor([&] { return saves.load() >= 4; })) << "the host thread saved nothing";
    stop.store(true);
    saver.join();
    audio.Stop();
    EXPECT_TRUE(follows) << "the play marker moved " << moves << " times over " << audio.Sounding()
                         << " sounding blocks";
}

TEST(EditorBankThreads, SamplePanelsShowKeysAndPositionsWhileTheLoopComboTurnsAPlayingVoice)
{
    ASSERT_TRUE(HaveBankData()) << "the built banks \"Factory\", \"Velmora Bass\" and the skin are missing";
    const std::string sample = testsupport::BuiltDataDir() + "/Samples/Velmora Saw A2.wav";
    ASSERT_TRUE(testsupport::HaveBuiltData({"Samples/Velmora Saw A2.wav"})) << "the built sample is missing";
    EditorEngine e;
    ASSERT_TRUE(e.window && e.root);
    KSynth* synth = e.synth;
    CInstrument* patch = synth->GetInstrument();
    ASSERT_NE(patch, nullptr);
    // "Sampled Saw" with a "Granular" beside its "Sampler", both into the amplifier the voices
    // play through, each panel in its key-map view.
    CBox* samplerBox = patch->FindBox("Generator1");
    ASSERT_TRUE(samplerBox && samplerBox->m_pMachine && std::strcmp(samplerBox->m_pMachine->m_pszType, "Sampler") == 0);
    CBox* grainBox = e.window->CreateModuleBox(0, "Granular");
    ASSERT_TRUE(grainBox && grainBox->m_pMachine && std::strcmp(grainBox->m_pMachine->m_pszType, "Granular") == 0);
    grainBox->m_iX = samplerBox->m_iX + 200;
    grainBox->m_iY = samplerBox->m_iY;
    CFrame* grainFrame = e.window->AddFrameForBox(grainBox);
    ASSERT_NE(grainFrame, nullptr);
    e.window->ConnectBoxes("Amplifier1", grainBox->m_szName, false, false);
    if (grainFrame->m_bMinimized) CCmdTarget::DispatchCommand(grainFrame, kFrameMinimize);   // opened
    e.Paint();
    e.Idle(2);
    auto* sampler = testsupport::PanelOf<CSamplerComponent>(e.window, samplerBox);
    auto* granular = testsupport::PanelOf<CGranularComponent>(e.window, grainBox);
    ASSERT_TRUE(sampler && sampler->m_pSampleDisplay && sampler->m_pSampleDisplay->m_pSample);
    ASSERT_TRUE(granular && granular->m_pSampleDisplay && granular->m_pSampleDisplay->m_pSample);
    ASSERT_TRUE(granular->LoadSampleFile(sample.c_str()));
    CSamplePanel* const panels[] = {sampler, granular};
    for (CSamplePanel* p : panels) p->OnCallback(kSampleViewFirstId + 1, 1);
    auto* combo = dynamic_cast<CCombo*>(sampler->ControlOf(6021));
    ASSERT_TRUE(combo && combo->m_pMenu);
    e.Paint();

    // Note 48 held for 16 blocks of every 24.
    testsupport::SoundingThread audio(synth, {48, 24, 16});
    const auto end = Clock::now() + std::chrono::seconds(BankStressSeconds());
    int ticks = 0, keysShown[2] = {0, 0}, wrongKeys = 0, grainMoves = 0;
    int lastGrain = granular->m_pSampleDisplay->m_pSample->m_iDragStateA;
    while (Clock::now() < end || ticks < 16) {
        // The loop combo picked as a person picks it: "Forward", "Pingpong", "Backward".
        const int item = 1 + ticks % 3;
        combo->m_iSelected = item;
        combo->m_pMenu->SelectItem(item);
        CCmdTarget::DispatchCommand(sampler, 6021);
        // The timer's tick, and the markers' part of it again between ticks.
        e.Idle(1);
        for (int again = 0; again < 8; again++)
            for (CSamplePanel* p : panels) p->UpdateMarkers();
        if (ticks % 4 == 0) e.Paint();
        for (int k = 0; k < 2; k++) {
            const CSampleControl* view = panels[k]->m_pSampleDisplay->m_pSample;
            if (view->m_iMarkerCount > 0) {
                keysShown[k]++;
                for (int i = 0; i < view->m_iMarkerCount; i++) wrongKeys += view->m_iMarkerNotes[i] != 48;
            }
        }
        const int at = granular->m_pSampleDisplay->m_pSample->m_iDragStateA;
        grainMoves += at != lastGrain;
        lastGrain = at;
        ticks++;
    }
    EXPECT_TRUE(testsupport::WaitFor([&] { return audio.Sounding() >= 16; })) << "the voices did not sound";
    audio.Stop();
    e.Idle(2);

    EXPECT_GT(keysShown[0], 0) << "the \"Sampler\" key map never showed the held key, of " << ticks << " ticks";
    EXPECT_GT(keysShown[1], 0) << "the \"Granular\" key map never showed the held key, of " << ticks << " ticks";
    EXPECT_EQ(wrongKeys, 0);
    EXPECT_GT(grainMoves, 0) << "the \"Granular\" play marker never moved";
    auto* s = dynamic_cast<CSampler*>(samplerBox->m_pMachine);
    ASSERT_TRUE(s && s->m_pLoop);
    EXPECT_EQ(s->m_pLoop->m_fValue, float(1 + (ticks - 1) % 3));
    EXPECT_FALSE(synth->IsBusy());
    std::printf("%d ticks; keys shown %d (Sampler), %d (Granular); %d Granular marker moves; %d blocks, %d sounding\n",
                ticks, keysShown[0], keysShown[1], grainMoves, audio.Rendered(), audio.Sounding());
}

namespace {

int g_renames = 0;

// The host's text dialog, answered at once with a new name.
int AnswerRename(const char*, const char*, char* text, void*)
{
    std::snprintf(text, kAppTextSize, "Rename %d", ++g_renames);
    return 1;
}

// Whether every record of every sample player in the patch holds exactly its frames of data;
// names the first that does not.
bool SamplesWhole(CInstrument* patch, std::string* why)
{
    for (int c = 0; c < kBoxCategories; c++)
        for (int i = 0; i < patch->m_iBoxCount[c]; i++) {
            CBox* box = patch->m_pBoxes[c][i];
            auto* p = box ? dynamic_cast<CSamplePlayer*>(box->m_pMachine) : nullptr;
            for (int k = 0; p && k < p->m_nSamples && k < kMaxSamples; k++) {
                const CSampleInfo* r = p->m_pSamples[k];
                const size_t have = r && r->m_pData ? r->m_pData->m_nSize : 0;
                if (r && have != size_t(r->m_nFrames) * r->FrameBytes()) {
                    *why = std::string(box->m_szName) + " entry " + std::to_string(k) + ": " +
                        std::to_string(r->m_nFrames) + " frames, " + std::to_string(have) + " bytes";
                    return false;
                }
            }
        }
    return true;
}

}   // namespace

TEST(EditorBankThreads, SampleEditsAndARecordingAgainstAHostThreadsSaves)
{
    ASSERT_TRUE(HaveBankData()) << "the built banks \"Factory\", \"Velmora Bass\" and the skin are missing";
    const std::string sample = testsupport::BuiltDataDir() + "/Samples/Velmora Saw A2.wav";
    ASSERT_TRUE(testsupport::HaveBuiltData({"Samples/Velmora Saw A2.wav"})) << "the built sample is missing";
    std::vector<std::string> images;
    {
        EditorEngine e;
        ASSERT_TRUE(e.window && e.root);
        KSynth* synth = e.synth;
        CInstrument* patch = synth->GetInstrument();
        ASSERT_NE(patch, nullptr);
        // "Sampled Saw" plays its "Sampler"; a "Granular" beside it records the host input.
        CBox* samplerBox = patch->FindBox("Generator1");
        ASSERT_TRUE(samplerBox && samplerBox->m_pMachine &&
                    std::strcmp(samplerBox->m_pMachine->m_pszType, "Sampler") == 0);
        CBox* grainBox = e.window->CreateModuleBox(0, "Granular");
        ASSERT_TRUE(grainBox && grainBox->m_pMachine);
        grainBox->m_iX = samplerBox->m_iX + 200;
        grainBox->m_iY = samplerBox->m_iY;
        CFrame* grainFrame = e.window->AddFrameForBox(grainBox);
        ASSERT_NE(grainFrame, nullptr);
        e.window->ConnectBoxes("Amplifier1", grainBox->m_szName, false, false);
        if (grainFrame->m_bMinimized) CCmdTarget::DispatchCommand(grainFrame, kFrameMinimize);   // opened
        e.Paint();
        e.Idle(2);
        auto* sampler = testsupport::PanelOf<CSamplerComponent>(e.window, samplerBox);
        auto* granular = testsupport::PanelOf<CGranularComponent>(e.window, grainBox);
        ASSERT_TRUE(sampler && sampler->m_pSampleDisplay && sampler->m_pSampleDisplay->m_pSample);
        ASSERT_TRUE(granular && granular->m_pSampleDisplay && granular->Player());
        CSampleControl* view = sampler->m_pSampleDisplay->m_pSample;
        e.root->AppDialogGetString = AnswerRename;
        // "Record" pressed on the Granular: armed until the input sounds.
        auto* record = dynamic_cast<CSwitch*>(granular->ControlOf(int(kSampleRecordButton)));
        ASSERT_TRUE(record && record->m_pButton);
        record->m_pButton->SetState(1);
        granular->OnSwitchCommand(kSampleRecordButton);
        ASSERT_EQ(granular->Player()->m_nRecordState, 1);

        // The host's audio thread: a 0.25 sine at its input, note 48 held 16 blocks of every 24.
        // The recording runs while the edits and saves go on (or fills its 25 s and ends).
        testsupport::AudioThread audio([synth](int block) {
            static thread_local float inL[256], inR[256], left[256], right[256];
            for (int i = 0; i < 256; i++) inL[i] = inR[i] = 0.25f * std::sin(0.05f * float(block * 256 + i));
            float* in[2] = {inL, inR};
            float* out[2] = {left, right};
            bool rendered = false;
            synth->SetProcessing(true);
            synth->LockGUI(true);
            if (!synth->IsBusy()) {
                synth->SelectProgram(1);
                if (block % 24 == 0) synth->QueueMidiEvent(48, 100, 0, 0x90);
                if (block % 24 == 16) synth->QueueMidiEvent(48, 0, 0, 0x90);
                synth->SetInputs(in, 256, 1);
                synth->Process(out, 256, 2);
                rendered = true;
            }
            synth->LockGUI(false);
            synth->SetProcessing(false);
            // A host's pace, not a wait: the recording's 25 s last a few seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return rendered;
        });
        // The host thread saves over and over and keeps the last 24 states.
        std::atomic<bool> stop{false};
        std::atomic<int> saves{0};
        std::vector<std::string> kept(24);
        std::thread saver([&] {
            while (!stop.load()) {
                Saved s = Save(synth);
                if (!s.image.empty()) kept[size_t(saves.fetch_add(1)) % kept.size()] = std::move(s.image);
                std::this_thread::yield();
            }
        });

        // The editor: the sample loaded again, then cut, cropped, faded, normalized, reversed,
        // renamed and its sustain flipped while the voices play it.
        const int edits[] = {kSampleCutCommand, kSampleFadeInCommand, kSampleCropCommand, kSampleReverseCommand,
                             kSampleFadeOutCommand};
        const auto end = Clock::now() + std::chrono::seconds(BankStressSeconds());
        int rounds = 0, loaded = 0, shorter = 0;
        while (Clock::now() < end || rounds < 8) {
            loaded += sampler->LoadSampleFile(sample.c_str());
            const CSampleInfo* r = sampler->SelectedSample();
            ASSERT_NE(r, nullptr);
            const uint32_t full = r->m_nFrames;
            for (int k = 0; k < 5; k++) {
                // A selection from the last quarter on: the voices play past the new end.
                const int frames = int(r->m_nFrames);
                view->m_iSelStart = frames / 4 + k;
                view->m_iSelEnd = frames - frames / 8;
                sampler->OnCallback(edits[(rounds + k) % 5], 0);
                e.Idle(1);
            }
            sampler->OnSwitchCommand(kSampleNormalizeButton);
            sampler->OnCallback(kSampleRenameCommand, 0);
            if (CSwitchControl* sustain = sampler->m_pSampleDisplay->m_pButtons[4]) {
                sustain->SetState(rounds % 2);
                sampler->OnCallback(kSustainButtonId, rounds % 2);
            }
            shorter += sampler->SelectedSample()->m_nFrames < full;
            if (rounds % 4 == 0) e.Paint();
            e.Idle(1);
            rounds++;
        }
        EXPECT_TRUE(testsupport::WaitFor([&] { return saves.load() >= 8; })) << "the host thread saved too little";
        CSamplePlayer* recorder = granular->Player();
        EXPECT_TRUE(testsupport::WaitFor([&] {
            return recorder->RecordedFrames() > 0 || recorder->m_nRecordState == -1;
        })) << "the recording never began";
        stop.store(true);
        saver.join();
        // "Record" let up: the next tick ends the recording.
        record->m_pButton->SetState(0);
        granular->OnSwitchCommand(kSampleRecordButton);
        EXPECT_TRUE(audio.GoesOn(2)) << "the audio thread stopped";
        audio.Stop();
        e.Idle(2);
        EXPECT_EQ(granular->Player()->m_nRecordState, -1);
        const CSampleInfo* recorded = granular->SelectedSample();
        ASSERT_NE(recorded, nullptr);
        EXPECT_GT(recorded->m_nFrames, 0u);
        EXPECT_EQ(loaded, rounds);
        EXPECT_EQ(shorter, rounds) << "the cuts did not shorten the sample";
        EXPECT_EQ(g_renames, rounds);
        EXPECT_FALSE(synth->IsBusy());
        std::printf("%d rounds of edits; %d saves; %d blocks rendered; %u frames recorded\n", rounds, saves.load(),
                    audio.Rendered(), unsigned(recorded->m_nFrames));
        for (std::string& image : kept)
            if (!image.empty()) images.push_back(std::move(image));
    }

    // Every kept state into a fresh engine: nothing reported damaged, each record whole.
    testsupport::BuiltEngine fresh("Velmora Bass", kSampledSaw);
    MsgBoxShowQueued();
    const int queued = MsgBoxQueuedCount();
    ASSERT_FALSE(images.empty());
    for (size_t i = 0; i < images.size(); i++) {
        CStorage* storage = fresh.synth->NewStorage();
        ASSERT_NE(storage, nullptr);
        fresh.synth->FillStorage(storage, images[i].data(), int(images[i].size()));
        if (CStorage* back = fresh.synth->SetChunk(0, kSampledSaw, storage)) fresh.synth->DeleteStorage(back);
        CInstrument* patch = fresh.synth->GetInstrument();
        ASSERT_NE(patch, nullptr);
        std::string why;
        EXPECT_TRUE(SamplesWhole(patch, &why)) << "state " << i << ": " << why;
        EXPECT_EQ(MsgBoxQueuedCount(), queued) << "state " << i << " loaded with a damaged sample";
        CBox* box = patch->FindBox("Generator1");
        auto* s = box ? dynamic_cast<CSamplePlayer*>(box->m_pMachine) : nullptr;
        ASSERT_TRUE(s && s->m_nSamples > 0 && s->m_pSamples[0]);
        EXPECT_GT(s->m_pSamples[0]->m_nFrames, 0u) << "state " << i;
    }
}

namespace {

// The fields of a sample record the sample control's mouse edits write.
struct RecordFields {
    int keyLow, keyHigh, velLow, velHigh, root;
    uint32_t loopStart, loopEnd;
    bool operator<(const RecordFields& o) const
    {
        return std::tie(keyLow, keyHigh, velLow, velHigh, root, loopStart, loopEnd) <
            std::tie(o.keyLow, o.keyHigh, o.velLow, o.velHigh, o.root, o.loopStart, o.loopEnd);
    }
};

RecordFields FieldsOf(const CSampleInfo* r)
{
    return {r->m_nKeyLow, r->m_nKeyHigh, r->m_nVelLow, r->m_nVelHigh, r->m_nRootKey, r->m_nLoopStart, r->m_nLoopEnd};
}

std::string Describe(const RecordFields& f)
{
    char text[160];
    std::snprintf(text, sizeof text, "keys %d..%d, velocities %d..%d, root %d, loop %u..%u", f.keyLow, f.keyHigh,
                  f.velLow, f.velHigh, f.root, unsigned(f.loopStart), unsigned(f.loopEnd));
    return text;
}

}   // namespace

TEST(EditorBankThreads, SampleControlDragsAgainstAHostThreadsSaves)
{
    ASSERT_TRUE(HaveBankData()) << "the built banks \"Factory\", \"Velmora Bass\" and the skin are missing";
    std::vector<std::string> images;
    std::set<RecordFields> made;   // every state of the record the drags left
    int shown = -1;   // the list entry the control shows
    {
        EditorEngine e;
        ASSERT_TRUE(e.window && e.root);
        KSynth* synth = e.synth;
        CInstrument* patch = synth->GetInstrument();
        ASSERT_NE(patch, nullptr);
        CBox* samplerBox = patch->FindBox("Generator1");
        ASSERT_TRUE(samplerBox && samplerBox->m_pMachine);
        e.Paint();
        e.Idle(2);
        auto* sampler = testsupport::PanelOf<CSamplerComponent>(e.window, samplerBox);
        ASSERT_TRUE(sampler && sampler->m_pSampleDisplay && sampler->m_pSampleDisplay->m_pSample && sampler->Player());
        CSampleControl* view = sampler->m_pSampleDisplay->m_pSample;
        CSampleInfo* r = sampler->SelectedSample();
        ASSERT_TRUE(r && view->m_pSample == r && view->Frames() > 1000);
        for (int k = 0; k < sampler->Player()->m_nSamples && k < kMaxSamples; k++)
            if (sampler->Player()->m_pSamples[k] == r) shown = k;
        ASSERT_GE(shown, 0);
        made.insert(FieldsOf(r));

        // The host's audio thread: notes 36 .. 83 struck and let go in turn, so the voices
        // look up the key map, the root key and the loop points the drags change.
        testsupport::AudioThread audio([synth](int block) {
            static thread_local float left[256], right[256];
            float* out[2] = {left, right};
            bool rendered = false;
            synth->SetProcessing(true);
            synth->LockGUI(true);
            if (!synth->IsBusy()) {
                synth->SelectProgram(1);
                const int note = 36 + (block / 8) % 48;
                if (block % 8 == 0) synth->QueueMidiEvent(note, 100, 0, 0x90);
                if (block % 8 == 6) synth->QueueMidiEvent(note, 0, 0, 0x90);
                synth->Process(out, 256, 2);
                rendered = true;
            }
            synth->LockGUI(false);
            synth->SetProcessing(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));   // a host's pace
            return rendered;
        });
        std::atomic<bool> stop{false};
        std::atomic<int> saves{0};
        std::vector<std::string> kept(32);
        std::thread saver([&] {
            while (!stop.load()) {
                Saved s = Save(synth);
                if (!s.image.empty()) kept[size_t(saves.fetch_add(1)) % kept.size()] = std::move(s.image);
                std::this_thread::yield();
            }
        });

        // The x of the middle of a key, the y of a velocity of the map above the keyboard.
        auto keyX = [&](int note) {
            CRect k{};
            EXPECT_TRUE(view->KeyRect(note, &k));
            return (k.left + k.right) / 2;
        };
        auto velocityY = [&](int velocity) {
            const int span = view->KeyboardTop() - 7;
            return 5 + (127 - velocity) * span / 127;
        };
        const int d = (6 * SkinMetrics::CellSize + 10) / 20;
        const int whites[] = {24, 31, 36, 43, 48, 55, 60, 67, 72, 79};
        const auto end = Clock::now() + std::chrono::seconds(BankStressSeconds());
        int rounds = 0;
        while (Clock::now() < end || rounds < 4) {
            // The key map: a shift-drag of the low corner (key low and velocity high move
            // together), then of the high corner, then the root key dragged along the keys.
            view->SetView(CSampleControl::kKeyMapView);
            view->OnLButtonDown(kMouseShift, CPoint{keyX(whites[rounds % 3]), velocityY(100)});
            made.insert(FieldsOf(r));
            for (int i = 0; i < 4; i++) {
                view->OnMouseMove(kMouseShift, CPoint{keyX(whites[i]), velocityY(90 + 10 * i)});
                made.insert(FieldsOf(r));
            }
            view->OnLButtonUp(0, CPoint{0, 0});
            view->OnRButtonDown(kMouseShift, CPoint{keyX(whites[9 - rounds % 3]), velocityY(20)});
            made.insert(FieldsOf(r));
            for (int i = 0; i < 4; i++) {
                view->OnMouseMove(kMouseShift, CPoint{keyX(whites[9 - i]), velocityY(30 - 5 * i)});
                made.insert(FieldsOf(r));
            }
            view->OnRButtonUp(0, CPoint{0, 0});
            view->OnLButtonDown(0, CPoint{keyX(whites[4]), velocityY(64)});
            made.insert(FieldsOf(r));
            for (int i = 0; i < 10; i++) {
                view->OnMouseMove(0, CPoint{keyX(whites[(i + rounds) % 10]), velocityY(64)});
                made.insert(FieldsOf(r));
            }
            view->OnLButtonUp(0, CPoint{0, 0});
            // The waveform: the loop's start handle dragged right and back, then its end handle.
            view->SetView(CSampleControl::kWaveView);
            for (int which = 0; which < 2; which++) {
                int64_t start, stop_;
                view->LoopRange(&start, &stop_);
                const int x = view->PixelOf(which == 0 ? start : stop_);
                view->OnLButtonDown(0, CPoint{x, d / 2});
                made.insert(FieldsOf(r));
                for (int i = 1; i <= 6; i++) {
                    const int step = (i <= 3 ? i : 6 - i) * 8 * (which == 0 ? 1 : -1);
                    view->OnMouseMove(0, CPoint{x + step + rounds % 3, d / 2});
                    made.insert(FieldsOf(r));
                }
                view->OnLButtonUp(0, CPoint{0, 0});
            }
            if (rounds % 4 == 0) e.Paint();
            ASSERT_EQ(view->m_pSample, r) << "the control turned to another record";
            rounds++;
        }
        EXPECT_TRUE(testsupport::WaitFor([&] { return saves.load() >= 8; })) << "the host thread saved too little";
        stop.store(true);
        saver.join();
        EXPECT_TRUE(audio.GoesOn(2)) << "the audio thread stopped";
        audio.Stop();
        EXPECT_GE(made.size(), 10u) << "the drags changed too little";
        std::printf("%d rounds of drags, %zu record states; %d saves; %d blocks rendered\n", rounds, made.size(),
                    saves.load(), audio.Rendered());
        for (std::string& image : kept)
            if (!image.empty()) images.push_back(std::move(image));
    }

    // Every kept state into a fresh engine: the record holds one of the states the drags left.
    testsupport::BuiltEngine fresh("Velmora Bass", kSampledSaw);
    ASSERT_FALSE(images.empty());
    for (size_t i = 0; i < images.size(); i++) {
        CStorage* storage = fresh.synth->NewStorage();
        ASSERT_NE(storage, nullptr);
        fresh.synth->FillStorage(storage, images[i].data(), int(images[i].size()));
        if (CStorage* back = fresh.synth->SetChunk(0, kSampledSaw, storage)) fresh.synth->DeleteStorage(back);
        CInstrument* patch = fresh.synth->GetInstrument();
        ASSERT_NE(patch, nullptr);
        CBox* box = patch->FindBox("Generator1");
        auto* s = box ? dynamic_cast<CSamplePlayer*>(box->m_pMachine) : nullptr;
        ASSERT_TRUE(s && shown < s->m_nSamples && s->m_pSamples[shown]) << "state " << i;
        const RecordFields f = FieldsOf(s->m_pSamples[shown]);
        EXPECT_TRUE(made.count(f)) << "state " << i << " holds a record no drag left: " << Describe(f);
    }
}

// The "Keyboard" panel's piano lights the keys the module and its voice clones hold while the
// audio thread plays a host note through them and the piano's own key is pressed and let go again
// and again, and the host's key goes dark once the host lets it go: the panel reads what the
// render publishes at the end of each block, never the held lists or the clone list the render
// changes.
TEST(EditorBankThreads, KeyboardPanelShowsTheHeldKeysOfAPlayingPolyphonicChain)
{
    ASSERT_TRUE(HaveBankData()) << "the built banks \"Factory\", \"Velmora Bass\" and the skin are missing";
    EditorEngine e;
    ASSERT_TRUE(e.window && e.root);
    KSynth* synth = e.synth;
    CInstrument* patch = synth->GetInstrument();
    ASSERT_NE(patch, nullptr);
    // "Sampled Saw" with a "Keyboard" between its "Sampler" and the amplifier the voices play
    // through: the keyboard is cloned for each voice.
    CBox* samplerBox = patch->FindBox("Generator1");
    ASSERT_TRUE(samplerBox && samplerBox->m_pMachine);
    CBox* keysBox = e.window->CreateModuleBox(3, "Keyboard");
    ASSERT_TRUE(keysBox && keysBox->m_pMachine && std::strcmp(keysBox->m_pMachine->m_pszType, "Keyboard") == 0);
    keysBox->m_iX = samplerBox->m_iX + 200;
    keysBox->m_iY = samplerBox->m_iY;
    CFrame* keysFrame = e.window->AddFrameForBox(keysBox);
    ASSERT_NE(keysFrame, nullptr);
    e.window->ConnectBoxes(keysBox->m_szName, samplerBox->m_szName, false, false);
    e.window->ConnectBoxes("Amplifier1", keysBox->m_szName, false, false);
    if (keysFrame->m_bMinimized) CCmdTarget::DispatchCommand(keysFrame, kFrameMinimize);   // opened
    e.Paint();
    e.Idle(2);
    auto* panel = testsupport::PanelOf<CKeyboardComponent>(e.window, keysBox);
    ASSERT_TRUE(panel && panel->m_pKeyboard);
    auto* keys = dynamic_cast<CKeyboard*>(keysBox->m_pMachine);
    ASSERT_NE(keys, nullptr);
    const CKeyboardDisplay* piano = panel->m_pKeyboard;
    auto lit = [&](int note) {
        for (int i = 0; i < piano->m_iHeldCount && i < CKeyboardDisplay::kMaxHeldNotes; i++)
            if (int(piano->m_uHeld[i] & 0xFF) == note) return true;
        return false;
    };
    int ticks = 0;
    auto tick = [&] {
        e.Idle(1);
        for (int again = 0; again < 4; again++) panel->OnIdle();
        if (ticks++ % 4 == 0) e.Paint();
    };

    // Note 48 from the host, held until the block `offAt`.
    std::atomic<int> sounding{0}, lastBlock{0}, offAt{1 << 29};
    testsupport::AudioThread audio([&](int block) {
        lastBlock.store(block);
        const testsupport::ShellCall call = testsupport::ShellProcess(synth, block, {48, 1 << 30, offAt.load()});
        if (call.rendered && std::fabs(call.left[0]) + std::fabs(call.left[128]) > 0.0f) sounding.fetch_add(1);
        return call.rendered;
    });
    ASSERT_TRUE(testsupport::WaitFor([&] {
        tick();
        return lit(48);
    })) << "the host's key did not light";
    // The piano's own key 60 pressed and let go: lit while held, dark after its release.
    const auto end = Clock::now() + std::chrono::seconds(BankStressSeconds());
    int presses = 0;
    while (Clock::now() < end || presses < 4) {
        panel->SendKey(CKeyboard::KeyPress(60, 90));
        const bool pressed = testsupport::WaitFor([&] {
            tick();
            return lit(60);
        });
        ASSERT_TRUE(pressed) << "key 60 did not light after press " << presses;
        panel->SendKey(CKeyboard::KeyRelease(60));
        const bool released = testsupport::WaitFor([&] {
            tick();
            return !lit(60);
        });
        ASSERT_TRUE(released) << "key 60 stayed lit after release " << presses;
        EXPECT_TRUE(lit(48));
        presses++;
    }
    EXPECT_GT(int(keys->m_iVoiceCount), 0) << "the keyboard was not cloned for the voices";
    // The host lets 48 go: it goes dark.
    offAt.store(lastBlock.load() + 2);
    EXPECT_TRUE(testsupport::WaitFor([&] {
        tick();
        return !lit(48);
    })) << "the host's key stayed lit after its note-off";
    audio.Stop();
    e.Idle(2);
    EXPECT_GT(sounding.load(), 0) << "the voices did not sound";
    EXPECT_FALSE(synth->IsBusy());
    std::printf("%d presses over %d ticks; %d voice clones; %d blocks, %d sounding\n", presses, ticks,
                int(keys->m_iVoiceCount), audio.Rendered(), sounding.load());
}
