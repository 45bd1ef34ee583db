/*
 * Edits a set of values as bars, or as a freehand waveform, and paints them with an optional
 * response curve. Button handlers find the bar under the mouse, capture it and set the drag state;
 * moves then run through DragBars into SetBar or ResetBar, which write the shared data or the
 * profile, and the release notifies the target. A waveform stroke goes into a scratch copy that is
 * analysed back into magnitudes and phases on release. Zoom and offset are shared by hit testing
 * and painting, so both must use the same mapping. Painting the phase view also fills the phase
 * offsets that later edits subtract.
 */
#include "gui/editors/StickControl.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "Containers.h"
#include "EngineLock.h"
#include "FFT.h"
#include "HostTiming.h"
#include "KFile.h"
#include "KWavFile.h"
#include "MsgBox.h"
#include "gui/KGUI.h"
#include "gui/PopupMenu.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EditorDraw.h"
#include "gui/editors/EqResponse.h"

namespace {

using editordraw::PixelInt;

constexpr int kBarRange = 52224;   // range units of the bar views
constexpr double kTwoPi = 6.283185307179586;
constexpr uint32_t kColumnBreak = 0x40;   // menu item flag: the item starts a new column

inline float Clamp01(float v)
{
    if (!(v >= 0.0f)) return 0.0f;   // NaN too
    return v > 1.0f ? 1.0f : v;
}

// Into [0, 1): one full turn is 1.
inline float Wrap01(float v)
{
    if (!std::isfinite(v)) return 0.0f;
    v -= std::floor(v);
    // A tiny negative input such as -1e-9 becomes exactly 1.0 after the subtraction because of
    // float rounding, so it is folded to 0 to keep the range half open.
    return v >= 1.0f ? 0.0f : v;
}

// 2^t from the float whose bit pattern approximates it.
inline float FastPow2(float t)
{
    const float u = t - std::floor(t);
    // 127 is the float exponent bias and 8388608 is 2^23, the weight of one exponent step. The
    // quadratic term corrects the straight line between powers of two: t = 0.5 gives 1.415 against
    // the exact 1.414, and whole t are exact.
    const int32_t bits = int32_t((t + 127.0f - 0.33971f * (u - u * u)) * 8388608.0f);
    float r;
    std::memcpy(&r, &bits, sizeof r);
    return r;
}

// A double as range units, held where the arithmetic stays exact.
inline int64_t Units(double v)
{
    // NaN gives 0. Converting an out-of-range double to an integer is undefined, hence the limits
    // before the cast, which itself truncates towards zero.
    if (!(v == v)) return 0;
    if (v > 1e15) return int64_t(1e15);
    if (v < -1e15) return -int64_t(1e15);
    return int64_t(v);
}

uint32_t Theme5(int entry)
{
    // Without a resource object the colour is black; the mask keeps the low 24 bits.
    return g_pResource ? g_pResource->GetThemeColor(5, entry, 0, 0, 0) & 0xFFFFFF : 0;
}

}   // namespace

BEGIN_MESSAGE_MAP(CStickControl, CControl)
ON_COMMAND_RANGE(CStickControl::kFirstMenuId, CStickControl::kLastMenuId, CStickControl, OnMenuCommand)
END_MESSAGE_MAP()

CStickControl::CStickControl(int x, int y, int width, int height, uint32_t id, CWindowPanel* display, int barCount)
    : m_pTransform(nullptr), m_pWaveform(nullptr), m_pDrawing(nullptr), m_pSubmenu(nullptr), m_pDisplay(display),
      m_uAxisColour(Theme5(1)), m_uCurveColour(Theme5(2)), m_uGhostColour(Theme5(4)), m_uBackColour(Theme5(0)),
      m_uThinColour(Theme5(4)), m_uBarColour(Theme5(1)), m_rcPlot{0, 0, width, height}, m_iDragKind(kDragPaint),
      m_iCurrentBar(-1), m_iBarCount(barCount < 0 ? 0 : barCount > kHarmonics ? kHarmonics : barCount),
      m_bReset(false), m_iMode(kAmplitudes), m_bCentreBaseline(false), m_fYScale(1.0f), m_fAmplitudeScale(1.0f),
      m_fTaper(1.0f), m_fPhaseSpread(0.0f), m_ptDrag{0, 0}, m_pProfile(nullptr), m_bMagnitudeCurve(false),
      m_bZoomable(false), m_fOffset(0.0f), m_fZoom(1.0f), m_pResponse(nullptr), m_iCheckedItem(-1), m_pData(nullptr),
      m_iCommitOnRelease(0), m_iMarginX(LayoutUnit(4)), m_iMarginY(LayoutUnit(4)), m_iDragButton(0),
      m_bMenuRunning(false), m_pSurface(g_pResource ? g_pResource->ScratchBlock(1) : nullptr)
{
    // SetBar may read these offsets before the phase view has been painted for the first time, so
    // they must start at zero.
    std::memset(m_fPhaseOffset, 0, sizeof m_fPhaseOffset);
    m_pOwner = nullptr;
    m_pCallbackTarget = display;
    Place("stickcontrol", x, y, width, height, id, display);
}

// Frees the transform, the response, both sample buffers and the submenu, which this control owns.
// The data, the profile and the display are not freed here.
CStickControl::~CStickControl()
{
    Uncapture();
    delete m_pTransform;
    delete m_pResponse;
    delete[] m_pWaveform;
    delete[] m_pDrawing;
    delete m_pSubmenu;
}

// ---------------------------------------------------------------------------------------
// Small services.

void CStickControl::Status(const char* format, ...)
{
    // Text goes out only when the display is itself a CControl; otherwise the message is dropped.
    CControl* display = dynamic_cast<CControl*>(m_pDisplay);
    if (!display) return;
    char text[kControlTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The transient flag is raised just for this SetText and then put back, so the display's own
    // setting survives. Text longer than the buffer is cut by vsnprintf.
    const int saved = display->m_iTransientText;
    display->m_iTransientText = 1;
    display->SetText(text);
    display->m_iTransientText = saved;
}

void CStickControl::MarkChanged()
{
    if (m_pData) m_pData->m_bChanged = 1;
}

// The profile is one array of two tables: the first kProfilePoints values belong to the phase
// view, the next kProfilePoints to the response view.
bool CStickControl::HasProfileView() const
{
    return m_pProfile && (m_iMode == kPhases || m_iMode == kResponse);
}

int CStickControl::BarCount() const
{
    return HasProfileView() ? kProfilePoints : m_iBarCount;
}

// Can be zero or negative in a very low control; SetBar and ResetBar raise it to 1 before dividing
// by it.
int CStickControl::UsableHeight() const
{
    return PlotHeight() - LayoutUnit(2) - m_iMarginY;
}

// Readers go through this instead of the field, so a NaN, an infinity or a zoom below 1 acts as 1
// and never reaches a division.
double CStickControl::Zoom() const
{
    return m_fZoom >= 1.0f && std::isfinite(m_fZoom) ? double(m_fZoom) : 1.0;
}

// The view start as a fraction of the whole range; anything outside 0 to 1, NaN included, counts
// as 0.
double CStickControl::Offset() const
{
    return m_fOffset >= 0.0f && m_fOffset <= 1.0f ? double(m_fOffset) : 0.0;
}

float CStickControl::ProfileFrequency(int k)
{
    // The 128 points are evenly spaced in octaves: point 0 is 20 Hz and point 127 lies 9.968611
    // octaves higher, at about 20 kHz.
    float t = float(k) / 127.0f;
    if (t > 1.0f) t = 1.0f;
    if (!(t >= 0.0f)) t = 0.0f;
    return 20.0f * FastPow2(t * 9.968611f);
}

float CStickControl::BandFrequency(int bar) const
{
    // Without a response the bands are a third of an octave apart from 20 Hz, so bar 3 is at 40
    // Hz.
    const float low = m_pResponse ? m_pResponse->fLowFreq : 20.0f;
    const float step = m_pResponse ? m_pResponse->fFreqStep : 1.0f / 3.0f;
    return low * std::exp2(float(bar) * step);
}

float CStickControl::GainRange() const
{
    return m_pResponse ? m_pResponse->fGainRange : 24.0f;
}

int CStickControl::BarAt(int x) const
{
    const int n = BarCount();
    const double span = double(PlotWidth() - 2 * m_iMarginX) * Zoom();
    if (n <= 0 || !(span > 0.0)) return -1;
    // Position within the whole set of bars. With a span of 200 pixels at zoom 1, 100 bars and
    // offset 0.25, a point 50 pixels past the margin at zoom 2 gives (50 / 400 + 0.25) * 100 =
    // 37.5, bar 37.
    const double t = (double(x - m_iMarginX) / span + Offset()) * double(n);
    // Up to one bar's width left of the first bar still counts as bar 0, which makes the edge easy
    // to hit; beyond that, or past the last bar, the answer is -1.
    if (!(t > -1.0) || t >= double(n)) return -1;
    const int bar = int(t);
    return bar < 0 ? 0 : bar;
}

// ---------------------------------------------------------------------------------------
// Bar edits.

void CStickControl::SetBar(int bar, int y)
{
    // The y given here is measured from the top margin, so callers subtract m_iMarginY first. With
    // h = 100, y = 25 becomes 0.75; points above or below the plot are clamped further down.
    int h = UsableHeight();
    if (h < 1) h = 1;
    float f = float(h - y) / float(h);
    // Inverse of the curve that Value applies when painting, so the bar ends up under the mouse:
    // height 0.5 is stored as 0.05, and 0.05 is drawn at 0.5.
    if (m_iMode == kMagnitudes && m_bMagnitudeCurve) {
        const float c = Clamp01(f);
        f = c / (18.999996f - 17.999996f * c);
    }
    // ResetBar raises this flag and OnRButtonUp reads it, so an ordinary edit has to clear it.
    m_bReset = false;
    if (!m_pData) return;
    if (m_iMode == kResponse && m_pProfile) {
        if (bar < 0 || bar >= kProfilePoints) return;
        const float v = Clamp01(f);
        // The stored 0 to 1 covers -48 to +48 dB, with 0.5 as 0 dB.
        m_pProfile[kProfilePoints + bar] = v;
        Status("Frequency: %5.2fHz  Gain: %3.2fdB", ProfileFrequency(bar), v * 96.0f - 48.0f);
    } else if (m_iMode == kPhases && m_pProfile) {
        if (bar < 0 || bar >= kProfilePoints) return;
        m_pProfile[bar] = Clamp01(f);
    } else {
        if (m_iMode == kResponse) return;   // the response view edits the profile only
        // The bar count and the data's count are set independently, so an index must pass both
        // before the arrays are touched.
        if (bar < 0 || bar >= m_pData->m_iCount || bar >= m_iBarCount || !m_pData->m_pValuesA || !m_pData->m_pValuesB)
            return;
        const float v = Clamp01(f);
        if (m_pData->GetKind() == 0) {
            m_pData->m_pValuesA[bar] = v;
            // Kind 0 stores a gain as 0 to 1 with 0.5 as flat: v = 0.75 gives gain 0.5, shown as
            // 12 dB with a range of 24. The response is marked dirty only when its gain really
            // changes.
            const float gain = 2.0f * v - 1.0f;
            if (m_pResponse && bar < kEqResponseBands && m_pResponse->fGain[bar] != gain) {
                m_pResponse->fGain[bar] = gain;
                m_pResponse->bDirty = 1;
            }
            Status("Frequency: %5.2fHz  Gain: %3.2fdB", BandFrequency(bar), gain * GainRange());
        } else if (m_iMode == kAmplitudes || m_iMode == kMagnitudes) {
            m_pData->m_pValuesA[bar] = v;
            Status("Index: %3d Magnitude: %3d Phase: %3d", bar + 1, int(v * 127.0f),
                   int(Clamp01(m_pData->m_pValuesB[bar]) * 127.0f));
        } else {
            // The phase view draws the stored phase plus the bar's running offset, so the offset
            // is taken off again before storing. With offset 0.3, a click at 0.1 gives -0.2,
            // stored as 0.8, which is drawn at 0.1 again.
            float p = v - std::fmod(m_fPhaseOffset[bar < kHarmonics ? bar : 0], 1.0f);
            if (p > 1.0f) p -= 1.0f;
            if (p < 0.0f) p += 1.0f;
            m_pData->m_pValuesB[bar] = p;
            Status("Index: %3d Magnitude: %3d Phase: %3d", bar + 1, int(Clamp01(m_pData->m_pValuesA[bar]) * 127.0f),
                   int(p * 127.0f));
        }
    }
    // With commit on release set, the change mark waits for the button release, so a long stroke
    // counts as one change.
    if (!m_iCommitOnRelease) MarkChanged();
}

// Puts one bar back to its neutral value, or with Control on kind 0 data sets its bandwidth from
// the mouse height. Apart from the path through SetBar it leaves the change mark to OnRButtonUp,
// which looks at m_bReset.
void CStickControl::ResetBar(int bar, int y, bool control)
{
    m_bReset = true;
    if (!m_pData) return;
    if (m_iMode == kResponse) {
        if (!m_pProfile || bar < 0 || bar >= kProfilePoints) return;
        // 0.5 is the 0 dB point of the response profile: 0.5 * 96 - 48 = 0.
        m_pProfile[kProfilePoints + bar] = 0.5f;
        Status("Frequency: %5.2fHz  Gain: %3.2fdB", ProfileFrequency(bar), 0.5f * 96.0f - 48.0f);
        return;
    }
    if (m_iMode == kPhases && m_pProfile) {
        if (bar >= 0 && bar < kProfilePoints) m_pProfile[bar] = 0.0f;
        return;
    }
    if (bar < 0 || bar >= m_pData->m_iCount || bar >= m_iBarCount || !m_pData->m_pValuesA || !m_pData->m_pValuesB)
        return;
    int h = UsableHeight();
    if (h < 1) h = 1;
    if (m_pData->GetKind() == 0) {
        if (!control) {
            SetBar(bar, h / 2);
            // SetBar has just cleared the flag, so it is raised again; otherwise the release would
            // not mark this reset as a change.
            m_bReset = true;
            const float gain = m_pResponse && bar < kEqResponseBands ? m_pResponse->fGain[bar]
                                                                       : 2.0f * m_pData->m_pValuesA[bar] - 1.0f;
            Status("Frequency: %5.2fHz  Gain: %3.2fdB", BandFrequency(bar), gain * GainRange());
        } else {
            float w = Clamp01(float(h - y) / float(h));
            m_pData->m_pValuesB[bar] = w;
            // The data keeps the height as it is, while the response gets at least 0.01, doubled.
            // UpdateResponse applies the same floor and doubling. A height of 0.25 gives a width
            // of 0.5 and the text shows 50.00.
            if (w <= 0.01f) w = 0.01f;
            if (m_pResponse && bar < kEqResponseBands && m_pResponse->fWidth[bar] != 2.0f * w) {
                m_pResponse->fWidth[bar] = 2.0f * w;
                m_pResponse->bDirty = 1;
            }
            Status("Frequency: %5.2fHz  Bandwith: %3.2f|", BandFrequency(bar), w * 200.0f);
        }
        return;
    }
    if (m_iMode == kAmplitudes || m_iMode == kMagnitudes)
        m_pData->m_pValuesA[bar] = 0.0f;
    else
        m_pData->m_pValuesB[bar] = 0.0f;
    Status("Index: %3d Magnitude: %3d Phase: %3d", bar + 1, int(Clamp01(m_pData->m_pValuesA[bar]) * 127.0f),
           int(Clamp01(m_pData->m_pValuesB[bar]) * 127.0f));
}

// ---------------------------------------------------------------------------------------
// Waveforms.

void CStickControl::AnalyseWaveform(const double* wave)
{
    // Turns one cycle of samples into a magnitude and a phase per harmonic, the reverse of
    // MakeWaveform. The transform must already exist with a length of exactly kSamples.
    if (!wave || !m_pData || !m_pData->m_pValuesA || !m_pData->m_pValuesB) return;
    if (!m_pTransform || m_pTransform->GetLength() != kSamples) return;
    // Allocated before the old values are cleared, so running out of memory leaves the data as it
    // was.
    double* spectrum = new (std::nothrow) double[kSamples];
    if (!spectrum) return;
    m_pTransform->DoFFT(wave, spectrum);
    const int count = m_pData->m_iCount < kHarmonics ? m_pData->m_iCount : kHarmonics;
    // Clears the whole data, including entries beyond kHarmonics that the loop below does not
    // fill.
    for (int i = 0; i < m_pData->m_iCount; i++) m_pData->m_pValuesA[i] = m_pData->m_pValuesB[i] = 0.0f;
    const float scale = m_fAmplitudeScale != 0.0f && std::isfinite(m_fAmplitudeScale) ? m_fAmplitudeScale : 1.0f;
    for (int i = 0; i < count; i++) {
        // Bar i is bin i + 1, since bin 0 is the constant part and is dropped. The sine parts lie
        // in the first half of the spectrum and the cosine parts in the second, the layout
        // MakeWaveform writes.
        const double a = spectrum[i + 1] / 2048.0, b = spectrum[kSamples / 2 + i + 1] / 2048.0;
        const double m = std::sqrt(a * a + b * b);
        double theta = 0.0;
        if (m > 0.0 && std::isfinite(m)) {
            double c = b / m;
            // Rounding can push the quotient just past 1, where acos would return NaN.
            c = c > 1.0 ? 1.0 : c < -1.0 ? -1.0 : c;
            theta = std::acos(c);
            // acos covers only half a turn; the sign of the sine part selects the other half. a =
            // -1, b = 0 gives -0.25 turns, stored as 0.75.
            if (a < 0.0) theta = -theta;
        }
        double phase = theta / kTwoPi;
        if (phase < 0.0) phase += 1.0;
        // MakeWaveform multiplies by the same scale, so dividing here lets a drawn shape come back
        // at its own height.
        const float amplitude = float(m / scale);
        m_pData->m_pValuesA[i] = std::isfinite(amplitude) ? amplitude : 0.0f;
        m_pData->m_pValuesB[i] = std::isfinite(phase) ? float(phase) : 0.0f;
    }
    delete[] spectrum;
    MarkChanged();
}

bool CStickControl::MakeWaveform()
{
    if (!m_pData || !m_pData->m_pValuesA || !m_pData->m_pValuesB) return false;
    if (!m_pTransform || m_pTransform->GetLength() != kSamples) return false;
    if (!m_pWaveform) {
        // The waveform, then the spectrum it is made from.
        m_pWaveform = new (std::nothrow) double[2 * kSamples];
        if (!m_pWaveform) return false;
    }
    double* spectrum = m_pWaveform + kSamples;
    // The buffer is reused between calls, and bins without a bar would otherwise keep old
    // contents.
    for (int k = 0; k < kSamples; k++) spectrum[k] = 0.0;
    const int n = m_iBarCount;
    // The cap bounds the highest index written below to kSamples / 2 + 2047.
    int count = n < 2047 ? n : 2047;
    if (count > m_pData->m_iCount) count = m_pData->m_iCount;
    const double taper = std::isfinite(m_fTaper) ? m_fTaper : 1.0;
    const double scale = std::isfinite(m_fAmplitudeScale) ? m_fAmplitudeScale : 1.0;
    const double spread = std::isfinite(m_fPhaseSpread) ? m_fPhaseSpread : 0.0;
    double s = 0.0;
    for (int i = 0; i < count; i++) {
        // Blends a half Hamming window with a constant 1. Taper 1 leaves the bars alone; taper 0
        // weights the first bar by 1, the middle one by 0.54 and falls towards 0.08 at the top.
        const double w = (1.0 - taper) * (0.54 - 0.46 * std::cos(M_PI * double(i) / double(n) + M_PI)) + taper;
        double amplitude = w * double(m_pData->m_pValuesA[i]) * scale * 2048.0;
        if (!std::isfinite(amplitude)) amplitude = 0.0;
        double turn = std::fmod(double(m_pData->m_pValuesB[i]) + s, 1.0);
        if (!std::isfinite(turn)) turn = 0.0;
        const double angle = turn * kTwoPi - kTwoPi;
        spectrum[i + 1] = amplitude * std::sin(angle);
        spectrum[kSamples / 2 + i + 1] = amplitude * std::cos(angle);
        // Each harmonic adds spread / (i + 1) to the phase of the next. Spread 0.5 gives offsets
        // 0, 0.5, 0.75, 0.917, the series PaintBars uses for the phase view.
        s += spread / double(i + 1);
        if (!std::isfinite(s)) s = 0.0;
    }
    m_pTransform->DoIFFT(spectrum, m_pWaveform);
    m_pTransform->Rescale(m_pWaveform);
    return true;
}

void CStickControl::ImportWaveform(int index)
{
    if (!g_pResource || index < 0 || index >= g_pResource->m_Waveforms.GetCount()) return;
    char path[1400];
    std::snprintf(path, sizeof path, "%s/%s%s.wav", g_pResource->m_szDataPath, "Waveforms/",
                  g_pResource->m_Waveforms.Get(index));
    KFile file;
    if (!file.Open(path) || !file.GetBuffer()) {
        MsgBox(0, "Unable to read Wavefile");
        return;
    }
    KWavFile wav;
    wav.OpenFromMemory(file.GetBuffer(), unsigned(file.GetLength()));
    // Only a mono file of 32-bit floats (format tag 3) with exactly kSamples values is accepted;
    // nothing is resampled or converted.
    const unsigned bytes = unsigned(kSamples) * 4u;
    bool ok = wav.GetFormatTag() == 3 && wav.GetChannels() == 1 && wav.GetBits() == 32 &&
        wav.GetDataSize() == bytes && wav.GetData();
    double* wave = ok ? new (std::nothrow) double[kSamples] : nullptr;
    if (ok && !wave) return;
    if (ok) {
        const unsigned char* d = wav.GetData();
        for (int i = 0; i < kSamples && ok; i++) {
            float v;
            // Copied bytewise because the data need not be aligned for a float. The loop stops at
            // the first value that is not finite, and the file is then refused.
            std::memcpy(&v, d + 4 * i, 4);
            ok = std::isfinite(v);
            wave[i] = v;
        }
    }
    if (!ok) {
        delete[] wave;
        MsgBox(0, "Wavefile has unsupported format");
        return;
    }
    AnalyseWaveform(wave);
    delete[] wave;
    Redraw();
}

// ---------------------------------------------------------------------------------------
// Zoom and pan.

void CStickControl::ShowZoom()
{
    if (!m_bZoomable) return;
    Status("Zoom: %3.1f, Offset: %3.2f", m_fZoom, m_fOffset);
}

void CStickControl::PanTo(int x)
{
    const int R = Range();
    // Bar views lay their range out between the side margins, the other views over the full width.
    // The wheel handler makes the same choice.
    const int W = R == kBarRange ? PlotWidth() - 2 * m_iMarginX : PlotWidth();
    if (W < 1) return;
    const double k = double(R) / (Zoom() * W);
    // Moving the mouse left moves the view start right. With R = 52224, W = 200 and zoom 2 one
    // pixel is 130.56 units, so 10 pixels left add 1305.
    int64_t units = Units(Offset() * R + 0.5) - Units(double(x - m_ptDrag.x) * k);
    // The largest start that keeps the view inside the range: 26111 in that example. At zoom 1 it
    // is -1, so the lower limit of 0 must come last, and the full view cannot be panned.
    const int64_t top = Units(std::floor(double(R) - 1.0 - k * W));
    if (units > top) units = top;
    if (units < 0) units = 0;
    m_fOffset = float(double(units) / R);
}

int CStickControl::OnMouseWheel(uint32_t flags, int delta)
{
    if (!m_bZoomable) return CControl::OnMouseWheel(flags, delta);
    // Shift gives a fine step. One notch of 120 shrinks the visible range by 25 percent, or by 2.5
    // percent with Shift.
    const int d = (flags & kMouseShift) ? delta : delta * 10;
    const double s = -double(d) / 120.0;
    const int R = Range();
    const int W = R == kBarRange ? PlotWidth() - 2 * m_iMarginX : PlotWidth();
    if (W < 1) return 1;
    // The wheel message carries no position, so the last mouse point serves as the zoom centre.
    const int x = R == kBarRange ? m_ptLast.x - m_iMarginX : m_ptLast.x;
    const double z0 = Zoom();
    double visible = double(R) / z0;
    if (W <= R) {
        visible += s * 0.025 * visible;
        // Zooming in stops at one range unit per pixel, and zooming out at the whole range.
        if (visible < W) visible = W;
        if (visible > R) visible = R;
    } else {
        visible = R;
    }
    m_fZoom = float(double(R) / visible);
    const double k = visible / W;
    // Keeps the position under the mouse fixed: old start plus old distance minus new distance.
    // From zoom 1 with R = 52224, W = 200 and x = 100, one notch gives 26112 - 19584 = 6528,
    // offset 0.125.
    int64_t units = Units(Offset() * R + 0.5) + Units(double(R) * x / (z0 * W)) - Units(x * k);
    const int64_t top = Units(std::floor(double(R) - 1.0 - k * W));
    if (units > top) units = top;
    if (units < 0) units = 0;
    m_fOffset = float(double(units) / R);
    ShowZoom();
    Redraw();
    return 1;
}

// ---------------------------------------------------------------------------------------
// Mouse.

int CStickControl::SampleAt(int x) const
{
    const int W = PlotWidth() > 0 ? PlotWidth() : 1;
    double i;
    if (Zoom() == 1.0)
        i = double(x) * kSamples / W;
    else
        i = Offset() * kSamples + double(x) * kSamples / (double(W) * Zoom());
    // The result indexes the drawing buffer directly and a captured mouse can leave the plot, so
    // it is held within 0 to kSamples - 1.
    if (!(i >= 0.0)) return 0;
    return i > kSamples - 1 ? kSamples - 1 : int(i);
}

// Ends a drag as if its button had been released, so an interrupted drag takes the same cleanup
// and notification path. 2 is the right button, 16 the middle one, and anything else is treated as
// left.
void CStickControl::EndDrag()
{
    if (m_iDragButton == 2)
        OnRButtonUp(0, m_ptLast);
    else if (m_iDragButton == 16)
        OnMButtonUp(0, m_ptLast);
    else
        OnLButtonUp(0, m_ptLast);
}

int CStickControl::OnMouseMove(uint32_t flags, CPoint point)
{
    // A release that never arrived: the shells report a held left button on every move, so a
    // left drag without it has ended.
    if (Busy() && m_iDragButton == 1 && !(flags & kMouseButtonHeld)) {
        OnLButtonUp(flags, point);
        return 1;
    }
    m_ptLast = point;
    if (m_pRoot) m_pRoot->m_pHover = this;
    if (m_bZoomable && m_iDragKind == kDragPan) {
        PanTo(point.x);
        ShowZoom();
        // PanTo works from the distance since the last move, so the reference point must advance
        // after each step.
        m_ptDrag = point;
        Redraw();
    }
    if (m_iMode == kWaveform && m_pDrawing) {
        int i0 = SampleAt(m_ptDrag.x), i1 = SampleAt(point.x);
        // Baseline and the factor 18 match PaintWaveform, so a sample is drawn where the mouse
        // was: at scale 1, 18 pixels above the baseline is level 1.0.
        const float c = float(PlotHeight() / 2 + 2);
        const float k = m_fYScale * 18.0f;
        float l0 = k != 0.0f ? -(float(m_ptDrag.y) - c) / k : 0.0f;
        float l1 = k != 0.0f ? -(float(point.y) - c) / k : 0.0f;
        if (!std::isfinite(l0)) l0 = 0.0f;
        if (!std::isfinite(l1)) l1 = 0.0f;
        // The end points are swapped together with their levels, so the loop can run upwards for a
        // stroke to the left.
        if (i0 > i1) {
            const int ti = i0;
            i0 = i1;
            i1 = ti;
            const float tl = l0;
            l0 = l1;
            l1 = tl;
        }
        // Fills every sample between the two points on a straight line, so a fast stroke leaves no
        // gaps. From sample 100 at 0 to sample 104 at 1, sample 102 becomes 0.5. A stroke within
        // one sample takes the newest level.
        for (int i = i0; i <= i1; i++)
            m_pDrawing[i] = i1 == i0 ? l1 : l0 + (l1 - l0) * float(i - i0) / float(i1 - i0);
        m_ptDrag = point;
        Redraw();
        return 1;
    }
    DragBars(flags, point);
    return 1;
}

void CStickControl::DragBars(uint32_t flags, CPoint point)
{
    // No bar was caught at the button press, so just the reference point follows the mouse.
    if (m_iCurrentBar < 0) {
        m_ptDrag = point;
        return;
    }
    int b0 = BarAt(m_ptDrag.x), b1 = BarAt(point.x);
    // Shift pins the stroke to the bar where the drag began, whatever column the mouse is over.
    if (flags & kMouseShift) b0 = b1 = m_iCurrentBar;
    if (b0 < 0 || b1 < 0) {
        m_ptDrag = point;
        return;
    }
    const int count = b1 > b0 ? b1 - b0 : b0 - b1;
    const int dir = b1 >= b0 ? 1 : -1;
    // The line from the last point to this one, one step per bar; a move within one bar
    // takes this point's height (the line's end).
    int64_t y = int64_t(count ? m_ptDrag.y : point.y) * 65536;
    // Heights run in 16.16 fixed point to keep the fraction of each step. From bar 4 at y = 10 to
    // bar 7 at y = 40 the step is 10, and bars 4 to 7 get 10, 20, 30 and 40, less the margin.
    const int64_t step = count ? (int64_t(point.y - m_ptDrag.y) * 65536) / count : 0;
    for (int i = 0; i <= count; i++) {
        const int bar = b0 + dir * i;
        const int yy = int(y >> 16) - m_iMarginY;
        if (m_iDragKind == kDragPaint)
            SetBar(bar, yy);
        else if (m_iDragKind == kDragReset)
            ResetBar(bar, yy, (flags & kMouseControl) != 0);
        y += step;
    }
    Redraw();
    m_ptDrag = point;
}

// The button recorded here decides which release handler EndDrag calls, and the kind decides what
// each move does.
void CStickControl::StartDrag(CPoint point, int button, int kind)
{
    Capture();
    m_ptDrag = point;
    m_iDragButton = button;
    m_iDragKind = kind;
}

int CStickControl::OnLButtonDown(uint32_t flags, CPoint point)
{
    if (!m_pData || Busy()) return 1;
    m_ptLast = point;
    if (flags & kMouseControl) {
        if (m_bZoomable) {
            StartDrag(point, 1, kDragPan);
        } else {
            // Without zoom, Control and a click set the bar to half height. m_iCurrentBar stays
            // negative, so the moves that follow edit nothing.
            const int bar = BarAt(point.x);
            if (bar >= 0) {
                StartDrag(point, 1, kDragPan);
                int h = UsableHeight();
                SetBar(bar, (h < 1 ? 1 : h) / 2);
                Redraw();
            }
        }
        return 1;
    }
    if (m_iMode == kWaveform) {
        if (!m_pWaveform && !MakeWaveform()) return 1;
        if (!m_pDrawing) m_pDrawing = new (std::nothrow) double[kSamples];
        if (!m_pDrawing) return 1;
        // The stroke works on a copy; the bars change only when the release analyses it. A
        // non-null m_pDrawing also marks the stroke as under way.
        std::memcpy(m_pDrawing, m_pWaveform, sizeof(double) * kSamples);
        m_ptDrag = point;
        Capture();
        m_iDragButton = 1;
        // Plots the first point at once. The held flag is added because OnMouseMove takes a left
        // drag without it as already released.
        return OnMouseMove(flags | kMouseButtonHeld, point);
    }
    const int bar = BarAt(point.x);
    if (bar >= 0) {
        m_iCurrentBar = bar;
        StartDrag(point, 1, kDragPaint);
        SetBar(bar, point.y - m_iMarginY);
        Redraw();
    }
    return 1;
}

int CStickControl::OnLButtonUp(uint32_t, CPoint)
{
    if (m_pDrawing) {
        // If the view was switched during the stroke, the drawing is discarded instead of
        // analysed.
        if (m_iMode == kWaveform) AnalyseWaveform(m_pDrawing);
        delete[] m_pDrawing;
        m_pDrawing = nullptr;
        NotifyRelease();
        Uncapture();
        Redraw();
    } else if (m_iCurrentBar >= 0) {
        NotifyRelease();
        // Cleared after the notification, so the target can still see which bar was edited.
        m_iCurrentBar = -1;
        Uncapture();
        if (m_iCommitOnRelease) MarkChanged();
    }
    // Tested apart from the branches above because a pan has neither a drawing nor a current bar.
    if (m_iDragKind == kDragPan) {
        Uncapture();
        m_iDragKind = kDragPaint;
    }
    m_iDragButton = 0;
    return 1;
}

int CStickControl::OnRButtonDown(uint32_t flags, CPoint point)
{
    // The flag blocks a second menu while one is being tracked, and a running drag keeps its
    // button state.
    if (m_bMenuRunning || !m_pData || Busy()) return 1;
    m_ptLast = point;
    CPopupMenu* menu = nullptr;
    if (m_iMode == kWaveform || (m_iMode == kPhases && m_pProfile)) {
        if (!m_pSubmenu) m_pSubmenu = new (std::nothrow) CPopupMenu(this);
        menu = Menu();
        if (!m_pSubmenu || !menu) return 1;
        menu->Clear();
        m_pSubmenu->Clear();
        // The same ids mean different commands in different views, such as 9603 for Smooth here
        // and Invert below, so whoever handles them must take the view into account.
        if (m_iMode == kPhases) {
            m_pSubmenu->AppendMenuItem("Gaussian", 9622);
            m_pSubmenu->AppendMenuItem("Square", 9623);
            menu->AppendSubmenu("Profile", m_pSubmenu);
            menu->AppendMenuItem("-", 0);
            menu->AppendMenuItem("Clear", 9602);
            menu->AppendMenuItem("Smooth", 9603);
            menu->AppendMenuItem("Symmetrize", 9604);
            menu->AppendMenuItem("Normalize", 9605);
        } else {
            static const char* const kShapes[5] = {"Saw", "Square", "Triangle", "Ramp", "Sine"};
            for (int i = 0; i < 5; i++) m_pSubmenu->AppendMenuItem(kShapes[i], uint32_t(9622 + i));
            // The files take the ids up to the last one the menu answers.
            const int files = g_pResource ? g_pResource->m_Waveforms.GetCount() : 0;
            // The five shapes come first, so file 11 is item 16 of the submenu: the test starts a
            // new column after every 16 items.
            for (int i = 0; i < files && 9627 + i <= kLastMenuId; i++)
                m_pSubmenu->AppendMenuItem(g_pResource->m_Waveforms.Get(i), uint32_t(9627 + i),
                                           i % 16 == 11 ? kColumnBreak : 0);
            // The file list may have become shorter than the remembered item, hence the check
            // against the actual count.
            if (m_iCheckedItem >= 0 && m_iCheckedItem < m_pSubmenu->m_iCount)
                m_pSubmenu->SetItemState(m_iCheckedItem, 3);
            menu->AppendSubmenu("Waveform", m_pSubmenu);
            menu->AppendMenuItem("-", 0);
            menu->AppendMenuItem("Clear", 9602);
            menu->AppendMenuItem("Invert", 9603);
            menu->AppendMenuItem("Save...", 9604);
            menu->AppendMenuItem("Import...", 9605);
        }
    } else if (m_iMode == kPhases || m_iMode == kMagnitudes) {
        menu = Menu();
        if (!menu) return 1;
        menu->Clear();
        menu->AppendMenuItem("Reset to saw", 9608);
        menu->AppendMenuItem("Ramp", 9609);
        menu->AppendMenuItem("Normalize", 9610);
        menu->AppendMenuItem("Shift Left", 9611);
        menu->AppendMenuItem("Shift Right", 9612);
        if (m_iMode == kPhases) {
            menu->AppendMenuItem("Phase Offset -45", 9613);
            menu->AppendMenuItem("Phase Offset +45", 9614);
        }
    } else {
        // The remaining views have no menu; there the right button resets bars, and dragging
        // resets each bar it crosses.
        const int bar = BarAt(point.x);
        if (bar >= 0) {
            m_iCurrentBar = bar;
            StartDrag(point, 2, kDragReset);
            ResetBar(bar, point.y - m_iMarginY, (flags & kMouseControl) != 0);
            Redraw();
        }
        return 1;
    }
    m_bMenuRunning = true;
    TrackMenuAtControl(this, menu, point);
    m_bMenuRunning = false;
    return 1;
}

int CStickControl::OnRButtonUp(uint32_t, CPoint)
{
    if (m_iCurrentBar < 0) return 1;
    m_iDragKind = kDragPaint;
    NotifyRelease();
    m_iCurrentBar = -1;
    Uncapture();
    m_iDragButton = 0;
    // Resets are marked as one change here, whether or not commit on release is set.
    if (m_bReset) MarkChanged();
    return 1;
}

int CStickControl::OnMButtonDown(uint32_t, CPoint point)
{
    if (!m_bZoomable || Busy()) return 1;
    Capture();
    m_ptDrag = m_ptLast = point;
    m_iDragKind = kDragPan;
    m_iDragButton = 16;
    return 1;
}

int CStickControl::OnMButtonUp(uint32_t, CPoint)
{
    if (!m_bZoomable || m_iDragKind != kDragPan) return 1;
    Uncapture();
    m_iDragKind = kDragPaint;
    m_iDragButton = 0;
    Redraw();
    return 1;
}

int CStickControl::OnMButtonDblClk(uint32_t, CPoint)
{
    if (!m_bZoomable) return 1;
    // A middle double click returns to the full range.
    m_fOffset = 0.0f;
    m_fZoom = 1.0f;
    Redraw();
    return 1;
}

void CStickControl::OnMouseLeave(int)
{
    if (m_pRoot && m_pRoot->m_pHover == this) m_pRoot->m_pHover = nullptr;
    // Leaving the control ends a running drag, so neither the capture nor a half-finished stroke
    // is left behind.
    if (Busy()) EndDrag();
}

void CStickControl::OnMenuCommand(uint32_t id)
{
    // The command is carried out by the owner; the repaint afterwards shows whatever it changed.
    NotifyOwner(id);
    Redraw();
}

// ---------------------------------------------------------------------------------------
// Painting.

void CStickControl::OnPaint()
{
    editordraw::PaintFromSurface(*this);
}

void CStickControl::Render()
{
    CPixelBlock* surface = m_pSurface;
    if (!surface || !surface->m_pPixels) return;
    CPixelBlock& s = *surface;
    editordraw::FillBackground(s, m_uBackColour, Theme5(3));
    // Lines and bars are drawn without smoothing; the two curve painters switch it on for
    // themselves when the resource asks for it.
    s.m_bAntiAlias = false;
    if (!m_pData) return;
    const int W = PlotWidth(), H = PlotHeight();
    const int n = BarCount();
    // Baseline row: two pixels below the middle for centred bars and waveforms, otherwise two
    // pixels above the bottom edge.
    const int b = (m_bCentreBaseline || m_iMode == kWaveform) ? H / 2 + 2 : H - 2;
    editordraw::GradientRect(s, 0, b, W, 1, m_uAxisColour, m_uAxisColour);
    if (m_pResponse || m_iMode == kResponse) {
        uint32_t grid = 0;
        const uint32_t a = m_uAxisColour, g = m_uBackColour;
        // Mixes 80 parts axis colour with 176 parts background out of 256. Red and blue are
        // computed together, since the gap between them takes the products, and green separately.
        grid |= ((((a & 0xFF00FF) * 80 + (g & 0xFF00FF) * 176) >> 8) & 0xFF00FF);
        grid |= ((((a & 0x00FF00) * 80 + (g & 0x00FF00) * 176) >> 8) & 0x00FF00);
        const float ys = std::isfinite(m_fYScale) ? m_fYScale : 1.0f;
        static const float kLines[4] = {-24.0f, -12.0f, 12.0f, 24.0f};
        for (float dB : kLines) editordraw::GradientRect(s, 0, PixelInt(b + dB * ys), W, 1, grid, grid);
        static const float kFreqs[3] = {100.0f, 1000.0f, 10000.0f};
        for (float f : kFreqs) {
            // 0.14476483 is 1 / ln(1000), so 20 Hz falls at 0 and 20 kHz at 1; 1000 Hz lands at
            // 0.566 of the width before offset and zoom.
            const double x = m_iMarginX +
                std::floor(double(W - 2 * m_iMarginX) * (std::log(f / 20.0) * 0.14476483 - Offset()) * Zoom() + 0.5);
            editordraw::GradientRect(s, PixelInt(x), 0, 1, H, grid, grid);
        }
    }
    if (m_iMode == kWaveform)
        PaintWaveform(s, b);
    else if (m_iMode >= kAmplitudes && m_iMode <= kResponse)
        PaintBars(s, n, b);
    // Drawn last so that the curve lies over the bars.
    if (m_pResponse) PaintResponse(s, b);
}

// Height of bar i as a fraction of the plot. It does not check the index or clamp every result;
// PaintBars limits both.
float CStickControl::Value(int i)
{
    const float* a = m_pData->m_pValuesA;
    switch (m_iMode) {
    // Scales around the middle, so 0.5 stays in place: 0.75 with scale 2 becomes 1.0.
    case kAmplitudes: return (a[i] - 0.5f) * m_fAmplitudeScale + 0.5f;
    case kPhases:
        if (m_pProfile) return m_pProfile[i];
        return Wrap01(m_pData->m_pValuesB[i] + (i < kHarmonics ? m_fPhaseOffset[i] : 0.0f));
    case kMagnitudes: {
        float v = Clamp01(a[i]);
        if (m_bMagnitudeCurve) v = v / (v * 0.9473684f + 0.052631617f);
        return v * m_fAmplitudeScale;
    }
    case kResponse: return m_pProfile ? m_pProfile[kProfilePoints + i] : 0.0f;
    default: return 0.0f;
    }
}

void CStickControl::PaintBars(CPixelBlock& s, int n, int b)
{
    if (m_iMode == kResponse && !m_pProfile) return;
    // Views that draw the data are cut to its count. The profile views read only the profile and
    // skip this.
    if (!m_pProfile || (m_iMode != kPhases && m_iMode != kResponse)) {
        if (!m_pData->m_pValuesA || !m_pData->m_pValuesB) return;
        if (n > m_pData->m_iCount) n = m_pData->m_iCount;
    }
    if (n <= 0) return;
    const int W = PlotWidth(), H = PlotHeight();
    const double zoom = Zoom();
    const double span = double(W - 2 * m_iMarginX) * zoom;
    const double bw = span / n;
    // The offset becomes a shift in pixels here, so each bar needs just its own multiple of the
    // bar width.
    const int x0 = m_iMarginX + PixelInt(0.5 - span * Offset());
    // From 256 visible bars on, each is drawn one pixel wide in the thin colour.
    const bool thin = double(n) / zoom >= 256.0;
    const int barW = thin ? 0 : PixelInt(bw);
    // The same height as UsableHeight, which SetBar divides by, so a bar's top follows the mouse.
    const int span01 = H - m_iMarginY - LayoutUnit(2);
    const uint32_t bottom = Theme5(5);

    // The running phase offsets of the phase view.
    if (m_iMode == kPhases && !m_pProfile) {
        // These offsets are kept in the control because SetBar subtracts them. They must be filled
        // before the first call to Value below; fmod keeps them within one turn.
        const float spread = std::isfinite(m_fPhaseSpread) ? m_fPhaseSpread : 0.0f;
        float a = 0.0f;
        for (int i = 0; i < n && i < kHarmonics; i++) {
            m_fPhaseOffset[i] = a;
            a = std::fmod(a + spread / float(i + 1), 1.0f);
        }
    }
    auto bar = [&](int i, float v, uint32_t colour, bool gradient) {
        const int x = x0 + PixelInt(double(i) * bw);
        if (x + barW < 0 || x - 1 >= W) return;
        // Limited before the conversion to pixels, where NaN or a huge value would make the cast
        // undefined.
        if (!std::isfinite(v)) v = 0.0f;
        if (v > 8.0f) v = 8.0f;
        if (v < -8.0f) v = -8.0f;
        const int y = m_iMarginY + int(float(span01) * (1.0f - v));
        // Bars ending within two pixels of the baseline are not drawn.
        if ((y > b ? y - b : b - y) <= 2) return;
        const int top = y < b ? y : b, h = (y < b ? b : y) - top;
        const int w = barW + 1;
        // A one-pixel bar is outlined before it is filled, otherwise the outline would cover it;
        // wider bars get theirs on top of the fill.
        if (w <= 1) editordraw::OutlineRect(s, x - 1, top, w, h, m_uBackColour);
        editordraw::GradientRect(s, x - 1, top, w, h, colour, gradient && bottom != colour ? bottom : colour);
        if (w > 1) editordraw::OutlineRect(s, x - 1, top, w, h, m_uBackColour);
    };
    // The magnitudes are painted first, as a backdrop behind the phase bars.
    if (m_iMode == kPhases && !m_pProfile) {
        for (int i = 0; i < n; i++) {
            float v = Clamp01(m_pData->m_pValuesA[i]);
            if (m_bMagnitudeCurve) v = v / (v * 0.9473684f + 0.052631617f);
            bar(i, v, m_uGhostColour, false);
        }
    }
    const uint32_t colour = thin ? m_uThinColour : m_uBarColour;
    for (int i = 0; i < n; i++) bar(i, Value(i), colour, true);
}

void CStickControl::PaintWaveform(CPixelBlock& s, int b)
{
    // A stroke in progress is shown as drawn; otherwise the waveform is rebuilt from the bars on
    // every paint, so it follows any change to them.
    const double* wave = m_pDrawing;
    if (!wave) wave = MakeWaveform() ? m_pWaveform : nullptr;
    if (!wave) return;
    const int W = PlotWidth();
    if (W < 2) return;
    s.m_nLineColor = m_uCurveColour;
    s.m_bAntiAlias = g_pResource && g_pResource->m_iAntialias > 0;
    const float k = -18.0f * (std::isfinite(m_fYScale) ? m_fYScale : 1.0f);
    editordraw::Pen pen(s);
    const double zoom = Zoom();
    for (int x = 0; x <= W - 2; x++) {
        int64_t i;
        // At zoom 1 the last column, W - 2, lands exactly on sample 4095. Zoomed, positions are
        // 4096 samples in 16.16 units: W = 201, zoom 2, offset 0.25 and x = 100 give sample 2048.
        if (zoom == 1.0)
            i = W > 2 ? int64_t(x) * 4095 / (W - 2) : 0;
        else
            i = Units((Offset() * 268435456.0 + double(x) * 268435456.0 / (double(W - 1) * zoom)) / 65536.0);
        if (i < 0) i = 0;
        if (i > kSamples - 1) i = kSamples - 1;
        pen.To(float(x), float(wave[i]) * k + float(b));
    }
}

// Copies the bars into the response so that the curve follows edits made elsewhere. Fields are
// written, and the dirty flag set, only where a value differs; Compute comes after all of them.
void CStickControl::UpdateResponse()
{
    EqResponse* r = m_pResponse;
    if (!r || !m_pData || !m_pData->m_pValuesA || !m_pData->m_pValuesB) return;
    const int count = m_pData->m_iCount < kEqResponseBands ? m_pData->m_iCount : kEqResponseBands;
    const float scale = std::isfinite(m_fAmplitudeScale) ? m_fAmplitudeScale : 1.0f;
    const float taper = std::isfinite(m_fTaper) ? m_fTaper : 1.0f;
    for (int i = 0; i < count; i++) {
        const float a = m_pData->m_pValuesA[i], w0 = m_pData->m_pValuesB[i];
        // Scaled around the middle as in the amplitude view, clamped, then spread to -1 to 1. A
        // value of 0.75 gives 0.5 at scale 1 and 1.0 at scale 2; a value that is not finite counts
        // as flat.
        const float gain = Clamp01(std::isfinite(a) ? (a - 0.5f) * scale + 0.5f : 0.5f) * 2.0f - 1.0f;
        float w = std::isfinite(w0) ? w0 * taper : 0.5f;
        // Written so that NaN also falls to the lower limit. After doubling, the width lies
        // between 0.02 and 2.
        w = !(w >= 0.01f) ? 0.01f : w > 1.0f ? 1.0f : w;
        w *= 2.0f;
        if (gain != r->fGain[i]) r->fGain[i] = gain, r->bDirty = 1;
        if (w != r->fWidth[i]) r->fWidth[i] = w, r->bDirty = 1;
    }
    // The engine's rate as this thread last saw it: coefficients and curve both use it.
    const float rate = float(g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate);
    if (rate != r->fSampleRate) r->fSampleRate = rate, r->bDirty = 1;
    r->Compute();
}

double CStickControl::ResponseDb(double frequency)
{
    if (!m_pResponse || !m_pData) return 0.0;
    // Brought up to date first, so the answer does not depend on whether the curve has been
    // painted since the last edit.
    UpdateResponse();
    return EqResponseGainDb(*m_pResponse, frequency, m_pResponse->fSampleRate);
}

int CStickControl::LastColumn() const
{
    // A response whose fThird is 0 ends its curve 12 columns earlier.
    return m_pResponse && m_pResponse->fThird == 0.0f ? PlotWidth() - 13 : PlotWidth() - 1;
}

double CStickControl::ColumnFrequency(int x) const
{
    // The curve begins at column 10; columns before it have no frequency and give 0.
    if (!m_pResponse || x < 10) return 0.0;
    const int columns = LastColumn() - 10 + 1;
    if (columns < 1) return 0.0;
    // Columns are evenly spaced in log frequency, relative to 2200 Hz. The upper limit of 1 stands
    // for 22 kHz, and a low frequency of 0 falls back to 22 Hz. From 20 Hz to 20 kHz, the midpoint
    // is about 632 Hz.
    double L0 = std::log10(double(m_pResponse->fLowFreq) / 2200.0);
    double L1 = std::log10(double(m_pResponse->fHighFreq) / 2200.0);
    if (!std::isfinite(L0)) L0 = -2.0;
    if (!std::isfinite(L1)) L1 = 1.0;
    if (L0 > 1.0) L0 = 1.0;
    if (L1 > 1.0) L1 = 1.0;
    return 2200.0 * std::pow(10.0, L0 + double(x - 10) * (L1 - L0) / columns);
}

void CStickControl::PaintResponse(CPixelBlock& s, int b)
{
    // Must run before the loop, which reads the sample rate and the coefficients.
    UpdateResponse();
    const int H = PlotHeight();
    const float ys = std::isfinite(m_fYScale) ? m_fYScale : 1.0f;
    s.m_nLineColor = m_uCurveColour;
    s.m_bAntiAlias = g_pResource && g_pResource->m_iAntialias > 0;
    editordraw::Pen pen(s);
    const int last = LastColumn();
    const double rate = m_pResponse->fSampleRate;
    for (int x = 10; x <= last; x++) {
        const double dB = EqResponseGainDb(*m_pResponse, ColumnFrequency(x), rate);
        // One dB is ys pixels, counted upwards from the baseline, matching the grid lines in
        // Render.
        const float y = float(b - dB * ys);
        if (SkinMetrics::GradientLines[0]) {
            // The gradient needs a row inside the plot, so it uses a clamped copy, while the line
            // keeps its true height and slope.
            float yc = y;
            if (!(yc >= 0.0f)) yc = 0.0f;
            if (yc > float(H - 1)) yc = float(H - 1);
            editordraw::GradientColumn(s, x, H - 1, yc, m_uCurveColour, SkinMetrics::GradientLines[2],
                                       SkinMetrics::GradientLines[1]);
        }
        pen.To(float(x), y);
    }
}
