/*
 * Turns a signal buffer, a parameter's modulation or a module's voice settings into a picture on a
 * borrowed surface. Render picks one view by mode; a view that finds its sources clears the
 * surface, draws guide lines in colour 1, then draws its curve or bars. The time, frequency and
 * phase views get their samples through WavePage, which also yields the capacity that bounds every
 * index they form. The spectrum's sample, window and level arrays and its transform object are
 * file-wide, so two controls cannot compute spectra at the same time. Unison bars take their
 * positions from a replaceable function pointer.
 */
#include "gui/WaveControl.h"

#include <cmath>
#include <cstring>
#include <new>

#include "EngineLock.h"
#include "FFT.h"
#include "Machine.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "gui/ControlPlace.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EditorDraw.h"

namespace {

// ---------------------------------------------------------------------------------------
// Shared spectrum buffers (main thread only).

constexpr int kN = CWaveControl::kSpectrumSize;
constexpr int kLevels = kN / 2;
// Level index o stops at 255 and the cubic reads a[o + 2], so index 257 must exist; the padding
// holds copies of the last level.
constexpr int kLevelPad = 4;   // the curve's interpolation reads up to two levels beyond

float g_fSamples[kN];
float g_fSpectrum[kN];
float g_fWindow[kN];
bool g_bWindowReady = false;
// Levels in decibels, one row per channel. Entry k - 1 belongs to bin k, so bin 0 (the constant
// part of the signal) has no entry.
float g_fLevels[2][kLevels + kLevelPad];
KFFT<float>* g_pSpectrumFFT = nullptr;

// Creates the transform on first use and keeps it for later paints. If the allocation fails or the
// object reports another length, the pointer goes back to null, the caller gets null and the next
// paint tries again.
KFFT<float>* SpectrumFFT()
{
    if (!g_pSpectrumFFT) {
        g_pSpectrumFFT = new (std::nothrow) KFFT<float>(kN);
        if (g_pSpectrumFFT && g_pSpectrumFFT->GetLength() != kN) {
            delete g_pSpectrumFFT;
            g_pSpectrumFFT = nullptr;
        }
    }
    return g_pSpectrumFFT;
}

// Its static instance deletes the transform when the program or module unloads; deleting null is
// harmless if no spectrum was ever drawn.
struct FreeSpectrumFFT {
    ~FreeSpectrumFFT()
    {
        delete g_pSpectrumFFT;
        g_pSpectrumFFT = nullptr;
    }
} g_freeSpectrumFFT;

// Fills the window 1 - cos once: about 0 at both ends and about 2 in the middle, so its mean is
// about 1 and the window does not change the average scale.
const float* SpectrumWindow()
{
    if (!g_bWindowReady) {
        const float* cosine = g_LookupTables.m_pCosine;
        for (int i = 0; i < kN; i++) {
            // Spreads 512 entries over one turn of 8192 cosine steps: i = 0 gives j = 0, and i =
            // 256 gives j = 4104, just past the half turn at 4096.
            const int j = int(float(i) * 8192.0f * (1.0f / 511.0f));
            const float c = cosine ? cosine[j] : float(std::cos(2.0 * 3.14159265358979 * j / 8192.0));
            g_fWindow[i] = 1.0f - c;
        }
        // A window computed with std::cos is usable but not marked ready, so it is computed again
        // on each call until the shared table exists.
        g_bWindowReady = cosine != nullptr;
    }
    return g_fWindow;
}

// ---------------------------------------------------------------------------------------
// Drawing helpers.

using editordraw::Bounded;
using Pen = editordraw::Pen;

void HLine(CPixelBlock& s, int y, int w)
{
    s.DrawLine(0.0f, float(y), float(w), float(y));
}

void VLine(CPixelBlock& s, int x, int h)
{
    s.DrawLine(float(x), 0.0f, float(x), float(h));
}

// Lowers each channel separately and stops at 0, so that one channel cannot borrow from its
// neighbour. For example 0x050A20 lowered by 7 gives 0x000319. The top byte is dropped.
uint32_t Darker(uint32_t c, int by)
{
    int r = int((c >> 16) & 0xFF) - by, g = int((c >> 8) & 0xFF) - by, b = int(c & 0xFF) - by;
    if (r < 0) r = 0;
    if (g < 0) g = 0;
    if (b < 0) b = 0;
    return uint32_t(r << 16 | g << 8 | b);
}

// 10^(dB/20) read from the shared 10^x table with linear interpolation.
float LevelAmplitude(float dB)
{
    const float* t = g_LookupTables.m_pPow10;
    if (!t) return std::pow(10.0f, dB / 20.0f);
    // The table starts at exponent -3, which is -60 dB. 0 dB lands at position 731.4 and
    // interpolates to about 1; levels outside the table take its first or last entry, and the
    // negated test also sends a NaN to the first.
    float pos = (dB / 20.0f + 3.0f) / 0.004101563f;
    if (!(pos >= 0.0f)) pos = 0.0f;
    if (pos > float(kLevelTableSize - 1)) pos = float(kLevelTableSize - 1);
    const int i = int(pos);
    const int j = i + 1 < kLevelTableSize ? i + 1 : i;
    return t[i] + (pos - float(i)) * (t[j] - t[i]);
}

// 2^p from the float whose bit pattern approximates it.
inline float FastPow2(float p)
{
    const float f = p - std::floor(p);
    // Adding 127 and scaling by 2^23 puts p into the exponent field of a float; the quadratic term
    // bends the straight line between powers of two. p = 1 gives exactly 2, and p = 0.5 gives
    // about 1.415 against the true 1.414.
    const float e = ((f - f * f) * -0.33971f + p + 127.0f) * 8388608.0f;
    const int32_t bits = int32_t(e);
    float r;
    std::memcpy(&r, &bits, sizeof r);
    return r;
}

// Returns the first parameter whose name matches exactly, case included. Null entries and unnamed
// parameters are skipped, and a null machine gives null, so callers may pass an unset module.
CParam* FindParam(CMachine* m, const char* name)
{
    if (!m) return nullptr;
    const int n = m->m_iParamCount < kMaxParams ? m->m_iParamCount : kMaxParams;
    for (int i = 0; i < n; i++) {
        CParam* p = m->m_pParams[i];
        if (p && p->m_pszName && std::strcmp(p->m_pszName, name) == 0) return p;
    }
    return nullptr;
}

// A missing parameter and a value that is not finite both read as 0. In the unison view a module
// without "Voices" therefore counts as having no voices and gets no bars.
float ParamValue(CMachine* m, const char* name)
{
    CParam* p = FindParam(m, name);
    return p && std::isfinite(p->m_fValue) ? p->m_fValue : 0.0f;
}

// The range is tested before the cast because converting a NaN or an out-of-range float to int is
// undefined. NaN gives lo.
int TruncInt(float v, int lo, int hi)
{
    if (!(v == v)) return lo;
    if (v < float(lo)) return lo;
    if (v > float(hi)) return hi;
    return int(v);
}

}   // namespace

// ---------------------------------------------------------------------------------------

void UnisonSpreadLinear(float out[16], int n, int mode, bool, bool, const float*, int* centre)
{
    // The ramp is shifted to the centre voice and then scaled. With n = 4 and mode 0 the centre is
    // 2: 0, 0.25, 0.5, 0.75 becomes -0.5, -0.25, 0, 0.25 and finally -1, -0.5, 0, 0.5. Mode 1
    // keeps centre 0 and gives 0, 0.33, 0.67, 1.
    if (n < 0) n = 0;
    if (n > 16) n = 16;
    const int c = (mode == 0 || mode == 2) ? n / 2 : 0;
    if (centre) *centre = c;
    // All 16 entries are written whatever n is, so entries past the last voice read as 0.
    for (int i = 0; i < 16; i++) out[i] = 0.0f;
    for (int i = 0; i < n; i++) out[i] = n < 2 ? 0.0f : float(i) / float(n);
    if (n < 1) return;
    // Copied first, because the loop also subtracts from out[c]; reading it in place would leave
    // the voices after the centre unshifted.
    const float t = out[c];
    float peak = 0.0f;
    for (int i = 0; i < n; i++) {
        out[i] -= t;
        const float a = std::fabs(out[i]);
        if (a > peak) peak = a;
    }
    // With one voice every value is 0, and dividing by the peak would give NaN.
    if (peak != 0.0f)
        for (int i = 0; i < n; i++) out[i] /= peak;
}

// Each channel's storage is three pages of m_iCapacity floats in a row; with capacity 4096, page 2
// starts at float 8192. A buffer without history, or with a page number outside 0 to 2, is read
// from page 0. On failure the capacity is reported as 0, so a length bounded by it becomes 0 as
// well.
const float* WavePage(const CSignalBuffer* b, int channel, int* capacity)
{
    if (capacity) *capacity = 0;
    if (!b || channel < 0 || channel > 1 || b->m_iCapacity < 1) return nullptr;
    const float* base = b->m_pHistory[channel];
    if (!base) return nullptr;
    int page = b->m_bHistory ? b->m_iReadBlock : 0;
    if (page < 0 || page > 2) page = 0;
    if (capacity) *capacity = b->m_iCapacity;
    return base + size_t(page) * size_t(b->m_iCapacity);
}

// Without a resource manager the surface stays null and Render does nothing. The data pointer may
// be null too; the frame count then defaults to 4096.
CWaveControl::CWaveControl(int x, int y, int w, int h, CSignalBuffer* data, uint32_t id, CWindowPanel* parent)
    : m_iMode(0), m_pSurface(g_pResource ? g_pResource->ScratchBlock(0) : nullptr), m_pCurrentControl(nullptr),
      m_iColorTheme(0), m_iScaleMode(0), m_pData(data), m_pOverlayData(nullptr), m_fGain(1.0f),
      m_iLength(data ? data->m_iLength : 4096), m_fTimeDivisor(1.0f), m_fModDivisor(1.0f), m_bPhase(0),
      m_pUnison(nullptr), m_pfnSpread(&UnisonSpreadLinear)
{
    m_pOwner = parent;
    PlaceControl(*this, "wavecontrol", x, y, w, h, id, parent);
}

// Frees nothing: the surface, the buffers and the unison module are borrowed pointers and must
// stay valid while the control can paint.
CWaveControl::~CWaveControl() {}

void CWaveControl::Redraw()
{
    InvalidateRect(&m_rcClient);
    m_bDirty = true;
}

// The theme's colour index decides the role: 0 and 3 make the background, 1 the guide lines and 2
// the trace. The top byte is masked off so that colours can be compared and mixed as plain RGB.
uint32_t CWaveControl::Colour(int index) const
{
    return g_pResource ? g_pResource->GetThemeColor(m_iColorTheme, index, 0, 0, 0) & 0xFFFFFF : 0;
}

void CWaveControl::OnPaint()
{
    editordraw::PaintFromSurface(*this);
}

void CWaveControl::Render()
{
    CPixelBlock* s = m_pSurface;
    if (!s || !s->m_pPixels) return;
    // The surface is shared, so the flag may still hold what another user of it left. Background
    // sets it again from the resource setting, after its fill.
    s->m_bAntiAlias = false;
    switch (m_iMode) {
    case kTime: TimeView(*s, m_fGain); break;
    case kFrequency: FrequencyView(*s); break;
    case kModulation:
        if (m_bPhase)
            PhaseView(*s, m_fGain);
        else
            ModulationView(*s);
        break;
    case kTimeUnit: TimeView(*s, 1.0f); break;
    case kUnison: UnisonView(*s); break;
    default: break;
    }
}

void CWaveControl::Background(CPixelBlock& s)
{
    editordraw::FillBackground(s, Colour(0), Colour(3));
    s.m_bAntiAlias = g_pResource && g_pResource->m_iAntialias == 2;
}

// ---------------------------------------------------------------------------------------
// Time view.

void CWaveControl::TimeView(CPixelBlock& s, float gain)
{
    Background(s);
    CSignalBuffer* d = m_pData;
    if (!d) return;
    const int w = Width(), h = Height();
    // Two channels are declared by the count but drawn only if the second one also has storage;
    // otherwise the view falls back to the single-trace layout.
    const bool stereo = d->m_iChannels == 2 && WavePage(d, 1, nullptr);
    s.m_nLineColor = Colour(1);
    if (m_iScaleMode == 0) {
        if (!stereo) {
            HLine(s, h / 2, w);
        } else {
            HLine(s, h / 4, w);
            HLine(s, h / 2 + h / 4, w);
        }
    } else if (m_iScaleMode == 1) {
        static const float kMain[4] = {0.0f, -10.0f, -20.0f, -30.0f};
        static const float kHalf[3] = {-5.0f, -15.0f, -25.0f};
        // Lines sit where a level of that amplitude would be with the full height standing for 1:
        // at h = 100, 0 dB is row 0, -5 dB row 43 and -10 dB row 68.
        for (float dB : kMain) HLine(s, int(float(h) * (1.0f - LevelAmplitude(dB))), w);
        s.m_nLineColor = Darker(Colour(1), 7);
        for (float dB : kHalf) HLine(s, int(float(h) * (1.0f - LevelAmplitude(dB))), w);
    }
    // Traced before the data so that the data lies on top. It keeps the current guide colour,
    // which is the darkened one in scale mode 1.
    if (m_pOverlayData) Trace(s, m_pOverlayData, gain);
    s.m_nLineColor = Colour(2);
    Trace(s, d, gain);
}

void CWaveControl::Trace(CPixelBlock& s, CSignalBuffer* b, float gain)
{
    int capacity = 0;
    const float* c0 = WavePage(b, 0, &capacity);
    const float* c1 = WavePage(b, 1, nullptr);
    // The wanted frame count can exceed what the page holds; limiting it here keeps every later
    // index inside the page.
    int length = m_iLength < capacity ? m_iLength : capacity;
    if (length < 1 || !c0) return;
    const bool stereo = b->m_iChannels == 2 && c1;
    const int w = Width(), h = Height();
    const float divisor = m_fTimeDivisor != 0.0f && std::isfinite(m_fTimeDivisor) ? m_fTimeDivisor : 1.0f;
    float k;
    int centre;
    if (m_iScaleMode == 0 && stereo) {
        // Stereo halves the vertical scale so that each trace fits its half. At h = 100 with gain
        // and divisor 1, a sample of 1 rises 10 pixels from row 25; a mono one rises 23 pixels
        // from row 50.
        k = float((h >> 3) - 2) * gain / divisor;
        centre = h >> 2;
    } else {
        k = float((h >> 2) - 2) * gain / divisor;
        centre = m_iScaleMode == 1 ? h : (h >> 1);
    }
    // 16.16 positions in 64 bits, so that blocks of any length step alike.
    const int64_t step = (int64_t(length) * 65536) / int64_t(w + 1);
    const bool ring = b->m_bRing != 0;
    int64_t start = 0;
    if (ring) {
        int rs = b->m_iRingStart;
        // A start outside the page falls back to 0, so the first read is within the capacity.
        if (rs < 0 || rs >= capacity) rs = 0;
        start = int64_t(rs) * 65536;
    }
    for (int ch = 0; ch < (stereo ? 2 : 1); ch++) {
        const float* smp = ch ? c1 : c0;
        const int cy = ch == 0 ? centre : (m_iScaleMode == 0 ? h / 2 + h / 4 : centre);
        Pen pen(s);
        int64_t pos = start;
        for (int x = 0; x <= w; x++) {
            int64_t i = pos >> 16;
            int64_t next;
            if (ring) {
                while (i >= capacity) i -= capacity;
                // A ring wraps at the capacity, not at the drawn length, so the frame after the
                // page's last one is its first.
                next = i + 1 >= capacity ? 0 : i + 1;
            } else {
                // A plain block holds its last frame instead of wrapping, so nothing past the
                // drawn length is read.
                if (i > length - 1) i = length - 1;
                next = i + 1 < length ? i + 1 : length - 1;
            }
            const float a = smp[i], bnext = smp[next];
            // The low 16 bits are the fraction between two frames; blending by it keeps the curve
            // smooth when there are fewer frames than columns.
            const float v = a + float(pos & 0xFFFF) * (1.0f / 65536.0f) * (bnext - a);
            pen.To(float(x), float(cy) - k * v);
            pos += step;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Frequency view.

void CWaveControl::FrequencyView(CPixelBlock& s)
{
    Background(s);
    CSignalBuffer* d = m_pData;
    if (!d) return;
    const int w = Width(), h = Height();
    int capacity = 0;
    const float* c0 = WavePage(d, 0, &capacity);
    const float* c1 = WavePage(d, 1, nullptr);
    const bool stereo = d->m_iChannels == 2 && c1;
    s.m_nLineColor = Colour(1);
    if (stereo) {
        HLine(s, h / 2 - 1, w);
        HLine(s, h - 1, w);
    } else {
        HLine(s, h - 1, w);
    }
    s.m_nLineColor = Colour(2);
    if (!c0) return;
    KFFT<float>* fft = SpectrumFFT();
    // Without a transform the view still shows its background and base lines.
    if (!fft) return;
    int n = d->m_iLength < kN ? d->m_iLength : kN;
    if (n > capacity) n = capacity;
    if (n < 0) n = 0;
    int rs = d->m_iRingStart;
    if (rs < 0 || rs >= capacity) rs = 0;
    const float* window = SpectrumWindow();
    const int channels = stereo ? 2 : 1;
    for (int ch = 0; ch < channels; ch++) {
        const float* smp = ch ? c1 : c0;
        for (int i = 0; i < kN; i++) {
            float v = 0.0f;
            if (i < n) {
                int idx = rs + i;
                // One subtraction is enough, since rs is below the capacity and i below n, which
                // is at most the capacity.
                if (idx >= capacity) idx -= capacity;
                v = smp[idx];
                // A single NaN or infinity would spread through the transform into every bin.
                if (!std::isfinite(v)) v = 0.0f;
            }
            // Frames past n are 0, so a short block is padded to the full transform length.
            g_fSamples[i] = v * window[i];
        }
        fft->DoFFT(g_fSamples, g_fSpectrum);
        float* a = g_fLevels[ch];
        for (int k = 1; k <= kLevels; k++) {
            const float re = g_fSpectrum[k];
            // The output keeps real parts at index k and imaginary parts at 256 + k. The top bin,
            // 256, has only a real part.
            const float im = k < kLevels ? g_fSpectrum[kLevels + k] : 0.0f;
            float mag = std::sqrt(re * re + im * im) / 256.0f;
            // The floor gives -400 dB instead of minus infinity for a silent bin, and the negated
            // test catches NaN too.
            if (!(mag > 1e-20f)) mag = 1e-20f;
            a[k - 1] = 20.0f * std::log10(mag);
        }
        for (int k = kLevels; k < kLevels + kLevelPad; k++) a[k] = a[kLevels - 1];
    }
    for (int ch = 0; ch < channels; ch++) {
        int v, base;
        if (!stereo) {
            v = h >> 1;
            base = h - 5;
        } else {
            v = h >> 2;
            base = ch == 0 ? (h >> 1) - 1 : h - 1;
        }
        const float* a = g_fLevels[ch];
        Pen pen(s);
        for (int x = 0; x < w; x++) {
            float p = float(x) / float(w);
            if (p > 1.0f) p = 1.0f;
            p *= 10.106563f;
            // Makes the horizontal axis logarithmic: the position runs from 0.23 at the left edge
            // to about 254 at p = 10.1066, and equal distances across the width multiply the
            // frequency equally.
            const float m = FastPow2(p) * (256.0f - 2.0f) * 0.0009070295f;
            int o = int(m);
            if (o < 0) o = 0;
            if (o > kLevels - 1) o = kLevels - 1;
            const float t = m - float(o);
            // Near the left edge the missing neighbours repeat a[1], which keeps the index from
            // going below 0.
            const float p0 = o < 2 ? a[1] : a[o - 1];
            const float p1 = o < 1 ? a[1] : a[o];
            const float p2 = a[o + 1], p3 = a[o + 2];
            // A cubic through p1 at t = 0 and p2 at t = 1 whose slope at p1 is half the difference
            // of its neighbours. It rounds the low end, where many columns fall between two
            // levels.
            const float q1 = (p2 - p0) * 0.5f;
            const float q3 = (p3 - p0) * 0.5f + 1.5f * (p1 - p2);
            const float q2 = q1 + (p0 - p1) - q3;
            const float value = p1 + t * (q1 + t * (q2 + t * q3));
            // The channel's area spans 80 dB. In mono at h = 100, v is 50 and base 95: 0 dB gives
            // row -1, -40 dB row 49, and -80 dB would give row 99 but is held at the base.
            float y = value * (float(v) * -0.025f) + float(base + 4) - float(2 * v);
            if (y > float(base)) y = float(base);
            // The column below the curve is filled before the pen moves, so the curve's line is
            // drawn over the fill.
            if (SkinMetrics::GradientLines[0])
                editordraw::GradientColumn(s, x, base, y, s.m_nLineColor, SkinMetrics::GradientLines[2],
                                           SkinMetrics::GradientLines[1]);
            pen.To(float(x), y);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Phase view.

void CWaveControl::PhaseView(CPixelBlock& s, float gain)
{
    CSignalBuffer* d = m_pData;
    if (!d) return;
    const int w = Width(), h = Height();
    const uint32_t c0 = Colour(0), c2 = Colour(2);
    // With equal background colours a plain fill is enough. This branch must set the anti-alias
    // flag itself because it does not go through Background.
    if (c0 == Colour(3)) {
        s.FillRect(-s.m_iOriginX, -s.m_iOriginY, s.m_iWidth, s.m_iHeight, c0);
        s.m_bAntiAlias = g_pResource && g_pResource->m_iAntialias == 2;
    } else {
        Background(s);
    }
    s.m_nLineColor = Colour(1);
    HLine(s, h / 2, w);
    VLine(s, w / 2, h);
    int capacity = 0;
    const float* cx = WavePage(d, 0, &capacity);
    const float* c1 = WavePage(d, 1, nullptr);
    if (!cx) return;
    // A mono signal is plotted against itself and shows as a diagonal line.
    const float* cy = d->m_iChannels == 2 && c1 ? c1 : cx;
    int length = m_iLength < capacity ? m_iLength : capacity;
    if (length < 0) length = 0;
    int n = d->m_iLength < kN ? d->m_iLength : kN;
    if (n > length) n = length;
    if (n < 1) return;
    int rs = d->m_iRingStart;
    if (rs < 0 || rs >= capacity) rs = 0;
    // Starts at the last n of the length frames counted from the ring start. With capacity and
    // length 4096, rs = 100 and n = 512, the first index is 3684.
    int idx = int((int64_t(rs) + length - n) % capacity);
    if (idx < 0) idx += capacity;
    const float N = 0.15f * gain * 2.0f * float(h / 2);
    const float limit = float(s.m_iWidth + s.m_iHeight) * 4.0f + 65536.0f;
    bool havePrev = false;
    float px = 0.0f, py = 0.0f;
    for (int i = 0; i < n; i++) {
        // The mixing weight climbs from 128 at the first point to 255 at the 512th, so the shade
        // of the trail shows the order in time.
        s.m_nLineColor = MixPixel(c0, c2, uint32_t((i >> 2) + 128 > 255 ? 255 : (i >> 2) + 128));
        const float X = cx[idx], Y = cy[idx];
        // A frame that is not finite is left out, and the next good one joins to the last good
        // one.
        if (std::isfinite(X) && std::isfinite(Y)) {
            const float x = float(int(Bounded(N * X + float(w / 2), 0.0f, limit)));
            const float y = float(int(Bounded(float(h / 2) - N * Y, 0.0f, limit)));
            if (havePrev) s.DrawLine(px, py, x, y);
            havePrev = true;
            px = x;
            py = y;
        }
        if (++idx >= capacity) idx = 0;
    }
}

// ---------------------------------------------------------------------------------------
// Modulation view.

void CWaveControl::ModulationView(CPixelBlock& s)
{
    Background(s);
    if (!m_pData || !m_pCurrentControl) return;
    CParam* p = m_pCurrentControl->GetParam();
    if (!p || !p->m_bModulated) return;
    // The block the render's last evaluation handed over, never the one it writes.
    CSignalBuffer* mb = p->ShownModulation();
    if (!mb) return;
    const int w = Width(), h = Height();
    // The parameter's own value is added only when the modulation is relative to it; otherwise the
    // samples are drawn as they are.
    const float offset = p->m_bOffset ? p->m_fValue : 0.0f;
    float lo = p->m_fMin, hi = p->m_fMax;
    // An empty, reversed or NaN range cannot limit anything, so -10 to 10 takes its place.
    if (!(hi > lo)) {
        lo = -10.0f;
        hi = 10.0f;
    }
    // A right pointer equal to the left one means a shared channel, which is drawn once, centred.
    const bool stereo = mb->m_iChannels == 2 && mb->m_pRight && mb->m_pRight != mb->m_pLeft;
    s.m_nLineColor = Colour(1);
    if (!stereo) {
        HLine(s, h / 2, w);
    } else {
        HLine(s, h / 4, w);
        HLine(s, h / 2 + h / 4, w);
    }
    s.m_nLineColor = Colour(2);
    int length = mb->m_iLength < mb->m_iCapacity ? mb->m_iLength : mb->m_iCapacity;
    if (length <= 0 || w <= 0 || !mb->m_pLeft) return;
    // Frames per column with 8 fraction bits. With 100 frames and w = 200 the step is 128, half a
    // frame, and the last column reads frame 99. Frames are picked, not blended.
    const uint64_t step = (uint64_t(length) * 256) / uint64_t(w);
    const float divisor = m_fModDivisor != 0.0f && std::isfinite(m_fModDivisor) ? m_fModDivisor : 1.0f;
    const float k = float(stereo ? h >> 3 : h >> 2) / divisor;
    for (int ch = 0; ch < (stereo ? 2 : 1); ch++) {
        const float* smp = ch ? mb->m_pRight : mb->m_pLeft;
        const int centre = ch == 0 ? (stereo ? h >> 2 : h >> 1) : (h >> 2) + (h >> 1);
        Pen pen(s);
        for (int x = 1; x <= w; x++) {
            uint64_t i = (uint64_t(x - 1) * step) >> 8;
            if (i >= uint64_t(length)) i = uint64_t(length - 1);
            float v = smp[i] + offset;
            // Keeps the curve within the parameter's range and turns a NaN into the lower limit.
            if (!(v >= lo)) v = lo;
            if (v > hi) v = hi;
            pen.To(float(x), float(centre) - k * v);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Unison view.

void CWaveControl::UnisonView(CPixelBlock& s)
{
    Background(s);
    const int W = s.m_iWidth, H = s.m_iHeight;
    // Half a cell, rounded: a cell size of 16 gives a margin of 8 below the base line.
    const int m = (SkinMetrics::CellSize * 10 + 10) / 20;
    const int base = H - m;
    s.m_nLineColor = Colour(1);
    HLine(s, base, W);
    CMachine* u = m_pUnison;
    if (!u || !m_pfnSpread) return;
    const int N = TruncInt(ParamValue(u, "Voices"), 0, kMaxVoices);
    const int mode = TruncInt(ParamValue(u, "Mode"), 0, 3);
    if (N < 1) return;
    float sp[kMaxVoices + 1] = {};
    int c = 0;
    m_pfnSpread(sp, N, mode, false, true, nullptr, &c);
    // The spread function can be replaced, so its centre and values are checked before they are
    // used as an index or a position.
    if (c < 0 || c >= N) c = 0;
    for (int i = 0; i < N; i++)
        if (!std::isfinite(sp[i])) sp[i] = 0.0f;
    const float invN = N >= 2 ? 1.0f / float(N) : 0.0f;
    CParam* vol = FindParam(u, "Vol");
    int r = vol ? vol->m_iRangeIndex : 0;
    if (r < 0) r = 0;
    if (r > 5) r = 5;
    // The range index doubles the volume at each step: Vol 1 with index 2 gives S = 4.
    const float S = ParamValue(u, "Vol") * float(1 << r);
    const float mix = ParamValue(u, "Mix");
    const float spread = ParamValue(u, "Spread");
    const bool invert = ParamValue(u, "Invert") > 0.0f;
    const int half = (2 * SkinMetrics::CellSize + 10) / 20;
    const float cx = float(W / 2 + 1);
    // The number of voices that keep full level: one, or the two middle ones for an even count in
    // modes 2 and 3. Compensation applies only if there are voices beyond these.
    const int limit = mode <= 1 ? 1 : 2 - (N & 1);
    const bool compensate = vol && (vol->m_iFlags & 0x40) && limit < N && S > 1.0f;
    // Shapes the positions below. Spread 0 gives kk = -1, which makes the divisor 1 and leaves
    // them unchanged; spread 1 gives about -0.053 and moves 0.5 out to about 1.04, while 1 reaches
    // only 1.1.
    const float kk = 1.0f + 1.0f / (-0.45f * spread - 0.5f);
    static const float kQ[8] = {1.0f, 0.31047f, 0.17745f, 0.12574f, 0.09736f, 0.07944f, 0.06709f, 0.05806f};
    const float qN = (N & 1) ? 0.0f : kQ[N / 2 - 1];
    // Half the gap between the two middle voices of an even count. The ramp -1, -0.5, 0, 0.5 gives
    // d = 0.25, and the later shift turns it into -1, -0.33, 0.33, 1, symmetric about the middle.
    const float d = (mode == 2 && !(N & 1) && c >= 1) ? (sp[c] - sp[c - 1]) * 0.5f : 0.0f;
    for (int i = 0; i < N; i++) {
        // Centre outward: 0, -1, +1, -2, +2 ... around c, or 0, 1, 2 ... from voice 0.
        int off;
        if (c != 0)
            off = (i & 1) ? -((i + 1) / 2) : i / 2;
        else
            off = i;
        // With N = 4 and c = 2 the voices come in the order 2, 1, 3, 0. An index outside the
        // voices, possible with another centre, is drawn at position 0.
        const int idx = c + off;
        const float v = idx >= 0 && idx < N ? sp[idx] : 0.0f;
        float a, t;
        if (mode == 3) {
            t = std::fabs(v) - qN;
            a = 0.99f * (1.0f - S) * t;
        } else if (mode == 0 && i > 0) {
            // Mode 0 grades the level by a voice's rank, not its position. With N = 4 and S = 0, i
            // = 1 has v = -0.5, so nn = -2, a = -0.5 and the gain is 0.5.
            const int nn = S > 1.0f ? (v > 0.0f ? i : -i) : (v > 0.0f ? i - 1 : -i - 1);
            a = float(nn) * invN * (1.0f - S);
            t = v;
        } else if (mode == 2) {
            float ap;
            if (!(N & 1))
                ap = (i & 1) && c >= 1 ? sp[c] + v - sp[c - 1] : v;
            else
                ap = i == 0 ? 0.0f : v;
            a = (1.0f - S) * ap;
            t = v;
        } else {
            a = 0.99f * (1.0f - S) * v;
            t = v;
        }
        // S below 1 lowers the outer voices and S above 1 raises them; the sign of t makes both
        // sides change the same way.
        float gain = t < 0.0f ? ((mode == 2 || i > 0) ? 1.0f + a : 1.0f) : 1.0f - a;
        if (!(gain >= 0.0f)) gain = 0.0f;
        if (gain > 2.0f) gain = 2.0f;
        const float factor = i == 0 ? 1.0f : (i == 1 && mode >= 2 && !(N & 1)) ? 1.0f : mix;
        float amplitude = factor * gain;
        // Brings the total down as outer voices are raised: S = 4 halves every bar.
        if (compensate) amplitude *= std::sqrt(1.0f / S);
        float pos = v;
        if (mode == 2 && !(N & 1) && d != 1.0f) pos = (pos + d) / (1.0f - d);
        const float rr = std::fabs(0.9f * pos);
        const float den = rr * kk + rr - kk;
        pos = den != 0.0f ? pos / den : 0.0f;
        if (invert) pos = -pos;
        const int x = TruncInt(pos * 0.8333333f * cx + cx, -W, 2 * W);
        const int height = TruncInt(amplitude * float(H / 2), -2 * H, 2 * H);
        // Bars stand on the row above the base line. With H = 100, a margin of 8 and amplitude 1,
        // the height is 50 and the bar covers rows 41 to 91. A height of 0 still leaves one row.
        const int top = H - height - m - 1;
        const int y0 = top < base - 1 ? top : base - 1;
        const int y1 = top > base - 1 ? top : base - 1;
        s.FillRect(x - half - s.m_iOriginX, y0 - s.m_iOriginY, 2 * half + 1, y1 - y0 + 1, Colour(1));
    }
}
