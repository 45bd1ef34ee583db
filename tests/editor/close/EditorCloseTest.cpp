// Closing the editor while the host's audio thread renders. The render asks the engine about
// its patch window on every process call (LockGUI, IsBusy); closing the editor must take the
// window away from the render before it is torn down, and must not free it while a process
// call that saw it still runs. Nor may opening or closing it upset the busy counter or build
// frames from a patch that a state restore on another thread frees. The stress cases are
// meant for ThreadSanitizer and UBSan too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "AudioThread.h"
#include "BuiltEngine.h"
#include "KSynth.h"
#include "Storage.h"
#include "TestSupport.h"
#include "WaitFor.h"
#include "gui/KGUI.h"

namespace {

// The built bank "Velmora Bass" and the skin "Ivory".
bool HaveBuiltData()
{
    return testsupport::HaveBuiltData({"Skins/Ivory.zip", "Patches/Velmora Bass"});
}

// The built bank "Factory" (program 5, "Unison Saw": its editor shows the "Unison" module's panel).
bool HaveFactory()
{
    return testsupport::HaveBuiltData({"Skins/Ivory.zip", "Patches/Factory/005_Unison Saw.vmo"});
}

// An engine on the built bank "Velmora Bass", program 0, with the skin "Ivory".
struct Engine : testsupport::BuiltEngine {
    Engine() : BuiltEngine("Velmora Bass", 0) {}
};

// One host process call as the shells make it, with a note now and then.
testsupport::ShellCall Process(KSynth* synth, int block)
{
    return testsupport::ShellProcess(synth, block, {45, 64, 32});
}

// The program of "Factory" the state holds.
constexpr int kUnisonSaw = 5;

std::string SaveState(KSynth* synth)
{
    CStorage* storage = synth->NewStorage();
    std::string image;
    if (storage && synth->GetChunk(0, kUnisonSaw, storage))
        image.assign(reinterpret_cast<const char*>(storage->m_pBuffer), size_t(storage->m_nPos));
    synth->DeleteStorage(storage);
    return image;
}

void RestoreState(KSynth* synth, const std::string& image)
{
    CStorage* storage = synth->NewStorage();
    if (!storage) return;
    synth->FillStorage(storage, image.data(), int(image.size()));
    if (CStorage* back = synth->SetChunk(0, kUnisonSaw, storage)) synth->DeleteStorage(back);
}

// A host's audio thread holding a note: each process call as the shells make it (silence while
// the engine is busy), the note struck again on the next rendered block whenever asked (a
// restored state brings a new patch, which does not hold it), the level of the last block kept.
class HeldNote {
public:
    explicit HeldNote(KSynth* synth) : m_synth(synth), m_audio([this](int) { return Process(); }) {}
    // Strikes the note again and waits for `blocks` blocks rendered after it; false when the
    // engine rendered none within the wait's bound.
    bool Restrike(int blocks)
    {
        m_strike.store(true);
        if (!testsupport::WaitFor([&] { return !m_strike.load(); })) return false;
        const int rendered = m_audio.Rendered();
        return testsupport::WaitFor([&] { return m_audio.Rendered() >= rendered + blocks; });
    }
    float Level() const { return m_level.load(); }

private:
    bool Process()
    {
        static thread_local float left[256], right[256];
        float* out[2] = {left, right};
        bool rendered = false;
        m_synth->SetProcessing(true);
        m_synth->LockGUI(true);
        if (!m_synth->IsBusy()) {
            m_synth->SelectProgram(1);
            if (m_strike.exchange(false)) m_synth->QueueMidiEvent(60, 100, 0, 0x90);
            m_synth->Process(out, 256, 2);
            rendered = true;
        }
        m_synth->LockGUI(false);
        m_synth->SetProcessing(false);
        m_level.store(rendered ? float(testsupport::Rms(left, 256)) : 0.0f);
        return rendered;
    }

    KSynth* m_synth;
    std::atomic<bool> m_strike{true};
    std::atomic<float> m_level{0.0f};
    testsupport::AudioThread m_audio;   // last: starts once the words are there
};

}   // namespace

// A process call that runs while the editor closes has read the window: the closer takes the
// window away from the render at once (a call that starts now sees none) and frees it only
// after that call has ended.
TEST(EditorClose, TheWindowLeavesTheRenderFirstAndIsFreedAfterTheBlockThatSawIt)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "the built bank and skin are missing";
    Engine e;
    e.OpenEditor();
    ASSERT_NE(e.synth->PatchWindow(), nullptr);

    // The audio thread is inside a process call that has seen the window.
    e.synth->SetProcessing(true);
    ASSERT_TRUE(e.synth->LockGUI(true));
    ASSERT_FALSE(e.synth->IsBusy());

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        e.CloseEditor();
        closed.store(true);
    });
    EXPECT_TRUE(testsupport::WaitFor([&] { return e.synth->PatchWindow() == nullptr; }))
        << "the render still sees the window while the editor closes";
    // A call that starts now finds no window; the closer is still waiting for ours.
    testsupport::GraceForAFault();
    EXPECT_FALSE(closed.load()) << "the window was freed under a process call that had seen it";
    EXPECT_TRUE(e.synth->IsBusy());   // the closer holds the engine: this call outputs silence

    e.synth->LockGUI(false);
    e.synth->SetProcessing(false);
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(e.synth->GetGUI(), nullptr);
    EXPECT_FALSE(e.synth->IsBusy());
}

// Hundreds of open/close rounds while a thread renders without pause: no process call may
// reach a window that is being freed, and both sides keep going.
TEST(EditorClose, OpenAndCloseHundredsOfTimesWhileAThreadRenders)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "the built bank and skin are missing";
    Engine e;
    std::atomic<int> sawWindow{0};
    testsupport::AudioThread audio([&](int block) {
        const testsupport::ShellCall c = Process(e.synth, block);
        if (c.sawWindow) sawWindow.fetch_add(1);
        return c.rendered;
    });
    const int kRounds = 200;
    for (int i = 0; i < kRounds; i++) {
        e.OpenEditor();
        ASSERT_NE(e.synth->PatchWindow(), nullptr) << "round " << i;
        if (i % 3 == 0) e.synth->EditorIdle();
        if (i % 5 == 0) std::this_thread::yield();
        e.CloseEditor();
        ASSERT_EQ(e.synth->PatchWindow(), nullptr) << "round " << i;
    }
    // The render runs on after the last close.
    EXPECT_TRUE(audio.GoesOn(2)) << "the render stopped";
    audio.Stop();

    EXPECT_GT(audio.Rendered(), 0);
    EXPECT_GT(sawWindow.load(), 0) << "no process call ran while the editor was open";
    EXPECT_FALSE(e.synth->IsBusy());
    EXPECT_EQ(e.synth->BusyCount(), 0);
}

// A host that saves and restores the state on threads of its own (Audio Unit hosts, some VST 3
// hosts) while the editor opens and closes on the main thread. Opening the editor waits for a
// save or load in progress and leaves the busy counter to them: afterwards the held note
// sounds, and the counter is back at 0. The frames the editor builds read the patch a restore
// replaces: under AddressSanitizer a frame built from a freed module is a report.
TEST(EditorClose, TheEditorOpensAndClosesWhileOtherThreadsSaveAndRestoreTheState)
{
    ASSERT_TRUE(HaveFactory()) << "the built bank \"Factory\" and skin \"Ivory\" are missing";
    testsupport::BuiltEngine e("Factory", kUnisonSaw);
    const std::string image = SaveState(e.synth);
    ASSERT_FALSE(image.empty());
    HeldNote note(e.synth);
    // The note's level, RMS of a block, lies between 0.05 and 0.25 as the LFO moves it.
    constexpr float kSounding = 0.01f;
    ASSERT_TRUE(note.Restrike(16)) << "the engine renders nothing";
    ASSERT_GT(note.Level(), kSounding);

    constexpr int kTries = 20;
    for (int t = 0; t < kTries; ++t) {
        std::atomic<bool> stop{false};
        std::atomic<int> saves{0}, restores{0};
        std::thread saver([&] {
            while (!stop.load()) {
                SaveState(e.synth);
                saves.fetch_add(1);
            }
        });
        std::thread restorer([&] {
            while (!stop.load()) {
                RestoreState(e.synth, image);
                restores.fetch_add(1);
            }
        });
        const bool running = testsupport::WaitFor([&] { return saves.load() > 0 && restores.load() > 0; });
        e.OpenEditor();
        for (int i = 0; i < 3; ++i) e.synth->EditorIdle();
        e.CloseEditor();
        e.OpenEditor();
        e.synth->EditorIdle();
        stop.store(true);
        saver.join();
        restorer.join();
        ASSERT_TRUE(running) << "try " << t;
        ASSERT_NE(e.synth->PatchWindow(), nullptr) << "try " << t;
        ASSERT_TRUE(note.Restrike(16)) << "try " << t << ": silent after the editor opened (busy counter "
                                       << e.synth->BusyCount() << ")";
        ASSERT_GT(note.Level(), kSounding) << "try " << t;
        ASSERT_EQ(e.synth->BusyCount(), 0) << "try " << t;
        // The state last handed to the open editor is loaded by its idle.
        ASSERT_TRUE(testsupport::WaitFor([&] {
            e.synth->EditorIdle();
            return e.synth->PendingProgram() < 0 && !e.synth->HasPendingState();
        })) << "try "
            << t;
        e.CloseEditor();
        EXPECT_EQ(e.synth->BusyCount(), 0) << "try " << t;
    }
}
