// The panels of the dynamics modules, the waveshapers with plain tables, the stereo widener
// and the boost filter.
#include "panels/effects-dynamics/DynamicsPanels.h"

#include "Machine.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "gui/Display.h"
#include "gui/WaveControl.h"
#include "modules/effects-dynamics/Boost.h"
#include "modules/effects-dynamics/Clipper.h"
#include "modules/effects-dynamics/Compressor.h"
#include "modules/effects-dynamics/Distortion.h"
#include "modules/effects-dynamics/DynamicsUtil.h"
#include "modules/effects-dynamics/Folder.h"
#include "modules/effects-dynamics/Limiter.h"
#include "modules/effects-dynamics/Maximizer.h"
#include "modules/effects-dynamics/StereoEnhancer.h"

namespace {

// Shared by the switch row in kCompressorRows and the test in OnSwitchCommand, so the two can't
// drift apart. Control ids count within one panel only: 6153 is also a switch of the Folder and
// SoftClip rows.
enum : int { kCompressorMonitor = 6153 };

// The pan spread's combo moves half a cell to the right on cells larger than 20 pixels.
int HalfCellAbove20(const PanelGrid& g)
{
    // Integer halves: a cell of 20 pixels gives 0, 21 gives 10 and 24 gives 12.
    return g.U > 20 ? g.U / 2 : 0;
}

// The meter's copy of the monitor signal the module hands over at the end of each block (the
// render's own is never read here); none when the module could not make its monitor. The
// storage fields asked about are set by the module's constructor only.
CSignalBuffer* CompressorMonitor(CMachine* m)
{
    CCompressor* c = dynamic_cast<CCompressor*>(m);
    // The order of the tests matters: a null machine or one of another type ends at the failed
    // cast, and the flag is read before the handover is touched.
    return c && c->m_bMonitorMade ? c->m_MonitorHandover.Take(dynamics::kMonitorFrames) : nullptr;
}

// Same contract as CompressorMonitor, with null for a wrong module or a monitor that was not made.
// Here the sign that the monitor exists is the buffer's first channel, not a flag.
CSignalBuffer* LimiterMonitor(CMachine* m)
{
    CLimiter* l = dynamic_cast<CLimiter*>(m);
    return l && l->m_Monitor.m_pChannel[0] ? l->m_MonitorHandover.Take(dynamics::kMonitorFrames) : nullptr;
}

// Knobs take their ids from the order of the list, counting up from 6001, so moving an entry
// changes which parameter an id edits. "Peak" and "RMS" are two buttons on the one parameter
// m_pMode, standing for 0 and 1.
constexpr auto kCompressorRows = Rows(
    Knobs(6001,
          {Bind<&CCompressor::m_pAttack>, Bind<&CCompressor::m_pRelease>, Bind<&CCompressor::m_pRatio>,
           Bind<&CCompressor::m_pThres>, Bind<&CCompressor::m_pKnee>, Bind<&CCompressor::m_pGain>,
           Bind<&CCompressor::m_pSidechain>, Bind<&CCompressor::m_pMix>}),
    Radio(6151, "Peak", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CCompressor::m_pMode>, 0),
    Radio(6152, "RMS", At(kGridSX | kGridX0, 40), At(kGridBottom), Bind<&CCompressor::m_pMode>, 1),
    Switch(kCompressorMonitor, "Monitor", At(kGridSX | kGridX0, 90), At(kGridBottom), Bind<&CCompressor::m_pMonitor>));

// The ids 6151 and 6152 are two independent switches here, each with a parameter of its own, not a
// pair on one parameter as in the compressor.
constexpr auto kLimiterRows =
    Rows(Knobs(6001,
               {Bind<&CLimiter::m_pAttack>, Bind<&CLimiter::m_pRelease>, Bind<&CLimiter::m_pThres>,
                Bind<&CLimiter::m_pKnee>}),
         Switch(6151, "Link", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CLimiter::m_pLink>),
         Switch(6152, "Monitor", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CLimiter::m_pMonitor>));

constexpr auto kMaximizerRows = Knobs(6001,
                                      {Bind<&CMaximizer::m_pAmount>, Bind<&CMaximizer::m_pLow>,
                                       Bind<&CMaximizer::m_pProcess>, Bind<&CMaximizer::m_pPeak>});

// Eight names for the nine shapers: the ninth, reached only from a stored value or automation,
// shows the last name.
constexpr const char* kDistortionTypeItems[] = {"Soft",     "Hard",     "Variable", "Softfuzz",
                                                "Hardfuzz", "Softtube", "Hardtube", "Warmer"};

constexpr auto kDistortionRows =
    Rows(Knobs(6001,
               {Bind<&CDistortion::m_pAmount>, Bind<&CDistortion::m_pDrive>, Bind<&CDistortion::m_pBits>,
                Bind<&CDistortion::m_pRate>}),
         Combo(6021, "Type", 9, kDistortionTypeItems, At(kGridCX | kGridX0, 91), At(kGridComboY),
               Bind<&CDistortion::m_pType>),
         Switch(6151, "Hq", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CDistortion::m_pHQ>));

constexpr const char* kFolderStageItems[] = {"1 stage", "2 stages", "3 stages"};

// "Soft" is 0 and "Hard" is 1 on m_pMode; the boost filter's pair of the same names has the values
// the other way round.
constexpr auto kFolderRows = Rows(
    Knobs(6001,
          {Bind<&CFolder::m_pAmount>, Bind<&CFolder::m_pFolds>, Bind<&CFolder::m_pSymmetry>, Bind<&CFolder::m_pFBack>}),
    Combo(6021, "Type", 9, kFolderStageItems, At(kGridCX | kGridX0, 91), At(kGridComboY), Bind<&CFolder::m_pType>),
    Radio(6151, "Soft", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CFolder::m_pMode>, 0),
    Radio(6152, "Hard", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CFolder::m_pMode>, 1),
    Switch(6153, "HQ", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CFolder::m_pHQ>));

// The distortion amount has to stay fifth in the list to keep id 6005, while the on/off parameter
// of that stage sits on switch 6151.
constexpr auto kSoftClipRows =
    Rows(Knobs(6001,
               {Bind<&CClipper::m_pThres>, Bind<&CClipper::m_pSoft>, Bind<&CClipper::m_pDrive>,
                Bind<&CClipper::m_pAmount>, Bind<&CClipper::m_pDistAmount>, Bind<&CClipper::m_pBits>,
                Bind<&CClipper::m_pBias>, Bind<&CClipper::m_pNoise>}),
         // Captioned "HQ" until bound; bound, it shows the name of what it switches, "Dist".
         Switch(6151, "HQ", At(kGridSX | kGridX0, 60), At(kGridBottom), Bind<&CClipper::m_pDistOn>),
         Switch(6152, "Auto Gain", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CClipper::m_pAutoGain>),
         Switch(6153, "HQ", At(kGridSX | kGridX0, 95), At(kGridBottom), Bind<&CClipper::m_pHQ>),
         Switch(6154, "DIFF", At(kGridSX | kGridX0, 125), At(kGridBottom), Bind<&CClipper::m_pDiff>));

constexpr const char* kPanSpreadModeItems[] = {"Mix", "Low Only", "Hi Only"};

constexpr auto kPanSpreadRows =
    Rows(Knobs(6001,
               {Bind<&CStereoEnhancer::m_pAmount>, Bind<&CStereoEnhancer::m_pFreq>, Bind<&CStereoEnhancer::m_pLow>,
                Bind<&CStereoEnhancer::m_pHi>}),
         Combo(6021, "mode", 9, kPanSpreadModeItems, At(kGridX0 | kGridCX, 84).Plus(HalfCellAbove20), At(kGridComboY),
               Bind<&CStereoEnhancer::m_pMode>));

constexpr const char* kBoostStageItems[] = {"1 Stage", "2 Stages"};

// The stored value decides the pair, not the position: the upper button writes 1 to m_pAnalog and
// the lower one 0.
constexpr auto kBoostRows =
    Rows(Knobs(6001,
               {Bind<&CBoostFilter::m_pBoost>, Bind<&CBoostFilter::m_pTune>, Bind<&CBoostFilter::m_pLow>,
                Bind<&CBoostFilter::m_pHigh>}),
         Radio(6151, "Soft", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CBoostFilter::m_pAnalog>, 1),
         Radio(6152, "Hard", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CBoostFilter::m_pAnalog>, 0),
         Combo(6021, "Type", 9, kBoostStageItems, At(kGridCX | kGridX0, 84), At(kGridComboY),
               Bind<&CBoostFilter::m_pStages>));

}   // namespace

// A constexpr object at namespace scope is local to its source file unless declared extern before.
// The header's extern declarations give these specs the external linkage that their use as
// template arguments in the panel classes relies on.
constexpr PanelSpec kCompressorPanel = MakePanelSpec("Compressor", 10, 8, 4, kCompressorRows);
constexpr PanelSpec kLimiterPanel = MakePanelSpec("Limiter", 10, 6, 4, kLimiterRows);
constexpr PanelSpec kMaximizerPanel = MakePanelSpec("Maximizer", 10, 6, 4, kMaximizerRows);
constexpr PanelSpec kDistortionPanel = MakePanelSpec("Distortion", 10, 6, 4, kDistortionRows);
constexpr PanelSpec kFolderPanel = MakePanelSpec("Folder", 10, 6, 4, kFolderRows);
constexpr PanelSpec kSoftClipPanel = MakePanelSpec("SoftClip", 10, 8, 4, kSoftClipRows);
constexpr PanelSpec kPanSpreadPanel = MakePanelSpec("PanSpread", 10, 6, 4, kPanSpreadRows);
constexpr PanelSpec kBoostFilterPanel = MakePanelSpec("BoostFilter", 10, 6, 4, kBoostRows);

// ---------------------------------------------------------------------------------------

CGainMeterPanel::CGainMeterPanel(const PanelSpec& spec, PanelParam monitor, MonitorSignal signal)
    : CTablePanel(spec), m_pfnMonitor(monitor), m_pfnSignal(signal)
{
}

void CGainMeterPanel::AttachMachine()
{
    CTablePanel::AttachMachine();
    // The returned buffer is dropped, as the call is made only for its effect on the handover. It
    // comes after the base call, which deals with the attachment first.
    if (m_pMachine && m_pfnSignal) m_pfnSignal(m_pMachine);
}

bool CGainMeterPanel::Monitoring() const
{
    // The parameter is looked up anew on each call, so the answer follows the machine attached
    // now; with no machine or no lookup function it is false.
    CParam* p = m_pMachine && m_pfnMonitor ? m_pfnMonitor(m_pMachine) : nullptr;
    // An exact comparison: 0.99 still counts as off, and so does a value that is not a number.
    return p && p->m_fValue == 1.0f;
}

// Picks the display's source on each idle pass: the monitor signal while monitoring, the module's
// output otherwise. It calls CComponent::OnIdle directly, passing over CTablePanel's own idle
// handling.
void CGainMeterPanel::OnIdle()
{
    // A nested call made while a pass is running returns here. No return may be added between the
    // increment and the decrement below, or the guard would stay above 0 and the display would
    // stop updating.
    if (m_iIdleGuard > 0) return;
    m_iIdleGuard++;
    CComponent::OnIdle();
    if (m_pDisplay) {
        // Read once per pass, so that the scale mode and the buffer chosen below agree even if the
        // parameter changes meanwhile.
        const bool monitoring = Monitoring();
        if (CWaveControl* v = m_pDisplay->m_pWave) {
            v->m_pCurrentControl = m_pCurrentControl;
            v->m_fGain = 1.0f;
            v->m_iScaleMode = monitoring ? 1 : 0;
        }
        // Stays null without a machine, or when the monitor is on but there is no signal to take;
        // the null is handed to the display as well, not skipped.
        CSignalBuffer* data = nullptr;
        if (m_pMachine)
            data = monitoring ? (m_pfnSignal ? m_pfnSignal(m_pMachine) : nullptr) : m_pMachine->DisplayOutput();
        SetDisplayData(m_pDisplay, data);
    }
    // The meter shows nothing more of the module: no poll.
    m_iIdleGuard--;
}

CCompressorComponent::CCompressorComponent() : CTablePanelOf(Bind<&CCompressor::m_pMonitor>, &CompressorMonitor) {}

void CCompressorComponent::OnSwitchCommand(uint32_t id)
{
    // With any other module attached, or none, the command ends here and does not reach the base
    // class.
    CCompressor* c = dynamic_cast<CCompressor*>(m_pMachine);
    if (!c) return;
    // The value is read before the base class handles the switch, so 0 means it is about to come
    // on: 0 gives "Gain Reduction", 1 gives an empty text. Moved below the base call, the test
    // would see the new value.
    if (int(id) == kCompressorMonitor && m_pDisplay && c->m_pMonitor) {
        // A passing message while the meter comes on; the switch's own text follows at once.
        m_pDisplay->SetText(c->m_pMonitor->m_fValue == 0.0f ? "Gain Reduction" : "");
    }
    CTablePanel::OnSwitchCommand(id);
}

// Only the parameter and the signal function differ from the compressor; switch commands go
// straight to the base class, without a passing message.
CLimiterComponent::CLimiterComponent() : CTablePanelOf(Bind<&CLimiter::m_pMonitor>, &LimiterMonitor) {}
