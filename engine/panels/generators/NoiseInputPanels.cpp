// The panels of the noise generator and of the host-audio input.
#include <new>

#include "Machine.h"
#include "gui/Bitmap.h"
#include "gui/Controls.h"
#include "gui/LevelMeter.h"
#include "gui/PopupControls.h"
#include "gui/SkinMetrics.h"
#include "modules/generators/Input.h"
#include "modules/generators/Noise.h"
#include "panels/generators/GeneratorPanels.h"

namespace {

constexpr const char* kNoiseTypeItems[] = {"Pink", "White", "Brown"};

constexpr auto kNoiseRows = Rows(
    Knobs(6001, {Bind<&CNoise::m_pAmp>, Bind<&CNoise::m_pSeed>, Bind<&CNoise::m_pLP>, Bind<&CNoise::m_pHP>}),
    Combo(6021, "Type", 9, kNoiseTypeItems, At(kGridCX | kGridX0, 84), At(kGridComboY), Bind<&CNoise::m_pWaveform>),
    Switch(6151, "trig", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CNoise::m_pTrig>),
    // One LED height above "trig", moved down by r(1).
    Switch(6152, "filter", At(kGridSX | kGridX0), At(kGridBottom, 1).Minus(kGridSH), Bind<&CNoise::m_pFilter>),
    Switch(6153, "cycle", At(kGridSX | kGridX0, 35), At(kGridBottom), Bind<&CNoise::m_pCycle>));

constexpr const char* kStreamItems[] = {"Stream 1", "Stream 2"};
constexpr const char* kModeItems[] = {"Stereo", "Mono L", "Mono R", "Mono L+R"};

// The combo row of "Input": T + Y0 + KY + r(2) + CY - 2.
constexpr PanelCoord kInputComboY = PanelCoord{kGridT | kGridY0 | kGridCY, 0, 1, 2, -2, nullptr};

constexpr auto kInputRows =
    Rows(Knobs(6001, {Bind<&CInput::m_pVolume>, Bind<&CInput::m_pPan>}),
         Combo(6021, "Input", 9, kStreamItems, At(kGridX0 | kGridCX, 0, 3), kInputComboY, Bind<&CInput::m_pStream>),
         Combo(6022, "Mode", 8, kModeItems, At(kGridCX | kGridX0, 84), kInputComboY, Bind<&CInput::m_pMode>));

int CellWidthOf(const CBitmapPicture* b)
{
    return b ? b->m_iCellPitch : 0;
}
int CellHeightOf(const CBitmapPicture* b)
{
    return b ? b->m_iCellHeight : 0;
}

}   // namespace

constexpr PanelSpec kNoisePanel = MakePanelSpec("Noise", 10, 6, 0, kNoiseRows);
constexpr PanelSpec kInputPanel = MakePanelSpec("Input", 10, 6, 0, kInputRows);

CInputComponent::CInputComponent() : m_pLeftMeter(nullptr), m_pRightMeter(nullptr), m_pMeterBitmap(nullptr) {}

CInputComponent::~CInputComponent()
{
    DeleteMeters();
}

void CInputComponent::DeleteMeters()
{
    delete m_pLeftMeter;
    delete m_pRightMeter;
    m_pLeftMeter = m_pRightMeter = nullptr;
}

void CInputComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    CTablePanel::CreatePanel(x, y, background, style, frame);
    DeleteMeters();
    m_pMeterBitmap = SkinBitmap("Global.Volumebar");
    // The two meters either side of the knob column at r(125), their middle at the height a
    // knob's middle has below the display's caption line.
    const PanelGrid& g = Grid();
    const int mw = CellWidthOf(m_pMeterBitmap), mh = CellHeightOf(m_pMeterBitmap);
    const int centre = g.X0 + g.r(125);
    const int my = g.Y0 + SkinMetrics::SmallFontHeight + g.r(1) + g.D + g.KX / 2 - mh / 2;
    m_pLeftMeter = new (std::nothrow) CBarControl(centre - g.r(4) - mw, my, m_pMeterBitmap, 0, this);
    m_pRightMeter = new (std::nothrow) CBarControl(centre + g.r(2), my, m_pMeterBitmap, 0, this);
    // Until the module's first block the meters rest at the bottom.
    SetDecibelScale(m_pLeftMeter, m_pMeterBitmap);
    SetDecibelScale(m_pRightMeter, m_pMeterBitmap);
}

void CInputComponent::OnIdle()
{
    if (m_iIdleGuard > 0) return;
    CTablePanel::OnIdle();
    if (m_pMachine) ShowBlockPeaks(m_pMachine->DisplayOutput(), kMeterScale, m_pLeftMeter, m_pRightMeter);
}
