// The "Scope" panel: a large scope display (60 x 19 cells, 30 x 10 with the display expanded),
// two knobs, three combos, four switches and the input's two level meters. Every tick it hands
// the display the picture the module's render handed over last (ScopeTraces.h): the window of
// the chosen trace, aligned by the sync mode and the module's sweep position, with an optional
// second trace behind it, and the input block the meters show.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <new>

#include "HostTiming.h"
#include "Machine.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "gui/Bitmap.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/LevelMeter.h"
#include "gui/PopupControls.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/WaveControl.h"
#include "modules/controllers/Scope.h"
#include "panels/controllers/ControllerPanels.h"

namespace {

// The display's style: the skin of the scope display (font and background pair 5).
constexpr int kScopeDisplaySkin = 0x140;
constexpr float kMeterScale = 0.15f;

// The character cell of the display's status line (7 pixels when the font is missing).
int StatusCell()
{
    const CBitmapPicture* font = SkinBitmapIfLoaded(DisplayFontName(kScopeDisplaySkin >> kDisplayStyleSkinShift));
    return font && font->m_iCellPitch > 0 ? font->m_iCellPitch : 7;
}

// The rows below the display: R the combo row, the LED rows, the columns F1-F3 and M.
int ComboRow(const PanelGrid& g)
{
    return g.T + g.KY / 4 - 2;
}
int ComboY(const PanelGrid& g)
{
    return ComboRow(g) + g.Y0 + g.CY;
}
int UpperLedY(const PanelGrid& g)
{
    return g.T + g.KY / 4 - 1 + g.Y0 + g.SY;
}
int LowerLedY(const PanelGrid& g)
{
    return ComboRow(g) + g.Y0 + g.SH + g.SY;
}
int ModeX(const PanelGrid& g)
{
    return g.X0 + 2 * g.KX + g.CX + 8;
}
int F1(const PanelGrid& g)
{
    return g.X0 + 2 * g.KX + g.CX + g.r(54) + 8;
}
int F2(const PanelGrid& g)
{
    return F1(g) + g.SX + 8 * StatusCell();
}
int F3(const PanelGrid& g)
{
    return F2(g) + g.r(160);
}
int MeterColumn(const PanelGrid& g)
{
    return F3(g) + g.SX + g.U + 10 * StatusCell();
}
int LedX(const PanelGrid& g)
{
    return F2(g) + g.X0;
}
int SecondLedX(const PanelGrid& g)
{
    return F2(g) + g.X0 + int(2.8 * g.U);
}
int ControlX(const PanelGrid& g)
{
    return F3(g) + g.X0 + g.CX;
}

constexpr const char* kModeItems[] = {"Mix", "Input1", "Input2", "Control"};
constexpr const char* kSyncItems[] = {"Freq", "BPM", "Trigger", "Clock", "None"};
constexpr const char* kControlItems[] = {"Freq", "Phase", "Trigger", "Note"};

// The combos are 7 characters wide, 8 on cells wider than 20 pixels: the panel makes them
// itself, and the table's attach binds them.
constexpr auto kScopeRows =
    Rows(Knobs(6001, {Bind<&CScope::m_pAmp>, Bind<&CScope::m_pRange>}),
         Combo(6021, "Mode", 7, kModeItems, At(0).Plus(ModeX), At(0).Plus(ComboY), Bind<&CScope::m_pMode>).AtAttach(),
         Combo(6022, "Sync", 7, kSyncItems, At(0).Plus(F1), At(0).Plus(ComboY), Bind<&CScope::m_pSync>).AtAttach(),
         Switch(6151, "noout", At(0).Plus(LedX), At(0).Plus(UpperLedY), Bind<&CScope::m_pMute>),
         Switch(6152, "freeze", At(0).Plus(LedX), At(0).Plus(LowerLedY), Bind<&CScope::m_pFreeze>),
         Switch(6153, "overlay", At(0).Plus(SecondLedX), At(0).Plus(UpperLedY), Bind<&CScope::m_pOverlayInput>),
         Switch(6154, "overlay2", At(0).Plus(SecondLedX), At(0).Plus(LowerLedY), Bind<&CScope::m_pOverlayControl>),
         Combo(6023, "Control", 7, kControlItems, At(0).Plus(ControlX), At(0).Plus(ComboY), Bind<&CScope::m_pControl>)
             .AtAttach());

// The window the module copies holds at least what the spectrum view reads.
static_assert(CScopeStore::kMinWindow >= CWaveControl::kSpectrumSize, "a window holds the spectrum's frames");

}   // namespace

constexpr PanelSpec kScopePanel = MakePanelSpec("Scope", 60, 20, -1, kScopeRows);
constexpr PanelSpec kScopeSmallPanel = MakePanelSpec("Scope", 30, 9, -1, kScopeRows);

CScopeComponent::CScopeComponent()
    : m_pScope(nullptr), m_pMeterBitmap(nullptr), m_pLeftMeter(nullptr), m_pRightMeter(nullptr), m_fMarker(0.0f),
      m_iSpan(0), m_iTrace(-1), m_iOverlay(-1), m_iRingStart(-1), m_lStartMs(0)
{
}

CScopeComponent::~CScopeComponent()
{
    DeleteMeters();
}

void CScopeComponent::DeleteMeters()
{
    delete m_pLeftMeter;
    delete m_pRightMeter;
    m_pLeftMeter = m_pRightMeter = nullptr;
}

void CScopeComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    // With the display expanded the panel is a quarter of the size.
    m_pSpec = m_bDisplayExpanded ? &kScopeSmallPanel : &kScopePanel;
    m_lStartMs = g_lGuiClockMs;
    // Storage for the module's traces as the panel comes, so that the render records from its
    // next block on.
    if (CScope* m = dynamic_cast<CScope*>(m_pMachine)) m->PrepareTraces(g_iSampleRate);
    CTablePanel::CreatePanel(x, y, background, style, frame);
    const PanelGrid& g = Grid();
    const int wide = g.U <= 20 ? 7 : 8;
    for (int id : {6021, 6022, 6023})
        if (const PanelRow* row = RowOf(id)) {
            PanelRow combo = *row;
            combo.comboWidth = wide;
            MakeControl(combo);
        }
    if (m_pDisplay && m_pDisplay->m_pStatus) {
        const int w = m_pDisplay->m_pStatus->m_rcClient.right - m_pDisplay->m_pStatus->m_rcClient.left;
        m_iStatusColumns = w / StatusCell();
    }
    // The input's level meters, each -30 .. 0 dB.
    DeleteMeters();
    m_pMeterBitmap = SkinBitmap("Global.Volumebar");
    const int mw = m_pMeterBitmap && m_pMeterBitmap->m_iCellPitch > 0 ? m_pMeterBitmap->m_iCellPitch : 0;
    const int mx = g.X0 + MeterColumn(g), my = UpperLedY(g);
    m_pLeftMeter = new (std::nothrow) CBarControl(mx - mw - 4, my, m_pMeterBitmap, 0, this);
    m_pRightMeter = new (std::nothrow) CBarControl(mx, my, m_pMeterBitmap, 0, this);
    SetDecibelScale(m_pLeftMeter, m_pMeterBitmap);
    SetDecibelScale(m_pRightMeter, m_pMeterBitmap);
}

void CScopeComponent::CreateDisplay(int)
{
    // The scope display in place of the standard one: no level slider.
    const int u = SkinMetrics::CellSize;
    const int x = SkinMetrics::DisplayMargin;
    int w = m_iPanelWidth - 2 * x;
    if (w < 0) w = 0;
    const int h = u * (m_bDisplayExpanded ? 7 : 16);
    m_pScope = new (std::nothrow) CScopeDisplay(x, SkinMetrics::ComponentSpacing[1], w, h, m_bDisplayExpanded,
                                                (m_iDisplayMode & 0x1F) | kScopeDisplaySkin, kDisplayId, this);
    m_pDisplay = m_pScope;
    // The view draws on the process-wide surface sized for the largest scope.
    if (m_pScope && m_pScope->m_pWave) {
        CWaveControl* v = m_pScope->m_pWave;
        if (CPixelBlock* surface = g_pResource ? g_pResource->ScratchBlock(2) : nullptr) v->m_pSurface = surface;
        v->m_iMode = m_iDisplayMode & 0x1F;
    }
    CStandardComponent::CreateDisplay(-1);
}

void CScopeComponent::OnSwitchCommand(uint32_t id)
{
    if (!m_pMachine) return;
    CTablePanel::OnSwitchCommand(id);
    // "Freeze" off ends the LED's blinking.
    CScope* m = dynamic_cast<CScope*>(m_pMachine);
    if (id == 6152 && m && m->m_pFreeze && !(m->m_pFreeze->m_fValue > 0.0f)) {
        CSwitch* s = dynamic_cast<CSwitch*>(ControlOf(6152));
        if (s && s->m_pButton) s->m_pButton->SetState(0);
    }
}

void CScopeComponent::OnIdle()
{
    if (m_iIdleGuard > 0) return;
    m_iIdleGuard++;
    CComponent::OnIdle();
    CScope* m = dynamic_cast<CScope*>(m_pMachine);

    // While frozen the LED blinks: its other state on in the second half of every second.
    if (m && m->m_pFreeze && m->m_pFreeze->m_fValue > 0.0f) {
        CSwitch* s = dynamic_cast<CSwitch*>(ControlOf(6152));
        int64_t phase = (g_lGuiClockMs - m_lStartMs) % 1000;
        if (phase < 0) phase += 1000;
        if (s && s->m_pButton) s->m_pButton->SetAltState(phase > 500 ? 1 : 0);
    }

    // What the render handed over: storage for the traces at the engine's rate first (made
    // whole when the panel comes; after a rate change a part at each tick, so that no tick
    // takes long), then the newest picture.
    CScopePicture* p = nullptr;
    if (m) {
        m->PrepareTraces(g_iSampleRate, false);
        p = m->TakePicture();
    }
    // The input's level, as the module passed it through in the block of the picture.
    if (p) ShowBlockPeaks(&p->through, kMeterScale, m_pLeftMeter, m_pRightMeter);

    CScopeDisplay* d = m_pScope;
    CWaveControl* v = d ? d->m_pWave : nullptr;
    CSignalBuffer* data = nullptr;
    if (d && v && d->m_bVisible) {
        v->m_pCurrentControl = m_pCurrentControl;
        v->m_pOverlayData = nullptr;
        m_iTrace = m_iOverlay = -1;
        m_iRingStart = -1;
        if (!p || !p->valid) {
            d->m_bMarker = false;
            d->m_pMarkerPosition = nullptr;
        } else {
            if (p->trace >= 0) {
                data = &p->shown;
                m_iTrace = p->trace;
                m_iRingStart = p->ringStart;
            }
            const float amp = m->m_pAmp ? m->m_pAmp->m_fValue : 1.0f;
            v->m_fGain = std::isfinite(amp) ? amp : 1.0f;
            // A second trace behind: the other input, or the control trace.
            if (p->overlayTrace >= 0) {
                v->m_pOverlayData = &p->overlay;
                m_iOverlay = p->overlayTrace;
            }
            const bool frozen = m->m_pFreeze && m->m_pFreeze->m_fValue > 0.0f;
            d->m_bMarker = p->locked && !frozen;
            m_fMarker = std::isfinite(p->fillPos) ? p->fillPos : 0.0f;
            d->m_pMarkerPosition = &m_fMarker;
            m_iSpan = p->span;
        }
        // The view shows the window's span (nothing without data).
        v->m_pData = data;
        if (data) v->m_iLength = m_iSpan;
        v->Redraw();
        d->SetSignalData(data);
        d->RefreshDisplay();
    }
    PollMachine();
    m_iIdleGuard--;
}
