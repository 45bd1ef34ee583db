// The "BitShuffle" panel: the module's knobs beside its output display, and the bit-pattern
// editor with its six buttons over the right two thirds of a 30-cell panel.
#include <cstdint>
#include <new>

#include "Machine.h"
#include "Param.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/editors/BitPatternControl.h"
#include "gui/editors/EditorDisplays.h"
#include "modules/effects-dynamics/BitMangler.h"
#include "panels/effects-dynamics/DynamicsPanels.h"

namespace {

enum : uint32_t {
    kResetButton = 6157,
    kShuffleButton = 6158,
    kLeftButton = 6159,
    kRightButton = 6160,
    kMirrorButton = 6161,
    kRandomButton = 6162,
};

constexpr int kEntries = CBitMangler::kPatternSize;

// The editor's left edge: ten cells less three quarters of the spacing.
int PatternLeft(const PanelGrid& g)
{
    return 10 * g.U - (3 * g.X0) / 4;
}

// The editor's height: the panel less the spacing above and below and the button row.
int PatternHeight(const PanelGrid& g)
{
    return g.H - 2 * g.Y0 - g.TBH + g.BY;
}

// Button k of the row under the editor, one pitch of three cells and two pixels apart.
template <int K>
int ButtonX(const PanelGrid& g)
{
    return PatternLeft(g) + K * (3 * g.U + 2);
}

// The button row: r(1) below the editor, Y0 + PH + r(1).
constexpr PanelCoord kButtonY = At(kGridH | kGridBY, 1).Minus(kGridY0 | kGridTBH);

constexpr auto kBitShuffleRows = Rows(Knobs(6001,
                                            {Bind<&CBitMangler::m_pBits>, Bind<&CBitMangler::m_pAmount>,
                                             Bind<&CBitMangler::m_pGain>, Bind<&CBitMangler::m_pDither>}),
                                      TextButton(kResetButton, "Reset", 3, At(0).Plus(&ButtonX<0>), kButtonY),
                                      TextButton(kShuffleButton, "Shuffle", 3, At(0).Plus(&ButtonX<1>), kButtonY),
                                      TextButton(kLeftButton, "Left", 3, At(0).Plus(&ButtonX<2>), kButtonY),
                                      TextButton(kRightButton, "Right", 3, At(0).Plus(&ButtonX<3>), kButtonY),
                                      TextButton(kMirrorButton, "Mirror", 3, At(0).Plus(&ButtonX<4>), kButtonY),
                                      TextButton(kRandomButton, "Random", 3, At(0).Plus(&ButtonX<5>), kButtonY));

// The buttons' draws: one linear congruential generator of the panels, seeded nowhere (every
// process starts from the same state). "Random" takes 31 bits of a draw, "Shuffle" 15, the
// state's upper bits in both cases (its low bits repeat with short periods).
uint32_t g_uPatternDraws = 1u;

uint32_t NextState()
{
    g_uPatternDraws = g_uPatternDraws * 1103515245u + 12345u;
    return g_uPatternDraws;
}

int Draw31()
{
    return int(NextState() >> 1);
}

int Draw15()
{
    return int(NextState() >> 17);
}

CBitMangler* AsBitMangler(CMachine* m)
{
    return dynamic_cast<CBitMangler*>(m);
}

// The cells a "Bits" value shows: the module's own bit count (1..16, a value that is not
// finite counts as 0).
int CellsOf(const CParam* bits)
{
    return CBitMangler::BitCount(bits ? bits->m_fValue : 0.0f);
}

}   // namespace

constexpr PanelSpec kBitShufflePanel = MakePanelSpec("BitShuffle", 30, 6, 4, kBitShuffleRows);

BEGIN_MESSAGE_MAP(CBitManglerComponent, CStandardComponent)
END_MESSAGE_MAP()

CBitManglerComponent::CBitManglerComponent() : m_pPattern(nullptr) {}

CBitManglerComponent::~CBitManglerComponent()
{
    delete m_pPattern;
    m_pPattern = nullptr;
}

void CBitManglerComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    CTablePanel::CreatePanel(x, y, background, style, frame);
    const PanelGrid& g = Grid();
    delete m_pPattern;
    m_pPattern = new (std::nothrow)
        CBitPatternDisplay(PatternLeft(g), g.Y0, 20 * g.U - g.X0, PatternHeight(g), 0, this);
    CBitPatternControl* bits = m_pPattern ? m_pPattern->m_pBits : nullptr;
    if (CBitMangler* m = AsBitMangler(m_pMachine); m && bits) bits->SetModuleTables(m->m_iPattern, m->m_iWords);
}

void CBitManglerComponent::AttachMachine()
{
    CTablePanel::AttachMachine();
    CBitMangler* m = AsBitMangler(m_pMachine);
    CBitPatternControl* bits = m_pPattern ? m_pPattern->m_pBits : nullptr;
    if (m && bits) bits->SetCellCount(CellsOf(m->m_pBits));
}

bool CBitManglerComponent::OnControlChange(CControl* control, int id)
{
    if (id != 6001) return false;
    CParam* p = control ? control->GetParam() : nullptr;
    if (!p) return false;
    // The status shows the cells shown in place of the knob's own number.
    const int n = CellsOf(p);
    ReportParamEdit(true, control, "%s%3d", FormatParamLabel(control, nullptr), n);
    if (m_pPattern) {
        if (m_pPattern->m_pBits) m_pPattern->m_pBits->SetCellCount(n);
        m_pPattern->Redraw();
    }
    return true;
}

void CBitManglerComponent::PollMachine() {}

void CBitManglerComponent::ApplyButton(uint32_t id, int* e, int shown)
{
    if (!e) return;
    const int n = shown < 1 ? 1 : shown > kEntries ? kEntries : shown;
    switch (id) {
    case kResetButton:
        for (int i = 0; i < kEntries; i++) e[i] = i;
        break;
    case kShuffleButton:
        // Each shown entry changes places with its left neighbour (the leftmost with entry 0)
        // on half of the draws.
        for (int i = 0; i < n; i++) {
            if (Draw15() < 16384) continue;
            const int j = i + 1 < n ? i + 1 : 0;
            const int t = e[i];
            e[i] = e[j];
            e[j] = t;
        }
        break;
    case kLeftButton:
        if (n >= 2) {
            const int t = e[n - 1];
            for (int k = n - 1; k >= 1; k--) e[k] = e[k - 1];
            e[0] = t;
        }
        break;
    case kRightButton: {
        const int t = e[0];
        for (int i = 0; i < n - 1; i++) e[i] = e[i + 1];
        e[n - 1] = t;
        break;
    }
    case kMirrorButton:
        for (int i = 0; i < n / 2; i++) {
            const int t = e[i];
            e[i] = e[n - 1 - i];
            e[n - 1 - i] = t;
        }
        break;
    case kRandomButton:
        // Every entry, shown or not, becomes a bit position of 0 .. n - 1.
        for (int i = 0; i < kEntries; i++) e[i] = int(double(Draw31()) * (1.0 / 2147483648.0) * double(n - 1) + 0.5);
        break;
    default: break;
    }
}

void CBitManglerComponent::OnSwitchCommand(uint32_t id)
{
    CBitPatternControl* bits = m_pPattern ? m_pPattern->m_pBits : nullptr;
    if (id >= kResetButton && id <= kRandomButton && bits) {
        ApplyButton(id, bits->m_iMap, bits->m_iCellCount);
        m_pPattern->Redraw();
        // The module renders (and its voices with it) from the map it is given.
        if (CBitMangler* m = AsBitMangler(m_pMachine)) m->SetPattern(bits->m_iMap);
    }
    CTablePanel::OnSwitchCommand(id);
}
