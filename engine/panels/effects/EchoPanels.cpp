// The panels of the echo effects: delay and reverb.
#include "gui/SkinMetrics.h"
#include "modules/effects/Echo.h"
#include "modules/effects/Reverb.h"
#include "panels/effects/EffectPanels.h"

namespace {

// Moves the "Type" combo right by half a cell, rounded down when the cell size is odd.
int HalfCell(const PanelGrid& g)
{
    return g.U / 2;
}

// A free function, because Plus takes a plain function of the grid, which the grid's own member is
// not.
int LevelSliderX(const PanelGrid& g)
{
    return g.LevelSliderX();
}

// The reverb's "Early" slider, right below the level slider.
int EarlySliderY(const PanelGrid& g)
{
    return g.D + g.Y0 + g.KY0 + 2 * g.SLY + g.r(8) + SkinMetrics::SliderHeight;
}

// The knobs take the ids 6001 to 6008 in list order, so moving an entry moves its parameter to
// another knob. The switches share the bottom row; only their offsets 0, 50 and 100 keep them
// apart.
constexpr auto kEchoRows =
    Rows(Knobs(6001,
               {Bind<&CEcho::m_pDelay>, Bind<&CEcho::m_pFine>, Bind<&CEcho::m_pFeedback>, Bind<&CEcho::m_pStereo>,
                Bind<&CEcho::m_pTap>, Bind<&CEcho::m_pPingPong>, Bind<&CEcho::m_pLP>, Bind<&CEcho::m_pHP>}),
         Switch(6151, "Dry Out", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CEcho::m_pDryOut>),
         Switch(6152, "Filter", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CEcho::m_pFilter>),
         Switch(6153, "Antiphase", At(kGridSX | kGridX0, 100), At(kGridBottom), Bind<&CEcho::m_pAntiphase>));

// In the order of the reverb's eight network pairs.
constexpr const char* kReverbTypeItems[] = {"Hall",     "Smallroom", "Ambience",  "BigHall",
                                            "Live",     "Drum box",  "Cathedral", "Megaverb"};

// The switches form a two by two block: 6151 and 6154 on the bottom row, 6152 and 6153 on the
// upper one, the second of each pair offset by 45.
constexpr auto kReverbRows =
    Rows(Knobs(6001,
               {Bind<&CReverb::m_pDecay>, Bind<&CReverb::m_pSize>, Bind<&CReverb::m_pDry>, Bind<&CReverb::m_pWet>,
                Bind<&CReverb::m_pPre>, Bind<&CReverb::m_pFeedback>, Bind<&CReverb::m_pDamp>, Bind<&CReverb::m_pPan>,
                Bind<&CReverb::m_pLP>, Bind<&CReverb::m_pLPGain>, Bind<&CReverb::m_pHP>, Bind<&CReverb::m_pHPGain>}),
         // One knob row below the third.
         Combo(6021, "Type", 9, kReverbTypeItems, At(kGridX0 | kGridCX, 84, 3).Plus(HalfCell),
               PanelCoord{kGridT | kGridY0 | kGridKY0 | kGridCY, 0, 3, 3, -2, nullptr}, Bind<&CReverb::m_pType>),
         Switch(6151, "filter", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CReverb::m_pFilter>),
         Switch(6152, "sync", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CReverb::m_pSync>),
         Switch(6153, "early", At(kGridSX | kGridX0, 45), At(kGridUpper), Bind<&CReverb::m_pMod>),
         Switch(6154, "stereo", At(kGridSX | kGridX0, 45), At(kGridBottom), Bind<&CReverb::m_pStereo>),
         Slider(6172, At(0).Plus(LevelSliderX), At(0).Plus(EarlySliderY), Bind<&CReverb::m_pEarly>));

}   // namespace

// The extern declaration in EffectPanels.h gives this constexpr object external linkage, which it
// would otherwise lack; keep that include.
constexpr PanelSpec kEchoPanel = MakePanelSpec("Delay", 10, 8, 4, kEchoRows);
// Three cells taller than the delay (11 against 8), for the third knob row and the combo below it.
constexpr PanelSpec kReverbPanel = MakePanelSpec("Reverb", 10, 11, 4, kReverbRows);
