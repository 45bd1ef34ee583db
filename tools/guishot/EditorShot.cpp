/*
 * Turns an --editor specification into a picture and a log of one graphic editor. The option
 * parser checks the text and stores it; RunEditorShot reads it again, passes the envelope, sample,
 * display and control kinds to their own runners, and builds the bar-graph editor itself for
 * stick:M and eq. That run loads the skin, sizes a window tree from it, hands the editor its data,
 * replays the scripted events, logs whatever values moved and then takes the picture. The engine
 * sample rate and the GUI clock are globals the run works through; the rate is put back at the
 * end.
 */
#include "EditorShot.h"
#include "EnvelopeShot.h"
#include "SampleShot.h"

#include "ControlEditorShot.h"
#include "DisplayShot.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Containers.h"
#include "FFT.h"
#include "HostTiming.h"
#include "PluginEditor.h"
#include "ShellPaths.h"
#include "ShotBackdrops.h"
#include "ShotSession.h"
#include "Tables.h"
#include "gui/Bitmap.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/StickControl.h"
#include "modules/generators/Additive.h"
#include "modules/generators/Pad.h"
#include "panels/filters/EqResponseBank.h"

const char* const kEditorShotUsage =
    "  --editor stick:M|eq  the bar-graph editor alone in a test frame, built in this process: in\n"
    "                       mode M (0 amplitudes, 1 profile, 2 waveform, 3 magnitudes, 4 response)\n"
    "                       on a saw spectrum, or on the bands of an \"EQ31\" with its curve (eq);\n"
    "                       --calls prints notify, status, zoom and the changed bars\n"
    "  --editor bitpattern|multicomp[:solo]|filterplot[:hold]\n"
    "                       the bit map of a \"BitShuffle\", the bands of a \"MultiComp\" (meters of\n"
    "                       -6, -12 and 0 dB) or a four-band filter plot with a second curve;\n"
    "                       :hold keeps the last drag's button held; --calls prints each notify\n"
    "  --editor additive|pad|display:KIND\n"
    "                       an editor framed in its display with its buttons and status line:\n"
    "                       KIND eq, filterplot, envelope, step, pattern, bitpattern, multicomp\n"
    "                       or sample; --calls adds the status line\n"
    "  --rate HZ            the engine sample rate the editor sees (default 44100)\n";

// Fills *spec for "eq" and "stick:M" alone; for the kinds with a runner of their own it returns
// true and leaves *spec as it was. *error is written just before the one false return.
bool ParseEditorSpec(const std::string& text, EditorShotSpec* spec, std::string* error)
{
    if (IsEnvelopeEditorSpec(text)) return true;   // the envelope editor's own picture
    if (IsSampleEditorSpec(text)) return true;   // the sample editor's own picture
    if (IsDisplayShotSpec(text)) return true;   // an editor in its display
    if (text == "eq") {
        spec->eq = true;
        spec->mode = 0;
        return true;
    }
    // The length test comes first so that text[6] exists, and it also turns away "stick:12". For
    // "stick:3" the mode is '3' - '0' = 3.
    if (text.size() == 7 && text.compare(0, 6, "stick:") == 0 && text[6] >= '0' && text[6] <= '4') {
        spec->eq = false;
        spec->mode = text[6] - '0';
        return true;
    }
    ControlEditorSpec control;
    if (ParseControlEditorSpec(text, &control)) return true;
    *error = "--editor takes stick:0 .. stick:4, eq, envelope[:0..3], step, pattern, scale, bitpattern, "
             "multicomp[:solo] or filterplot (the last three each [:hold]), sample[:stereo][:float], samplemap, "
             "additive, pad or display:KIND";
    return false;
}

// The result says whether the option belongs to this parser, not whether its value was good: a bad
// value still returns true, with *error set and the options unchanged. For a foreign option *i is
// not moved.
bool ParseEditorShotOption(int argc, const char* const* argv, int* i, GuiShotOptions* o, std::string* error)
{
    const std::string a = argv[*i];
    if (a != "--editor" && a != "--rate") return false;
    if (*i + 1 >= argc) {
        *error = a + " needs a value";
        return true;
    }
    // Steps *i onto the value, so a caller that advances once more goes on with the next option.
    const std::string v = argv[++*i];
    if (a == "--editor") {
        EditorShotSpec spec;
        if (ParseEditorSpec(v, &spec, error)) o->editor = v;
        return true;
    }
    char* end = nullptr;
    const long hz = std::strtol(v.c_str(), &end, 10);
    // An empty value has to be tested by itself, since strtol then leaves end on the terminator
    // just as it does after a clean number. "44100x" fails on *end. A number too big for long is
    // clamped by strtol and fails the upper limit, so the cast to int cannot overflow.
    if (v.empty() || *end || hz < 8000 || hz > 384000)
        *error = "--rate takes 8000..384000";
    else
        o->rate = int(hz);
    return true;
}

namespace {


// The status line: every text it is given goes to the log too.
class ShotDisplay : public CDisplay {
public:
    ShotDisplay(int x, int y, CWindowPanel* owner) : CDisplay(x, y, false, 0, kDisplayId, owner) {}
    void SetText(const char* text) override
    {
        // A null text is logged as an empty one, but goes on to the base class unchanged.
        ShotLog("status %s", text ? text : "");
        CDisplay::SetText(text);
    }
};

// The module panel stand-in: the skin's panel background, the notifications logged.
using ShotPanel = ShotEditorPanel;

using ShotWindow = ShotWindowBackdrop;

// The "EQ31" bands of the picture: five moved, the rest flat at nominal width.
void FillEqBands(CStickData* bands)
{
    // Array A holds the height of a band and array B its width, both with 0.5 as the neutral
    // value: 0.85 stands 0.35 above flat, 0.3 stands 0.2 below it.
    bands->SetCount(kEqResponseBands);
    for (int i = 0; i < kEqResponseBands; i++) {
        bands->m_pValuesA[i] = 0.5f;
        bands->m_pValuesB[i] = 0.5f;
    }
    bands->m_pValuesA[4] = 0.85f;   // 50 Hz up
    bands->m_pValuesA[10] = 0.3f;   // 200 Hz down
    bands->m_pValuesA[17] = 0.7f;   // 1 kHz up, narrow
    bands->m_pValuesB[17] = 0.25f;
    bands->m_pValuesA[23] = 0.2f;   // 5 kHz down, wide
    bands->m_pValuesB[23] = 0.9f;
    bands->m_pValuesA[28] = 0.75f;   // 12.7 kHz up
}

}   // namespace

// The runners are tried in the same order as in ParseEditorSpec, so a text goes to the kind that
// accepted it. Every return of 1 from here comes before the sample rate is changed, so a failed
// run has nothing to restore.
int RunEditorShot(const GuiShotOptions& o, GuiShotResult* r)
{
    if (IsEnvelopeEditorSpec(o.editor)) return RunEnvelopeShot(o, r);
    if (IsSampleEditorSpec(o.editor)) return RunSampleShot(o, r);
    if (IsDisplayShotSpec(o.editor)) return RunDisplayShot(o, r);
    ControlEditorSpec control;
    if (ParseControlEditorSpec(o.editor, &control)) return RunControlEditorShot(o, r);
    EditorShotSpec spec;
    if (!ParseEditorSpec(o.editor, &spec, &r->error)) return 1;
    char folder[kShellPathSize];
    if (!ShotDataFolder(o, r, folder, sizeof folder)) return 1;
    ShotLogScope logScope(r, &ShotLogBox);
    if (!LoadShotSkin(folder, r)) return 1;
    g_LookupTables.Build();
    const int savedRate = g_iSampleRate;
    // From here on there is no early return; one added below would have to restore the rate and
    // delete the windows first.
    g_iSampleRate = o.rate;
    ShotLog("skin %s, cell size %d, rate %d", g_pResource->m_szSkinName, SkinMetrics::CellSize, o.rate);

    // The editor fills the shared scratch block it paints into.
    CPixelBlock* scratch = g_pResource->ScratchBlock(1);
    // The editor takes the size of the scratch block. If the block is null or has no extent, 30 by
    // 6 cells stand in: with a cell size of 20 that is 600 by 120.
    const int editorW = scratch && scratch->m_iWidth > 0 ? scratch->m_iWidth : 30 * SkinMetrics::CellSize;
    const int editorH = scratch && scratch->m_iHeight > 0 ? scratch->m_iHeight : 6 * SkinMetrics::CellSize;
    const int m = SkinMetrics::CellSize / 2;

    KGUI root;
    // A provisional root of 1 by 1; it is destroyed and initialised again below, once the display
    // has been measured and the picture's size is known.
    root.Init(1, 1, 256, false, nullptr, "editor");
    ShotWindow* window = new ShotWindow;
    ShotPanel* panel = new ShotPanel;
    ShotDisplay* display = nullptr;
    // The status line above the editor, as the editor's display shows it.
    {
        // Measure the display first: its height depends on the skin's font.
        ShotPanel probe;
        // The probe panel has no parent and serves only as owner of the measured display. The
        // display is declared after it and is therefore destroyed before it.
        probe.Create("probe", "", 0, CRect{0, 0, 10, 10}, nullptr, 0);
        ShotDisplay measure(0, 0, &probe);
        const int displayH = measure.m_rcClient.Height(), displayW = measure.m_rcClient.Width();
        // Three margins of m are stacked in the height: above the status line, between it and the
        // editor, and below the editor. With m = 10, a display of 640 by 40 and an editor of 600
        // by 120, the panel is 660 by 190 and the root 680 by 210.
        const int panelW = (editorW > displayW ? editorW : displayW) + 2 * m;
        const int panelH = displayH + editorH + 3 * m;
        const int width = panelW + 20, height = panelH + 20;
        root.Destroy();
        root.Init(width, height, 256, false, nullptr, "editor");
        window->Create("window", "", 0, CRect{0, 0, width, height}, &root, 0);
        panel->Create("panel", "", 0, CRect{10, 10, 10 + panelW, 10 + panelH}, window, 0);
        display = new ShotDisplay(m, m, panel);
        display->SetSignalData(nullptr);   // no signal to wait for: the status line shows texts at once
        // Only the status line: the waveform view's mode and expand buttons have no part here.
        for (CSwitchControl* b : display->m_pModeSwitches)
            if (b) b->m_bVisible = false;
        if (display->m_pExpand) display->m_pExpand->m_bVisible = false;
    }
    const int editorY = display->m_rcClient.Height() + 2 * m;

    // The editor gets plain pointers to the bands, harmonics and profile, which belong to this
    // function. They outlive it because the editor is deleted explicitly before the return.
    std::unique_ptr<CStickData> bands;
    std::unique_ptr<CAdditiveData> harmonics;
    float profile[2 * kPadCurvePoints] = {};
    CStickData* data = nullptr;
    CStickControl* stick = new CStickControl(m, editorY, editorW, editorH, 6010, panel, spec.eq ? 31 : 1024);
    panel->editor = stick;
    stick->m_pDisplay = display;
    stick->m_pCallbackTarget = panel;
    const int plotH = stick->PlotHeight();
    if (spec.eq) {
        bands.reset(new CStickData);
        FillEqBands(bands.get());
        data = bands.get();
        stick->m_pResponse = NewEqResponseBank(0, 24.0f);
        stick->m_bCentreBaseline = true;
        // Scales the 24 passed to the response bank to half the plot height less 8 pixels: a plot
        // 112 high gives 48 / 24 = 2 pixels per unit.
        stick->m_fYScale = float(plotH / 2 - 8) / 24.0f;
    } else {
        harmonics.reset(new CAdditiveData);
        harmonics->SetCount(CStickControl::kHarmonics);
        for (int i = 0; i < CStickControl::kHarmonics; i++) {
            // Harmonic n of a saw has the amplitude 1/n; index 0 is the fundamental with 1.0 and
            // index 3 the fourth harmonic with 0.25.
            harmonics->m_pValuesA[i] = 1.0f / float(i + 1);
            harmonics->m_pValuesB[i] = 0.0f;
        }
        data = harmonics.get();
        stick->m_pTransform = new (std::nothrow) KFFT<double>(CStickControl::kSamples);
        stick->m_bZoomable = true;
        stick->m_iMode = spec.mode;
        if (spec.mode == CStickControl::kPhases || spec.mode == CStickControl::kResponse) {
            std::unique_ptr<CPad> pad(new CPad);
            // The pad is gone at the end of this block, so its default curves are copied out. The
            // copy is also what the editor works on, and it is compared with profileBefore after
            // the events.
            std::memcpy(profile, pad->m_fCurves, sizeof profile);
            stick->m_pProfile = profile;
            stick->m_iCommitOnRelease = 1;
        }
        if (spec.mode == CStickControl::kResponse) {
            stick->m_bCentreBaseline = true;
            // 96 units span the plot height less 6 pixels, so a plot 102 high gets one pixel per
            // unit.
            stick->m_fYScale = float(plotH - 6) / 96.0f;
        } else if (spec.mode == CStickControl::kWaveform) {
            // A saw of 1024 harmonics peaks near 1.85.
            stick->m_fYScale = float(plotH / 2 - 6) / (18.0f * 1.9f);
        }
    }
    stick->m_pData = data;
    // Copied after the set-up and before the first event, so that the log later names only what
    // the events changed.
    std::vector<float> before(data->m_pValuesA, data->m_pValuesA + data->m_iCount);
    std::vector<float> beforeB(data->m_pValuesB, data->m_pValuesB + data->m_iCount);
    const std::vector<float> profileBefore(profile, profile + 2 * kPadCurvePoints);
    {
        const CPoint at = stick->RootOffset();
        ShotLog("editor %d %d %d %d", at.x, at.y, editorW, editorH);
    }

    const int height = root.m_iHeight;
    // Each event moves the GUI clock on by 50 ms, so timing depends on the script and not on the
    // machine. The y is mirrored: in a root 300 high, the script's 10 is sent as 290.
    auto mouse = [&](uint32_t code, int x, int y, uint32_t flags) {
        g_lGuiClockMs += 50;
        root.OnShellMouse(code, flags, CPoint{x, height - y});
    };
    for (const GuiCommand& c : o.commands) {
        if (PlayPointerGesture(c, mouse, [&](int word) { root.m_iModifiers = word; })) continue;
        switch (c.kind) {
        case GuiCommand::kWheel:
            // DeliverWheel is given no position, so a move first brings the pointer to the spot.
            // The modifiers are set only after that move and cleared again for the next command.
            mouse(kMouseMMOV, c.x, c.y, 0);
            root.m_iModifiers = c.modifiers;
            root.DeliverWheel(0, c.amount * 120);
            root.m_iModifiers = 0;
            break;
        case GuiCommand::kIdle:
            // A tick adds 33 ms before the display's idle call, so 30 ticks let 990 ms pass for
            // it.
            for (int i = 0; i < c.amount; ++i) {
                g_lGuiClockMs += 33;
                display->OnIdle();
            }
            break;
        default: ShotLog("(event ignored by the editor picture)"); break;
        }
    }

    ShotLog("zoom %.3f offset %.4f", stick->m_fZoom, stick->m_fOffset);
    // Exact comparison is intended: a bar nobody touched still holds the very same float, and the
    // smallest move counts as a change.
    for (int i = 0; i < data->m_iCount; i++)
        if (data->m_pValuesA[i] != before[size_t(i)] || data->m_pValuesB[i] != beforeB[size_t(i)])
            ShotLog("bar %d %.4f %.4f", i, data->m_pValuesA[i], data->m_pValuesB[i]);
    // In the modes that do not hand the profile to the editor both arrays stay zero, and nothing
    // is logged.
    for (int i = 0; i < 2 * kPadCurvePoints; i++)
        if (profile[i] != profileBefore[size_t(i)]) ShotLog("profile %d %.4f", i, profile[i]);
    if (data->m_bChanged) ShotLog("data changed");
    PaintWindowTree(&root, CRect{0, 0, root.m_iWidth, root.m_iHeight});
    TakeShotPicture(root, root.m_iWidth, root.m_iHeight, r);
    // Children go before their owners: the editor and display, then the panel, the window and the
    // root. The skin's bitmaps are freed once no window is left to use them.
    delete stick;
    delete display;
    delete panel;
    delete window;
    root.Destroy();
    g_pResource->FreeBitmaps();
    g_iSampleRate = savedRate;
    return 0;
}
