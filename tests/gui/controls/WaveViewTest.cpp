// The waveform view: what each mode draws into the shared surface, read back as pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "ControlRig.h"
#include "Machine.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/WaveControl.h"

using namespace controltest;

namespace {

constexpr uint32_t kTop = 0x102030, kBottom = 0x102030, kGrid = 0x00A000, kTrace = 0xF0F0F0;
constexpr int kTheme = 9;

// A view of w x h over its own surface of the same size, with its own colours and no
// anti-aliasing, on a panel of the test rig.
struct ViewRig {
    Rig rig;
    CPixelBlock surface;
    std::unique_ptr<CWaveControl> view;
    ColorTheme savedTheme;
    int savedAntialias;
    int savedGradient[3];

    ViewRig(int w, int h, uint32_t top = kTop, uint32_t bottom = kBottom)
    {
        g_LookupTables.Build();
        savedTheme = g_pResource->m_ColorThemes[kTheme];
        savedAntialias = g_pResource->m_iAntialias;
        std::memcpy(savedGradient, SkinMetrics::GradientLines, sizeof savedGradient);
        g_pResource->m_ColorThemes[kTheme].color[0] = top;
        g_pResource->m_ColorThemes[kTheme].color[1] = kGrid;
        g_pResource->m_ColorThemes[kTheme].color[2] = kTrace;
        g_pResource->m_ColorThemes[kTheme].color[3] = bottom;
        g_pResource->m_iAntialias = 0;
        SkinMetrics::GradientLines[0] = 0;
        surface.Create(w, h);
        view.reset(new CWaveControl(0, 0, w, h, nullptr, 0, rig.panel));
        view->m_pSurface = &surface;
        view->m_iColorTheme = kTheme;
    }
    ~ViewRig()
    {
        view.reset();
        g_pResource->m_ColorThemes[kTheme] = savedTheme;
        g_pResource->m_iAntialias = savedAntialias;
        std::memcpy(SkinMetrics::GradientLines, savedGradient, sizeof savedGradient);
    }
    uint32_t At(int x, int y) const { return surface.m_pPixels[y * surface.m_iWidth + x] & 0xFFFFFF; }
    // Rows of column x that hold the trace colour.
    std::vector<int> TraceRows(int x) const
    {
        std::vector<int> rows;
        for (int y = 0; y < surface.m_iHeight; y++)
            if (At(x, y) == kTrace) rows.push_back(y);
        return rows;
    }
    int CountColour(uint32_t c) const
    {
        int n = 0;
        for (int y = 0; y < surface.m_iHeight; y++)
            for (int x = 0; x < surface.m_iWidth; x++) n += At(x, y) == c;
        return n;
    }
};

// A buffer of `frames` with each channel filled by f(channel, frame).
std::unique_ptr<CSignalBuffer> Block(int frames, int channels, const std::function<float(int, int)>& f)
{
    std::unique_ptr<CSignalBuffer> b(new CSignalBuffer);
    b->Init(frames, channels == 1, 1);
    b->SetChannels(channels);
    for (int c = 0; c < channels; c++)
        for (int i = 0; i < frames; i++) b->m_pHistory[c][i] = f(c, i);
    b->m_iLength = frames;
    return b;
}

// The mean of the trace rows of column x, or -1 without trace.
double MeanRow(const ViewRig& v, int x)
{
    std::vector<int> rows = v.TraceRows(x);
    if (rows.empty()) return -1;
    double s = 0;
    for (int r : rows) s += r;
    return s / double(rows.size());
}

}   // namespace

TEST(WaveView, ModesWithoutAViewOnlyKeepTheSurface)
{
    ViewRig v(64, 32);
    auto block = Block(256, 1, [](int, int i) { return std::sin(i * 0.1f); });
    v.view->m_pData = block.get();
    v.view->m_iLength = 256;
    for (int mode : {4, 5, 6, 7, 8, 9, 11, 12, 100, -1}) {
        v.surface.FillRect(0, 0, 64, 32, 0x123456);
        v.view->m_iMode = mode;
        v.view->Render();
        EXPECT_EQ(v.CountColour(0x123456), 64 * 32) << "mode " << mode;
    }
    v.view->m_iMode = 0;
    v.view->Render();
    EXPECT_EQ(v.CountColour(0x123456), 0);
}

TEST(WaveView, TimeViewShowsThePeriodsOfTheBlock)
{
    ViewRig v(200, 80);
    for (int periods : {1, 3, 7}) {
        auto block =
            Block(1000, 1, [&](int, int i) { return 0.8f * std::sin(2 * 3.14159265f * periods * i / 1000.0f); });
        v.view->m_pData = block.get();
        v.view->m_iLength = 1000;
        v.view->Render();
        // Peaks: columns whose trace reaches above the half-way point of the upper swing, counted
        // once per run.
        const int centre = 40, k = (80 >> 2) - 2;
        int peaks = 0;
        bool in = false;
        for (int x = 0; x < 200; x++) {
            std::vector<int> rows = v.TraceRows(x);
            const bool high = !rows.empty() && rows.front() < centre - k * 0.6;
            if (high && !in) peaks++;
            in = high;
        }
        EXPECT_EQ(peaks, periods);
        // The swing reaches centre - k x 0.8 (gain 1).
        int top = 80;
        for (int x = 0; x < 200; x++)
            for (int r : v.TraceRows(x)) top = std::min(top, r);
        EXPECT_NEAR(top, centre - k * 0.8, 1.5);
    }
}

TEST(WaveView, StereoCentresByScaleMode)
{
    // Left 0.5, right 0.25: scale mode 0 draws them around h/4 and 3h/4 at k = h/8 - 2; scale
    // mode 1 on the one bottom baseline at k = h/4 - 2.
    const int h = 96;
    ViewRig v(100, h);
    auto block = Block(300, 2, [](int c, int) { return c == 0 ? 0.5f : 0.25f; });
    v.view->m_pData = block.get();
    v.view->m_iLength = 300;
    struct Case {
        int scale;
        double left, right;
    } cases[] = {
        {0, (h >> 2) - ((h >> 3) - 2) * 0.5, h / 2 + h / 4 - ((h >> 3) - 2) * 0.25},
        {1, h - ((h >> 2) - 2) * 0.5, h - ((h >> 2) - 2) * 0.25},
    };
    for (const Case& c : cases) {
        v.view->m_iScaleMode = c.scale;
        v.view->Render();
        std::vector<int> rows = v.TraceRows(50);
        ASSERT_EQ(rows.size(), 2u) << "scale " << c.scale;
        EXPECT_NEAR(rows[0], c.left, 1.0) << "scale " << c.scale;
        EXPECT_NEAR(rows[1], c.right, 1.0) << "scale " << c.scale;
    }
}

TEST(WaveView, RingCaptureWrapsToFrameZero)
{
    // Capacity 100, ring start 90: frames 90..99 come first (high), then 0..89 (low).
    ViewRig v(200, 80);
    auto block = Block(100, 1, [](int, int i) { return i >= 90 ? 1.0f : -1.0f; });
    block->m_bRing = 1;
    block->m_iRingStart = 90;
    v.view->m_pData = block.get();
    v.view->m_iLength = 100;
    v.view->Render();
    const int k = (80 >> 2) - 2;
    EXPECT_NEAR(MeanRow(v, 8), 40 - k, 1.0);
    EXPECT_NEAR(MeanRow(v, 100), 40 + k, 1.0);
    EXPECT_NEAR(MeanRow(v, 190), 40 + k, 1.0);
}

TEST(WaveView, LongBlocksStepIn64Bit)
{
    // A ramp over 40000 frames (more than 16.16 holds in 32 bits) runs from the bottom swing to
    // the top one across the view.
    ViewRig v(200, 80);
    auto block = Block(40000, 1, [](int, int i) { return -1.0f + 2.0f * i / 39999.0f; });
    v.view->m_pData = block.get();
    v.view->m_iLength = 40000;
    v.view->Render();
    const int k = (80 >> 2) - 2;
    for (int x : {1, 100, 197}) EXPECT_NEAR(MeanRow(v, x), 40 - k * (-1.0 + 2.0 * x / 201.0), 1.5) << x;
}

TEST(WaveView, HostileBlocksStayInsideTheSurface)
{
    // Counts, pages and ring starts beyond the capacity, and samples that are not finite: every
    // mode draws within the surface (the sanitizers see any stray write) and the trace stays on it.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int length, ringStart, page, channels;
        float value;
        bool ring;
    } cases[] = {
        {"length beyond capacity", 100000, 0, 0, 2, 0.5f, false},
        {"negative ring start", 64, -5, 0, 1, 0.5f, true},
        {"ring start beyond capacity", 64, 1 << 30, 0, 2, 0.5f, true},
        {"page beyond the history", 64, 0, 7, 1, 0.5f, false},
        {"infinite samples", 64, 0, 0, 2, inf, false},
        {"NaN samples", 64, 0, 0, 1, nan, true},
        {"huge samples", 64, 0, 0, 2, 1e30f, false},
        {"negative length", -3, 0, 0, 1, 0.5f, false},
    };
    for (const Case& c : cases) {
        ViewRig v(120, 60);
        auto block = Block(64, c.channels, [&](int, int i) { return i % 3 ? c.value : -c.value; });
        block->m_iLength = c.length;
        block->m_iRingStart = c.ringStart;
        block->m_bRing = c.ring;
        block->m_iReadBlock = c.page;
        block->m_bHistory = c.page != 0;
        v.view->m_pData = block.get();
        v.view->m_iLength = c.length;
        for (int mode : {0, 1, 2, 3}) {
            v.view->m_iMode = mode;
            v.view->m_bPhase = 1;
            v.view->Render();
        }
        SUCCEED() << c.name;
    }
}

TEST(WaveView, FrequencyViewPeaksAt440HzAndItsLevel)
{
    // A half-scale sine: 0 dB would lie 2v above the base + 4 (the top edge), -6 dB lies
    // 6 x 0.025 v below it.
    const int w = 300, h = 120;
    ViewRig v(w, h);
    auto block = Block(512, 1, [](int, int i) { return 0.5 * std::sin(2 * 3.14159265 * 440.0 * i / 44100.0); });
    v.view->m_pData = block.get();
    v.view->m_iLength = 512;
    v.view->m_iMode = 1;
    v.view->Render();
    // The highest row of the curve and the middle of the columns that reach it.
    int bestY = h;
    std::vector<int> top(w, h);
    for (int x = 0; x < w; x++) {
        std::vector<int> rows = v.TraceRows(x);
        if (!rows.empty()) top[x] = rows.front();
        bestY = std::min(bestY, top[x]);
    }
    int first = -1, last = -1;
    for (int x = 0; x < w; x++)
        if (top[x] == bestY) {
            if (first < 0) first = x;
            last = x;
        }
    const double bestX = (first + last) / 2.0;
    const double expectX = w * std::log2((440.0 * 512 / 44100 - 1) / (254 * 0.0009070295)) / 10.106563;
    const int vScale = h >> 1, base = h - 5;
    EXPECT_NEAR(bestX, expectX, 3.0);
    EXPECT_NEAR(bestY, base + 4 - 2 * vScale + 6.02 * 0.025 * vScale, 2.0);
}

TEST(WaveView, ShortBlockIsPaddedWithZeros)
{
    // 100 frames of noise against the same frames followed by 412 zeros: the same picture.
    ViewRig a(200, 80), b(200, 80);
    auto noise = [](int, int i) { return float(((i * 7919) % 211) / 105.0 - 1.0); };
    auto shortBlock = Block(100, 1, noise);
    auto longBlock = Block(512, 1, [&](int c, int i) { return i < 100 ? noise(c, i) : 0.0f; });
    a.view->m_pData = shortBlock.get();
    b.view->m_pData = longBlock.get();
    a.view->m_iMode = b.view->m_iMode = 1;
    a.view->Render();
    std::vector<uint32_t> first(a.surface.m_pPixels, a.surface.m_pPixels + 200 * 80);
    b.view->Render();
    std::vector<uint32_t> second(b.surface.m_pPixels, b.surface.m_pPixels + 200 * 80);
    EXPECT_EQ(first, second);
    EXPECT_GT(a.CountColour(kTrace), 100);
}

TEST(WaveView, PhaseViewOfAMonoBlockIsTheDiagonal)
{
    const int w = 120, h = 120;
    ViewRig v(w, h);
    auto block = Block(512, 1, [](int, int i) { return 0.9f * std::sin(i * 0.05f); });
    v.view->m_pData = block.get();
    v.view->m_iLength = 512;
    v.view->m_iMode = 2;
    v.view->m_bPhase = 1;
    v.view->m_fGain = 2.0f;
    v.view->Render();
    int points = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint32_t c = v.At(x, y);
            if (c == kTop || c == kGrid) continue;
            points++;
            EXPECT_LE(std::abs((x - w / 2) + (y - h / 2)), 1) << x << "," << y;
        }
    // N = 0.15 x 2 x 2 x 60 = 36: the line spans about 2 x 0.9 x 36 pixels.
    EXPECT_GT(points, 50);
}

namespace {

struct UnisonModule : CMachine {
    CParam* Add(const char* name, float value, float lo, float hi)
    {
        CParam* p = new CParam;
        p->Init(name, 0, name, lo, hi, value);
        p->SetValue(value);
        m_pParams[m_iParamCount++] = p;
        return p;
    }
};

float g_ownSpread[16];
void OwnSpread(float out[16], int n, int, bool, bool, const float*, int* centre)
{
    for (int i = 0; i < 16; i++) out[i] = i < n ? g_ownSpread[i] : 0.0f;
    *centre = 0;
}

}   // namespace

TEST(WaveView, UnisonBarsFromTheSpread)
{
    const int W = 160, H = 80;
    struct Case {
        int voices, mode;
        std::vector<float> spread;   // empty: the view's own spread
        std::vector<std::pair<int, int>> bars;   // x and height
    };
    const int cx = W / 2 + 1;
    // Mode 1, Mix 1, Vol 0, Spread 0: positions are the spread values, heights (1 - 0.99 v) x H/2.
    const std::vector<Case> cases = {
        {1, 0, {}, {{cx, H / 2}}},
        {1, 2, {}, {{cx, H / 2}}},
        {3,
         1,
         {0.0f, 0.5f, 1.0f},
         {{cx, H / 2},
          {int(0.5f * 0.8333333f * cx + cx), int((1 - 0.99f * 0.5f) * (H / 2))},
          {int(1.0f * 0.8333333f * cx + cx), int((1 - 0.99f) * (H / 2))}}},
    };
    for (const Case& c : cases) {
        ViewRig v(W, H);
        UnisonModule m;
        m.Add("Voices", float(c.voices), 1, 16);
        m.Add("Mode", float(c.mode), 0, 3);
        m.Add("Vol", 0.0f, 0, 1);
        m.Add("Mix", 1.0f, 0, 1);
        m.Add("Spread", 0.0f, -1, 1);
        m.Add("Invert", 0.0f, 0, 1);
        v.view->m_pUnison = &m;
        v.view->m_iMode = 10;
        if (!c.spread.empty()) {
            for (size_t i = 0; i < c.spread.size(); i++) g_ownSpread[i] = c.spread[i];
            v.view->m_pfnSpread = &OwnSpread;
        }
        v.view->Render();
        const int mgn = (SkinMetrics::CellSize * 10 + 10) / 20, base = H - mgn;
        for (const auto& bar : c.bars) {
            const int x = bar.first, height = bar.second;
            const int top = H - height - mgn - 1;
            // The bar's column is grid-coloured from its top down to the base line.
            EXPECT_EQ(v.At(x, top), kGrid) << c.voices << " voices, bar at " << x;
            EXPECT_EQ(v.At(x, base - 1), kGrid) << c.voices << " voices, bar at " << x;
            if (top > 0) {
                EXPECT_NE(v.At(x, top - 1), kGrid) << c.voices << " voices, bar at " << x;
            }
        }
    }
}
