// The bar-graph editor: painting bars with the mouse, resetting and widening equaliser bands,
// the waveform view's harmonics and its freehand stroke, zoom and pan, the pad's profile,
// waveform imports, lost releases and what it draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "KWavFile.h"
#include "MsgBox.h"
#include "StickRig.h"
#include "TestSupport.h"
#include "gui/editors/EqResponse.h"
#include "modules/generators/Additive.h"
#include "panels/filters/EqResponseBank.h"

using namespace sticktest;

namespace {


// Equaliser bands, flat at nominal width.
struct EqBands {
    // Gain per band sits in m_pValuesA and width in m_pValuesB, and 0.5 is the neutral value of
    // both. Tests rely on that exact 0.5 to tell an untouched band from a written one.
    CStickData data;
    EqBands()
    {
        data.SetCount(31);
        for (int i = 0; i < 31; i++) data.m_pValuesA[i] = data.m_pValuesB[i] = 0.5f;
    }
};

// 1024 harmonics: a saw, or one harmonic.
struct Harmonics {
    // m_pValuesA holds amplitudes and m_pValuesB phases in turns. Index i is harmonic i + 1, so
    // the fundamental is at index 0.
    CAdditiveData data;
    Harmonics()
    {
        data.SetCount(1024);
        for (int i = 0; i < 1024; i++) data.m_pValuesA[i] = data.m_pValuesB[i] = 0.0f;
    }
    // Amplitudes fall as 1/n, so harmonic 4 at index 3 gets 0.25. Phases keep whatever they held
    // before the call.
    void Saw()
    {
        for (int i = 0; i < 1024; i++) data.m_pValuesA[i] = 1.0f / float(i + 1);
    }
};

// Distance between two phases on a circle of one turn. For 0.95 and 0.05 the plain difference is
// 0.9, which is over half a turn, so the result is the short way round, 0.1.
double Turns(double a, double b)
{
    double d = std::fabs(a - b);
    d -= std::floor(d);
    return d > 0.5 ? 1.0 - d : d;
}

// The value a press at height y (editor coordinates) gives a bar.
float ValueAt(const CStickControl& s, int y)
{
    // Screen y grows downwards while values grow upwards, hence the subtraction from the height.
    // With a height of 100 and a margin of 4, y = 29 gives (100 - 25) / 100 = 0.75. Presses
    // outside the plot clamp to 0 or 1.
    const int h = s.UsableHeight();
    float f = float(h - (y - s.m_iMarginY)) / float(h);
    return f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
}

// Shared by the whole file and only ever appended to by RecordBox, so a test must clear it before
// counting its boxes.
std::vector<std::string> g_boxes;
int RecordBox(const char*, const char* text, const char**, int)
{
    g_boxes.push_back(text);
    return 1000;
}

}   // namespace

TEST(StickControl, AnalysingTheViewsWaveformGivesTheHarmonicsBack)
{
    // Each case: harmonic, amplitude, phase; the view's waveform of it analysed again.
    struct Case {
        // Counted from one, so 1024 is the last bar and the array index is harmonic - 1.
        int harmonic;
        float amplitude, phase;
    } cases[] = {{1, 1.0f, 0.0f}, {5, 0.5f, 0.3f}, {200, 0.8f, 0.75f}, {1024, 0.25f, 0.5f}};
    for (const Case& c : cases) {
        StickRig rig(600, 130, 1024);
        Harmonics h;
        h.data.m_pValuesA[c.harmonic - 1] = c.amplitude;
        h.data.m_pValuesB[c.harmonic - 1] = c.phase;
        rig.stick->m_pData = &h.data;
        // 4096 samples can carry harmonics up to 2048, so the highest case, 1024, is still well
        // represented.
        rig.stick->m_pTransform = new KFFT<double>(4096);
        rig.stick->m_iMode = CStickControl::kWaveform;
        ASSERT_TRUE(rig.stick->MakeWaveform());
        // The analysis gets a copy, so its input stays apart from the buffer the control itself
        // owns.
        std::vector<double> wave(rig.stick->m_pWaveform, rig.stick->m_pWaveform + 4096);
        // Cleared here so that the check below can only pass if the analysis itself marks the data
        // as changed.
        h.data.m_bChanged = 0;
        rig.stick->AnalyseWaveform(wave.data());
        EXPECT_TRUE(h.data.m_bChanged);
        for (int i = 0; i < 1024; i++) {
            if (i == c.harmonic - 1) {
                EXPECT_NEAR(h.data.m_pValuesA[i], c.amplitude, 1e-6) << c.harmonic;
                // Phase wraps, so a stored 0.0 may come back as 0.9999999. A plain difference
                // would call that almost a full turn.
                EXPECT_LT(Turns(h.data.m_pValuesB[i], c.phase), 1e-6) << c.harmonic;
            } else {
                // An ASSERT rather than an EXPECT: one stray harmonic ends the test instead of
                // printing up to 1023 failures.
                ASSERT_NEAR(h.data.m_pValuesA[i], 0.0, 1e-6) << c.harmonic << " " << i;
            }
        }
    }
}

TEST(StickControl, ADragAcrossTenBarsSetsThemOnTheLineAndShiftHoldsOne)
{
    for (bool shift : {false, true}) {
        StickRig rig(31 * 12 + 8, 130, 31);
        EqBands b;
        rig.stick->m_pData = &b.data;
        const int y0 = 20, y1 = 110;
        rig.Mouse(kMouseLBDN, rig.BarX(5), y0);
        // The move has to carry kMouseButtonHeld, because a left drag that gets a move without it
        // is treated as already released.
        rig.Mouse(kMouseMMOV, rig.BarX(14), y1, kMouseButtonHeld, shift ? kModShift : 0);
        rig.Mouse(kMouseLBUP, rig.BarX(14), y1);
        if (!shift) {
            for (int k = 5; k <= 14; k++) {
                // The line from (bar 5, y0) to (bar 14, y1), stepped per bar.
                const int y = y0 + int((int64_t(y1 - y0) * 65536 / 9 * (k - 5)) >> 16);
                // The slope is 16.16 fixed point: 90 * 65536 / 9 = 655360 per bar. Bar 8 is three
                // steps along, so y = 20 + 30 = 50, and bar 14 lands on y1 = 110.
                EXPECT_NEAR(b.data.m_pValuesA[k], ValueAt(*rig.stick, y), 1e-6) << k;
            }
            // The neighbours just outside the stroke must keep their exact value, which catches a
            // line drawn one bar too far at either end.
            EXPECT_EQ(b.data.m_pValuesA[4], 0.5f);
            EXPECT_EQ(b.data.m_pValuesA[15], 0.5f);
        } else {
            // With shift, the bar that was pressed follows the mouse height even though the mouse
            // is now over bar 14. It ends at y1, not at the y0 of the press.
            EXPECT_NEAR(b.data.m_pValuesA[5], ValueAt(*rig.stick, y1), 1e-6);
            for (int k = 0; k < 31; k++) {
                if (k != 5) {
                    EXPECT_EQ(b.data.m_pValuesA[k], 0.5f) << k;
                }
            }
        }
        // The stroke touches up to ten bars but reports once, at the release.
        ASSERT_EQ(rig.panel->notes.size(), 1u);
        EXPECT_EQ(rig.panel->notes[0].id, 6010);
        EXPECT_TRUE(rig.panel->notes[0].release);
        EXPECT_EQ(rig.root.m_pCaptured, nullptr);
        EXPECT_EQ(rig.stick->m_iCurrentBar, -1);
    }
}

TEST(StickControl, ABaselineStrokeZeroesEveryHarmonic)
{
    StickRig rig(600, 130, 1024);
    Harmonics h;
    h.Saw();
    // Phases start away from zero so that the final check shows they were cleared as well as the
    // amplitudes.
    for (int i = 0; i < 1024; i++) h.data.m_pValuesB[i] = 0.25f;
    rig.stick->m_pData = &h.data;
    rig.stick->m_pTransform = new KFFT<double>(4096);
    rig.stick->m_iMode = CStickControl::kWaveform;
    rig.stick->m_fYScale = 2.0f;
    // The row where the drawn sample is zero: 65 + 2 = 67. Zero stays on this row whatever the
    // vertical scale, which is why the test can set the scale to 2.
    const int c = 130 / 2 + 2;
    rig.Mouse(kMouseLBDN, 1, c);
    // The stroke runs past both edges, to -40 and to 640 on a 600 pixel control, so that no sample
    // at either end keeps its old value.
    rig.Mouse(kMouseMMOV, -40, c, kMouseButtonHeld);
    rig.Mouse(kMouseMMOV, 640, c, kMouseButtonHeld);
    EXPECT_NE(rig.stick->m_pDrawing, nullptr);
    rig.Mouse(kMouseLBUP, 640, c);
    EXPECT_EQ(rig.stick->m_pDrawing, nullptr);
    for (int i = 0; i < 1024; i++) {
        // Exact equality, not nearness: a flat wave must leave no rounding residue in the
        // amplitudes, and no meaningless phases for silent harmonics.
        ASSERT_EQ(h.data.m_pValuesA[i], 0.0f) << i;
        ASSERT_EQ(h.data.m_pValuesB[i], 0.0f) << i;
    }
    ASSERT_EQ(rig.panel->notes.size(), 1u);
    EXPECT_TRUE(rig.panel->notes[0].release);
}

TEST(StickControl, EqualiserRightClickAndControlRightDrag)
{
    StickRig rig(31 * 12 + 8, 130, 31);
    EqBands b;
    rig.stick->m_pData = &b.data;
    rig.stick->m_pResponse = NewEqResponseBank(0, 24.0f);
    // Only an even height has a pixel row worth exactly 0.5. A height of 121 would offer 60/121 or
    // 61/121, and the exact comparisons below would not fit.
    ASSERT_EQ(rig.stick->UsableHeight() % 2, 0);
    b.data.m_pValuesA[7] = 0.9f;
    rig.Mouse(kMouseRBDN, rig.BarX(7), 10);
    rig.Mouse(kMouseRBUP, rig.BarX(7), 10);
    EXPECT_EQ(b.data.m_pValuesA[7], 0.5f);
    EXPECT_EQ(rig.stick->m_pResponse->fGain[7], 0.0f);
    EXPECT_TRUE(b.data.m_bChanged);
    char want[128];
    // Bands are a third of an octave apart, starting at 20 Hz: band 7 is 20 * 2^(7/3), about
    // 100.79 Hz. The step is written as the float nearest to 1/3 so that the printed digits agree.
    std::snprintf(want, sizeof want, "Frequency: %5.2fHz  Gain: %3.2fdB", 20.0 * std::exp2(7 * 0.3333333432674408), 0.0);
    EXPECT_EQ(rig.LastStatus(), want);
    EXPECT_EQ(rig.status->transient.back(), 1);

    // Control-right-drag to the bottom: the width goes to 0 and shows as its floor, 2.00.
    rig.Mouse(kMouseRBDN, rig.BarX(12), 60, 0, kModControl);
    // y = 400 lies far below the 130 pixel control and clamps to 0. The move carries no held flag,
    // yet the right drag goes on, unlike a left one.
    rig.Mouse(kMouseMMOV, rig.BarX(12), 400, 0, kModControl);
    EXPECT_EQ(rig.stick->m_iCurrentBar, 12) << "a right drag lasts until its release";
    rig.Mouse(kMouseRBUP, rig.BarX(12), 400);
    EXPECT_EQ(b.data.m_pValuesB[12], 0.0f);
    // The stored width is 0 but the response uses 0.02, so the floor applies to the curve and the
    // status text and not to the data.
    EXPECT_FLOAT_EQ(rig.stick->m_pResponse->fWidth[12], 0.02f);
    const std::string s = rig.LastStatus();
    EXPECT_NE(s.find("Bandwith: 2.00|"), std::string::npos) << s;
    // rfind with position 0 can only match at the start, so this checks that the text begins with
    // the frequency.
    EXPECT_EQ(s.rfind("Frequency: ", 0), 0u) << s;
    EXPECT_EQ(rig.stick->m_iCurrentBar, -1);
    EXPECT_EQ(rig.root.m_pCaptured, nullptr);
}

TEST(StickControl, WheelZoomsAroundTheMouseWithinItsLimits)
{
    StickRig rig(600, 130, 1024);
    Harmonics h;
    rig.stick->m_pData = &h.data;
    rig.stick->m_bZoomable = true;
    // A notch at the left edge keeps the left edge.
    rig.Wheel(0, 60, 1);
    EXPECT_EQ(rig.stick->m_fOffset, 0.0f);
    // One notch shrinks the visible range to 0.75 of itself, so the zoom becomes 1.333, shown as
    // 1.3.
    EXPECT_NEAR(rig.stick->m_fZoom, 1.0 / 0.75, 1e-4);
    EXPECT_EQ(rig.LastStatus(), "Zoom: 1.3, Offset: 0.00");
    // In the middle the bar under the mouse stays there.
    const int x = 300;
    const int bar = rig.stick->BarAt(x);
    rig.Wheel(x, 60, 3);
    // Rounding to whole pixels and bars may shift the result by one, hence the tolerance.
    EXPECT_NEAR(rig.stick->BarAt(x), bar, 1);
    EXPECT_GT(rig.stick->m_fOffset, 0.0f);
    // Many notches: the visible range never gets narrower than the plot's width in units.
    const int W = 600 - 2 * rig.stick->m_iMarginX;
    for (int i = 0; i < 60; i++) rig.Wheel(x, 60, 1);
    // The full range is 52224 units, or 51 for each of the 1024 bars. At the limit the visible
    // range, 52224 / zoom, equals W. Sixty notches of 4/3 would go far beyond that without the
    // clamp.
    EXPECT_NEAR(rig.stick->m_fZoom, 52224.0 / W, 1e-3);
    // The offset is a fraction of the full range. Multiplied out it is the left edge in units,
    // which must leave about W units to its right.
    EXPECT_LE(rig.stick->m_fOffset * 52224.0f, 52224.0f - 1.0f - float(W) + 1.0f);
    // Zooming out all the way, and the middle button's double click, come back to 1.
    for (int i = 0; i < 60; i++) rig.Wheel(x, 60, -1);
    EXPECT_EQ(rig.stick->m_fZoom, 1.0f);
    EXPECT_EQ(rig.stick->m_fOffset, 0.0f);
    rig.Wheel(x, 60, 5);
    rig.Mouse(kMouseMBDC, x, 60);
    EXPECT_EQ(rig.stick->m_fZoom, 1.0f);
    EXPECT_EQ(rig.stick->m_fOffset, 0.0f);
}

TEST(StickControl, ControlDragPansAndLeavingEndsIt)
{
    StickRig rig(600, 130, 1024);
    Harmonics h;
    rig.stick->m_pData = &h.data;
    rig.stick->m_bZoomable = true;
    // Zoomed in first, because at zoom 1 the whole range is visible and there is nothing to pan.
    rig.Wheel(300, 60, 4);
    const float offset = rig.stick->m_fOffset;
    rig.Mouse(kMouseLBDN, 300, 60, 0, kModControl);
    // Control is no longer held here. The kind of drag is settled at the press, so the pan
    // continues.
    rig.Mouse(kMouseMMOV, 200, 60, kMouseButtonHeld);
    EXPECT_GT(rig.stick->m_fOffset, offset) << "dragging left moves the view right";
    EXPECT_EQ(rig.stick->m_iDragKind, CStickControl::kDragPan);
    rig.root.BroadcastMouseLeave();
    EXPECT_EQ(rig.stick->m_iDragKind, CStickControl::kDragPaint);
    EXPECT_EQ(rig.root.m_pCaptured, nullptr);
    // Back to zoom 1 so that the second half starts from the unpanned view.
    rig.Mouse(kMouseMBDC, 300, 60);
    // A move without the held button is a release that never arrived.
    const int bar = rig.stick->BarAt(409);
    rig.Mouse(kMouseLBDN, 409, 30);
    EXPECT_EQ(rig.stick->m_iCurrentBar, bar);
    rig.Mouse(kMouseMMOV, 409, 40, 0);
    EXPECT_EQ(rig.stick->m_iCurrentBar, -1);
    EXPECT_EQ(rig.root.m_pCaptured, nullptr);
    ASSERT_FALSE(rig.panel->notes.empty());
    EXPECT_TRUE(rig.panel->notes.back().release);
}

TEST(StickControl, PadResponseStatusRunsFrom20HzTo20kHz)
{
    StickRig rig(600, 130, 1024);
    Harmonics h;
    // The response view uses the upper half: bar i is profile[128 + i], so bar 127 is the last
    // element, 255.
    float profile[256] = {};
    rig.stick->m_pData = &h.data;
    rig.stick->m_pProfile = profile;
    rig.stick->m_iMode = CStickControl::kResponse;
    rig.stick->m_iCommitOnRelease = 1;
    ASSERT_EQ(rig.stick->BarCount(), 128);
    rig.stick->SetBar(0, 0);
    EXPECT_EQ(rig.LastStatus(), "Frequency: 20.00Hz  Gain: 48.00dB");
    EXPECT_EQ(profile[128], 1.0f);
    // SetBar takes y from the top of the plot, without the margin, so 0 is the highest value and
    // UsableHeight() the lowest.
    rig.stick->SetBar(127, rig.stick->UsableHeight());
    double hz = 0.0;
    ASSERT_EQ(std::sscanf(rig.LastStatus().c_str(), "Frequency: %lfHz", &hz), 1);
    EXPECT_NEAR(hz, 20000.0, 200.0);
    EXPECT_NE(rig.LastStatus().find("Gain: -48.00dB"), std::string::npos);
    EXPECT_FALSE(h.data.m_bChanged) << "the pad commits on release";
    rig.stick->ResetBar(40, 0, false);
    // The profile started at zero, so 0.5 can only come from the reset.
    EXPECT_EQ(profile[128 + 40], 0.5f);
    // Without a profile the response view writes nothing.
    rig.stick->m_pProfile = nullptr;
    rig.stick->SetBar(3, 0);
    rig.stick->ResetBar(3, 0, false);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(h.data.m_pValuesA[i], 0.0f);
}

TEST(StickControl, PhaseViewWritesPhasesAroundTheRunningOffset)
{
    StickRig rig(600, 130, 1024);
    Harmonics h;
    rig.stick->m_pData = &h.data;
    rig.stick->m_iMode = CStickControl::kPhases;
    rig.stick->m_fPhaseSpread = 0.5f;
    rig.stick->Render();   // the running offsets come from the paint
    EXPECT_FLOAT_EQ(rig.stick->m_fPhaseOffset[1], 0.5f);
    EXPECT_FLOAT_EQ(rig.stick->m_fPhaseOffset[2], 0.75f);
    rig.stick->SetBar(2, 0);   // top: 1.0 shown
    // The stored phase is the shown one less the running offset: 1.0 - 0.75 = 0.25. Without the
    // Render above, the offset would not be there to subtract.
    EXPECT_NEAR(h.data.m_pValuesB[2], 0.25f, 1e-6);
    // The index in the text counts from one, so bar 2 reads as 3.
    EXPECT_EQ(rig.LastStatus(), "Index:   3 Magnitude:   0 Phase:  31");
}

TEST(StickControl, ImportingPulse25GivesItsHarmonics)
{
    StickRig rig(600, 130, 1024);
    Harmonics h;
    rig.stick->m_pData = &h.data;
    rig.stick->m_pTransform = new KFFT<double>(4096);
    char saved[sizeof g_pResource->m_szDataPath];
    // The path belongs to the global resource object that other tests share, so it is saved here
    // and put back after the import.
    std::memcpy(saved, g_pResource->m_szDataPath, sizeof saved);
    std::snprintf(g_pResource->m_szDataPath, sizeof g_pResource->m_szDataPath, "%s/data", MERVANE_BINARY_DIR);
    g_pResource->ScanWaveforms();
    const int index = g_pResource->m_Waveforms.Find("Pulse 25");
    ASSERT_GE(index, 0) << "the build makes data/Waveforms";
    rig.stick->ImportWaveform(index);
    std::memcpy(g_pResource->m_szDataPath, saved, sizeof saved);
    const float* a = h.data.m_pValuesA;
    ASSERT_GT(a[0], 0.1f);
    // Harmonic n of a 25% pulse is proportional to |sin(n * pi / 4)| / n. The second over the
    // first is 0.5 / 0.7071 = 0.7071, with 1% allowed, and harmonics 4 and 8 (indices 3 and 7)
    // vanish.
    EXPECT_NEAR(a[1] / a[0], 0.70710678, 0.0070710678);
    EXPECT_LT(a[3], 0.01f * a[0]);
    EXPECT_LT(a[7], 0.01f * a[0]);
    EXPECT_TRUE(h.data.m_bChanged);
}

TEST(StickControl, ImportsThatAreNotSingleFloatPeriodsLeaveTheData)
{
    testsupport::TempDir dir;
    const std::string folder = dir.path() + "/Waveforms";
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    // Writes one file of constant samples. The value is used only for 32 bits; other depths stay
    // all zero bytes. An ASSERT in here leaves the lambda, not the test.
    auto write = [&](const char* name, int channels, int bits, int frames, float value) {
        KWavFile f;
        ASSERT_TRUE(f.Create((folder + "/" + name + ".wav").c_str(), channels, bits, 44100));
        std::vector<unsigned char> bytes(size_t(frames) * size_t(channels) * size_t(bits / 8), 0);
        if (bits == 32)
            for (size_t i = 0; i + 4 <= bytes.size(); i += 4) std::memcpy(&bytes[i], &value, 4);
        ASSERT_TRUE(f.Write(bytes.data(), unsigned(bytes.size())));
        ASSERT_TRUE(f.Finish());
    };
    // Each file departs from mono, 32 bit float, 4096 finite samples in one respect, apart from
    // the junk file, which is no wave file. The leading letters give the names a fixed order, and
    // index 0 is later taken to be the stereo one.
    write("a stereo", 2, 32, 4096, 0.5f);
    write("b short", 1, 32, 4095, 0.5f);
    write("c integer", 1, 16, 4096, 0.0f);
    write("d not finite", 1, 32, 4096, std::numeric_limits<float>::quiet_NaN());
    write("e long", 1, 32, 4097, 0.5f);
    {
        // The inner block closes the stream, so the bytes are on disk before the folder is
        // scanned.
        std::ofstream junk(folder + "/f junk.wav", std::ios::binary);
        junk << "not a riff file at all";
    }
    StickRig rig(600, 130, 1024);
    Harmonics h;
    // A saw rather than silence, so that an import which cleared or replaced the data would show.
    h.Saw();
    rig.stick->m_pData = &h.data;
    rig.stick->m_pTransform = new KFFT<double>(4096);
    char saved[sizeof g_pResource->m_szDataPath];
    std::memcpy(saved, g_pResource->m_szDataPath, sizeof saved);
    std::snprintf(g_pResource->m_szDataPath, sizeof g_pResource->m_szDataPath, "%s", dir.path().c_str());
    g_pResource->ScanWaveforms();
    ASSERT_EQ(g_pResource->m_Waveforms.GetCount(), 6);
    MsgBoxSetCallback(&RecordBox);
    g_boxes.clear();
    for (int i = 0; i < 6; i++) rig.stick->ImportWaveform(i);
    // A listed file that has gone away since the scan.
    std::remove((folder + "/a stereo.wav").c_str());
    // The list still names the file, so the import gets as far as opening it and reports a
    // different message from the format refusals.
    rig.stick->ImportWaveform(0);
    rig.stick->ImportWaveform(6);   // not in the list: nothing
    rig.stick->ImportWaveform(-1);
    MsgBoxSetCallback(nullptr);
    std::memcpy(g_pResource->m_szDataPath, saved, sizeof saved);
    // Scanned again so that the shared list matches the restored path and no longer names the
    // temporary files.
    g_pResource->ScanWaveforms();
    const std::vector<std::string> want(6, "Wavefile has unsupported format");
    // Six refused formats and one missing file. The two indices outside the list add no box.
    ASSERT_EQ(g_boxes.size(), 7u);
    for (int i = 0; i < 6; i++) EXPECT_EQ(g_boxes[size_t(i)], want[size_t(i)]) << i;
    EXPECT_EQ(g_boxes[6], "Unable to read Wavefile");
    for (int i = 0; i < 1024; i++) ASSERT_EQ(h.data.m_pValuesA[i], 1.0f / float(i + 1));
    EXPECT_FALSE(h.data.m_bChanged);
}

TEST(StickControl, MenusForwardTheirCommandsToThePanel)
{
    StickRig rig(600, 130, 1024);
    Harmonics h;
    rig.stick->m_pData = &h.data;
    for (uint32_t id : {9602u, 9627u, 9701u}) CCmdTarget::DispatchCommand(rig.stick, id);
    // Dispatched like the three before it, but it must not reach the panel: the count below stays
    // at three.
    CCmdTarget::DispatchCommand(rig.stick, 9702u);
    ASSERT_EQ(rig.panel->notes.size(), 3u);
    EXPECT_EQ(rig.panel->notes[0].id, 9602);
    EXPECT_EQ(rig.panel->notes[2].id, 9701);
    EXPECT_FALSE(rig.panel->notes[0].release);
}

TEST(StickControl, PaintsBarsThinOrWideAndOnlyTheBackgroundWithoutData)
{
    StickRig rig(600, 130, 1024);
    rig.stick->Render();
    // A coarse grid of samples stands in for the whole surface.
    for (int y = 0; y < 130; y += 13)
        for (int x = 0; x < 600; x += 7) ASSERT_EQ(rig.At(x, y), kBack);
    Harmonics h;
    h.data.m_pValuesA[0] = 1.0f;
    rig.stick->m_pData = &h.data;
    rig.stick->Render();
    // 1024 bars at zoom 1 are one-pixel lines in the thin-bar colour, from the top to the axis.
    EXPECT_EQ(rig.At(3, 4), kGhost);
    EXPECT_NE(rig.At(3, 100), kBack);
    EXPECT_EQ(rig.At(2, 60), kBack);
    EXPECT_EQ(rig.At(4, 60), kBack) << "one pixel wide";
    EXPECT_EQ(rig.At(300, 128), kAxis);
    // Zoomed in, bars are wide and filled in the bar colour with their outline.
    rig.stick->m_bZoomable = true;
    // 600 pixels over 1024 bars is less than one pixel each; at zoom 16 it is about nine, enough
    // for an outline and a fill.
    rig.stick->m_fZoom = 16.0f;
    rig.stick->Render();
    int bar = 0;
    // Only the first harmonic is above zero, so the filled pixels counted in this row belong to
    // bar 0.
    for (int x = 0; x < 60; x++) bar += rig.At(x, 60) == kAxis;
    EXPECT_GE(bar, 6);
    EXPECT_EQ(rig.At(3, 60), kBack) << "the outline";
    EXPECT_EQ(rig.At(4, 60), kAxis);
}

TEST(StickControl, HostileValuesStayInsideTheSurface)
{
    StickRig rig(640, 140, 1024);
    // The surface is smaller than the 640 by 140 control in both directions, so drawing has to be
    // clipped to it.
    rig.surface.Create(300, 100);   // a larger editor paints what fits
    Harmonics h;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1e30f,
                         1e30f};
    // The four bad values repeat along the bars, so amplitudes and phases both contain NaN,
    // infinity and huge numbers of either sign.
    for (int i = 0; i < 1024; i++) h.data.m_pValuesA[i] = h.data.m_pValuesB[i] = bad[i % 4];
    rig.stick->m_pData = &h.data;
    rig.stick->m_pTransform = new KFFT<double>(4096);
    rig.stick->m_pResponse = NewEqResponseBank(0, 24.0f);
    rig.stick->m_fYScale = std::numeric_limits<float>::infinity();
    for (int mode = 0; mode <= 4; mode++) {
        rig.stick->m_iMode = mode;
        rig.stick->Render();
    }
    rig.stick->m_iMode = CStickControl::kWaveform;
    // A freehand stroke with an infinite vertical scale, so the release has to analyse whatever
    // samples that gives.
    rig.Mouse(kMouseLBDN, 10, 10);
    rig.Mouse(kMouseMMOV, 630, 10, kMouseButtonHeld);
    rig.Mouse(kMouseLBUP, 630, 10);
    // Getting here without a crash is the whole test; the resulting values are not checked.
    SUCCEED();
}
