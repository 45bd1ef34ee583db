#include "DisplayShot.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "Containers.h"
#include "EnvelopeShot.h"
#include "FFT.h"
#include "HostTiming.h"
#include "Param.h"
#include "PluginEditor.h"
#include "ShellPaths.h"
#include "ShotBackdrops.h"
#include "ShotSession.h"
#include "Tables.h"
#include "gui/Bitmap.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/BitPatternControl.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/EnvelopeControl.h"
#include "gui/editors/FilterPlotControl.h"
#include "gui/editors/MultiCompControl.h"
#include "gui/editors/StickControl.h"
#include "modules/effects-dynamics/BitMangler.h"
#include "modules/effects-dynamics/MultiComp.h"
#include "modules/generators/Additive.h"
#include "modules/generators/Pad.h"
#include "panels/filters/EqResponseBank.h"

namespace {

// The accepted names, matched whole. RunDisplayShot ends its chain of branches with a plain else
// for "display:sample", so a name added here without a branch of its own would show the sample
// display.
const char* const kKinds[] = {"additive",        "pad",          "display:eq",         "display:filterplot",
                              "display:envelope", "display:step", "display:pattern",    "display:bitpattern",
                              "display:multicomp", "display:sample"};

using ShotWindow = ShotWindowBackdrop;

// The module panel stand-in: the panel background; what reaches it is logged.
class ShotPanel : public ShotPanelBackdrop {
public:
    void OnAnyCommand(uint32_t id) { ShotLog("command %u", id); }
    int OnCallback(int id, int) override
    {
        ShotLog("notify %d", id);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

// Routes command ids 1 to 0xFFFF to the one handler, so any button on the display shows up in the
// log whatever its id.
BEGIN_MESSAGE_MAP(ShotPanel, CWindowPanel)
ON_COMMAND_RANGE(1, 0xFFFF, ShotPanel, OnAnyCommand)
END_MESSAGE_MAP()

// A peaking band of the plot at position p (0..1 of the axis) and `dB` gain, quality q.
void PeakBand(CFilterPlotControl* plot, int e, float p, float dB, float q)
{
    // Maps the position to 20 Hz..20 kHz on an octave scale: 0.15 is about 56 Hz and 0.88 about
    // 8.7 kHz. The plot's sample rate must already be set, as the next line divides by it.
    const double f = 20.0 * std::exp2(9.965784 * double(p));
    // A is the square root of the wanted gain, because the section multiplies by A above and
    // divides by A below. For 9 dB A is about 1.68, and its square 2.82 is 9 dB at the centre.
    const double A = std::pow(10.0, double(dB) / 40.0), w = 6.283185307179586 * f / double(plot->m_fSampleRate);
    const double s = std::sin(w), c = std::cos(w), alpha = s / (2.0 * double(q));
    const double a0 = 1.0 + alpha / A;
    FilterPlotSection& k = plot->m_Sections[e];
    k.b[0] = float((1.0 + alpha * A) / a0);
    k.b[1] = float(-2.0 * c / a0);
    k.b[2] = float((1.0 - alpha * A) / a0);
    // The feedback terms are stored divided by a0 and with flipped signs, the same convention that
    // the feedforward terms' readers must pair with an adding recursion.
    k.a[0] = 1.0f;
    k.a[1] = float(2.0 * c / a0);
    k.a[2] = float((alpha / A - 1.0) / a0);
    plot->m_bEnabled[e] = 1;
    plot->m_iType[e] = 6;
    plot->m_fPosition[e] = p;
    // The band's level is kept in the width field in units of 12 dB, so 9 dB becomes 0.75.
    plot->m_fWidth[e] = dB / 12.0f;
}

// Turns the characters 1 and 2, which stand for an empty and a ticked box in display texts, into
// "[ ]" and "[x]" so that the log stays printable. The text must end with a zero.
std::string Shown(const char* text)
{
    std::string s;
    for (const char* c = text; *c; ++c) {
        if (*c == 1)
            s += "[ ]";
        else if (*c == 2)
            s += "[x]";
        else
            s += *c;
    }
    return s;
}

}   // namespace

bool IsDisplayShotSpec(const std::string& text)
{
    for (const char* k : kKinds)
        if (text == k) return true;
    return false;
}

// Returns 1 for an unknown name, a missing data folder or a skin that does not load, each before
// the engine rate is touched. Events the display cannot play are logged and do not fail the run.
int RunDisplayShot(const GuiShotOptions& o, GuiShotResult* r)
{
    if (!IsDisplayShotSpec(o.editor)) {
        r->error = "--editor: unknown display " + o.editor;
        return 1;
    }
    char folder[kShellPathSize];
    if (!ShotDataFolder(o, r, folder, sizeof folder)) return 1;
    ShotLogScope logScope(r, &ShotLogBox);
    if (!LoadShotSkin(folder, r)) return 1;
    g_LookupTables.Build();
    const int savedRate = g_iSampleRate;
    g_iSampleRate = o.rate;
    const int cell = SkinMetrics::CellSize, B = SkinMetrics::DisplayButtonsWidth;
    ShotLog("skin %s, cell size %d, rate %d", g_pResource->m_szSkinName, cell, o.rate);
    const std::string& kind = o.editor;

    // The display's size: the editors paint through the shared scratch block, which bounds them.
    int w = 28 * cell + B, h = 8 * cell;
    if (CPixelBlock* scratch = g_pResource->ScratchBlock(1)) {
        // The scratch block has to hold the plot area, not the whole display, so the frame and the
        // button column are taken off for the test and added back for the size. If the frame took
        // 8 and the buttons 40, a block 600 wide would cap the display at 648.
        if (scratch->m_iWidth > 0 && w - LayoutUnit(8) - B > scratch->m_iWidth)
            w = scratch->m_iWidth + LayoutUnit(8) + B;
        if (scratch->m_iHeight > 0 && h - LayoutUnit(6) > scratch->m_iHeight) h = scratch->m_iHeight + LayoutUnit(6);
    }
    const int m = cell / 2;
    const int panelW = w + 2 * m, panelH = h + 2 * m;
    const int width = panelW + 20, height = panelH + 20;
    KGUI root;
    root.Init(width, height, 256, false, nullptr, "display");
    std::unique_ptr<ShotWindow> window(new ShotWindow);
    std::unique_ptr<ShotPanel> panel(new ShotPanel);
    window->Create("window", "", 0, CRect{0, 0, width, height}, &root, 0);
    panel->Create("panel", "", 0, CRect{10, 10, 10 + panelW, 10 + panelH}, window.get(), 0);

    // These owners and the profile array come before the display because its controls keep plain
    // pointers to them. Each branch fills just those it needs.
    std::unique_ptr<CAdditiveData> harmonics;
    std::unique_ptr<CStickData> bands;
    std::unique_ptr<CEnvelopeContainer> container;
    std::unique_ptr<CBitMangler> shuffle;
    std::unique_ptr<CMultiComp> comp;
    float profile[2 * kPadCurvePoints] = {};
    std::unique_ptr<CEditorDisplay> display;
    const uint32_t id = 6500;

    if (kind == "additive" || kind == "pad") {
        const bool pad = kind == "pad";
        CStickDisplay* d = new CStickDisplay(m, m, w, h, id, panel.get(), CStickControl::kHarmonics,
                                             pad ? CStickControl::kResponse : CStickControl::kMagnitudes);
        display.reset(d);
        harmonics.reset(new CAdditiveData);
        harmonics->SetCount(CStickControl::kHarmonics);
        for (int i = 0; i < CStickControl::kHarmonics; i++) {
            // Harmonic n gets the level 1/n, the spectrum of a sawtooth: 1, 0.5, 0.333 and so on.
            harmonics->m_pValuesA[i] = 1.0f / float(i + 1);
            harmonics->m_pValuesB[i] = 0.0f;
        }
        // The inner control is tested before use here and in the branches below; without it the
        // display is still shown, but with no data.
        if (CStickControl* s = d->m_pStick) {
            s->m_pData = harmonics.get();
            s->m_pTransform = new (std::nothrow) KFFT<double>(CStickControl::kSamples);
            s->m_bZoomable = true;
            if (pad) {
                std::unique_ptr<CPad> module(new CPad);
                // The pad module lives only to the end of this block, so its curves are copied
                // into the array that outlasts the display. Pointing m_pProfile at the module
                // would leave it dangling.
                std::memcpy(profile, module->m_fCurves, sizeof profile);
                s->m_pProfile = profile;
                // Fits 96 units of level into the plot height less 6 pixels: a height of 198 gives
                // a scale of 2.
                s->m_fYScale = float(s->PlotHeight() - 6) / 96.0f;
            }
        }
        d->CreateButtonSet(pad ? CStickDisplay::kFourButtons : CStickDisplay::kThreeButtons, panel.get(), pad ? 3 : 1);
        // Presses the button at offset 3 from the first id, after CreateButtonSet has made the
        // buttons.
        if (pad) d->OnButton(kEditorButtonFirstId + 3);
        d->SetText(pad ? "Frequency Response" : "Magnitude");
    } else if (kind == "display:eq") {
        CStickDisplay* d = new CStickDisplay(m, m, w, h, id, panel.get(), 31, CStickControl::kAmplitudes);
        display.reset(d);
        bands.reset(new CStickData);
        bands->SetCount(kEqResponseBands);
        // The bands start level at 0.5. Five are then moved, three up and two down, so that the
        // response bends both ways. The highest index used is 28, so the band count must stay
        // above that.
        for (int i = 0; i < kEqResponseBands; i++) {
            bands->m_pValuesA[i] = 0.5f;
            bands->m_pValuesB[i] = 0.5f;
        }
        bands->m_pValuesA[4] = 0.85f;
        bands->m_pValuesA[10] = 0.3f;
        bands->m_pValuesA[17] = 0.7f;
        bands->m_pValuesA[23] = 0.2f;
        bands->m_pValuesA[28] = 0.75f;
        d->m_iScaleShown = 1;
        d->m_iRange = 1;
        if (CStickControl* s = d->m_pStick) {
            s->m_pData = bands.get();
            s->m_pResponse = NewEqResponseBank(0, 24.0f);
            s->m_bCentreBaseline = true;
        }
        d->SetText("31 bands");
    } else if (kind == "display:filterplot") {
        CFilterPlotDisplay* d = new CFilterPlotDisplay(m, m, w, h, id, panel.get());
        display.reset(d);
        if (CFilterPlotControl* p = d->m_pPlot) {
            p->SetSampleRate(float(o.rate));
            PeakBand(p, 0, 0.15f, 9.0f, 1.0f);
            PeakBand(p, 1, 0.42f, -6.0f, 2.0f);
            PeakBand(p, 2, 0.66f, 4.0f, 1.4f);
            PeakBand(p, 3, 0.88f, -10.0f, 0.8f);
            // The count matches the entries 0 to 3 filled above; a further band needs both its
            // PeakBand call and a higher count.
            p->m_iBandCount = 4;
        }
        d->SetText("Band 1: 150 Hz  +9.0 dB");
    } else if (kind == "display:envelope" || kind == "display:step" || kind == "display:pattern") {
        container.reset(new CEnvelopeContainer);
        CEnvelopeControl* env = nullptr;
        if (kind == "display:envelope") {
            CEnvelopeDisplay* d = new CEnvelopeDisplay(m, m, w, h, id, panel.get(), true, true);
            display.reset(d);
            env = d->m_pEnvelope;
        } else if (kind == "display:step") {
            CStepDisplay* d = new CStepDisplay(m, m, w, h, id, panel.get());
            display.reset(d);
            env = d->m_pEnvelope;
        } else {
            CNotePatternDisplay* d = new CNotePatternDisplay(m, m, w, h, id, panel.get());
            display.reset(d);
            env = d->m_pEnvelope;
            d->SetView(1);
        }
        if (env) {
            // Dropping the eight characters of "display:" leaves "envelope", "step" or "pattern"
            // as the name of the shot. The container is attached to the control after it has been
            // prepared.
            PrepareEnvelopeShot(kind.substr(8), env, container.get());
            env->m_pContainer = container.get();
        }
        display->SetText(kind == "display:envelope" ? "Attack" : kind == "display:step" ? "Step 6" : "C-4");
    } else if (kind == "display:bitpattern") {
        CBitPatternDisplay* d = new CBitPatternDisplay(m, m, w, h, id, panel.get());
        display.reset(d);
        shuffle.reset(new CBitMangler);
        if (d->m_pBits) {
            // The control is given the module's own tables, so the module is kept in shuffle until
            // after the display is gone.
            d->m_pBits->SetModuleTables(shuffle->m_iPattern, shuffle->m_iWords);
            d->m_pBits->SetCellCount(CBitMangler::kPatternSize);
        }
        d->SetText("Bit 12");
    } else if (kind == "display:multicomp") {
        CMultiCompDisplay* d = new CMultiCompDisplay(m, m, w, h, id, panel.get());
        display.reset(d);
        comp.reset(new CMultiComp);
        CMultiComp* mc = comp.get();
        if (CMultiCompControl* c = d->m_pBands) {
            CParam* toggles[3] = {mc->m_pBand[0][CMultiComp::kToggle], mc->m_pBand[1][CMultiComp::kToggle],
                                  mc->m_pBand[2][CMultiComp::kToggle]};
            c->SetModule(mc, mc->m_pFreq1, mc->m_pFreq2);
            c->SetBandParams(mc->m_pLow, mc->m_pMid, mc->m_pHigh, mc->m_pBandSelect, mc->m_pSolo, toggles);
            c->SetMeters(mc->m_fMeterLevel, mc->m_bMeterValid);
            const float dB[3] = {-6.0f, -12.0f, 0.0f};
            for (int b = 0; b < 3; b++) {
                // Converts dB to a linear level: -6 dB becomes about 0.501, -12 dB 0.251 and 0 dB
                // 1.
                mc->m_fMeterLevel[b].store(std::pow(10.0f, dB[b] / 20.0f));
                mc->m_bMeterValid[b].store(true);
            }
        }
        d->SetText("Mid band");
    } else {
        CSampleDisplay* d = new CSampleDisplay(m, m, w, h, id, panel.get());
        display.reset(d);
        // The lasting text, and a timed message over it that idle ticks run out.
        d->SetText("No sample");
        // The class qualifier calls the base version of SetText directly and so bypasses any
        // version of CSampleDisplay's own. It comes second so that the message lies over the
        // lasting text.
        d->CEditorDisplay::SetText("Sample display");
    }
    {
        const CPoint at = display->RootOffset();
        ShotLog("display %d %d %d %d", at.x, at.y, w, h);
    }

    auto mouse = [&](uint32_t code, int x, int y, uint32_t flags) {
        // Each event moves the clock by 50 ms, and y is flipped against the height since the shell
        // counts it from the other edge.
        g_lGuiClockMs += 50;
        root.OnShellMouse(code, flags, CPoint{x, height - y});
    };
    for (const GuiCommand& c : o.commands) {
        if (PlayPointerGesture(c, mouse, [&](int word) { root.m_iModifiers = word; })) continue;
        if (c.kind == GuiCommand::kIdle) {
            for (int k = 0; k < c.amount; ++k) {
                // Time passes before the tick, so OnIdle sees the advanced clock. Thirty ticks
                // make 990 ms, which lets a script outwait a timed text.
                g_lGuiClockMs += 33;
                display->OnIdle();
            }
            continue;
        }
        ShotLog("(event ignored by the display picture)");
    }
    // Read after the events have run, so the log shows the status text they left behind.
    if (o.calls && display->m_pStatus) ShotLog("status %s", Shown(display->m_pStatus->m_szText).c_str());

    PaintWindowTree(&root, CRect{0, 0, root.m_iWidth, root.m_iHeight});
    TakeShotPicture(root, root.m_iWidth, root.m_iHeight, r);
    // The display goes first, while the data its controls point to still exists; panel, window and
    // root follow from child to parent. The data itself is released when the function returns.
    display.reset();
    panel.reset();
    window.reset();
    root.Destroy();
    g_pResource->FreeBitmaps();
    g_iSampleRate = savedRate;
    return 0;
}
