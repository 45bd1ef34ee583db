/*
 * Draws one small graphic editor in a test window, plays scripted pointer events on it and takes a
 * picture. A spec text picks the editor; the run sizes root, window and panel around it and fills
 * it with demo data. Notifications from the editor reach the panel, which logs them and, for the
 * compressor bands and the filter plot, writes the drag back into the values shown. Filter bands
 * pass through a biquad design that turns position, gain and width into section coefficients.
 * Skin, lookup tables and engine rate are globals set up before the editor is built, and the rate
 * is put back at the end.
 */
#include "ControlEditorShot.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "HostTiming.h"
#include "Param.h"
#include "PluginEditor.h"
#include "ShellPaths.h"
#include "ShotBackdrops.h"
#include "ShotSession.h"
#include "Tables.h"
#include "gui/Bitmap.h"
#include "gui/Controls.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/BitPatternControl.h"
#include "gui/editors/FilterPlotControl.h"
#include "gui/editors/MultiCompControl.h"
#include "modules/effects-dynamics/BitMangler.h"
#include "modules/effects-dynamics/MultiComp.h"

// Strips an optional ":hold" first and then matches the rest exactly, so "multicomp:solo:hold"
// gives kMultiComp with solo and hold both set. The result is built in a local copy, and *spec
// stays untouched when the name is unknown.
bool ParseControlEditorSpec(const std::string& text, ControlEditorSpec* spec)
{
    std::string name = text;
    ControlEditorSpec s;
    const std::string hold = ":hold";
    // The size must exceed that of the suffix, which also keeps the subtraction from wrapping; a
    // bare ":hold" keeps its text and is then refused as an unknown name.
    if (name.size() > hold.size() && name.compare(name.size() - hold.size(), hold.size(), hold) == 0) {
        s.hold = true;
        name.resize(name.size() - hold.size());
    }
    if (name == "bitpattern")
        s.kind = ControlEditorSpec::kBitPattern;
    else if (name == "multicomp")
        s.kind = ControlEditorSpec::kMultiComp;
    else if (name == "multicomp:solo")
        s.kind = ControlEditorSpec::kMultiComp, s.solo = true;
    else if (name == "filterplot")
        s.kind = ControlEditorSpec::kFilterPlot;
    else
        return false;
    *spec = s;
    return true;
}

namespace {


using ShotWindow = ShotWindowBackdrop;

// The filter plot's four bands as the stand-in panel designs them: one biquad per band from its
// position (frequency), gain and width at the plot's rate. Types 0 (a lowpass), 4 (a band
// lifted by "gain": the input plus a bandpass), 6 (a peak) and 7 (a low shelf) with the level of
// "width" for the last two, as their handles show it.
void DesignBand(CFilterPlotControl* plot, int entry)
{
    const double pi = 3.141592653589793;
    float p = plot->m_fPosition[entry];
    p = p < 0.0f ? 0.0f : p > 1.0f ? 1.0f : p;
    // The exponent is log2(1000), so positions 0..1 span 20 Hz to 20 kHz evenly in octaves: 0.5
    // gives about 632 Hz.
    const double f = 20.0 * std::exp2(9.965784 * p);
    const double w = 2.0 * pi * f / double(plot->m_fSampleRate);
    const double s = std::sin(w), c = std::cos(w);
    const int t = plot->m_iType[entry];
    const double level = (t == 6 || t == 7) ? plot->m_fWidth[entry] : plot->m_fGain[entry];
    // A is 10^(0.6 x level), which is 12 dB per unit of level. Type 4 reaches A at its centre, so
    // gain 0.6 lifts it by 7.2 dB. The peak and the shelf reach A squared, so width 0.45 gives
    // 10.8 dB and -0.35 gives -8.4 dB. Type 0 ignores the level.
    const double A = std::pow(10.0, 0.6 * level);
    double b0, b1, b2, a0, a1, a2;
    if (t == 0) {
        const double alpha = s / (2.0 * 0.707);
        b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
    } else if (t == 4) {
        const double alpha = s / (2.0 * 1.2);
        // 1 + (A - 1) x the bandpass alpha (1 - z^-2) / (1 + alpha - 2c z^-1 + (1 - alpha) z^-2).
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        b0 = a0 + (A - 1) * alpha, b1 = a1, b2 = a2 - (A - 1) * alpha;
    } else if (t == 6) {
        const double alpha = s / (2.0 * 1.4);
        b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * c, a2 = 1 - alpha / A;
    } else {
        // This branch takes type 7 and also any type not tested above. The term m is 2 sqrt(A)
        // alpha with a Q of 0.707.
        const double m = 2.0 * std::sqrt(A) * s / (2.0 * 0.707);
        b0 = A * ((A + 1) - (A - 1) * c + m);
        b1 = 2 * A * ((A - 1) - (A + 1) * c);
        b2 = A * ((A + 1) - (A - 1) * c - m);
        a0 = (A + 1) + (A - 1) * c + m;
        a1 = -2 * ((A - 1) + (A + 1) * c);
        a2 = (A + 1) + (A - 1) * c - m;
    }
    FilterPlotSection& q = plot->m_Sections[entry];
    // Dividing by a0 makes the leading feedback coefficient 1. The other two are stored with their
    // signs flipped against the usual denominator 1 + a1 z^-1 + a2 z^-2, so whoever evaluates a
    // section must add the feedback terms.
    q.b[0] = float(b0 / a0);
    q.b[1] = float(b1 / a0);
    q.b[2] = float(b2 / a0);
    q.a[0] = 1.0f;
    q.a[1] = float(-a1 / a0);
    q.a[2] = float(-a2 / a0);
}

// The stand-in module panel: logs every notification with what the owner reads, and (for the
// multiband editor and the plot) applies the drag as a panel would.
class ShotPanel : public ShotPanelBackdrop {
public:
    int OnCallback(int id, int) override
    {
        // The run sets one of bits, bands and plot, and that choice selects the branch. A
        // notification that arrives before the pointer is set falls through and leaves no log
        // line.
        if (bits) {
            std::string map, words;
            for (int j = 0; j < 16; j++) {
                map += std::to_string(bits->m_iMap[j]) + (j < 15 ? "," : "");
                words += std::to_string(module->m_iWords[j]) + (j < 15 ? "," : "");
            }
            ShotLog("notify %d%s map %s words %s", id, bits->m_bReleaseNotify ? " release" : "", map.c_str(),
                    words.c_str());
        } else if (bands) {
            ShotLog("notify %d%s band %d step %.3f", id, bands->m_bReleaseNotify ? " release" : "",
                    bands->m_iSelectedBand, double(bands->m_fDragStep));
            // One dB of the band's output gain per step.
            const int b = bands->m_iSelectedBand;
            // The selected band indexes a three-entry array and may be out of range or lack a gain
            // parameter; then the step is logged but not applied.
            if (b >= 0 && b < 3 && bands->m_pGain[b]) {
                // Full scale is 1.0 for 12 dB. From 0.25 (+3 dB) a step of 3 leads to 0.5 (+6 dB),
                // and the clamp stops at 12 dB either way.
                float g = bands->m_pGain[b]->m_fValue + bands->m_fDragStep / 12.0f;
                bands->m_pGain[b]->m_fValue = g < -1.0f ? -1.0f : g > 1.0f ? 1.0f : g;
            }
        } else if (plot) {
            ShotLog("notify %d band %d position %.3f gain %.3f width %.3f", id, plot->m_iSelectedBand,
                    double(plot->m_fDragPosition), double(plot->m_fDragGain), double(plot->m_fDragWidth));
            const int k = plot->m_iSelectedBand;
            if (k >= 0 && k < plot->BandCount()) {
                // HandleEntry turns the band number into the entry whose handle is being dragged,
                // which for a band shown on its second channel is not the band number itself.
                const int e = plot->HandleEntry(k);
                plot->m_fPosition[e] = plot->m_fDragPosition < 0.0f ? 0.0f : plot->m_fDragPosition;
                // A drag value of -10 means that this drag does not carry that quantity, so the
                // stored gain or width stays. The exact comparison works because -10 has an exact
                // float form.
                if (plot->m_fDragGain != -10.0f) plot->m_fGain[e] = plot->m_fDragGain;
                if (plot->m_fDragWidth != -10.0f) plot->m_fWidth[e] = plot->m_fDragWidth;
                // The curve comes from the section coefficients, so they are designed again after
                // the values change; otherwise handle and curve would drift apart.
                DesignBand(plot, e);
            }
        }
        return 0;
    }
    // Borrowed pointers, set by the run after it has built the editor. With bits set, module must
    // be set too, because the log reads the words from it.
    CBitPatternControl* bits = nullptr;
    CBitMangler* module = nullptr;
    CMultiCompControl* bands = nullptr;
    CFilterPlotControl* plot = nullptr;
};

}   // namespace

// The steps are: parse, load the skin, build the windows, build the editor with its data, play the
// commands, paint, tear down. The early returns with 1 all lie before the engine rate is changed,
// so they have nothing to restore.
int RunControlEditorShot(const GuiShotOptions& o, GuiShotResult* r)
{
    ControlEditorSpec spec;
    if (!ParseControlEditorSpec(o.editor, &spec)) {
        r->error = "--editor: unknown editor " + o.editor;
        return 1;
    }
    char folder[kShellPathSize];
    if (!ShotDataFolder(o, r, folder, sizeof folder)) return 1;
    ShotLogScope logScope(r, &ShotLogBox);
    if (!LoadShotSkin(folder, r)) return 1;
    g_LookupTables.Build();
    const int savedRate = g_iSampleRate;
    g_iSampleRate = o.rate;
    const int cell = SkinMetrics::CellSize;
    ShotLog("skin %s, cell size %d, rate %d", g_pResource->m_szSkinName, cell, o.rate);

    int editorW = 24 * cell, editorH = 3 * cell;
    if (spec.kind == ControlEditorSpec::kMultiComp) editorW = 20 * cell, editorH = 6 * cell;
    if (spec.kind == ControlEditorSpec::kFilterPlot) {
        CPixelBlock* scratch = g_pResource->ScratchBlock(1);
        editorW = 30 * cell - cell / 2;
        editorH = 6 * cell;
        // The plot is held to the size of the shared scratch block when there is one, and the
        // panel and the root shrink along with it.
        if (scratch && scratch->m_iWidth > 0 && scratch->m_iWidth < editorW) editorW = scratch->m_iWidth;
        if (scratch && scratch->m_iHeight > 0 && scratch->m_iHeight < editorH) editorH = scratch->m_iHeight;
    }
    // Half a cell of margin surrounds the editor and ten pixels surround the panel. With a cell of
    // 20 the bit pattern is 480 wide, its panel 500 and the root 520.
    const int m = cell / 2;
    const int panelW = editorW + 2 * m, panelH = editorH + 2 * m;
    const int width = panelW + 20, height = panelH + 20;
    KGUI root;
    root.Init(width, height, 256, false, nullptr, "editor");
    std::unique_ptr<ShotWindow> window(new ShotWindow);
    std::unique_ptr<ShotPanel> panel(new ShotPanel);
    window->Create("window", "", 0, CRect{0, 0, width, height}, &root, 0);
    panel->Create("panel", "", 0, CRect{10, 10, 10 + panelW, 10 + panelH}, window.get(), 0);

    // The modules are declared ahead of the control because the control is given pointers into
    // their tables and parameters; they have to outlive it.
    std::unique_ptr<CBitMangler> shuffle;
    std::unique_ptr<CMultiComp> comp;
    std::unique_ptr<CControl> control;
    if (spec.kind == ControlEditorSpec::kBitPattern) {
        shuffle.reset(new CBitMangler);
        CBitPatternControl* c = new CBitPatternControl(m, m, editorW, editorH, 6300, panel.get());
        c->SetModuleTables(shuffle->m_iPattern, shuffle->m_iWords);
        c->SetCellCount(CBitMangler::kPatternSize);
        panel->bits = c;
        panel->module = shuffle.get();
        control.reset(c);
    } else if (spec.kind == ControlEditorSpec::kMultiComp) {
        comp.reset(new CMultiComp);
        CMultiComp* mc = comp.get();
        CMultiCompControl* c = new CMultiCompControl(m, m, editorW, editorH, 6400, panel.get());
        CParam* toggles[3] = {mc->m_pBand[0][CMultiComp::kToggle], mc->m_pBand[1][CMultiComp::kToggle],
                              mc->m_pBand[2][CMultiComp::kToggle]};
        c->SetModule(mc, mc->m_pFreq1, mc->m_pFreq2);
        c->SetBandParams(mc->m_pLow, mc->m_pMid, mc->m_pHigh, mc->m_pBandSelect, mc->m_pSolo, toggles);
        c->SetMeters(mc->m_fMeterLevel, mc->m_bMeterValid);
        mc->m_pLow->SetValue(0.25f);
        mc->m_pHigh->SetValue(-0.25f);
        toggles[1]->SetValue(1.0f);
        toggles[2]->SetValue(2.0f);
        mc->m_pBandSelect->SetValue(1.0f);
        mc->m_pSolo->SetValue(spec.solo ? 1.0f : 0.0f);
        const float dB[3] = {-6.0f, -12.0f, 0.0f};
        for (int b = 0; b < 3; b++) {
            // Meter levels are linear: -6 dB is stored as about 0.501, -12 dB as 0.251 and 0 dB as
            // 1.
            mc->m_fMeterLevel[b].store(std::pow(10.0f, dB[b] / 20.0f));
            mc->m_bMeterValid[b].store(true);
        }
        panel->bands = c;
        control.reset(c);
    } else {
        CFilterPlotControl* c = new CFilterPlotControl(m, m, editorW, editorH, 9600, panel.get());
        // The rate has to be in place before the design loop below, since DesignBand divides by
        // it.
        c->SetSampleRate(float(o.rate));
        // Spreads 60 units of level over the height of the editor: 120 pixels give 2 pixels per
        // unit.
        c->m_fYScale = float(editorH) / 60.0f;
        c->m_bSecondCurve = true;
        c->m_iBandCount = 4;
        struct Band {
            int type;
            float position, gain, width, order;
        };
        const Band bands[4] = {
            {0, 0.88f, 0.0f, 0.0f, 1.0f},
            {4, 0.58f, 0.6f, 0.0f, 1.0f},
            {6, 0.36f, 0.0f, 0.45f, 1.0f},
            {7, 0.12f, 0.0f, -0.35f, 1.5f},
        };
        for (int k = 0; k < 4; k++) {
            // Each band is written twice, to its own entry and to the one kSecondOffset further
            // on, so both curves start out equal.
            for (int e : {k, k + CFilterPlotControl::kSecondOffset}) {
                c->m_bEnabled[e] = 1;
                c->m_iType[e] = bands[k].type;
                c->m_fPosition[e] = bands[k].position;
                c->m_fGain[e] = bands[k].gain;
                c->m_fWidth[e] = bands[k].width;
                c->m_fOrder[e] = bands[k].order;
            }
        }
        // The third band's second channel sits elsewhere, and its handle shows it.
        c->m_iChannel[2] = 2;
        c->m_fPosition[12] = 0.44f;
        c->m_fWidth[12] = -0.3f;
        // Runs after the third band's second entry has been moved, so its section is designed from
        // the final values.
        for (int e = 0; e < CFilterPlotControl::kEntries; e++)
            if (c->m_bEnabled[e]) DesignBand(c, e);
        panel->plot = c;
        control.reset(c);
    }
    // The panel takes the notifications (the plot's owner would be its display).
    control->m_pOwner = nullptr;
    control->m_pCallbackTarget = panel.get();
    {
        const CPoint at = control->RootOffset();
        ShotLog("editor %d %d %d %d", at.x, at.y, editorW, editorH);
    }

    auto mouse = [&](uint32_t code, int x, int y, uint32_t flags) {
        // The clock advances by a fixed 50 ms per event, so the spacing of events does not depend
        // on how fast the tool runs.
        g_lGuiClockMs += 50;
        // Script coordinates count y from the opposite edge to the shell's, hence the flip: with a
        // height of 200, y 30 is sent as 170.
        root.OnShellMouse(code, flags, CPoint{x, height - y});
    };
    // With :hold the release of the last drag is not sent.
    int lastDrag = -1;
    // The scan keeps the index of the last drag. It stays -1 without one, and then ":hold" has no
    // effect.
    for (size_t i = 0; i < o.commands.size(); i++)
        if (o.commands[i].kind == GuiCommand::kDrag) lastDrag = int(i);
    for (size_t i = 0; i < o.commands.size(); i++) {
        const GuiCommand& c = o.commands[i];
        if (spec.hold && int(i) == lastDrag) {
            const bool right = c.button == 1;
            mouse(kMouseMMOV, c.x, c.y, 0);
            mouse(right ? kMouseRBDN : kMouseLBDN, c.x, c.y, 0);
            const int steps = c.steps > 0 ? c.steps : 1;
            for (int k = 1; k <= steps; ++k)
                mouse(kMouseMMOV, c.x + int(int64_t(c.x2 - c.x) * k / steps), c.y + int(int64_t(c.y2 - c.y) * k / steps),
                      right ? 0u : uint32_t(kMouseButtonHeld));
            // Skips PlayPointerGesture for this drag. Commands that follow it are still played,
            // with the button down.
            continue;
        }
        if (PlayPointerGesture(c, mouse, [&](int word) { root.m_iModifiers = word; })) continue;
        if (c.kind == GuiCommand::kIdle) {
            for (int k = 0; k < c.amount; ++k) {
                // An idle tick counts as 33 ms, so an amount of 30 moves the clock on by 990 ms.
                g_lGuiClockMs += 33;
                control->OnIdle();
            }
            continue;
        }
        ShotLog("(event ignored by the editor picture)");
    }

    PaintWindowTree(&root, CRect{0, 0, root.m_iWidth, root.m_iHeight});
    TakeShotPicture(root, root.m_iWidth, root.m_iHeight, r);
    // Children go before their parents: control, panel, window, then root. The modules are still
    // alive while the control is destroyed.
    control.reset();
    panel.reset();
    window.reset();
    root.Destroy();
    g_pResource->FreeBitmaps();
    g_iSampleRate = savedRate;
    return 0;
}
