// The "Pad" panel: its layout collapsed and expanded, "Monics" whose tables are built again only
// when the knob is let go, "Precalc" over all four qualities up to the host, the profile edits,
// "Invert" twice, the "AddNoise" box, stepping from the shapes into the files, an import error
// that leaves harmonics and profile as they were, and "Save..." over an existing name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MsgBox.h"
#include "HarmonicPanelTest.h"
#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "WavFixture.h"
#include "gui/Resource.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/StickControl.h"
#include "modules/generators/Additive.h"
#include "modules/generators/Pad.h"
#include "panels/generators/GeneratorPanels.h"
#include "panels/generators/WaveformSave.h"

namespace {

using testsupport::Line;
using testsupport::Shoot;
using testsupport::SinePeriod;

std::vector<std::string>& g_Messages = testsupport::HarmonicPanelTest::Messages();

struct PadRig : testsupport::PanelRig {
    bool Open() { return PanelRig::Open("Generator", "Pad") && Pad(); }
    CPad* Module() const { return dynamic_cast<CPad*>(PanelRig::Module()); }
    CPadComponent* Pad() const { return dynamic_cast<CPadComponent*>(Panel()); }
    CStickControl* Stick() const { return Pad()->Bars(); }
    CControl* Control(int id) const { return Pad()->ControlOf(id); }
    void View(int id) { Pad()->BarDisplay()->OnButton(uint32_t(id)); }
    int Callback(int id) { return Pad()->OnCallback(id, 0); }
    std::vector<float> Profile() const { return std::vector<float>(Module()->m_fCurves, Module()->m_fCurves + 128); }
};

using PadPanel = testsupport::HarmonicPanelTest;

TEST(PadPanelShot, LayoutCollapsedAndExpanded)
{
    if (!testsupport::HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    for (int expanded : {0, 1}) {
        SCOPED_TRACE(expanded);
        GuiShotResult r;
        ASSERT_EQ(Shoot({"--module", "Pad", "--expanded", std::to_string(expanded), "--dump-panel"}, &r), 0) << r.error;
        EXPECT_EQ(Line(r.dump, "panel "), "panel \"Pad\"");
        EXPECT_EQ(Line(r.dump, "cells "), expanded ? "cells 40 x 7" : "cells 40 x 5");
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_EQ(std::sscanf(Line(r.dump, "bars ").c_str(), "bars %d %d %d %d", &x, &y, &w, &h), 4);
        EXPECT_EQ(x, 10 * 25 - (3 * 8) / 4);
        EXPECT_EQ(y, 25 + 6);
        EXPECT_EQ(w, 28 * 25);
        EXPECT_EQ(h, (5 * 25 + 10) / 20 + (expanded ? 6 : 4) * 25);
        for (const char* c : {"6005 knob 950 ", "6006 knob 950 "}) EXPECT_NE(Line(r.dump, c), "") << c;
        EXPECT_EQ(Line(r.dump, "6007 knob 950 ") != "", expanded == 1);
        EXPECT_NE(Line(r.dump, "6021 ").find("\"Precalc\" 1 item \"Standard\""), std::string::npos);
        for (const char* b : {"stickdisplay:6151 ", "stickdisplay:6152 ", "stickdisplay:6153 ", "stickdisplay:6154 ",
                              "stickdisplay:6160 ", "stickdisplay:6161 "})
            EXPECT_NE(Line(r.dump, b), "") << b;
        // "ramp" and "hq" on the row above "trigger".
        int ty = 0, ry = 0, hx = 0, hy = 0;
        std::sscanf(Line(r.dump, "6151 ").c_str(), "%*d switch %*d %d", &ty);
        std::sscanf(Line(r.dump, "6152 ").c_str(), "%*d switch %*d %d", &ry);
        std::sscanf(Line(r.dump, "6153 ").c_str(), "%*d switch %d %d", &hx, &hy);
        EXPECT_LT(ry, ty);
        EXPECT_EQ(hy, ry);
        EXPECT_EQ(hx, 8 + (42 * 25 + 10) / 20);
    }
}

// "Super" reaches the module and the host as the top of the range.
TEST(PadPanelShot, PrecalcSuperIsTheTopOfTheRange)
{
    if (!testsupport::HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Pad", "--patch-line", "control 2 Generator1 Precalc", "--combo", "6021=3", "--calls",
                     "--dump-panel"},
                    &r),
              0)
        << r.error;
    EXPECT_NE(Line(r.dump, "6021 ").find("\"Precalc\" 3 item \"Super\""), std::string::npos) << Line(r.dump, "6021 ");
    bool reported = false;
    for (const std::string& l : r.log) reported = reported || l.rfind("host: PerformEdit(2, 1)", 0) == 0;
    EXPECT_TRUE(reported);
}

// A drag of "Monics" shows the count on every step and asks for new tables at the release.
TEST(PadPanelShot, MonicsDragAsksForTablesAtTheRelease)
{
    if (!testsupport::HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult idle, dragged;
    // A tick first (the display shows status texts from its first data on), then a block,
    // which takes the module's first tables.
    ASSERT_EQ(Shoot({"--module", "Pad", "--ticks", "1", "--do", "block 1", "--dump-panel"}, &idle), 0) << idle.error;
    ASSERT_EQ(Shoot({"--module", "Pad", "--ticks", "1", "--do", "block 1", "--drag", "6005:-30", "--dump-panel"},
                    &dragged),
              0)
        << dragged.error;
    EXPECT_EQ(Line(idle.dump, "pad rebuild "), "pad rebuild 0 waveform 0");
    EXPECT_EQ(Line(dragged.dump, "pad rebuild "), "pad rebuild 1 waveform 0");
    // "Harmonics:|" and the count of the knob's value, 2^(10 v), in four places.
    const testsupport::DumpedControl monics = testsupport::Control(dragged, 6005);
    ASSERT_TRUE(monics.found);
    char want[64];
    std::snprintf(want, sizeof want, "Harmonics:|%4d", int(std::exp2(10.0f * monics.value)));
    EXPECT_EQ(testsupport::StatusOf(dragged), want);
}

TEST_F(PadPanel, MonicsStepsRebuildOnlyOnRelease)
{
    PadRig rig;
    ASSERT_TRUE(rig.Open());
    CPad* p = rig.Module();
    rig.Tick();
    auto* knob = dynamic_cast<CModControl*>(rig.Control(6005));
    ASSERT_TRUE(knob && knob->m_pInner);
    for (float v : {0.6f, 0.7f, 0.8f}) {
        p->m_bRebuild = 0;
        knob->SetValueNotify(v);
        EXPECT_EQ(p->m_bRebuild, 0) << v;
        const int count = int(std::exp2(10.0f * v));
        char tail[16];
        std::snprintf(tail, sizeof tail, "%4d", count);
        const std::string s = rig.Status();
        ASSERT_GE(s.size(), 4u);
        EXPECT_EQ(s.substr(s.size() - 4), tail) << s;
        EXPECT_EQ(rig.Stick()->m_iBarCount, count);
    }
    // The release: the last value comes as the final notification.
    knob->m_pInner->m_bReleaseNotify = true;
    knob->SetValueNotify(0.8f);
    knob->m_pInner->m_bReleaseNotify = false;
    EXPECT_EQ(p->m_bRebuild, 1);
    // The bandwidth too; a knob that builds no tables does not ask.
    p->m_bRebuild = 0;
    auto* bw = dynamic_cast<CModControl*>(rig.Control(6006));
    bw->SetValueNotify(0.3f);
    EXPECT_EQ(p->m_bRebuild, 0);
    bw->m_pInner->m_bReleaseNotify = true;
    bw->SetValueNotify(0.3f);
    bw->m_pInner->m_bReleaseNotify = false;
    EXPECT_EQ(p->m_bRebuild, 1);
    p->m_bRebuild = 0;
    auto* stereo = dynamic_cast<CModControl*>(rig.Control(6002));
    stereo->m_pInner->m_bReleaseNotify = true;
    stereo->SetValueNotify(0.2f);
    stereo->m_pInner->m_bReleaseNotify = false;
    EXPECT_EQ(p->m_bRebuild, 0);
}

TEST_F(PadPanel, ProfileEdits)
{
    PadRig rig;
    ASSERT_TRUE(rig.Open());
    CPad* p = rig.Module();
    rig.View(6153);   // "Harmonic Profile"
    ASSERT_EQ(rig.Stick()->m_iMode, CStickControl::kPhases);
    ASSERT_EQ(rig.Stick()->m_pProfile, p->m_fCurves);
    for (int k = 0; k < 128; k++) p->m_fCurves[k] = float(k) / 200.0f;
    const std::vector<float> amps(p->m_Data.m_pValuesA, p->m_Data.m_pValuesA + kAdditiveHarmonics);
    // "Symmetrize": point 127 - k takes point k.
    p->m_Data.m_bChanged = 0;
    EXPECT_EQ(rig.Callback(9604), 1);
    EXPECT_EQ(p->m_fCurves[127], p->m_fCurves[0]);
    EXPECT_EQ(p->m_fCurves[64], p->m_fCurves[63]);
    EXPECT_EQ(p->m_fCurves[100], 27.0f / 200.0f);
    EXPECT_EQ(p->m_Data.m_bChanged, 1);
    // "Normalize": the largest point becomes 1; of an all-zero profile, nothing changes.
    rig.Callback(9605);
    EXPECT_FLOAT_EQ(p->m_fCurves[63], 1.0f);
    rig.Callback(9602);   // "Clear"
    for (float v : rig.Profile()) ASSERT_EQ(v, 0.0f);
    rig.Callback(9605);
    for (float v : rig.Profile()) ASSERT_EQ(v, 0.0f);
    // "Gaussian": a bell around the middle.
    rig.Callback(9622);
    EXPECT_GT(p->m_fCurves[64], 0.5f);
    EXPECT_LT(p->m_fCurves[5], p->m_fCurves[64]);
    // Ids that only flag the change.
    const std::vector<float> before = rig.Profile();
    p->m_Data.m_bChanged = 0;
    EXPECT_EQ(rig.Callback(9610), 1);
    EXPECT_EQ(rig.Profile(), before);
    EXPECT_EQ(p->m_Data.m_bChanged, 1);
    // None of it touched the harmonics.
    EXPECT_EQ(std::vector<float>(p->m_Data.m_pValuesA, p->m_Data.m_pValuesA + kAdditiveHarmonics), amps);
    // The frequency response view's curve points are not the profile's.
    EXPECT_EQ(p->m_fCurves[128 + 5], 0.5f);
}

TEST_F(PadPanel, InvertTwiceAndTheMagnitudeEdits)
{
    PadRig rig;
    ASSERT_TRUE(rig.Open());
    CPad* p = rig.Module();
    float* phase = p->m_Data.m_pValuesB;
    float* amp = p->m_Data.m_pValuesA;
    for (int i = 0; i < kAdditiveHarmonics; i++) phase[i] = float((i * 37) % 100) / 100.0f;
    const std::vector<float> start(phase, phase + kAdditiveHarmonics);
    rig.Callback(9603);
    EXPECT_EQ(p->m_iWaveform, -1);
    EXPECT_FLOAT_EQ(phase[1], 0.87f);
    rig.Callback(9603);
    EXPECT_EQ(p->m_iWaveform, -1);
    EXPECT_EQ(p->m_iPreset, kAdditivePresetShiftPhases);
    EXPECT_EQ(rig.Stick()->m_iCheckedItem, -1);
    for (int i = 0; i < kAdditiveHarmonics; i++) {
        // The same turn: 0 and 1 are one phase.
        double d = std::fabs(double(phase[i]) - double(start[i]));
        if (d > 0.5) d = 1.0 - d;
        ASSERT_LT(d, 1e-6) << i;
    }
    // The magnitude view's "Ramp" is 0.7 / n here.
    rig.Callback(9622 + 4);   // "Sine"
    EXPECT_EQ(p->m_iWaveform, 4);
    rig.View(6152);
    rig.Callback(9608);   // "Reset to saw"
    EXPECT_FLOAT_EQ(amp[3], 0.7f / 4.0f);
    rig.Callback(9609);
    EXPECT_FLOAT_EQ(amp[3], 0.7f / 4.0f * 0.7f / 4.0f);
    rig.Callback(9612);
    EXPECT_EQ(amp[0], 0.0f);
    // Outside the magnitude view those edits change nothing.
    rig.View(6151);
    const std::vector<float> now(amp, amp + kAdditiveHarmonics);
    rig.Callback(9608);
    EXPECT_EQ(std::vector<float>(amp, amp + kAdditiveHarmonics), now);
}

TEST_F(PadPanel, BoxesWriteHarmonicAndAddNoise)
{
    PadRig rig;
    ASSERT_TRUE(rig.Open());
    CPad* p = rig.Module();
    CStickDisplay* d = rig.Pad()->BarDisplay();
    EXPECT_EQ(d->m_bKybdTrk, 1);   // "Harmonic" 1
    EXPECT_EQ(d->m_bAddNoise, 0);
    rig.View(6154);   // "Frequency Response"
    p->m_bRebuild = 0;
    // A click on the "AddNoise" box of the status line.
    CTextControl* status = d->m_pStatus;
    ASSERT_NE(status, nullptr);
    const int n = d->StatusColumns(), g = SkinMetrics::DisplayGlyphWidth;
    ASSERT_GE(n, 22);
    ASSERT_GT(g, 0);
    status->m_iMouseEvent = kTextMouseDown;
    status->m_ptMouse = CPoint{g * (n - 5), 2};
    d->OnCallback(int(kEditorStatusId), 0);
    EXPECT_EQ(d->m_bAddNoise, 1);
    EXPECT_EQ(p->m_pAddNoise->m_fValue, 1.0f);
    EXPECT_EQ(p->m_pHarmonic->m_fValue, 1.0f);
    EXPECT_EQ(p->m_bRebuild, 1);
    // Attached again, the boxes show the parameters.
    rig.Rebuild();
    EXPECT_EQ(rig.Pad()->BarDisplay()->m_bAddNoise, 1);
}

// "next" from the last shape reaches the first file; a waveform index the list does not hold
// names nothing; an import error leaves harmonics and profile as they were.
TEST_F(PadPanel, StepsIntoTheFilesAndKeepsDataOnAnImportError)
{
    const std::string folder = std::string(g_pResource->m_szDataPath) + "/Waveforms/";
    testsupport::WavFixture f;
    f.bits = 32;
    const std::string file = folder + "Bell.wav";
    ASSERT_TRUE(testsupport::WriteBytes(file, f.Image(SinePeriod(kWaveformFrames, 3, 0.5f))));
    g_pResource->ScanWaveforms();
    {
        PadRig rig;
        ASSERT_TRUE(rig.Open());
        CPad* p = rig.Module();
        rig.Callback(9622 + 4);   // "Sine", the last shape
        EXPECT_EQ(rig.Callback(6161), 1);
        EXPECT_EQ(p->m_iWaveform, 5);
        EXPECT_EQ(rig.Stick()->m_iCheckedItem, 5);
        EXPECT_NEAR(p->m_Data.m_pValuesA[2], 0.5f, 0.01f);
        EXPECT_LT(p->m_Data.m_pValuesA[0], 0.01f);
        rig.Callback(6161);   // nothing after the last file
        EXPECT_EQ(p->m_iWaveform, 5);
        rig.Callback(6160);
        EXPECT_EQ(p->m_iWaveform, 4);

        // A waveform index from beyond the list.
        p->m_iWaveform = 77;
        rig.Rebuild();
        EXPECT_EQ(rig.Pad()->ShownWaveform(), -1);
        EXPECT_EQ(rig.Stick()->m_iCheckedItem, -1);
        rig.Callback(6160);
        EXPECT_EQ(p->m_iWaveform, 77);
        rig.Callback(6161);
        EXPECT_EQ(p->m_iWaveform, 0);

        const std::vector<float> amp(p->m_Data.m_pValuesA, p->m_Data.m_pValuesA + kAdditiveHarmonics);
        const std::vector<float> phase(p->m_Data.m_pValuesB, p->m_Data.m_pValuesB + kAdditiveHarmonics);
        const std::vector<float> profile = rig.Profile();
        testsupport::WavFixture eight;
        eight.bits = 8;
        const std::string bad = folder + "eight.bin";
        ASSERT_TRUE(testsupport::WriteBytes(bad, eight.Image(SinePeriod(400, 1, 1.0f))));
        g_Messages.clear();
        EXPECT_EQ(rig.Pad()->OnDropFile(bad.c_str()), 1);
        ASSERT_EQ(g_Messages.size(), 1u);
        EXPECT_EQ(g_Messages[0], "sorry, only 16, 24 and 32 bit samples are supported");
        EXPECT_EQ(std::vector<float>(p->m_Data.m_pValuesA, p->m_Data.m_pValuesA + kAdditiveHarmonics), amp);
        EXPECT_EQ(std::vector<float>(p->m_Data.m_pValuesB, p->m_Data.m_pValuesB + kAdditiveHarmonics), phase);
        EXPECT_EQ(rig.Profile(), profile);
        unlink(bad.c_str());
    }
    unlink(file.c_str());
}

std::string g_Name;
int AnswerName(const char*, const char*, char* text, void*)
{
    std::snprintf(text, kAppTextSize, "%s", g_Name.c_str());
    return 1;
}

// "Save..." under a name that exists: the question's answer, given at once or later, decides;
// the waveform written holds the harmonics' period.
TEST_F(PadPanel, SaveOverAnExistingNameAsksAndGoesOnFromTheAnswer)
{
    PadRig rig;
    ASSERT_TRUE(rig.Open());
    rig.root.AppDialogGetString = &AnswerName;
    g_Name = "P2";
    const std::string path = std::string(g_pResource->m_szDataPath) + "/Waveforms/P2.wav";
    testsupport::ExpectReplaceAnsweredAtOnceOrLater(
        rig, "P2", [&] { rig.Pad()->SaveWaveform(); },
        [&] {
            const std::string bytes = testsupport::ReadFileBytes(path);
            ASSERT_EQ(bytes.size(), 16428u);
            float peak = 0.0f;
            for (int i = 0; i < 4096; i++) {
                float v;
                std::memcpy(&v, bytes.data() + 44 + 4 * i, 4);
                peak = std::max(peak, std::fabs(v));
            }
            EXPECT_GT(peak, 0.1f);
        });
    EXPECT_TRUE(g_Messages.empty());
}

}   // namespace
