// The "Granular" panel: 44 cells wide; the knob row, two right columns ("Pos" over "Pan",
// "Freq" over "Stereo"), the mode combo, the LED block, the sample combo beside the button row
// and, in the expanded panel, the "Diffusion" switches.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "KFile.h"
#include "Param.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/SampleControl.h"
#include "modules/samplers/Granular.h"
#include "panels/samplers/SamplerPanels.h"

namespace {

// One width for each text button, in button order. The constructor, the button rows and
// SampleComboX share this array, so a changed width moves the buttons and the combo beside them
// together.
constexpr int kGranularButtonWidths[CSamplePanel::kTextButtons] = {80, 45, 60, 50, 40, 50, 50, 45};

int FirstColumnX(const PanelGrid& g)
{
    return 40 * g.U;
}
int SecondColumnX(const PanelGrid& g)
{
    return 40 * g.U + g.KX;
}
int TopKnobY(const PanelGrid& g)
{
    return g.Y0 - g.r(1);
}
// The expanded panel spaces the two right-hand knob rows a full knob pitch apart; the compact one
// pulls the lower row up by four scaled units. The "Diffusion" block is placed from this value
// too.
int BottomKnobY(const PanelGrid& g)
{
    return TopKnobY(g) + (SamplePanelExpanded(g) ? g.KY : g.KY - g.r(4));
}
int SmallFontHeight()
{
    CBitmapPicture* f = g_pResource && g_pResource->IsLoaded("Global.Font.Small") ? g_pResource->Get("Global.Font.Small")
                                                                                   : nullptr;
    // Without a loaded font, or with a cell height of zero, 7 stands in, so the rows placed from
    // this height still stay apart.
    return f && f->m_iCellHeight > 0 ? f->m_iCellHeight : 7;
}
// Adds up the eight button widths and a gap of r(2) after each, scaling them one by one as
// SampleButtonX does. At a scale of 1 that is 420 + 16 = 436, before the spacing and the cell
// offset.
int SampleComboX(const PanelGrid& g)
{
    int x = SkinMetrics::ButtonSpacing[0];
    for (int w : kGranularButtonWidths) x += g.r(w);
    return x + 8 * g.r(2) + g.X0 + 9 * g.U + g.U / 2;
}
int SampleComboY(const PanelGrid& g)
{
    return SampleButtonRowY(g) + g.CY + g.TBH / 2 - SmallFontHeight();
}
// The "Diffusion" switches: two columns, two rows under the heading.
int DiffusionLeftX(const PanelGrid& g)
{
    return g.X0 + g.r(9) + 39 * g.U;
}
int DiffusionRightX(const PanelGrid& g)
{
    return g.X0 + g.r(9) + 41 * g.U;
}
int DiffusionHeadingY(const PanelGrid& g)
{
    return BottomKnobY(g) + g.KY + g.KY0 + g.r(3);
}
int DiffusionUpperY(const PanelGrid& g)
{
    return DiffusionHeadingY(g) + SmallFontHeight() + g.r(1);
}
int DiffusionLowerY(const PanelGrid& g)
{
    return DiffusionUpperY(g) + g.SH;
}

constexpr const char* kModeItems[] = {"Auto", "Manual"};
constexpr const char* kNoItems[] = {""};

// Its entries are the list's names, which RefreshSampleDisplay puts in.
constexpr PanelRow SampleCombo()
{
    return Combo(6022, "sample", -16, kNoItems, At(0).Plus(SampleComboX), At(0).Plus(SampleComboY),
                 Bind<&CSamplePlayer::m_pSample>);
}

// MadeBySamplePanel is false for every machine, so the condition never holds by itself;
// CreatePanel makes these switches, and only in the expanded panel.
constexpr PanelRow Diffusion(int id, const char* label, PanelPlace x, PanelPlace y, PanelParam p)
{
    return Switch(id, label, At(0).Plus(x), At(0).Plus(y), p).If(MadeBySamplePanel);
}

// CreatePanel finds rows by id: 6005 to 6008 are the right-hand knobs and 6164 to 6167 the
// "Diffusion" switches. A renumbered row, or another one given an id in the second range, changes
// what is built there.
constexpr auto kGranularRows =
    Rows(Knobs(6001,
               {Bind<&CGranular::m_pSize>, Bind<&CGranular::m_pRate>, Bind<&CGranular::m_pShape>,
                Bind<&CGranular::m_pSpeed>}),
         Knob(6007, At(0).Plus(FirstColumnX), At(0).Plus(TopKnobY), Bind<&CGranular::m_pPos>),
         Knob(6005, At(0).Plus(FirstColumnX), At(0).Plus(BottomKnobY), Bind<&CGranular::m_pPan>),
         Knob(6006, At(0).Plus(SecondColumnX), At(0).Plus(TopKnobY), Bind<&CGranular::m_pGrainFreq>),
         Knob(6008, At(0).Plus(SecondColumnX), At(0).Plus(BottomKnobY), Bind<&CGranular::m_pSpread>),
         Combo(6021, "mode", 8, kModeItems, At(kGridX0 | kGridCX, 90), At(kGridComboY), Bind<&CGranular::m_pMode>),
         SampleCombo(), Switch(6151, "trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CGranular::m_pTrigger>),
         Switch(6161, "multi", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CGranular::m_pMulti>),
         Switch(6162, "sync", At(kGridSX | kGridX0, 42), At(kGridUpper), Bind<&CGranular::m_pSync>),
         Switch(6163, "hq", At(kGridSX | kGridX0, 52), At(kGridBottom), Bind<&CGranular::m_pHQ>),
         Diffusion(6164, "pos", DiffusionLeftX, DiffusionUpperY, Bind<&CGranular::m_pRandPos>),
         Diffusion(6165, "freq", DiffusionRightX, DiffusionUpperY, Bind<&CGranular::m_pRandFreq>),
         Diffusion(6166, "size", DiffusionLeftX, DiffusionLowerY, Bind<&CGranular::m_pRandSize>),
         Diffusion(6167, "pan", DiffusionRightX, DiffusionLowerY, Bind<&CGranular::m_pRandPan>),
         SAMPLE_BUTTON_ROWS(kGranularButtonWidths));

}   // namespace

constexpr PanelSpec kGranularPanel = MakePanelSpec("Granular", 44, 6, 0, kGranularRows);

CGranularComponent::CGranularComponent() : CTablePanelOf(kGranularButtonWidths, 30, false)
{
    std::memset(m_szNames, 0, sizeof m_szNames);
}

void CGranularComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    // The base call comes first: it creates the knobs looked up below and sets up the grid the
    // heading is placed on.
    CSamplePanel::CreatePanel(x, y, background, style, frame);
    const int rightKnobs[] = {6005, 6006, 6007, 6008};
    for (int id : rightKnobs) SquareKnob(ControlOf(id));
    if (m_bDisplayExpanded) {
        const PanelLayout& l = GetLayout();
        for (int i = 0; i < l.count; i++)
            if (l.rows[i].id >= 6164 && l.rows[i].id <= 6167) MakeControl(l.rows[i]);
    }
    // The slot test keeps a repeated call from making a second heading. If the allocation fails
    // the slot stays null.
    if (m_bDisplayExpanded && !m_pObjects10[0]) {
        CBitmapPicture* font =
            g_pResource && g_pResource->IsLoaded("Global.Font.Small") ? g_pResource->Get("Global.Font.Small") : nullptr;
        CTextControl* heading = new (std::nothrow)
            CTextControl(40 * m_Grid.U + m_Grid.X0, DiffusionHeadingY(m_Grid), 10, font, kGranularDiffusionHeading, this);
        if (heading) heading->SetTextF("%s", "Diffusion");
        m_pObjects10[0] = heading;
    }
}

void CGranularComponent::AttachMachine()
{
    CGranular* g = dynamic_cast<CGranular*>(m_pMachine);
    if (g) {
        CParam* const knobs[] = {g->m_pSample, g->m_pPos, g->m_pGrainFreq, g->m_pPan, g->m_pSpread};
        // Compact sets the level flag on these parameters and expanded clears it. A null parameter
        // is skipped, and the engine lock is taken only when the flag really changes.
        for (CParam* p : knobs) SetCompactKnobFlag(p, !m_bDisplayExpanded);
    }
    CSamplePanel::AttachMachine();
    // Any value other than 1 makes the next PollMachine repaint the whole sample display once.
    m_fFirstRedraw = -1.0f;
}

void CGranularComponent::RefreshSampleDisplay()
{
    CSamplePanel::RefreshSampleDisplay();
    CCombo* combo = dynamic_cast<CCombo*>(ControlOf(kGranularSampleCombo));
    CGranular* g = dynamic_cast<CGranular*>(m_pMachine);
    if (!combo || !combo->m_pMenu || !g) return;
    CMenuControl* menu = combo->m_pMenu;
    // The menu is refilled from zero on each refresh; otherwise the names would pile up behind the
    // old ones.
    menu->m_iItemCount = 0;
    const int count = g->m_nSamples < kComboNames ? g->m_nSamples : kComboNames;
    for (int i = 0; i < count; i++) {
        const CSampleInfo* e = g->m_pSamples[i];
        // A null record still adds an empty name, so menu position i stays list entry i.
        BaseName(e ? e->m_szName : "", m_szNames[i], kComboNameSize);
        menu->AddItem(m_szNames[i]);
    }
    const float v = g->m_pSample ? g->m_pSample->m_fValue : 0.0f;
    // The parameter holds the entry number as a float: 2.6 selects entry 3, while a NaN, an
    // infinity or a negative value selects entry 0.
    int index = std::isfinite(v) ? int(std::lround(v)) : 0;
    if (index < 0) index = 0;
    // With no entries there is nothing to select, so the text is cleared and the name of a removed
    // sample does not linger.
    if (menu->m_iItemCount > 0)
        menu->SelectItem(index);
    else
        menu->SetTextF("%s", "");
    menu->Redraw();
}

bool CGranularComponent::PlayPosition(int* frame) const
{
    // What the render published at the end of its last block, not the record it is playing.
    const CGranular* g = dynamic_cast<const CGranular*>(m_pMachine);
    // On false, UpdateMarkers leaves the play marker where it is, so a position in another entry
    // is never drawn over the selected one.
    if (!g || g->m_iShownSample != SelectedIndex()) return false;
    // "Auto" adds the playhead to the position base; "Manual" holds the base.
    const bool manual = g->m_pMode && std::isfinite(g->m_pMode->m_fValue) && std::lround(g->m_pMode->m_fValue) == 1;
    int64_t pos = g->m_lShownBase;
    if (!manual) pos += g->m_lShownPlayhead;
    // Positions carry the frame in the upper 32 bits and its fraction in the lower: base 1000.5
    // plus playhead 250.75 gives 1251.25, shown as frame 1251. The result is then held between 0
    // and the largest int.
    const int64_t f = pos >> 32;
    *frame = f < 0 ? 0 : f > 0x7FFFFFFF ? 0x7FFFFFFF : int(f);
    return true;
}

// UpdateMarkers moves the start marker when the counter differs from the last one it saw. The
// counter must be loaded first: its acquire order keeps the frame from being read ahead of it.
bool CGranularComponent::TriggerState(int* counter, int* frame) const
{
    const CGranular* g = dynamic_cast<const CGranular*>(m_pMachine);
    if (!g) return false;
    *counter = g->m_iShownTriggers.load(std::memory_order_acquire);
    *frame = g->m_iShownTriggerFrame;
    return true;
}
