/*
 * Draws three frequency bands as bars whose edges follow two crossover parameters and whose tops
 * follow the band gains, with a level meter on each bar. Parameters and meters are borrowed
 * pointers read afresh at every paint, and a null one falls back to a default. A press selects the
 * band under the pointer, each move reports a relative step to the owner, and the release sends
 * one marked notice. The control does not write the parameters; the owner applies the steps, and
 * the next paint shows the result.
 */
#include "gui/editors/MultiCompControl.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "EngineLock.h"
#include "Machine.h"
#include "Param.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/ControlDraw.h"
#include "gui/editors/EditorDraw.h"

using controldraw::Theme5;
using controldraw::Theme5Raised;

namespace {

// The meter colour: 180/256 of entry 2 and 76/256 of entry 1, per channel.
uint32_t MeterColour()
{
    const uint32_t a = Theme5(2), b = Theme5(1);
    uint32_t c = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        // The weights add up to 256, so two equal entries come out unchanged. Channels of 200 and
        // 100 give 43600 >> 8 = 170.
        const uint32_t v = (((a >> shift) & 255) * 180 + ((b >> shift) & 255) * 76) >> 8;
        c |= (v > 255 ? 255 : v) << shift;
    }
    return c;
}

// The value is limited before the cast because converting an out-of-range float or NaN to int is
// undefined. Fractions are cut off, so 1.9 selects index 1, and a null parameter gives lo.
int ValueIndex(const CParam* p, int lo, int hi)
{
    if (!p) return lo;
    const float v = p->m_fValue;
    if (!(v >= float(lo))) return lo;   // NaN too
    if (v >= float(hi)) return hi;
    return int(v);
}

}   // namespace

CMultiCompControl::CMultiCompControl(int x, int y, int width, int height, uint32_t id, CWindowPanel* display)
    : m_uOutlineColour(Theme5(1)), m_uSecondColour(Theme5(2)), m_uTextColour(Theme5(0)),
      m_uMutedColour(Theme5Raised(0, 20)), m_uBandColour(Theme5(1)), m_uSoloColour(Theme5(1)),
      m_uMeterColour(MeterColour()), m_uSelectedColour(Theme5Raised(1, 40)),
      m_uSelectedMeterColour(Theme5Raised(1, 60)), m_uGradientEnd(Theme5(5)), m_pDisplay(display),
      m_iBandCount(kBands), m_iSelectedBand(-1), m_iLastY(0), m_iLastX(0), m_fDragStep(0.0f), m_pModule(nullptr),
      m_iMarginX(LayoutUnit(4)), m_rcPlot{0, 0, width, height}, m_pFreq{nullptr, nullptr}, m_pGain{},
      m_pBand(nullptr), m_pSolo(nullptr), m_pToggle{}, m_pMeterLevel(nullptr), m_pMeterValid(nullptr)
{
    Place("multicompcontrol", x, y, width, height, id, display);
}

void CMultiCompControl::SetModule(CMachine* module, CParam* freq1, CParam* freq2)
{
    m_pModule = module;
    m_pFreq[0] = freq1;
    m_pFreq[1] = freq2;
}

void CMultiCompControl::SetBandParams(CParam* low, CParam* mid, CParam* high, CParam* band, CParam* solo,
                                      CParam* const* toggles)
{
    m_pGain[0] = low;
    m_pGain[1] = mid;
    m_pGain[2] = high;
    m_pBand = band;
    m_pSolo = solo;
    // The pointers are copied out of the array, so the array itself may go away after the call,
    // but the parameters must stay valid while the control uses them. A null array puts every band
    // in mode 0.
    for (int b = 0; b < kBands; b++) m_pToggle[b] = toggles ? toggles[b] : nullptr;
}

void CMultiCompControl::SetMeters(const std::atomic<float>* levels, const std::atomic<bool>* valid)
{
    // Both arrays are indexed by band on every paint, so they need kBands entries and must remain
    // valid until they are replaced.
    m_pMeterLevel = levels;
    m_pMeterValid = valid;
}

void CMultiCompControl::OnIdle()
{
    Redraw();   // the meters move
}

// ---------------------------------------------------------------------------------------
// What the control reads.

float CMultiCompControl::CrossoverHz(int c) const
{
    if (!m_pModule || c < 0 || c > 1 || !m_pFreq[c]) return 0.0f;
    return m_pModule->ParamToValue(m_pFreq[c], m_pFreq[c]->m_fValue);
}

int CMultiCompControl::BandEdge(int k) const
{
    const int right = m_rcPlot.right;
    if (k <= 0) return m_iMarginX;
    if (k >= 3) return right - m_iMarginX;
    double f = CrossoverHz(k - 1);
    // The floor keeps the logarithm finite when the crossover is missing and CrossoverHz returns
    // 0.
    if (!(f >= 1e-5)) f = 1e-5;   // NaN too
    // Maps 20 Hz to 0 and 20 kHz to 1, as 0.14476483 is 1 / ln(1000). With a margin of 4 and 300
    // pixels between the margins, a 1000 Hz crossover lands at 4 + 169 = 173.
    double t = std::log(f * 0.05) * 0.14476483;
    if (t > 1.0) t = 1.0;
    return m_iMarginX + int(t * double(right - 2 * m_iMarginX));
}

int CMultiCompControl::BandAt(int x) const
{
    // The intervals are half open, so a shared edge belongs to the upper band, and a band whose
    // two edges coincide cannot be picked. An x that lies in no band gives 0.
    for (int k = 0; k < kBands; k++)
        if (BandEdge(k) <= x && x < BandEdge(k + 1)) return k;
    return 0;
}

float CMultiCompControl::BandGain(int b) const
{
    if (b < 0 || b >= kBands || !m_pGain[b]) return 0.0f;
    const float g = m_pGain[b]->m_fValue;
    if (g != g) return 0.0f;
    return g < -1.0f ? -1.0f : g > 1.0f ? 1.0f : g;
}

int CMultiCompControl::BandMode(int b) const
{
    return b >= 0 && b < kBands ? ValueIndex(m_pToggle[b], 0, 2) : 0;
}

float CMultiCompControl::MeterLevel(int b) const
{
    if (b < 0 || b >= kBands || !m_pMeterLevel || !m_pMeterValid) return 0.0f;
    // Relaxed loads keep each value whole but do not order the flag against the level. That is
    // enough for a display that is redrawn on every idle call.
    if (!m_pMeterValid[b].load(std::memory_order_relaxed)) return 0.0f;
    const float level = m_pMeterLevel[b].load(std::memory_order_relaxed);
    return std::isfinite(level) && level > 0.0f ? level : 0.0f;
}

bool CMultiCompControl::Solo() const
{
    return m_pSolo && m_pSolo->m_fValue > 0.0f;
}

int CMultiCompControl::NamedBand() const
{
    return ValueIndex(m_pBand, 0, kBands - 1);
}

void CMultiCompControl::BandTexts(int b, char* gain, char* mode) const
{
    // Both buffers must hold 16 characters. A gain of 1 stands for 12 dB, so 0.5 prints as +6.00dB
    // and -1 as -12.00dB.
    std::snprintf(gain, 16, "%+3.2fdB", double(BandGain(b)) * 12.0);
    const int m = BandMode(b);
    // Solo takes precedence over the band's own mode, so a muted band reads SOLO while solo is on.
    const char* word = Solo() ? "SOLO" : m == 1 ? "BYPASS" : m == 2 ? "MUTE" : "";
    std::snprintf(mode, 16, "%s", word);
}

// ---------------------------------------------------------------------------------------
// Mouse.

int CMultiCompControl::OnLButtonDown(uint32_t, CPoint point)
{
    if (m_iSelectedBand >= 0) return 1;   // a drag is under way: its release ends it
    m_iLastX = point.x;
    m_iLastY = point.y;
    if (point.y >= m_rcPlot.top && point.y <= m_rcPlot.bottom) {
        m_iSelectedBand = BandAt(point.x);
        m_fDragStep = 0.0f;
        // The band is already set and the step is 0, so the owner learns of the selection without
        // a change of gain.
        NotifyOwner(0);
        Capture();
        Redraw();
    } else {
        m_iSelectedBand = -1;
    }
    return 1;
}

int CMultiCompControl::OnMouseMove(uint32_t flags, CPoint point)
{
    if (m_iSelectedBand >= 0 && !(flags & kMouseButtonHeld)) return OnLButtonUp(flags, point);
    if (m_iSelectedBand >= 0) {
        // The negative unit makes an upward move positive. With a cell size of 20 the unit is -30,
        // and a move of 6 pixels up gives a step of 0.2.
        const float unit = float(SkinMetrics::CellSize) * -1.5f;
        m_fDragStep = unit != 0.0f ? float(point.y - m_iLastY) / unit : 0.0f;
        m_iLastX = point.x;
        // Moving the reference along makes every step relative to the previous event, so the owner
        // has to add the steps up rather than take one as the total.
        m_iLastY = point.y;
        NotifyOwner(0);
        Redraw();
        return 1;
    }
    m_iLastX = point.x;
    m_iLastY = point.y;
    Redraw();
    return 1;
}

int CMultiCompControl::OnLButtonUp(uint32_t, CPoint)
{
    if (m_iSelectedBand < 0) return 1;
    // Zeroed before the notice, so that the last move's step is not applied a second time.
    m_fDragStep = 0.0f;
    const bool saved = m_bReleaseNotify;
    // The flag marks this one notice as the end of the drag and is then restored. The band is
    // cleared after the notice, so the owner can still tell which band was released.
    m_bReleaseNotify = true;
    NotifyOwner(0);
    m_bReleaseNotify = saved;
    m_iSelectedBand = -1;
    Uncapture();
    Redraw();
    return 1;
}

void CMultiCompControl::OnMouseLeave(int)
{
    if (m_pRoot && m_pRoot->m_pHover == this) m_pRoot->m_pHover = nullptr;
    if (m_iSelectedBand >= 0) OnLButtonUp(0, CPoint{m_iLastX, m_iLastY});
}

// ---------------------------------------------------------------------------------------
// Painting.

void CMultiCompControl::OnPaint()
{
    editordraw::PaintIntoTarget(*this);
}

void CMultiCompControl::Render(CPixelBlock& t)
{
    const int right = m_rcPlot.right, top = m_rcPlot.top, bottom = m_rcPlot.bottom;
    const uint32_t back = Theme5(0), entry1 = Theme5(1);
    controldraw::Gradient(t, m_rcPlot.left, top, right, bottom, back, back);
    const bool gradient = m_uGradientEnd != entry1;
    const bool solo = Solo();
    const int named = NamedBand();
    // Half the height less a reserve, so that a bar at the lowest gain remains visible. For a
    // height of 110 with LayoutUnit(5) at 5, G is 50: gain 1 puts the bar's top at row 0, gain 0
    // at row 50 and gain -1 at row 100, leaving ten rows.
    const int G = (bottom - top) / 2 - LayoutUnit(5);
    const int inset = LayoutUnit(2);
    CBitmapPicture* font = g_pResource ? g_pResource->m_pFontMediumTransparent : nullptr;
    int edge[kBands + 1];
    for (int k = 0; k <= kBands; k++) edge[k] = BandEdge(k);
    for (int i = 0; i < kBands; i++) {
        const int x0 = edge[i] - 1, x1 = edge[i + 1] + 2 - inset;
        // While solo is on, the named band is the one drawn; the others stay background.
        if (!solo || i == named) {
            const int mode = BandMode(i);
            const uint32_t colour =
                mode == 2 ? m_uMutedColour : i == m_iSelectedBand ? m_uSelectedColour : m_uBandColour;
            const float gain = BandGain(i);
            const int A = top + G - int(gain * float(G));
            controldraw::Gradient(t, x0, A, x1, bottom, colour, gradient ? m_uGradientEnd : colour);
            const float level = MeterLevel(i);
            if (level > 0.0f) {
                // The level in dB is divided by 12 and scaled by G, the same scale the gain uses.
                // With G = 50 a level of 0.5, about -6 dB, gives -25, so the meter reaches 25 rows
                // below the bar's top.
                const float M = float(G) * 0.083333336f * 20.0f * std::log10(level);
                int end = A - int(M);
                if (end > bottom) end = bottom;
                const uint32_t meter = i == m_iSelectedBand ? m_uSelectedMeterColour : m_uMeterColour;
                // Levels above 1 put the end above the bar's top, so the two rows are sorted
                // before drawing.
                const int y0 = A < end ? A : end, y1 = A < end ? end : A;
                controldraw::Gradient(t, edge[i], y0, x1, y1, meter, gradient ? colour : meter);
            }
            controldraw::Outline(t, x0, A, x1, bottom, back);
            char gainText[16], modeText[16];
            BandTexts(i, gainText, modeText);
            const int cx = (x0 + x1) / 2;
            controldraw::CentredText(t, font, cx, A + LayoutUnit(8), gainText, back);
            if (modeText[0]) controldraw::CentredText(t, font, cx, A + LayoutUnit(22), modeText, back);
        }
        if (i == named) {
            int h = LayoutUnit(3);
            // Keeps the marker at least one pixel high when the layout unit scales down to 0.
            if (h < 1) h = 1;
            controldraw::Gradient(t, x0, bottom - h, x1, bottom, m_uSelectedColour, m_uSelectedColour);
        }
    }
}
