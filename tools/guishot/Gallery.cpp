// guishot --gallery: a test panel of every control on test parameters, in the installed skin,
// built in this process on the engine's own toolkit. Scripted events act on it like on the
// editor; afterwards every control's value is printed and the picture can be written.
//
// The gallery's clocks are played: each mouse event advances the GUI clock by 50 ms and the
// knobs' monotonic clock by 0.05 s, so that scripted drags end at repeatable values.
#include "Gallery.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "Box.h"
#include "CReg.h"
#include "KServer_Interface.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "Param.h"
#include "PluginEditor.h"
#include "ShellPaths.h"
#include "Machine.h"
#include "CPatchDir.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "PatchBoxes.h"
#include "ShotBackdrops.h"
#include "ShotSession.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "editor/ControlPanel.h"
#include "editor/ControlPanelDisplay.h"
#include "gui/Component.h"
#include "gui/Display.h"
#include "gui/WaveControl.h"
#include "gui/Bitmap.h"
#include "gui/Composites.h"
#include "gui/KGUI.h"
#include "gui/KnobControls.h"
#include "gui/PopupControls.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

namespace {


// Played monotonic time in seconds. Only the mouse lambda in PlayEventOn moves it, by 0.05 for
// each mouse event; idle ticks leave it alone. It is a global, so it carries on from one run to
// the next within a process.
double g_seconds = 100.0;
double GallerySeconds()
{
    return g_seconds;
}

// While it lives, the knobs' monotonic clock is the played one.
class PlayedClock {
public:
    // Saves the hook that was installed and puts GallerySeconds in its place. As a scoped object
    // it gives the hook back on every return path, including the early ones when the skin or the
    // bank fails to load.
    PlayedClock() : m_pfnWas(g_pfnMonotonicSeconds) { g_pfnMonotonicSeconds = &GallerySeconds; }
    ~PlayedClock() { g_pfnMonotonicSeconds = m_pfnWas; }
    // A copy would put the old hook back a second time when it died, possibly while another clock
    // was still in use, so copying is ruled out.
    PlayedClock(const PlayedClock&) = delete;
    PlayedClock& operator=(const PlayedClock&) = delete;

private:
    double (*m_pfnWas)();
};

// Host stub for the controls. The three edit calls go to the log so that a script's effect on the
// host can be checked; the rest answer with null, zero or nothing. Code that calls GetSynth or
// GetBankName here has to cope with a null result.
class GalleryServer : public KServer_Interface {
public:
    KSynth_Interface* GetSynth() override { return nullptr; }
    void EditorClosed() override {}
    int32_t GetUpdateRequest() override { return 0; }
    char* GetBankName(int32_t) override { return nullptr; }
    void UpdateDisplay() override {}
    void ForceProgramChange(int32_t, int32_t) override {}
    void BeginEdit(int32_t i) override { ShotLog("host: BeginEdit(%d)", i); }
    void EndEdit(int32_t i) override { ShotLog("host: EndEdit(%d)", i); }
    void PerformEdit(int32_t i, float v) override { ShotLog("host: PerformEdit(%d, %g)", i, v); }
    // Reports success without resizing, because the root keeps the size it was given in Init.
    bool ResizeVSTWindow(int32_t, int32_t) override { return true; }
    void LoadPatchDir(const char*) override {}
    void InitiateUpdateCheck(bool) override {}
    void InitiateUpdate(bool) override {}
    void InitiateBankUpdate(const char*) override {}
    void SetBankUpdate(int32_t, const char*) override {}
};

// The window the gallery stands in for the patch window: host services, pulldowns, commands.
class GalleryWindow : public CWindowPanel, public CEditHost, public CPulldownHost {
public:
    // The window owns the pulldown that CreatePulldown stored in it. Deleting null is harmless
    // when no list was ever opened.
    ~GalleryWindow() override { delete pulldown; }
    void OnPaint() override
    {
        // Without a target block there is nothing to draw on. When the skin has no loaded
        // background, a flat grey fill stands in, so the picture still has defined pixels
        // everywhere behind the controls.
        CPixelBlock* b = TargetBlockOf(this);
        if (!b) return;
        if (CBitmapPicture* bg = SkinBitmapIfLoaded("Global.Background"))
            bg->DrawTiled(m_rcClient.right, m_rcClient.bottom, *b, 0);
        else
            b->FillRect(0, 0, m_rcClient.right, m_rcClient.bottom, 0xE0E0E0);
    }
    KServer_Interface* GetEditServer() override { return &server; }
    int GetSubPatchLevel() override { return 0; }
    CPatchMachine* GetShownSubPatch() override { return nullptr; }
    void BeginPatchEdit() override { ShotLog("patch edit begins"); }
    void EndPatchEdit() override { ShotLog("patch edit ends"); }
    CPopupControl* CreatePulldown(int sx, int sy, int columns, CBitmapPicture* font, int upper, int align) override
    {
        // Passes the address of the window's own field, so the new popup ends up in `pulldown`,
        // where ShowPulldown, the final log and the destructor find it.
        return CreatePulldownIn(this, &pulldown, sx, sy, columns, font, upper, align);
    }
    void ShowPulldown() override
    {
        if (pulldown) pulldown->Show();
    }
    void InvalidateWires(bool) override {}
    void OnCommand(uint32_t id) { ShotLog("window command %u", id); }
    DECLARE_MESSAGE_MAP()

    GalleryServer server;
    CPopupControl* pulldown = nullptr;
};

// Routes every command id from 1 to 65535 to OnCommand. Id 0 lies outside the range and is not
// reported.
BEGIN_MESSAGE_MAP(GalleryWindow, CWindowPanel)
ON_COMMAND_RANGE(1, 0xFFFF, GalleryWindow, OnCommand)
END_MESSAGE_MAP()

// The module frame around the panel.
class GalleryFrame : public CWindowPanel {
public:
    void OnPaint() override
    {
        // Draws only when the skin's component background is loaded; otherwise the window's own
        // background shows through.
        CPixelBlock* b = TargetBlockOf(this);
        if (!b) return;
        if (CBitmapPicture* bg = SkinBitmapIfLoaded("Component.Background"))
            bg->DrawFrame(0, 0, m_rcClient.right, m_rcClient.bottom, *b, 4, 0);
    }
    void OnCommand(uint32_t id) { ShotLog("frame command %u", id); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(GalleryFrame, CWindowPanel)
ON_COMMAND_RANGE(1, 0xFFFF, GalleryFrame, OnCommand)
END_MESSAGE_MAP()

struct Entry {
    // Label printed in the closing log, kind first, as in "knob Cutoff = 0.5".
    std::string name;
    // Borrowed from Gallery::owned, which deletes it.
    CControl* control;
    // Borrowed from Gallery::params, or null for the two text buttons, which have no parameter
    // behind them.
    CParam* param;
};

// The panel: writes a control's value into its parameter as a module panel does.
class GalleryPanel : public CWindowPanel {
public:
    // Looks the sender up by command id and copies its value into its parameter; the control's
    // class decides how the value is read. The first match ends the search, so ids must be unique
    // among the entries. A control without a parameter is matched but changes nothing and logs
    // nothing; only ids that belong to no entry reach the log line.
    void OnCommand(uint32_t id)
    {
        for (Entry& e : *entries) {
            if (e.control->m_uCommandId != id) continue;
            if (e.param && dynamic_cast<CModControl*>(e.control)) e.param->SetValue(e.control->GetValue());
            if (e.param && dynamic_cast<CCombo*>(e.control)) e.param->SetValue(e.control->GetValue());
            // A switch is read from the frame its button shows: frame 0 gives 0, any other frame
            // gives 1.
            if (e.param && dynamic_cast<CSwitch*>(e.control))
                e.param->SetValue(static_cast<CSwitch*>(e.control)->m_pButton->m_iFrame ? 1.0f : 0.0f);
            return;
        }
        ShotLog("panel command %u", id);
    }
    DECLARE_MESSAGE_MAP()
    std::vector<Entry>* entries = nullptr;
};

BEGIN_MESSAGE_MAP(GalleryPanel, CWindowPanel)
ON_COMMAND_RANGE(1, 0xFFFF, GalleryPanel, OnCommand)
END_MESSAGE_MAP()

constexpr int kWidth = 1000, kHeight = 420;

// Owns the whole test scene. Build makes it, Tick idles it and Destroy takes it down; there is no
// destructor that does the last step, so the caller must call Destroy. The parameters, `box` and
// `target` are members and therefore outlive the controls that point at them.
struct Gallery {
    KGUI root;
    GalleryWindow* window = nullptr;
    GalleryFrame* frame = nullptr;
    GalleryPanel* panel = nullptr;
    // Held by unique_ptr so that a CParam keeps its address when the vector grows; controls and
    // entries hold plain pointers to them.
    std::vector<std::unique_ptr<CParam>> params;
    std::vector<Entry> entries;
    std::vector<CControl*> owned;   // deleted before the windows, last made first
    // The objects behind the two amount faders, which receive their addresses in Build.
    CBox box;
    CParam target;
    const char* waves[5] = {"Sine", "Triangle", "Saw", "Square", "Noise"};
    const char* modes[3] = {"Low Pass", "Band Pass", "High Pass"};

    // Makes a parameter owned by `params` and returns a borrowed pointer. The starting value is
    // passed to Init and then also set through SetValue.
    CParam* Param(const char* name, float lo, float hi, float value, unsigned flags)
    {
        params.emplace_back(new CParam);
        CParam* p = params.back().get();
        p->Init(name, int(flags), name, lo, hi, value);
        p->SetValue(value);
        return p;
    }
    // Takes ownership of a control and hands it back so that creation and setup can be chained.
    // With a name the control also becomes an entry, which means it is idled by Tick, found by the
    // panel's OnCommand and printed at the end. With a null name it is only kept for deletion.
    template <class T>
    T* Keep(T* control, const char* name, CParam* param)
    {
        if (!control) return nullptr;
        owned.push_back(control);
        if (name) entries.push_back({name, control, param});
        return control;
    }
    void Label(int x, int y, const char* text)
    {
        CTextControl* t = Keep(new CTextControl(x, y, 0, SkinBitmap("Global.Font"), 0, panel), nullptr, nullptr);
        // The text goes through "%s" so that a percent sign in a label is not taken as a format.
        t->SetTextF("%s", text);
    }

    // Creates the windows from the outside in, then the controls on the panel. The panel is inset
    // by the frame's 10 pixels, so a control at 20,24 appears at 30,34 in the picture, which is
    // where scripted events have to aim.
    void Build()
    {
        root.Init(kWidth, kHeight, 256, false, nullptr, "gallery");
        window = new GalleryWindow;
        window->Create("window", "", 0, CRect{0, 0, kWidth, kHeight}, &root, 0);
        frame = new GalleryFrame;
        frame->Create("frame", "", 0, CRect{10, 10, kWidth - 10, kHeight - 10}, window, 0);
        panel = new GalleryPanel;
        // OnCommand follows this pointer without a check, so it is set before the panel is created
        // and before any control can send to it.
        panel->entries = &entries;
        panel->Create("panel", "", 0, CRect{0, 0, kWidth - 20, kHeight - 20}, frame, 0);

        Label(20, 8, "Knobs");
        Label(370, 8, "Sliders");
        Label(560, 8, "Switches");
        Label(20, 150, "Combos");
        Label(560, 150, "Amounts");
        Label(760, 150, "Meters");
        Label(20, 290, "Control panel display");

        // Knobs with rings: plain, bipolar, modulated and linked, stepped.
        CParam* cut = Param("Cutoff", 0, 1, 0.5f, kParamModulatable);
        CParam* pan = Param("Pan", -1, 1, -0.25f, kParamModulatable);
        CParam* res = Param("Reso", 0, 1, 0.3f, kParamModulatable);
        CParam* steps = Param("Steps", 0, 8, 3, kParamModulatable | kParamLevel);
        // The source count is set before UpdateModBuffer is called, the same order RunDisplayPanel
        // uses for its own modulated parameter. The base value of 0.8 is kept apart from the
        // current value of 0.3 so that the two can be told apart in the picture.
        res->m_iSourceCount = 1;
        res->UpdateModBuffer(true);
        res->m_bHasControl = 1;
        res->m_iAutomationIndex = 12;
        res->m_bShowModulation = 2;
        res->m_fBaseValue = 0.8f;
        const struct {
            const char* name;
            CParam* p;
            bool stepped;
        } knobs[] = {{"knob Cutoff", cut, false},
                     {"knob Pan", pan, false},
                     {"knob Reso", res, false},
                     {"knob Steps", steps, true}};
        int x = 20;
        uint32_t id = 6001;
        // Knobs stand 80 pixels apart and take consecutive ids: 6001 at x 20, 6002 at 100, 6003 at
        // 180 and 6004 at 260. A knob added to the table gets the next place and id by itself.
        for (const auto& k : knobs) {
            CKnob* knob = Keep(new CKnob(x, 24, id++, panel, panel), k.name, k.p);
            knob->SetParam(k.p);
            knob->SetStepped(k.stepped);
            x += 80;
        }
        // The three sliders.
        CParam* level = Param("Level", 0, 1, 0.7f, kParamModulatable);
        CParam* bal = Param("Bal", -1, 1, 0.4f, kParamModulatable);
        CParam* fine = Param("Fine", 0, 1, 0.25f, kParamModulatable);
        CSlider* s1 = Keep(new CSlider(370, 24, 6171, panel, panel, -1), "slider Level", level);
        CSlider* s2 = Keep(new CSlider(420, 24, 6172, panel, panel, -1), "slider Bal", bal);
        CSlider* s3 = Keep(new CSlider(470, 24, 6173, panel, panel, 1), "slider Fine", fine);
        s1->SetParam(level);
        s2->SetParam(bal);
        s3->SetParam(fine);
        // LED and text switches.
        CParam* sync = Param("Sync", 0, 1, 1, kParamKindSwitch);
        CParam* mono = Param("Mono", 0, 1, 0, kParamKindSwitch);
        CSwitch* led1 = Keep(new CSwitch("Sync", 560, 32, 0, 0, 6154, panel), "switch Sync", sync);
        CSwitch* led2 = Keep(new CSwitch("Mono", 560, 56, 0, 0, 6155, panel), "switch Mono", mono);
        led1->SetParam(sync);
        led2->SetParam(mono);
        CBitmapPicture* button = SkinBitmap("Global.Textbutton.Background");
        const int th = SkinMetrics::TextButtonHeight;
        // The two buttons have no parameter, so a click on them changes only their own frame, and
        // that is what the closing log prints. Store sits one button height plus 4 pixels below
        // Load.
        Keep(new CSwitch("Load", 660, 30, 64, th, 0, SWITCH_TEXT | SWITCH_MOMENTARY, button, 6156, panel),
             "button Load", nullptr);
        CSwitch* store = Keep(new CSwitch("Store", 660, 30 + th + 4, 64, th, 1, SWITCH_TEXT, button, 6157, panel),
                              "button Store", nullptr);
        (void)store;
        // Both combo layouts; one with its list open.
        CParam* mode = Param("Mode", 0, 2, 1, kParamKindSwitch);
        CParam* wave = Param("Wave", 0, 4, 2, kParamKindSwitch);
        // The combo sends its commands to the panel but gets its list from the window, which is
        // the pulldown host.
        CCombo* c1 = Keep(new CCombo("Mode", 20, 176, -1, 6021, panel, window), "combo Mode", mode);
        CCombo* c2 = Keep(new CCombo("Wave", 230, 170, 12, 6022, panel, window), "combo Wave", wave);
        // The lists match the parameter ranges: three modes for 0..2 and five waves for 0..4. A
        // longer list needs a higher upper limit in the Param call above. The items are in place
        // before SetParam connects the value.
        for (const char* m : modes) c1->m_pMenu->AddItem(m);
        for (const char* w : waves) c2->m_pMenu->AddItem(w);
        c1->SetParam(mode);
        c2->SetParam(wave);
        // The two amount faders (an audio input amount and a modulation depth).
        box.m_iInputCount = 1;
        // The stored amounts repeat the values given to the faders below, 0.6 for the input and
        // -0.4 for the modulation depth, so that fader and model agree from the start.
        box.m_fInputAmounts[0] = 0.6f;
        target.Init("Cut", kParamModulatable, "Cutoff", 0, 1, 0);
        target.m_fAmounts[0] = -0.4f;
        CPopupVolumeControl* v1 = new CPopupVolumeControl(590, 250, panel, 0.6f, 0, &box, nullptr, 0, CPoint{0, 0});
        CPopupVolumeControl* v2 = new CPopupVolumeControl(650, 250, panel, -0.4f, 0, nullptr, &target, 1, CPoint{0, 0});
        for (CPopupVolumeControl* v : {v1, v2}) {
            Keep(v, nullptr, nullptr);
            // The capture is released after Start because a fader that held the mouse would
            // receive the scripted events meant for other controls. The faders have no name, so
            // Tick does not idle them and they have no line in the closing log.
            v->Start();
            v->ShowCursor(true);
            v->ReleaseCapture();
        }
        // A stereo meter in decibels.
        CBitmapPicture* meter = SkinBitmap("Global.Volumebar");
        // Two bars 16 pixels apart, at x 770 and 786, stand for left and right. The left one is
        // fed -4 and the right one -12, each twelve times. If the skin lacks the meter bitmap, the
        // bars exist but stay unconfigured.
        for (int k = 0; k < 2; k++) {
            CBarControl* bar = Keep(new CBarControl(770 + 16 * k, 180, meter, 0, panel), nullptr, nullptr);
            if (!meter) continue;
            bar->m_fMin = -30;
            bar->m_fMax = 0;
            // Spreads the 30 dB between minimum and maximum over the bitmap's frames: 60 frames
            // would give 0.5 dB per frame. A frame count of zero is replaced by 1 to avoid
            // dividing by zero.
            bar->m_fValuePerFrame = 30.0f / float(meter->m_iFrameCount > 0 ? meter->m_iFrameCount : 1);
            for (int i = 0; i < 12; i++) bar->SetValueNotify(k ? -12.0f : -4.0f);
        }
        // The control panel display.
        CControlPanelDisplay* display = Keep(
            new CControlPanelDisplay(20, 316, 16 * SkinMetrics::CellSize, 2 * SkinMetrics::CellSize - 8, 0, panel, 1),
            nullptr, nullptr);
        display->m_pWindow = window;
        display->SetLine(0, " 1:Init Patch");
        display->SetLine(-1, "|(Velmora Bass)");
        // Last: the open list of the first combo, on top of everything.
        c1->m_pMenu->OnLButtonDown(0, CPoint{2, 2});
        // Lets go of the mouse if the opened list took it, so that scripted events can reach every
        // control and not just the list. The test against m_pCaptured keeps it from releasing a
        // capture held by something else.
        if (window->pulldown && root.m_pCaptured == window->pulldown) window->pulldown->ReleaseCapture();
    }

    // Idles the named controls only. Labels, faders, meters and the display are not entries and
    // get no tick.
    void Tick()
    {
        for (Entry& e : entries) e.control->OnIdle();
    }

    // Deletes children before parents: controls in reverse order of creation, then panel, frame
    // and window, and the root last. The window's destructor takes the pulldown with it. `entries`
    // still holds pointers to the deleted controls, so neither Tick nor the value log may run
    // after this.
    void Destroy()
    {
        for (auto it = owned.rbegin(); it != owned.rend(); ++it) delete *it;
        owned.clear();
        delete panel;
        delete frame;
        delete window;
        root.Destroy();
    }
};

// One scripted event on a root window of the given height; `tick` runs one idle tick.
template <class Tick>
void PlayEventOn(KGUI& root, int height, const GuiCommand& c, Tick tick)
{
    // Both clocks move before the event is delivered, so a handler already sees the new time.
    // Scripts count y from the opposite edge to the one OnShellMouse is given: in the 420 pixel
    // gallery a script's y of 34 goes in as 386.
    auto mouse = [&](uint32_t code, int x, int y, uint32_t flags) {
        g_seconds += 0.05;
        g_lGuiClockMs += 50;
        root.OnShellMouse(code, flags, CPoint{x, height - y});
    };
    // Pointer gestures are played through the mouse lambda, so each of their mouse events advances
    // the clocks. The second lambda lets the gesture set and clear the modifier keys. What the
    // gesture player does not accept falls through to the switch.
    if (PlayPointerGesture(c, mouse, [&](int word) { root.m_iModifiers = word; })) return;
    switch (c.kind) {
    case GuiCommand::kWheel:
        // A plain move first puts the pointer over the target, since the wheel call itself carries
        // no position. The modifiers apply to the wheel alone and are cleared afterwards so they
        // do not leak into the next event.
        mouse(kMouseMMOV, c.x, c.y, 0);
        root.m_iModifiers = c.modifiers;
        // One notch is 120 units, the usual wheel delta, so an amount of -2 delivers -240.
        root.DeliverWheel(0, c.amount * 120);
        root.m_iModifiers = 0;
        break;
    case GuiCommand::kIdle:
        for (int i = 0; i < c.amount; ++i) {
            // An idle tick is 33 ms on the GUI clock, so "idle 30" plays 990 ms. The clock moves
            // before the tick so that time-driven controls see it.
            g_lGuiClockMs += 33;
            tick();
        }
        break;
    // Commands that make no sense here, such as menus or dialogs, leave a note in the log and do
    // not fail the run.
    default: ShotLog("(event ignored in the gallery)"); break;
    }
}

// Binds the gallery's root, height and Tick to the shared event player, which RunControlPanel uses
// with its own panel.
void PlayEvent(Gallery& g, const GuiCommand& c)
{
    PlayEventOn(g.root, kHeight, c, [&] { g.Tick(); });
}

}   // namespace

// Sets up the log, the played clock and the skin, in that order, then builds, plays, logs, paints
// and tears down. Both failure returns come before the gallery is built, so they leave no windows
// behind.
int RunGallery(const GuiShotOptions& o, GuiShotResult* r)
{
    char data[kShellPathSize];
    if (!ShotDataFolder(o, r, data, sizeof data)) return 1;
    ShotLogScope logScope(r, &ShotLogBox);
    PlayedClock clock;
    if (!LoadShotSkin(data, r)) return 1;
    ShotLog("skin %s, cell size %d", g_pResource->m_szSkinName, SkinMetrics::CellSize);
    Gallery g;
    g.Build();
    // One tick before the script lets the controls settle into their starting state; the one after
    // it lets them take in the last event before values are printed.
    g.Tick();
    for (const GuiCommand& c : o.commands) PlayEvent(g, c);
    g.Tick();
    for (const Entry& e : g.entries) {
        // Switches print their button's frame number, everything else its value. The frame is
        // printed as it is, so a button with more than two frames could show a number above 1.
        if (CSwitch* s = dynamic_cast<CSwitch*>(e.control))
            ShotLog("%s = %d", e.name.c_str(), s->m_pButton ? s->m_pButton->m_iFrame : 0);
        else
            ShotLog("%s = %g", e.name.c_str(), e.control->GetValue());
    }
    if (g.window->pulldown) ShotLog("pulldown %s", g.window->pulldown->m_bVisible ? "open" : "closed");
    PaintWindowTree(&g.root, CRect{0, 0, kWidth, kHeight});
    TakeShotPicture(g.root, kWidth, kHeight, r);
    // The controls were given bitmap pointers from the skin, so they are deleted before the
    // bitmaps are freed.
    g.Destroy();
    g_pResource->FreeBitmaps();   // the next user loads its own skin
    return 0;
}

// ---------------------------------------------------------------------------------------
// guishot --display

bool ParseDisplaySignal(const std::string& text, DisplaySignal* signal, std::string* error)
{
    // Everything is collected in a local copy; the caller's signal is written only when the whole
    // text is valid.
    DisplaySignal s;
    std::vector<std::string> terms;
    size_t start = 0;
    // The comparison includes the end of the text, so an empty text or a trailing comma yields an
    // empty term instead of being passed over. "" fails as an unknown signal, and "sine:440,"
    // fails because the empty term counts as a second waveform.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        terms.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Accepts a number only if it uses up the whole word and lies within the limits. "12x" fails
    // on the leftover x. The range test is written as a negated conjunction so that NaN, for which
    // both comparisons are false, is refused as well.
    auto number = [&](const std::string& t, double lo, double hi, double* out) {
        char* end = nullptr;
        const double v = std::strtod(t.c_str(), &end);
        if (t.empty() || *end || !(v >= lo && v <= hi)) {
            *error = "--display: \"" + t + "\" is not a number in " + std::to_string(lo) + ".." + std::to_string(hi);
            return false;
        }
        *out = v;
        return true;
    };
    bool haveWave = false;
    for (const std::string& term : terms) {
        // The flags are recognised before the waveform check, so they may stand on either side of
        // the waveform and may be repeated.
        if (term == "stereo") {
            s.stereo = true;
            continue;
        }
        if (term == "overflow") {
            s.overflow = true;
            continue;
        }
        std::vector<std::string> parts;
        size_t p = 0;
        // Splits the term at its colons: "sine:440:0.5" becomes "sine", "440" and "0.5". There is
        // at least one part, so parts[0] can be read without a check.
        while (true) {
            const size_t colon = term.find(':', p);
            parts.push_back(term.substr(p, colon == std::string::npos ? std::string::npos : colon - p));
            if (colon == std::string::npos) break;
            p = colon + 1;
        }
        if (haveWave) {
            *error = "--display: one waveform only";
            return false;
        }
        haveWave = true;
        if (parts[0] == "sine" || parts[0] == "saw") {
            s.wave = parts[0] == "sine" ? DisplaySignal::kSine : DisplaySignal::kSaw;
            if (parts.size() < 2 || parts.size() > 3) {
                *error = "--display: " + parts[0] + ":F[:AMP]";
                return false;
            }
            // The upper limit is half of the 44100 Hz rate at which FillSignal samples, the
            // highest frequency that rate can represent.
            if (!number(parts[1], 0.0, 22050.0, &s.frequency)) return false;
            // Without an amplitude the struct's default of 1.0 remains. Values above 1 are allowed
            // on purpose of the range here, up to a million.
            if (parts.size() == 3 && !number(parts[2], 0.0, 1e6, &s.amplitude)) return false;
        } else if (parts[0] == "noise") {
            s.wave = DisplaySignal::kNoise;
            if (parts.size() > 2) {
                *error = "--display: noise[:AMP]";
                return false;
            }
            if (parts.size() == 2 && !number(parts[1], 0.0, 1e6, &s.amplitude)) return false;
        } else {
            *error = "--display: unknown signal \"" + term + "\"";
            return false;
        }
    }
    // Reached with flags alone, as in "stereo,overflow".
    if (!haveWave) {
        *error = "--display needs sine:F, saw:F or noise";
        return false;
    }
    *signal = s;
    return true;
}

namespace {

// Length of the one block that is shown. Machine, output buffer and FillSignal must agree on it.
// At 44100 Hz it lasts about 11.6 ms, or roughly five periods of the default 440 Hz.
constexpr int kDisplayFrames = 512;

// The module panel of the test: a display of skin 0 and a knob whose parameter the modulation
// view shows.
class DisplayTestPanel : public CStandardComponent {
public:
    const char* GetTypeName() override { return "DisplayTest"; }
};

// Writes one block straight into the buffer's channel histories, which must already have been
// initialised for kDisplayFrames frames and for two channels if the signal is stereo. The start of
// the first channel is also copied to `modulation`, up to kModBufferFrames values; null skips that
// copy.
void FillSignal(const DisplaySignal& s, CSignalBuffer* b, float* modulation)
{
    // A fixed seed makes the noise the same on each run, so pictures can be compared. It is not
    // reset between channels, so the second channel gets different noise from the first.
    uint32_t seed = 12345;
    for (int c = 0; c < (s.stereo ? 2 : 1); c++) {
        float* out = b->m_pHistory[c];
        for (int i = 0; i < kDisplayFrames; i++) {
            const double t = double(i) / 44100.0;
            // The second channel runs a quarter period ahead, which makes the two distinguishable:
            // at frame 0 a sine is 0 in the first and 1 in the second.
            const double phase = s.frequency * t + (c ? 0.25 : 0.0);
            double v;
            switch (s.wave) {
            case DisplaySignal::kSine: v = std::sin(2.0 * 3.14159265358979 * phase); break;
            // Takes the distance to the nearest whole period and doubles it, giving a rising ramp
            // in [-1, 1). Phase 0.25 gives 0.5, and phase 0.75 gives 2 * (0.75 - 1) = -0.5.
            case DisplaySignal::kSaw: v = 2.0 * (phase - std::floor(phase + 0.5)); break;
            default:
                seed = seed * 1664525u + 1013904223u;
                // Uses the upper 24 bits of the seed: 0 maps to -1, 2^23 to 0, and the largest
                // value to just under 1. The seed's multiplication wraps modulo 2^32, which is
                // defined for unsigned integers.
                v = double(seed >> 8) / double(1u << 23) - 1.0;
                break;
            }
            out[i] = float(s.amplitude * v);
            if (c == 0 && modulation && i < kModBufferFrames) modulation[i] = out[i];
        }
    }
}

}   // namespace

// Stands up a minimal patch, machine and parameter by hand, hands one generated block to a module
// panel and photographs the result. The signal text is checked first, so a bad one fails before
// the skin is loaded.
int RunDisplayPanel(const GuiShotOptions& o, GuiShotResult* r)
{
    DisplaySignal signal;
    if (!ParseDisplaySignal(o.display, &signal, &r->error)) return 1;
    char data[kShellPathSize];
    if (!ShotDataFolder(o, r, data, sizeof data)) return 1;
    ShotLogScope logScope(r, &ShotLogBox);
    if (!LoadShotSkin(data, r)) return 1;
    g_LookupTables.Build();
    ShotLog("skin %s, cell size %d", g_pResource->m_szSkinName, SkinMetrics::CellSize);

    // "mod" and "phase" share mode 2; phase is told apart further down by flags on the display.
    // Any other text, including an empty one, gives mode 0.
    const int mode = o.displayMode == "freq" ? 1 : (o.displayMode == "mod" || o.displayMode == "phase") ? 2 : 0;
    const int panelW = SkinMetrics::DisplayTextWidth + 2 * SkinMetrics::WaveDisplayPost[7] +
        SkinMetrics::DisplayButtonsWidth + 2 * SkinMetrics::DisplayMargin + 8 * SkinMetrics::CellSize;
    const int panelH = SkinMetrics::DisplayHeight + SkinMetrics::WaveDisplayPost[6] + 6 * SkinMetrics::CellSize;
    // The extra 20 pixels are the frame's 10 pixel margin on each side, which leaves the frame
    // exactly as large as the panel.
    const int width = panelW + 20, height = panelH + 20;

    KGUI root;
    root.Init(width, height, 256, false, nullptr, "display");
    GalleryWindow* window = new GalleryWindow;
    window->Create("window", "", 0, CRect{0, 0, width, height}, &root, 0);
    GalleryFrame* frame = new GalleryFrame;
    frame->Create("frame", "", 0, CRect{10, 10, width - 10, height - 10}, window, 0);
    // The module sits in a patch the editor is attached to, so the end of its block hands the
    // block to the display as the render does.
    CInstrument* patch = new CInstrument;
    patch->m_bEditorAttached = 1;
    CMachine* machine = new CMachine;
    machine->m_pInstrument = patch;
    machine->m_iBlockSize = kDisplayFrames;
    CSignalBuffer* output = new CSignalBuffer;
    output->Init(kDisplayFrames, !signal.stereo, 1);
    output->SetChannels(signal.stereo ? 2 : 1);
    output->m_iLength = kDisplayFrames;
    // Overflow is only a mark on the buffer. The generated samples are the same with or without
    // it.
    output->m_bBroken = signal.overflow ? 1 : 0;
    machine->m_pOutput = output;
    machine->m_iDisplayMode = mode;
    CParam* depth = new CParam;
    depth->Init("Depth", kParamModulatable, "Depth", -1, 1, 0);
    depth->m_iSourceCount = 1;
    depth->UpdateModBuffer(true);
    // Stays null if no modulation buffer was made, which FillSignal accepts. The pointer is taken
    // after UpdateModBuffer, as the buffer does not have to exist before that call.
    float* modulation = depth->m_pModBuffer ? depth->m_pModBuffer->m_pLeft : nullptr;
    if (depth->m_pModBuffer) depth->m_pModBuffer->m_iLength = kModBufferFrames;
    machine->m_pParams[machine->m_iParamCount++] = depth;
    FillSignal(signal, output, modulation);

    DisplayTestPanel* panel = new DisplayTestPanel;
    panel->m_pInstrumentWindow = window;
    panel->m_pFrame = frame;
    panel->m_pMachine = machine;
    // The mode is set before the panel and its display are created and once more after
    // CreateDisplay, so both the panel's setup and the finished display have it.
    panel->SetDisplayMode(mode);
    panel->Create("panel", "", 0, CRect{0, 0, panelW, panelH}, frame, 0);
    panel->m_iPanelWidth = panelW;
    panel->m_iPanelHeight = panelH;
    panel->m_pBackground = SkinBitmapIfLoaded("Component.Background");
    panel->CreateDisplay(0);
    panel->SetDisplayMode(mode);
    CKnob* knob = new CKnob(SkinMetrics::DisplayMargin, panelH - 3 * SkinMetrics::CellSize, 6001, panel, panel);
    // The knob goes into slot 1 and also becomes the current control, which ties the modulation
    // view to `depth`. The slider of the same slot gets the same parameter when the panel has one.
    panel->m_pKnobs[1] = knob;
    knob->SetParam(depth);
    panel->m_pCurrentControl = knob;
    if (panel->m_pSliders[1]) panel->m_pSliders[1]->SetParam(depth);
    CDisplay* display = panel->m_pDisplay;
    if (display && o.displayMode == "phase") {
        // Phase needs both flags, the label's and the wave view's, on top of mode 2.
        display->m_bPhaseLabel = true;
        if (display->m_pWave) display->m_pWave->m_bPhase = 1;
    }
    // The panel asks for the module's blocks and the knob's modulation as it opens; then the
    // render ends one and hands both over.
    machine->DisplayOutput();
    depth->ShownModulation();
    machine->EndProcess();
    depth->PublishModulation();
    panel->OnIdle();
    panel->OnIdle();
    for (const GuiCommand& c : o.commands) {
        // Only idle commands act here; other events in the script are passed over without a log
        // line.
        if (c.kind == GuiCommand::kIdle)
            for (int i = 0; i < c.amount; i++) {
                g_lGuiClockMs += 33;
                panel->OnIdle();
            }
    }
    if (display && display->m_pWave) {
        // The offset is taken relative to the root, so the logged rectangle can be used to cut the
        // view out of the picture.
        const CPoint at = display->m_pWave->RootOffset();
        ShotLog("view %d %d %d %d", at.x, at.y, display->m_pWave->m_rcClient.Width(),
                display->m_pWave->m_rcClient.Height());
        CPixelBlock* s = display->m_pWave->m_pSurface;
        if (s) ShotLog("surface %d %d", s->m_iWidth, s->m_iHeight);
    }
    if (display && display->m_pStatus) ShotLog("status %s", display->m_pStatus->m_szText);
    PaintWindowTree(&root, CRect{0, 0, width, height});
    TakeShotPicture(root, width, height, r);
    // The panel points at the machine and the machine at the patch, so they go in that order.
    // Frame, window and root follow from the inside out, and the skin's bitmaps last.
    delete panel;
    delete machine;
    delete patch;
    delete frame;
    delete window;
    root.Destroy();
    g_pResource->FreeBitmaps();
    return 0;
}

// ---------------------------------------------------------------------------------------
// guishot --control-panel

namespace {

// The patch window the control panel sits in: records commands, knows the bank and the
// program box, and has no canvas (so no Output frame).
class PanelShotWindow : public GalleryWindow, public CControlPanelHost {
public:
    // The program is the only box this window knows. Level boxes and the output volume knob are
    // answered with null, and requests to change the view are only logged.
    CInstrumentBox* GetProgramBox() override { return programBox; }
    CInstrumentBox* GetLevelBox(int) override { return nullptr; }
    void SetSubPatchLevel(int level) override { ShotLog("window: sub-patch level %d", level); }
    void SetPendingBox(CInstrumentBox*) override { ShotLog("window: pending box"); }
    // Copies at most `size` bytes including the terminator, so a long name is cut off.
    void GetBankName(char* out, int size) override { std::snprintf(out, size_t(size), "%s", bankName); }
    CControl* GetOutputVolumeKnob() override { return nullptr; }
    void ClearSender() override { ShotLog("window: clear sender"); }
    void ResetWireDragPoint() override { ShotLog("window: wire drag point reset"); }
    void RepaintCanvas() override { ShotLog("window: repaint canvas"); }

    // Borrowed from the bank, which has to outlive this window.
    CInstrumentBox* programBox = nullptr;
    char bankName[kBankFolderSize] = {};
};

}   // namespace

// Loads a real program from a bank and shows the control panel attached to it. All failure returns
// come before the windows are made; the bank is held by a unique_ptr and freed on those paths too.
int RunControlPanel(const GuiShotOptions& o, GuiShotResult* r)
{
    char data[kShellPathSize];
    if (!ShotDataFolder(o, r, data, sizeof data)) return 1;
    ShotLogScope logScope(r, &ShotLogBox);
    PlayedClock clock;
    if (!LoadShotSkin(data, r)) return 1;
    g_LookupTables.Build();
    ShotLog("skin %s, cell size %d", g_pResource->m_szSkinName, SkinMetrics::CellSize);

    // The program, read from the bank folder (or its archive) as the engine reads it.
    const std::string bankName = o.bank.empty() ? "Velmora Bass" : o.bank;
    const std::string patches = std::string(data) + "/Patches/";
    struct stat st;
    std::string folder = bankName;
    // A bank that is not a plain folder under Patches is asked for by its name plus the archive
    // mark. Whether such an archive exists is found out by SetBankIndexPath, not here.
    if (stat((patches + bankName).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) folder = bankName + kArchiveBankMark;
    std::unique_ptr<CInstrumentBank> bank(new CInstrumentBank);
    std::snprintf(bank->m_szDataPath, sizeof bank->m_szDataPath, "%s", data);
    if (!bank->SetBankIndexPath(folder.c_str())) {
        r->error = "no bank \"" + bankName + "\" in " + patches;
        return 1;
    }
    CInstrumentBox* box = bank->LoadBankPatch(0, o.program);
    // Both checks are needed, since a box may come back without an instrument in it and everything
    // below works on the instrument.
    if (!box || !box->GetInstrument()) {
        r->error = "no program " + std::to_string(o.program) + " in the bank \"" + bankName + "\"";
        return 1;
    }
    CInstrument* patch = box->GetInstrument();
    ShotLog("program %d \"%s\"", o.program, box->GetPatchName());

    const int u = SkinMetrics::CellSize, margin = u;
    // The panel's size in cells plus one cell of margin on each side, so picture and event
    // coordinates scale with the skin's cell size.
    const int width = kPanelCellsWide * u + 2 * margin, height = kPanelCellsHigh * u + 2 * margin;
    KGUI root;
    root.Init(width, height, 256, false, nullptr, "controlpanel");
    PanelShotWindow* window = new PanelShotWindow;
    window->Create("window", "", 0, CRect{0, 0, width, height}, &root, 0);
    // Box and bank name are filled in before the panel is created, because the panel asks its host
    // for them while it is set up.
    window->programBox = box;
    bank->GetBankName(window->bankName, sizeof window->bankName);
    CControlPanel* panel = new CControlPanel;
    panel->CreatePanel(margin, margin, SkinBitmapIfLoaded("ControlPanel.Background"), 0, window);
    panel->SetPatch(patch, window);
    panel->AttachMachine();
    panel->SetSubPatchMode(false);
    panel->UpdateDisplayText(0);
    panel->RefreshLabels();
    panel->OnIdle();
    // Uses the gallery's event player with this window's own height, which the y mirroring needs,
    // and with the panel's OnIdle as the tick.
    for (const GuiCommand& c : o.commands) PlayEventOn(root, height, c, [&] { panel->OnIdle(); });
    panel->OnIdle();

    ShotLog("panel %d %d %d %d", panel->m_rcWindow.left, panel->m_rcWindow.top, panel->m_rcClient.right,
            panel->m_rcClient.bottom);
    if (CControlPanelDisplay* d = panel->m_pPanelDisplay) {
        ShotLog("line1 %s", d->m_pLine1 ? d->m_pLine1->m_szText : "");
        ShotLog("line2 %s", d->m_pLine2 ? d->m_pLine2->m_szText : "");
    }
    // Index -1 stands for the master knob, logged as knob 0. Slot knobs are numbered through all
    // pages from 1: with 8 slots to a page, the third knob of the second page would be 1 * 8 + 2 +
    // 1 = 11. Missing knobs are left out.
    for (int i = -1; i < kPanelSlotKnobs; i++) {
        CKnob* knob = i < 0 ? panel->m_pMasterKnob : panel->SlotKnob(i);
        if (!knob) continue;
        ShotLog("knob %d %s = %g", i < 0 ? 0 : panel->m_iPage * kPanelSlotKnobs + i + 1,
                knob->m_pCaption ? knob->m_pCaption->m_szText : "", knob->GetValue());
    }
    ShotLog("page %d", panel->m_iPage + 1);
    PaintWindowTree(&root, CRect{0, 0, width, height});
    TakeShotPicture(root, width, height, r);
    delete panel;
    delete window;
    root.Destroy();
    // The bank goes only after panel and window, which still point at its box and instrument.
    bank.reset();
    g_pResource->FreeBitmaps();
    return 0;
}
