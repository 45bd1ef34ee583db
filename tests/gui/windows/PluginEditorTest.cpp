// PluginEditor: the paint walk, opening and closing, the keep-window bit, mouse, keys and the
// install bank name, on a recording stand-in engine that makes real root windows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "FakeEngine.h"
#include "QuietHost.h"
#include "PluginEditor.h"
#include "PluginEditorRegistry.h"
#include "WindowRig.h"

namespace {

class GuiEngine : public FakeEngine {
public:
    int width = 100, height = 100, scale = 256;
    KGUI* gui = nullptr;
    uint32_t flags = 0;
    int opens = 0, closes = 0, idles = 0;
    std::string bankUpdate;

    KGUI* GetGUI() override { return gui; }
    uint32_t GetEditorFlags() override { return flags; }
    void SetEditorFlags(uint32_t f) override { flags = f; }
    void OpenEditor(void* view, uint32_t kind, uint8_t, int, int) override
    {
        // While a root exists a second open does nothing, so another view gets a GUI only once the
        // first was closed; opens counts roots really made.
        if (kind == kEditorKindStart || gui) return;
        ++opens;
        gui = new KGUI;
        gui->Init(width, height, scale, false, view, "fake");
    }
    void CloseEditor() override
    {
        // A close without a root is not counted, so closes == 1 means that one real root went
        // away.
        if (!gui) return;
        ++closes;
        gui->Destroy();
        delete gui;
        gui = nullptr;
    }
    void EditorIdle() override { ++idles; }
};

// Host that hands out the test's engine and writes its calls down in order, so a test can look at
// the last one or check that none was added.
class Server : public testsupport::QuietHost {
public:
    GuiEngine* engine = nullptr;
    int request = 0;
    std::vector<std::string> calls;
    KSynth_Interface* GetSynth() override { return engine; }
    void EditorClosed() override { calls.push_back("EditorClosed"); }
    int32_t GetUpdateRequest() override { return request; }
    void InitiateUpdate(bool) override { calls.push_back("InitiateUpdate"); }
    void SetBankUpdate(int32_t, const char* text) override { calls.push_back(std::string("SetBankUpdate ") + text); }
};

// The member order matters: members are destroyed in reverse, so the editor goes first, while the
// engine and server it was given still exist.
struct EditorRig {
    GuiEngine engine;
    Server server;
    std::unique_ptr<IPluginEditor> editor;
    EditorRig(int w, int h, int scale = 256)
    {
        engine.width = w;
        engine.height = h;
        engine.scale = scale;
        server.engine = &engine;
        editor.reset(KCreatePluginEditor(&server));
        editor->Open(1024, 700, this);
    }
    KGUI* root() { return engine.gui; }
    ProbeWindow* Add(CWnd* parent, CRect r)
    {
        // The caller owns the window and deletes it before the rig goes out of scope, inner
        // windows before the ones that hold them.
        ProbeWindow* w = new ProbeWindow;
        w->Create("probe", "", 0, r, parent, 0);
        return w;
    }
};

TEST(PluginEditor, PaintAtScale512RepaintsTheBottomLeftGuiPixels)
{
    EditorRig rig(200, 200, 512);
    ProbeWindow* w = rig.Add(rig.root(), CRect{0, 0, 200, 200});
    // Scale 256 is one to one, so at 512 two shell pixels make one GUI pixel: 100 shell pixels
    // give 50, and one more is painted at the edge, 51. Shell y counts from the bottom, so the
    // clip runs from 200 - 51 = 149 down to 200.
    rig.editor->Paint(nullptr, 0, 0, 100, 100);
    ASSERT_EQ(w->clips.size(), 1u);
    const CRect c = w->clips[0];
    EXPECT_EQ(c.left, 0);
    EXPECT_EQ(c.right, 51);
    EXPECT_EQ(c.top, 200 - 51);
    EXPECT_EQ(c.bottom, 200);
    // Wholly outside: an empty clip, no pixel; larger than the GUI: clamped to it.
    rig.editor->Paint(nullptr, 5000, 5000, 10, 10);
    // This refers into the vector, and the next paint appends to it and may move its storage, so
    // read it before painting again.
    const CRect& none = w->clips.back();
    EXPECT_TRUE(none.right <= none.left || none.bottom <= none.top);
    rig.editor->Paint(nullptr, -50, -50, 5000, 5000);
    EXPECT_EQ(w->clips.back().right, 200);
    EXPECT_EQ(w->clips.back().top, 0);
    EXPECT_EQ(w->clips.back().left, 0);
    EXPECT_EQ(w->clips.back().bottom, 200);
    delete w;
}

TEST(PluginEditor, FrameBufferWindowsPaintEveryTimeBackBufferedOnesWhenDirty)
{
    EditorRig rig(100, 100);
    ProbeWindow* plain = rig.Add(rig.root(), CRect{0, 0, 50, 50});
    ProbeWindow* buffered = rig.Add(rig.root(), CRect{50, 0, 100, 50});
    ASSERT_TRUE(buffered->CreateBackBuffer());
    ProbeWindow* inner = rig.Add(buffered, CRect{5, 5, 20, 20});
    inner->color = 0xABCDEF;
    // The plain window has no buffer to keep its picture, so it draws on each of the three passes.
    for (int i = 0; i < 3; ++i) rig.editor->Paint(nullptr, 0, 0, 100, 100);
    EXPECT_EQ(plain->paints, 3);
    EXPECT_EQ(buffered->paints, 1);   // new back buffer: painted whole once
    EXPECT_EQ(inner->paints, 1);
    inner->RedrawWindow();
    // Only the inner window is dirty now; it is redrawn into its parent's back buffer without the
    // parent painting again.
    rig.editor->Paint(nullptr, 0, 0, 100, 100);
    EXPECT_EQ(inner->paints, 2);
    EXPECT_EQ(buffered->paints, 1);
    // The back buffer reached the frame buffer: the inner window's colour at its place.
    const uint32_t* p = rig.editor->GetPixels(50 + 6, 6);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p & 0xFFFFFF, 0xABCDEFu);
    // Valid columns are 0 to 99, so 100 is the first one outside.
    EXPECT_EQ(rig.editor->GetPixels(100, 0), nullptr);
    EXPECT_EQ(rig.editor->GetPixels(-1, 0), nullptr);
    delete inner;
    delete buffered;
    delete plain;
}

TEST(PluginEditor, MouseKeysAndWheelReachTheTree)
{
    EditorRig rig(100, 100);
    ProbeWindow* w = rig.Add(rig.root(), CRect{0, 0, 100, 100});
    rig.editor->Mouse(kMouseLBDN, 10, 90, 0);   // y upward
    EXPECT_EQ(w->events.back(), "LBDN 0 (10, 10)");
    rig.editor->SetModifiers(kModShift);
    // The wheel delta travels in the y argument as a signed 16-bit value: 0xFF88 is 65416, and
    // 65416 - 65536 = -120. Shift arrives as mouse flag 4.
    rig.editor->Mouse(kMouseWEEL, 0, 0xFF88, 0);
    EXPECT_EQ(w->events.back(), "WEEL 4 -120");
    EXPECT_EQ(rig.editor->Key(FourCC('X', 'X', 'X', 'X'), 40), 0);
    EXPECT_EQ(rig.editor->Key(kKeyDown, 40), 0);   // the probe does not use keys
    delete w;
}

TEST(PluginEditor, CloseTwiceAndTheKeepWindowBit)
{
    GuiEngine engine;
    Server server;
    server.engine = &engine;
    IPluginEditor* first = KCreatePluginEditor(&server);
    ASSERT_TRUE(IsLivePluginEditor(first));
    ASSERT_NE(first->Open(1024, 700, nullptr), nullptr);
    // A second view over the same engine closes the first GUI and marks the engine.
    IPluginEditor* second = KCreatePluginEditor(&server);
    ASSERT_NE(second->Open(1024, 700, nullptr), nullptr);
    EXPECT_EQ(engine.closes, 1);
    EXPECT_EQ(engine.flags & kEditorKeepWindow, kEditorKeepWindow);
    first->Close();   // leaves the second view's GUI open, clears the bit
    EXPECT_NE(engine.gui, nullptr);
    EXPECT_EQ(engine.flags & kEditorKeepWindow, 0u);
    second->Close();
    EXPECT_EQ(engine.gui, nullptr);
    // Counted after the real close, so the repeated Close must not reach the host again.
    const size_t calls = server.calls.size();
    second->Close();   // harmless
    EXPECT_EQ(server.calls.size(), calls);
    delete first;
    delete second;
    EXPECT_FALSE(IsLivePluginEditor(first));
}

TEST(PluginEditor, InstallBankNameAndBankListAreCut)
{
    EditorRig rig(100, 100);
    // Static because the callback captures nothing; the name is copied out before the same buffer
    // is overwritten with the bank list.
    static std::string s_name;
    rig.editor->SetAppBankInstall([](char* list, const char*, const char*, KServer_Interface*) {
        s_name = list;
        std::memset(list, 'b', kBankListSize);   // a downloader that fills the whole buffer
        return 1;
    });
    rig.editor->SetInstallBankName(std::string(300, 'n').c_str());
    // With this request pending, Idle runs the installer and passes its list on to the host.
    rig.server.request = 3;
    rig.editor->Idle();
    EXPECT_EQ(s_name, std::string(127, 'n'));
    ASSERT_FALSE(rig.server.calls.empty());
    // The callback leaves no terminator, so the last byte has to give way to one and kBankListSize
    // - 1 characters remain.
    EXPECT_EQ(rig.server.calls.back(), "SetBankUpdate " + std::string(kBankListSize - 1, 'b'));
    EXPECT_EQ(rig.engine.idles, 1);
}

}   // namespace
