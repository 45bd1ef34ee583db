// The graphic editors per paint, each drawn into its surface at the size of the shared editor
// block of the 20-pixel skins (600 x 130) and copied as a paint does: the bar-graph editor with
// 1024 harmonic bars (thin at full view, wide when zoomed in 8 times), its waveform view (the
// inverse transform of the harmonics and the polyline), and the equaliser's response curve on
// 600 columns, with the band design cached and with one band moved before every paint. Then the
// multiband editor's paint of every tick and the filter plot of 40 bands.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "Containers.h"
#include "FFT.h"
#include "HostTiming.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/editors/EqResponse.h"
#include "gui/editors/FilterPlotControl.h"
#include "gui/editors/MultiCompControl.h"
#include "gui/editors/StickControl.h"
#include "modules/effects-dynamics/MultiComp.h"
#include "modules/generators/Additive.h"
#include "panels/filters/EqResponseBank.h"

namespace {

// The Rig, the envelope rig and the filter plot all size both control and surface from this pair,
// so the two stay equal. The labels and comments that say 600 columns are plain text and do not
// follow a change here.
constexpr int kW = 600, kH = 130;

// Members are destroyed in reverse order, so the stick control goes first, while the data, the
// pixel blocks, the panel and the root it points to still exist. Keep the control last when adding
// a member.
struct Rig {
    KGUI root;
    std::unique_ptr<CWindowPanel> panel;
    CPixelBlock surface, target;
    CAdditiveData harmonics;
    CStickData bands;
    std::unique_ptr<CStickControl> stick;

    // The flag picks one of two setups of the same control: 31 equaliser bands with a response
    // object, or 1024 harmonics with a transform. The colours and the antialias setting go into
    // the global resource object, so they outlast the rig and are still in force for whatever runs
    // next.
    explicit Rig(bool eq)
    {
        uint32_t* c = g_pResource->m_ColorThemes[5].color;
        c[0] = 0x202830;
        c[1] = 0x80C0FF;
        c[2] = 0xFFE040;
        c[3] = 0x101418;
        c[4] = 0x506070;
        c[5] = 0x304050;
        g_pResource->m_iAntialias = 2;
        root.Init(800, 300, 256, false, nullptr, "bench");
        panel.reset(new CWindowPanel);
        panel->Create("panel", "", 0, CRect{0, 0, 800, 300}, &root, 0);
        surface.Create(kW, kH);
        target.Create(800, 300);
        // The count given here must agree with the SetCount call in the matching branch below, 31
        // or 1024.
        stick.reset(new CStickControl(10, 10, kW, kH, 6010, panel.get(), eq ? 31 : 1024));
        stick->m_pSurface = &surface;
        stick->m_pTarget = &target;
        if (eq) {
            bands.SetCount(31);
            for (int i = 0; i < 31; i++) {
                // The sine keeps the values between 0.1 and 0.9, so neighbouring bands differ and
                // none sits at 0 or 1. Band 0 gets exactly 0.5.
                bands.m_pValuesA[i] = 0.5f + 0.4f * std::sin(0.7f * i);
                bands.m_pValuesB[i] = 0.5f;
            }
            stick->m_pData = &bands;
            stick->m_pResponse = NewEqResponseBank(0, 24.0f);
            stick->m_bCentreBaseline = true;
            stick->m_fYScale = 2.5f;
        } else {
            harmonics.SetCount(1024);
            for (int i = 0; i < 1024; i++) {
                // The amplitudes fall as 1, 0.5, 0.333 down to about 0.001 for the last bar, so
                // bar heights vary strongly from left to right.
                harmonics.m_pValuesA[i] = 1.0f / float(i + 1);
                harmonics.m_pValuesB[i] = 0.0f;
            }
            stick->m_pData = &harmonics;
            stick->m_pTransform = new KFFT<double>(4096);
            stick->m_bZoomable = true;
            stick->m_fYScale = 1.8f;
        }
    }
    // Does by hand what surrounds a paint in the running program: it places the clip, then lets
    // OnPaint draw into the surface and copy to the target.
    void Paint()
    {
        // The clip has the size of the control and starts at its offset from the root, so a
        // control moved in the constructor still paints inside the target.
        const CPoint at = stick->RootOffset();
        target.SetClip(0, 0, kW, kH, at.x, at.y);
        stick->OnPaint();
    }
};

// The argument is the zoom factor. At 1, 600 columns hold 1024 bars, about 0.6 column each; at 8,
// the view holds 1024 / 8 = 128 bars of about 4.7 columns each. Only the loop over state is timed,
// not the building of the rig.
void BM_Bars(benchmark::State& state)
{
    // The sample rate is a global that other benchmarks in this process set to 48000, so each one
    // that depends on it sets its own before building its controls.
    g_iSampleRate = 44100;
    Rig rig(false);
    rig.stick->m_fZoom = float(state.range(0));
    for (auto _ : state) {
        rig.Paint();
        // Handing a painted pixel to the benchmark library keeps the compiler from treating the
        // result of the paint as unused.
        benchmark::DoNotOptimize(rig.target.m_pPixels[0]);
    }
    state.SetLabel(state.range(0) == 1 ? "1024 thin bars" : "zoomed 8x: 128 wide bars");
}
BENCHMARK(BM_Bars)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_WaveformView(benchmark::State& state)
{
    g_iSampleRate = 44100;
    Rig rig(false);
    // Same rig and data as the bars; the mode alone turns the paint into the transform and
    // polyline path, which is why the rig attaches a transform for the harmonics.
    rig.stick->m_iMode = CStickControl::kWaveform;
    for (auto _ : state) {
        rig.Paint();
        benchmark::DoNotOptimize(rig.target.m_pPixels[0]);
    }
}
BENCHMARK(BM_WaveformView)->Unit(benchmark::kMicrosecond);

void BM_EqCurve(benchmark::State& state)
{
    g_iSampleRate = 48000;
    Rig rig(true);
    const bool moving = state.range(0) != 0;
    int k = 0;
    for (auto _ : state) {
        // The value climbs from 0.200 to 0.455 in steps of 0.001 and then starts again, since the
        // counter is masked to 0..255. Two paints in a row therefore see different values, even at
        // the wrap, and the design cached by the last paint cannot serve the next one.
        if (moving) rig.bands.m_pValuesA[7] = 0.2f + 0.001f * float(k++ & 255);
        rig.Paint();
        benchmark::DoNotOptimize(rig.target.m_pPixels[0]);
    }
    state.SetLabel(moving ? "600 columns, a band moved each paint" : "600 columns, design cached");
}
BENCHMARK(BM_EqCurve)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The multiband editor paints on every GUI tick: three bands with texts and meters on a
// 400 x 120 control, into the block a paint targets (budget: well under 0.5 ms).
void BM_MultiCompTick(benchmark::State& state)
{
    g_iSampleRate = 44100;
    KGUI root;
    root.Init(500, 200, 256, false, nullptr, "bench");
    CWindowPanel panel;
    panel.Create("panel", "", 0, CRect{0, 0, 500, 200}, &root, 0);
    // Declared before the control, so the module is destroyed after it; the control is handed the
    // module's parameters and meter arrays below.
    std::unique_ptr<CMultiComp> m(new CMultiComp);
    CMultiCompControl control(10, 10, 400, 120, 6400, &panel);
    // One toggle parameter per band in the order low, mid, high, the same order in which
    // SetBandParams receives the band parameters.
    CParam* toggles[3] = {m->m_pBand[0][CMultiComp::kToggle], m->m_pBand[1][CMultiComp::kToggle],
                          m->m_pBand[2][CMultiComp::kToggle]};
    control.SetModule(m.get(), m->m_pFreq1, m->m_pFreq2);
    control.SetBandParams(m->m_pLow, m->m_pMid, m->m_pHigh, m->m_pBandSelect, m->m_pSolo, toggles);
    control.SetMeters(m->m_fMeterLevel, m->m_bMeterValid);
    m->m_pLow->m_fValue = 0.3f;
    toggles[1]->m_fValue = 1.0f;
    // All three meters are given a level and marked valid once, ahead of the loop, which writes no
    // new levels itself.
    for (int b = 0; b < 3; b++) {
        m->m_fMeterLevel[b] = 0.5f;
        m->m_bMeterValid[b] = true;
    }
    CPixelBlock target;
    target.Create(500, 200);
    control.m_pTarget = &target;
    const CPoint at = control.RootOffset();
    for (auto _ : state) {
        target.SetClip(0, 0, 400, 120, at.x, at.y);
        // The idle step comes before the paint, as in a GUI tick, and both are part of the
        // measured time.
        control.OnIdle();
        control.OnPaint();
        benchmark::DoNotOptimize(target.m_pPixels[0]);
    }
    // The target was declared after the control and is destroyed before it, so the pointer is
    // cleared here rather than left dangling while the control is torn down.
    control.m_pTarget = nullptr;
    state.SetLabel("three bands, texts and meters, 400 x 120");
}
BENCHMARK(BM_MultiCompTick)->Unit(benchmark::kMicrosecond);

// The filter plot with 40 enabled bands (and, with the argument 1, 30 bands and the second
// curve) on 600 columns: the summed response of every band per column, the curves, the grid
// and the handles (budget: under 2 ms).
void BM_FilterPlot40Bands(benchmark::State& state)
{
    g_iSampleRate = 48000;
    g_pResource->m_iAntialias = 2;
    KGUI root;
    root.Init(700, 200, 256, false, nullptr, "bench");
    CWindowPanel panel;
    panel.Create("panel", "", 0, CRect{0, 0, 700, 200}, &root, 0);
    CFilterPlotControl plot(10, 10, kW, kH, 9600, &panel);
    CPixelBlock surface, target;
    surface.Create(kW, kH);
    target.Create(700, 200);
    plot.m_pSurface = &surface;
    plot.m_pTarget = &target;
    plot.SetSampleRate(48000.0f);
    // Derived from the plot height, 130 / 60 or about 2.17, so the vertical scale follows a change
    // of kH.
    plot.m_fYScale = float(kH) / 60.0f;
    plot.m_bSecondCurve = state.range(0) != 0;
    plot.m_iBandCount = 40;
    // Centre frequencies are spaced evenly in octaves over 9.9 octaves from 20 Hz: band 0 lies at
    // 20 * 2^0.124, about 21.8 Hz, and band 39 at 20 * 2^9.776, about 17.5 kHz. That stays below
    // 24 kHz, half the sample rate.
    for (int e = 0; e < CFilterPlotControl::kEntries; e++) {
        // A gentle peak per band across the axis.
        const double f = 20.0 * std::exp2(9.9 * (e + 0.5) / 40.0), w = 6.283185307179586 * f / 48000.0;
        // A peaking filter whose gain at the centre is A squared. The exponent runs from -0.1 to
        // 0.1 with e % 5, which gives -4, -2, 0, 2 and 4 dB in turn; at 0 dB, A is 1 and the
        // section is flat. The divisor 4 in alpha corresponds to a Q of 2, and all coefficients
        // are divided by a0.
        const double A = std::pow(10.0, 0.05 * ((e % 5) - 2)), alpha = std::sin(w) / 4.0, a0 = 1.0 + alpha / A;
        FilterPlotSection& q = plot.m_Sections[e];
        q.b[0] = float((1.0 + alpha * A) / a0);
        q.b[1] = float(-2.0 * std::cos(w) / a0);
        q.b[2] = float((1.0 - alpha * A) / a0);
        // The feedback coefficients are stored with their signs turned round against the usual
        // textbook form, so a section adds them: y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2. Copying
        // textbook values of a1 and a2 in here unchanged would give a different filter.
        q.a[1] = float(2.0 * std::cos(w) / a0);
        q.a[2] = float((alpha / A - 1.0) / a0);
        plot.m_bEnabled[e] = 1;
        // Orders cycle through 1, 1.5 and 2 and types through 0 to 9, so one paint meets a mixture
        // of bands instead of 40 alike.
        plot.m_fOrder[e] = 1.0f + float(e % 3) * 0.5f;
        plot.m_iType[e] = e % 10;
        // Handle positions run from 0 to 0.975 in steps of 1/40. They are set independently of the
        // coefficients, whose frequencies use the middle of each band, e + 0.5.
        plot.m_fPosition[e] = float(e) / 40.0f;
    }
    const CPoint at = plot.RootOffset();
    for (auto _ : state) {
        target.SetClip(0, 0, kW, kH, at.x, at.y);
        plot.OnPaint();
        benchmark::DoNotOptimize(target.m_pPixels[0]);
    }
    plot.m_pTarget = nullptr;
    state.SetLabel(plot.m_bSecondCurve ? "30 bands and the second curve, 600 columns" : "40 bands, 600 columns");
}
BENCHMARK(BM_FilterPlot40Bands)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}   // namespace

// ---------------------------------------------------------------------------------------
// The envelope editor on 600 columns: a 100-point envelope in each curve type, and 64 steps
// with glide; then the fast power of the curves beside std::pow.
#include "EnvelopeCurve.h"
#include "gui/editors/EnvelopeControl.h"

namespace {

// As in Rig, the control comes last so that it is destroyed before the container and the surface
// it points to.
struct EnvelopeRig {
    KGUI root;
    std::unique_ptr<CWindowPanel> panel;
    CPixelBlock surface, target;
    CEnvelopeContainer data;
    std::unique_ptr<CEnvelopeControl> env;

    // The kind decides both the mode of the control and the data: 100 free points with two
    // markers, or 64 equal steps with glide.
    explicit EnvelopeRig(int kind)
    {
        uint32_t* c = g_pResource->m_ColorThemes[5].color;
        c[0] = 0x202830;
        c[1] = 0x80C0FF;
        c[2] = 0xFFE040;
        c[3] = 0x101418;
        c[4] = 0x506070;
        c[5] = 0x304050;
        g_pResource->m_iAntialias = 2;
        root.Init(800, 300, 256, false, nullptr, "bench");
        panel.reset(new CWindowPanel);
        panel->Create("panel", "", 0, CRect{0, 0, 800, 300}, &root, 0);
        surface.Create(kW, kH);
        target.Create(800, 300);
        env.reset(new CEnvelopeControl(10, 10, kW, kH, 6010, panel.get()));
        env->m_pSurface = &surface;
        env->m_pContainer = &data;
        env->m_iKind = kind;
        data.m_fGrid = -1.0f;
        if (kind == CEnvelopeControl::kEnvelope) {
            data.m_iCount = 100;
            for (int i = 0; i < 100; i++) {
                // Dividing by 99 puts the first point at 0 and the last exactly at 1. The heights
                // stay within 0.05 to 0.95, and the two remaining values cycle with periods 7 and
                // 5, so neighbouring segments differ in shape.
                data.m_Points[i][0] = float(i) / 99.0f;
                data.m_Points[i][1] = 0.5f + 0.45f * std::sin(0.37f * float(i));
                data.m_Points[i][2] = float(i % 7) - 3.0f;
                data.m_Points[i][3] = float(i % 5) * 0.4f;
            }
            env->m_bShowMarkers = true;
            data.m_iMarker1 = 20;
            data.m_iMarker2 = 80;
        } else {
            // 64 steps need 65 points, because step i lies between point i and point i + 1; the
            // last point, 64 / 64, closes the final step at 1.
            data.m_iCount = 65;
            for (int i = 0; i < 65; i++) {
                data.m_Points[i][0] = float(i) / 64.0f;
                data.m_Points[i][1] = 0.5f + 0.45f * std::sin(0.9f * float(i));
                data.m_Points[i][2] = 1.0f + float(i % 3);
                data.m_Points[i][3] = 0.4f;
            }
            env->m_iSteps = 64;
            env->m_bGlide = true;
            env->m_fCurveAmount = 0.3f;
        }
    }
    void Paint()
    {
        // This rig renders straight into the surface and makes the copy itself instead of going
        // through OnPaint, so the control needs no target pointer. The clip offset 10, 10 repeats
        // the position given to the constructor and must change with it.
        env->Render();
        target.SetClip(0, 0, kW, kH, 10, 10);
        target.CopyBlock(surface);
    }
};

void BM_EnvelopeCurve(benchmark::State& state)
{
    EnvelopeRig rig(CEnvelopeControl::kEnvelope);
    // Set after the rig is built and before the first paint; values 0 to 3 choose the curve type
    // in the order of the names below.
    rig.data.m_iFlag = int(state.range(0));
    for (auto _ : state) {
        rig.Paint();
        benchmark::DoNotOptimize(rig.target.m_pPixels[0]);
    }
    static const char* const kNames[4] = {"100 points, linear", "100 points, exponential", "100 points, cubic",
                                          "100 points, Hermite"};
    // The mask keeps the index inside the four names.
    state.SetLabel(kNames[state.range(0) & 3]);
}
BENCHMARK(BM_EnvelopeCurve)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_EnvelopeSteps(benchmark::State& state)
{
    EnvelopeRig rig(CEnvelopeControl::kSteps);
    for (auto _ : state) {
        rig.Paint();
        benchmark::DoNotOptimize(rig.target.m_pPixels[0]);
    }
    state.SetLabel("64 steps with glide");
}
BENCHMARK(BM_EnvelopeSteps)->Unit(benchmark::kMicrosecond);

// One drag move as the mouse makes it: the press finds the point (or step) under the mouse,
// the move edits it, the editor paints, the release tells the owner. Arg 0: point 50 of the
// 100-point envelope; arg 1: the value of step 40 of 64.
void BM_EnvelopeDragMove(benchmark::State& state)
{
    const bool steps = state.range(0) != 0;
    EnvelopeRig rig(steps ? CEnvelopeControl::kSteps : CEnvelopeControl::kEnvelope);
    const int i = steps ? 40 : 50;
    CEnvelopeControl& e = *rig.env;
    // For a step this is its middle, 40.5 / 64 or about 0.633, so the press lands clear of both
    // edges. For the envelope it is the original x of point 50, 50 / 99 or about 0.505.
    const float t = steps ? (float(i) + 0.5f) / 64.0f : rig.data.m_Points[i][0];
    int k = 0;
    for (auto _ : state) {
        // The press position is worked out anew each time because the previous drag changed the
        // data: the envelope case reads the present height of the point. A step is pressed at mid
        // height whatever its value.
        const CPoint down{e.X(t), steps ? int(e.Y(0.5f)) : int(e.Y(rig.data.m_Points[i][1]))};
        // Over four iterations the moves are (-1, -3), (1, -3), (-1, 3) and (1, 3), which add up
        // to zero. The point hovers around its place however many iterations run, and every move
        // is a real change.
        const CPoint to{down.x + (k & 1 ? 1 : -1), down.y + (k & 2 ? 3 : -3)};
        k++;
        e.OnLButtonDown(0, down);
        e.OnMouseMove(kMouseButtonHeld, to);
        rig.Paint();
        // The release ends the drag, so the next iteration begins with a fresh press; it is part
        // of the measured time.
        e.OnLButtonUp(0, to);
        benchmark::DoNotOptimize(rig.target.m_pPixels[0]);
    }
    state.SetLabel(steps ? "64 steps, a step's value" : "100 points, point 50");
}
BENCHMARK(BM_EnvelopeDragMove)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One call per iteration over a spread of bases and exponents of the curves' range.
void BM_FastPower(benchmark::State& state)
{
    const bool library = state.range(0) != 0;
    float x[256], k[256];
    for (int i = 0; i < 256; i++) {
        // Bases are the middles of 256 equal cells, from about 0.002 to 0.998, so the special
        // cases 0 and 1 do not occur.
        x[i] = (float(i) + 0.5f) / 256.0f;
        // 37 is odd and so has no factor in common with 256; i * 37 mod 256 therefore visits every
        // value once in scrambled order. The exponents cover 0.5 to 40 evenly without rising along
        // with the bases: i = 1 gives 0.5 + 37 * 39.5 / 255, about 6.23.
        k[i] = 0.5f + float((i * 37) % 256) * (39.5f / 255.0f);
    }
    unsigned i = 0;
    float sum = 0.0f;
    for (auto _ : state) {
        // The table length is a power of two, so the mask replaces a division and stays right when
        // the unsigned counter wraps.
        const unsigned j = i++ & 255;
        // Adding to a running sum makes each result needed. The choice and the addition cost the
        // same in both variants, so compare the two times with each other rather than reading them
        // as the bare cost of a power.
        sum += library ? std::pow(x[j], k[j]) : envcurve::FastPow(x[j], k[j]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetLabel(library ? "std::pow" : "fast power");
}
BENCHMARK(BM_FastPower)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

}   // namespace

// ---------------------------------------------------------------------------------------
// The sample editor on 1000 columns: a 10 M-frame stereo float sample (200 reads per column
// and channel) at the whole length and zoomed in 100 times in its middle, with antialiased
// columns; then the key map with three regions and two lit notes.
#include "SampleInfo.h"
#include "gui/editors/SampleControl.h"

namespace {

// The control is again the last member and is destroyed before the three sample infos whose
// addresses it is given. The wave benchmark fills only the first; the key map uses all three.
struct SampleRig {
    static constexpr int kWide = 1000, kTall = 130;
    KGUI root;
    std::unique_ptr<CWindowPanel> panel;
    CPixelBlock surface, target;
    CSampleInfo info, low, high;
    std::unique_ptr<CSampleControl> control;

    explicit SampleRig(uint32_t frames)
    {
        uint32_t* c = g_pResource->m_ColorThemes[5].color;
        c[0] = 0x202830;
        c[1] = 0x80C0FF;
        c[2] = 0xFFE040;
        c[3] = 0x101418;
        c[4] = 0x506070;
        c[5] = 0x304050;
        g_pResource->m_iAntialias = 2;
        root.Init(1100, 300, 256, false, nullptr, "bench");
        panel.reset(new CWindowPanel);
        panel->Create("panel", "", 0, CRect{0, 0, 1100, 300}, &root, 0);
        surface.Create(kWide, kTall);
        target.Create(1100, 300);
        control.reset(new CSampleControl(10, 10, kWide, kTall, 9601, panel.get()));
        control->m_pSurface = &surface;
        info.m_nChannels = 2;
        info.m_nBits = 32;
        info.m_nFrames = frames;
        // Two channels of 4-byte floats make 8 bytes per frame, 80,000,000 bytes for 10 million
        // frames. The product is 32-bit, so a frame count must stay below 536,870,912.
        info.m_pData->Alloc(frames * 8u);
        float* v = reinterpret_cast<float*>(info.m_pData->m_pData);
        // Frames are interleaved, left at even and right at odd indexes. The remainders wrap close
        // to a full period, 0.01 * 628 = 6.28, so the sines run on almost without a jump and their
        // arguments stay small enough for exact floats.
        for (uint32_t f = 0; f < frames; f++) {
            v[2 * f] = std::sin(0.01f * float(f % 628));
            v[2 * f + 1] = 0.5f * std::sin(0.013f * float(f % 483));
        }
        info.m_bLoop = 1;
        // The loop runs from the middle to the last frame; the end is an index, hence the minus 1.
        info.m_nLoopStart = frames / 2;
        info.m_nLoopEnd = frames - 1;
        // Called once the format, the data and the loop are filled in, so the control gets a
        // complete sample.
        control->SetSample(&info, frames, 2);
    }
    void Paint()
    {
        control->Render();
        target.SetClip(0, 0, kWide, kTall, 10, 10);
        target.CopyBlock(surface);
    }
};

void BM_SampleWave(benchmark::State& state)
{
    // The library may call this function several times to settle on an iteration count, and each
    // call builds the whole sample again. That costs start-up time but does not enter the result.
    SampleRig rig(10000000);
    if (state.range(0)) {
        // A zoom of 100 leaves 100,000 of the 10 million frames in view, 100 per column instead of
        // 10,000. The view starts at frame 5,000,000, which is also the start of the loop.
        rig.control->m_fZoom = 100.0f;
        rig.control->m_iViewStart = 5000000;
    }
    for (auto _ : state) {
        rig.Paint();
        benchmark::DoNotOptimize(rig.surface.m_pPixels[500]);
    }
}
BENCHMARK(BM_SampleWave)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SampleKeyMap(benchmark::State& state)
{
    SampleRig rig(1000);
    // The three regions meet without gap or overlap: low 0 to 35, this one 36 to 59, high 60 to
    // 119.
    rig.info.m_nKeyLow = 36;
    rig.info.m_nKeyHigh = 59;
    for (CSampleInfo* r : {&rig.low, &rig.high}) {
        r->m_nVelLow = 0;
        r->m_nVelHigh = 100;
    }
    rig.low.m_nKeyLow = 0;
    rig.low.m_nKeyHigh = 35;
    rig.high.m_nKeyLow = 60;
    rig.high.m_nKeyHigh = 119;
    std::strcpy(rig.low.m_szName, "/samples/Low Strings.wav");
    std::strcpy(rig.high.m_szName, "/samples/High Strings.wav");
    // Note 30 falls in the low region and 64 in the high one. The sample array below runs parallel
    // to this one, so entry i must be the region that holds note i.
    const int notes[2] = {30, 64};
    CSampleInfo* const samples[2] = {&rig.low, &rig.high};
    rig.control->SetMarkers(2, notes, samples);
    rig.control->SetView(CSampleControl::kKeyMapView);
    for (auto _ : state) {
        rig.Paint();
        benchmark::DoNotOptimize(rig.surface.m_pPixels[500]);
    }
}
BENCHMARK(BM_SampleKeyMap)->Unit(benchmark::kMicrosecond);

}   // namespace

// ---------------------------------------------------------------------------------------
// The editors framed in their displays, in the built Ivory skin (build/data/Skins): one full
// paint of a display 600 + strip pixels wide and 150 high with its editor, status line and
// buttons, as the paint walk draws it (budget: under 2 ms, the sample display under 5 ms), and
// the multiband display's tick (status timer and meters, under 0.5 ms).
#include <unistd.h>

#include <climits>
#include <string>

#include "CReg.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "PluginEditor.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/BitPatternControl.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/EnvelopeControl.h"
#include "modules/effects-dynamics/BitMangler.h"

namespace {

// Finds the data folder beside the folder of the running program, loads the skin from it and
// reports success. The result is kept in a static, -1 for not tried, so a second caller gets the
// first answer without another load. The paths, callback and bitmaps it sets are global and stay
// in force afterwards.
bool LoadBuiltIvory()
{
    static int loaded = -1;
    if (loaded >= 0) return loaded == 1;
    // readlink writes no terminating zero. The zeroed buffer and the size less one guarantee that
    // the last byte stays zero.
    char exe[PATH_MAX] = {0};
    // Stores the failure as 0 for later calls and returns false in one expression.
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return (loaded = 0) == 1;
    std::string s(exe);
    // Two cuts are made, here and on the next line: /x/build/bench/prog becomes /x/build/bench,
    // then /x/build, to which /data is added.
    s = s.substr(0, s.rfind('/'));
    const std::string data = s.substr(0, s.rfind('/')) + "/data";
    std::strncpy(g_szDataPath, data.c_str(), kDataPathSize - 1);
    CReg::SetFolder("/nonexistent-settings");
    // Answers message boxes with a fixed value, so the run does not wait for a user.
    MsgBoxSetCallback([](const char*, const char*, const char**, int) { return 1000; });
    // The old bitmaps are released before Init loads again, and the data path above has to be set
    // by then.
    g_pResource->FreeBitmaps();
    g_pResource->Init();
    // The presence of one named resource stands for the whole skin having loaded.
    loaded = g_pResource->IsLoaded("Envelope.Display.Font") ? 1 : 0;
    return loaded == 1;
}

// Indexed by the same number as the switch in DisplayRig, so the order must match its cases; the
// default case there is the last name.
const char* const kDisplayNames[8] = {"sample",  "filter plot", "envelope",    "bar graph (additive)",
                                      "steps",   "note pattern", "bit pattern", "multiband"};

// Holds one display of the chosen kind together with whatever data that kind edits; the members
// for other kinds stay empty or unused.
struct DisplayRig {
    KGUI root;
    std::unique_ptr<CWindowPanel> panel;
    std::unique_ptr<CEditorDisplay> display;
    CAdditiveData harmonics;
    CEnvelopeContainer container;
    std::unique_ptr<CBitMangler> shuffle;
    std::unique_ptr<CMultiComp> comp;
    int w = 0, h = 150;

    explicit DisplayRig(int kind)
    {
        g_iSampleRate = 44100;
        // The button strip and a margin are added to the width so that about 600 pixels remain for
        // the editor itself.
        w = 600 + SkinMetrics::DisplayButtonsWidth + LayoutUnit(8);
        root.Init(w + 40, h + 40, 256, false, nullptr, "bench");
        panel.reset(new CWindowPanel);
        panel->Create("panel", "", 0, CRect{0, 0, w + 40, h + 40}, &root, 0);
        CWindowPanel* p = panel.get();
        switch (kind) {
        case 0: display.reset(new CSampleDisplay(10, 10, w, h, 6500, p)); break;
        case 1: {
            // The raw pointer gives access to members of the concrete class; ownership passes to
            // the unique_ptr on the next line.
            auto* d = new CFilterPlotDisplay(10, 10, w, h, 6500, p);
            display.reset(d);
            // Eight bands at positions 0.1 to 0.8; the band count set after the loop must match.
            for (int e = 0; e < 8; e++) {
                d->m_pPlot->m_bEnabled[e] = 1;
                d->m_pPlot->m_fPosition[e] = 0.1f * float(e + 1);
            }
            d->m_pPlot->m_iBandCount = 8;
            break;
        }
        case 2: {
            auto* d = new CEnvelopeDisplay(10, 10, w, h, 6500, p, true, true);
            display.reset(d);
            d->m_pEnvelope->m_pContainer = &container;
            break;
        }
        case 3: {
            auto* d = new CStickDisplay(10, 10, w, h, 6500, p, 1024, CStickControl::kMagnitudes);
            display.reset(d);
            harmonics.SetCount(1024);
            for (int i = 0; i < 1024; i++) {
                harmonics.m_pValuesA[i] = 1.0f / float(i + 1);
                harmonics.m_pValuesB[i] = 0.0f;
            }
            d->m_pStick->m_pData = &harmonics;
            d->m_pStick->m_pTransform = new KFFT<double>(4096);
            d->CreateButtonSet(CStickDisplay::kThreeButtons, nullptr, 1);
            break;
        }
        case 4: {
            auto* d = new CStepDisplay(10, 10, w, h, 6500, p);
            display.reset(d);
            d->m_pEnvelope->m_pContainer = &container;
            break;
        }
        case 5: {
            auto* d = new CNotePatternDisplay(10, 10, w, h, 6500, p);
            display.reset(d);
            container.SetPresetPattern(1, false, 37, false);
            d->m_pEnvelope->m_pContainer = &container;
            d->m_pEnvelope->m_iSteps = 24;
            break;
        }
        case 6: {
            auto* d = new CBitPatternDisplay(10, 10, w, h, 6500, p);
            display.reset(d);
            shuffle.reset(new CBitMangler);
            // The display is handed tables that belong to this module, so the module has to live
            // as long as the display does.
            d->m_pBits->SetModuleTables(shuffle->m_iPattern, shuffle->m_iWords);
            d->m_pBits->SetCellCount(CBitMangler::kPatternSize);
            break;
        }
        default: {
            auto* d = new CMultiCompDisplay(10, 10, w, h, 6500, p);
            display.reset(d);
            comp.reset(new CMultiComp);
            CMultiComp* m = comp.get();
            CParam* toggles[3] = {m->m_pBand[0][CMultiComp::kToggle], m->m_pBand[1][CMultiComp::kToggle],
                                  m->m_pBand[2][CMultiComp::kToggle]};
            d->m_pBands->SetModule(m, m->m_pFreq1, m->m_pFreq2);
            d->m_pBands->SetBandParams(m->m_pLow, m->m_pMid, m->m_pHigh, m->m_pBandSelect, m->m_pSolo, toggles);
            d->m_pBands->SetMeters(m->m_fMeterLevel, m->m_bMeterValid);
            for (int b = 0; b < 3; b++) {
                m->m_fMeterLevel[b] = 0.5f;
                m->m_bMeterValid[b] = true;
            }
            break;
        }
        }
        display->SetText("Status line of the display");
    }
    // The data members are declared after the display and would be destroyed before it, so it is
    // released here first while they still exist. The panel, its parent, follows, and the root
    // goes last.
    ~DisplayRig()
    {
        display.reset();
        panel.reset();
        root.Destroy();
    }
    // Requests a redraw of the display and then paints the window tree within its rectangle, so
    // every iteration is a full paint. The 10, 10 corner repeats the position used in the
    // constructor.
    void Paint()
    {
        display->Redraw();
        display->RedrawWindow();
        PaintWindowTree(&root, CRect{10, 10, 10 + w, 10 + h});
    }
};

void BM_EditorDisplayPaint(benchmark::State& state)
{
    if (!LoadBuiltIvory()) {
        // Without the skin the run is marked as failed, and the return keeps the rig from being
        // built.
        state.SkipWithError("the built Ivory skin did not load");
        return;
    }
    const int kind = int(state.range(0));
    DisplayRig rig(kind);
    for (auto _ : state) {
        rig.Paint();
        benchmark::DoNotOptimize(rig.root.m_pTarget);
    }
    state.SetLabel(kDisplayNames[kind]);
}
BENCHMARK(BM_EditorDisplayPaint)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

void BM_MultiCompDisplayTick(benchmark::State& state)
{
    if (!LoadBuiltIvory()) {
        state.SkipWithError("the built Ivory skin did not load");
        return;
    }
    DisplayRig rig(7);
    for (auto _ : state) {
        // Moves the GUI clock on by 33 ms, about 30 ticks a second, without waiting. It comes
        // before the idle call so that timers in the display see time pass.
        g_lGuiClockMs += 33;
        rig.display->OnIdle();
        const CPoint at = rig.display->m_pEditor->RootOffset();
        const CRect& e = rig.display->m_pEditor->m_rcClient;
        // Only the rectangle of the editor is painted, not the status line or the buttons, unlike
        // DisplayRig::Paint.
        PaintWindowTree(&rig.root, CRect{at.x, at.y, at.x + e.right, at.y + e.bottom});
        benchmark::DoNotOptimize(rig.display->m_pStatus);
    }
    state.SetLabel("status timer, the editor's tick and its paint");
}
BENCHMARK(BM_MultiCompDisplayTick)->Unit(benchmark::kMicrosecond);

}   // namespace
