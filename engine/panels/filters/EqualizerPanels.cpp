// The panels of the formant and shelving filters and of the "EQ3" and "EQ10" equalisers.
#include <new>

#include "Machine.h"
#include "Param.h"
#include "gui/Bitmap.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "modules/filters/EQ3.h"
#include "modules/filters/Equalizer.h"
#include "modules/filters/Formant.h"
#include "modules/filters/Shelving.h"
#include "panels/filters/FilterPanels.h"

namespace {

// Describes four panels as constant row tables that tie control ids to module parameters, and adds
// code where a table is not enough. The rows hold functions that look a parameter up from the
// attached module, so one table serves every instance of a panel. The EQ3 code rebinds two knobs
// when the user switches between band gains and crossover frequencies. The ten-band code lets the
// table panel create its sliders first, then replaces them with small ones at the same row
// positions.
constexpr auto kFormantRows = Knobs(6001,
                                    {Bind<&CFormantFilter::m_pVowel1>, Bind<&CFormantFilter::m_pVowel2>,
                                     Bind<&CFormantFilter::m_pBlend>, Bind<&CFormantFilter::m_pAmount>});

constexpr auto kShelvingRows = Knobs(6001,
                                     {Bind<&CShelvingFilter::m_pLP>, Bind<&CShelvingFilter::m_pLPGain>,
                                      Bind<&CShelvingFilter::m_pHP>, Bind<&CShelvingFilter::m_pHPGain>});

// The first two knobs edit the crossover frequencies while "FreqLoMid" is not 0.
int FrequenciesChosen(const CMachine* m)
{
    // A null or different module fails the cast and yields 0, which selects the gain parameters.
    const CEQ3* eq = dynamic_cast<const CEQ3*>(m);
    return eq && eq->m_pFreqLoMid && eq->m_pFreqLoMid->m_fValue != 0.0f ? 1 : 0;
}

constexpr PanelRow kEQ3Rows[] = {
    Knob(6001, 0, Bind<&CEQ3::m_pLow>).Pair(Bind<&CEQ3::m_pFreq1>, &FrequenciesChosen),
    Knob(6002, 1, Bind<&CEQ3::m_pMid>).Pair(Bind<&CEQ3::m_pFreq2>, &FrequenciesChosen),
    Knob(6003, 2, Bind<&CEQ3::m_pHi>),
    Knob(6004, 3, Bind<&CEQ3::m_pAmount>),
    Radio(6151, "Bands", At(kGridSX | kGridX0, 50), At(kGridUpper), Bind<&CEQ3::m_pFreqLoMid>, 0),
    Radio(6152, "Freqs", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CEQ3::m_pFreqLoMid>, 1),
    Radio(6153, "2 pole", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CEQ3::m_pMode>, 0),
    Radio(6154, "4 pole", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CEQ3::m_pMode>, 1),
};

constexpr int kEqualizerFirstSlider = 6172;

// Band i of "EQ10" (its short names "1" ... "10").
template <int I>
CParam* Band(CMachine* m)
{
    CEqualizer* eq = dynamic_cast<CEqualizer*>(m);
    return eq ? eq->m_pBand[I] : nullptr;
}

// The small sliders stand side by side from the left edge, each one slider width on.
template <int I>
int BandX(const PanelGrid& g)
{
    // Without the skin strip the width is 0 and all ten sliders share one x.
    CBitmapPicture* strip = SkinBitmapIfLoaded("Global.Slider.Small");
    const int w = strip ? strip->m_iCellPitch : 0;
    // Adding 10 before the division by 20 rounds to the nearest pixel: U = 10 and X0 = 5 give 60 /
    // 20 = 3, not 2.
    return (g.U * g.X0 + 10) / 20 + I * w;
}

template <int I>
constexpr PanelRow BandSlider()
{
    // The band index is a template argument because the row stores plain function pointers, which
    // cannot carry an index at run time.
    return Slider(kEqualizerFirstSlider + I, At(0).Plus(&BandX<I>), At(kGridT | kGridY0 | kGridKY0), &Band<I>);
}

constexpr PanelRow kEqualizerRows[] = {
    BandSlider<0>(), BandSlider<1>(), BandSlider<2>(), BandSlider<3>(), BandSlider<4>(),
    BandSlider<5>(), BandSlider<6>(), BandSlider<7>(), BandSlider<8>(), BandSlider<9>(),
};
static_assert(sizeof kEqualizerRows / sizeof kEqualizerRows[0] == CEqualizer::kBands, "a slider per band");

}   // namespace

// These constants have external linkage only because the header declares them extern first; the
// panel classes take them as template arguments.
constexpr PanelSpec kFormantFilterPanel = MakePanelSpec("FormantFilter", 10, 6, 3, kFormantRows);
constexpr PanelSpec kShelvingFilterPanel = MakePanelSpec("ShelvingFilter", 10, 6, 3, kShelvingRows);
constexpr PanelSpec kEQ3Panel = MakePanelSpec("EQ3", 10, 6, 3, kEQ3Rows);
constexpr PanelSpec kEqualizerPanel = MakePanelSpec("Equalizer", 10, 6, 3, kEqualizerRows);

void CEQ3Component::OnSwitchCommand(uint32_t id)
{
    // The four switches are radio pairs: no status text, no host report.
    CTablePanel::OnSwitchCommand(id);
    CEQ3* eq = dynamic_cast<CEQ3*>(m_pMachine);
    if (!eq || (id != 6151 && id != 6152)) return;
    // 6151 gives 0 and 6152 gives 1, the same values the two radio rows carry, so the knobs agree
    // with FrequenciesChosen.
    const int f = int(id) - 6151;
    if (CControl* k = ControlOf(6001)) k->SetParams2(f, eq->m_pLow, eq->m_pFreq1);
    if (CControl* k = ControlOf(6002)) k->SetParams2(f, eq->m_pMid, eq->m_pFreq2);
    RedrawFrameAndWires(this);
}

void CEqualizerComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    CTablePanel::CreatePanel(x, y, background, style, frame);
    const PanelLayout& l = GetLayout();
    for (int i = 0; i < l.count; i++) {
        const PanelRow& row = l.rows[i];
        // Rows skipped here keep whatever the base class made for them.
        if (row.kind != PanelRowKind::Slider || !Fits(row)) continue;
        CControl** slot = SlotOf(row.id);
        if (!slot) continue;
        // The slot owns its control, so the standard slider is freed before its replacement is
        // made; a failed allocation leaves the slot null.
        delete *slot;
        *slot = new (std::nothrow)
            CSlider(row.x.Resolve(Grid(), false), row.y.Resolve(Grid(), true), uint32_t(row.id), this, this, 1);
    }
}
