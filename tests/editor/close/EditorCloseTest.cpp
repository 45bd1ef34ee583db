// Closing the editor while the host's audio thread renders. The render asks the engine about
// its patch window on every process call (LockGUI, IsBusy); closing the editor must take the
// window away from the render before it is torn down, and must not free it while a process
// call that saw it still runs. The stress case is meant for ThreadSanitizer and UBSan too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "KServer_Interface.h"
#include "KSynth.h"
#include "TestSupport.h"
#include "WaitFor.h"
#include "gui/KGUI.h"

namespace {

class Host : public KServer_Interface {
public:
    KSynth_Interface* GetSynth() override { return synth.load(); }
    void EditorClosed() override {}
    int32_t GetUpdateRequest() override { return 0; }
    char* GetBankName(int32_t) override { return nullptr; }
    void UpdateDisplay() override {}
    void ForceProgramChange(int32_t, int32_t) override {}
    void BeginEdit(int32_t) override {}
    void EndEdit(int32_t) override {}
    void PerformEdit(int32_t, float) override {}
    bool ResizeVSTWindow(int32_t, int32_t) override { return true; }
    void LoadPatchDir(const char*) override {}
    void InitiateUpdateCheck(bool) override {}
    void InitiateUpdate(bool) override {}
    void InitiateBankUpdate(const char*) override {}
    void SetBankUpdate(int32_t, const char*) override {}
    std::atomic<KSynth_Interface*> synth{nullptr};
};

bool HaveBuiltData()
{
    struct stat st;
    const std::string d = std::string(MERVANE_BINARY_DIR) + "/data";
    return stat((d + "/Skins/Ivory.zip").c_str(), &st) == 0 && stat((d + "/Patches/Velmora Bass").c_str(), &st) == 0;
}

// An engine on the built bank "Velmora Bass", program 0, with the skin "Ivory".
struct Engine {
    testsupport::TempDir data;
    Host host;
    KSynth* synth = nullptr;
    int parent = 0;

    Engine()
    {
        const std::string built = std::string(MERVANE_BINARY_DIR) + "/data";
        for (const char* name : {"Patches", "Skins"})
            EXPECT_EQ(symlink((built + "/" + name).c_str(), data.file(name).c_str()), 0);
        mkdir(data.file("Presets").c_str(), 0755);
        mkdir(data.file("Waveforms").c_str(), 0755);
        synth = static_cast<KSynth*>(KSynthCreate(&host, data.path().c_str()));
        host.synth.store(synth);
        synth->LoadPatchDir(0, "Velmora Bass");
        synth->LoadProgram(0, 0);
    }
    ~Engine() { KSynthDestroy(synth); }

    void OpenEditor()
    {
        synth->OpenEditor(&parent, 0, 0, 1500, 750);
        synth->OpenEditor(&parent, kEditorKindStart, 0, 1500, 750);
    }
};

// One host process call as the shells make it: processing flag, audio-busy word, then the
// busy question; a 256-frame block with a note when the engine is free.
struct ProcessCall {
    bool sawWindow = false;
    bool rendered = false;
};

ProcessCall Process(KSynth* synth, int block)
{
    static thread_local float left[256], right[256];
    float* out[2] = {left, right};
    ProcessCall call;
    synth->SetProcessing(true);
    call.sawWindow = synth->LockGUI(true);
    if (!synth->IsBusy()) {
        synth->SelectProgram(1);
        if (block % 64 == 0) synth->QueueMidiEvent(45, 100, 0, 0x90);
        if (block % 64 == 32) synth->QueueMidiEvent(45, 0, 0, 0x80);
        synth->Process(out, 256, 2);
        call.rendered = true;
    }
    synth->LockGUI(false);
    synth->SetProcessing(false);
    return call;
}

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
        e.synth->CloseEditor();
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
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, rendered{0}, sawWindow{0};
    std::thread audio([&] {
        int block = 0;
        while (!stop.load()) {
            const ProcessCall c = Process(e.synth, block++);
            calls.fetch_add(1);
            if (c.rendered) rendered.fetch_add(1);
            if (c.sawWindow) sawWindow.fetch_add(1);
        }
    });
    const int kRounds = 200;
    for (int i = 0; i < kRounds; i++) {
        e.OpenEditor();
        ASSERT_NE(e.synth->PatchWindow(), nullptr) << "round " << i;
        if (i % 3 == 0) e.synth->EditorIdle();
        if (i % 5 == 0) std::this_thread::yield();
        e.synth->CloseEditor();
        ASSERT_EQ(e.synth->PatchWindow(), nullptr) << "round " << i;
    }
    // The render runs on after the last close.
    const int seen = calls.load();
    EXPECT_TRUE(testsupport::WaitFor([&] { return calls.load() >= seen + 2; })) << "the render stopped";
    stop.store(true);
    audio.join();

    EXPECT_GT(rendered.load(), 0);
    EXPECT_GT(sawWindow.load(), 0) << "no process call ran while the editor was open";
    EXPECT_FALSE(e.synth->IsBusy());
    EXPECT_EQ(e.synth->BusyCount(), 0);
}
