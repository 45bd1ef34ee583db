// The panels of the signal modulators: sample and hold, clock, control signal, envelope
// follower.
#include "Param.h"
#include "modules/modulators/ClockSignal.h"
#include "modules/modulators/ControlSignal.h"
#include "modules/modulators/EnvFollow.h"
#include "modules/modulators/SampleHold.h"
#include "panels/modulators/ModulatorPanels.h"

namespace {

// The table gives no values beside the captions, so an entry is told apart only by its place;
// reordering the list changes what a stored choice shows.
constexpr const char* kSlewItems[] = {"Up", "Down", "Both", "None"};

// Knobs numbers its entries upward from 6001, so the list order fixes both place and id: Rate is
// 6001, Amount 6004. The members are bound as template arguments, so the table needs no module to
// exist when it is built.
constexpr auto kSampleHoldRows =
    Rows(Knobs(6001,
               {Bind<&CSampleHold::m_pRate>, Bind<&CSampleHold::m_pCurve>, Bind<&CSampleHold::m_pPhase>,
                Bind<&CSampleHold::m_pAmount>}),
         Combo(6021, "Slew", 10, kSlewItems, At(kGridCX | kGridX0, 77), At(kGridComboY), Bind<&CSampleHold::m_pSlew>),
         Switch(6151, "Sync", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CSampleHold::m_pSync>),
         Switch(6152, "Trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CSampleHold::m_pTrigger>));

constexpr const char* kClockModeItems[] = {"Saw", "Square", "Triangle", "Sine"};

// Both switches share one x and differ only in row. The combo's x gets a further shift computed
// from the panel's grid, so it is not fixed by the 84 alone.
constexpr auto kClockSignalRows =
    Rows(Knobs(6001,
               {Bind<&CClockSignal::m_pRate>, Bind<&CClockSignal::m_pAmp>, Bind<&CClockSignal::m_pPhase>,
                Bind<&CClockSignal::m_pBias>}),
         Combo(6021, "Mode", 9, kClockModeItems, At(kGridX0 | kGridCX, 84).Plus(WideCellShift), At(kGridComboY),
               Bind<&CClockSignal::m_pMode>),
         Switch(6151, "Bipolar", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CClockSignal::m_pBipolar>),
         Switch(6152, "Free Run", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CClockSignal::m_pFreeRun>));

constexpr const char* kControlSignalItems[] = {"Frequency", "Phase", "Trigger", "Note"};

constexpr auto kControlSignalRows =
    Rows(Knobs(6001,
               {Bind<&CControlSignal::m_pScale>, Bind<&CControlSignal::m_pPolarity>, Bind<&CControlSignal::m_pBias>,
                Bind<&CControlSignal::m_pSmooth>}),
         Combo(6021, "Signal", 9, kControlSignalItems, At(kGridX0 | kGridCX, 84).Plus(WideCellShift), At(kGridComboY),
               Bind<&CControlSignal::m_pSignal>),
         Switch(6151, "Bipolar", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CControlSignal::m_pBipolar>));

// The module detects RMS at "Mode" 1 and peaks at anything else.
bool RmsMode(const CMachine* m)
{
    // A null machine or one of another type gives null here and ends as false, which means peak.
    const auto* e = dynamic_cast<const CEnvFollow*>(m);
    // The comparison is exact: a stored 0.99 or 2 counts as peak, so every value selects one of
    // the two detectors.
    return e && e->m_pMode && e->m_pMode->m_fValue == 1.0f;
}

// Both radio rows bind the same parameter and differ in the value they stand for; the 1 of "RMS"
// must agree with the test in RmsMode.
constexpr auto kEnvFollowRows =
    Rows(Knobs(6001,
               {Bind<&CEnvFollow::m_pAttack>, Bind<&CEnvFollow::m_pRelease>, Bind<&CEnvFollow::m_pScale>,
                Bind<&CEnvFollow::m_pSmooth>}),
         Radio(6151, "Peak", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CEnvFollow::m_pMode>, 0),
         Radio(6152, "RMS", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CEnvFollow::m_pMode>, 1),
         Switch(6153, "bipolar", At(kGridSX | kGridX0, 50), At(kGridUpper), Bind<&CEnvFollow::m_pBipolar>),
         Switch(6154, "inv", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CEnvFollow::m_pInv>));

}   // namespace

// The extern declaration in the header gives this constant external linkage; constexpr alone would
// keep it local to this file.
constexpr PanelSpec kSampleHoldPanel = MakePanelSpec("S&H", 10, 6, 1, kSampleHoldRows);
constexpr PanelSpec kClockSignalPanel = MakePanelSpec("Clock", 10, 6, 1, kClockSignalRows);
constexpr PanelSpec kControlSignalPanel = MakePanelSpec("Control", 10, 6, 1, kControlSignalRows);
constexpr PanelSpec kEnvFollowPanel = MakePanelSpec("EnvFollow", 10, 6, 1, kEnvFollowRows);

// The ids must match the two radio rows, the one for a false predicate first: Mode 0 selects 6151,
// Mode 1 selects 6152.
CEnvFollowComponent::CEnvFollowComponent() : CTablePanelOf(6151, 6152, RmsMode) {}
