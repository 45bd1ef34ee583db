// The "Additive" panel: its layout collapsed and expanded, the harmonics of dropped WAV files as
// the bar display shows them, a refused file that leaves everything as it was, the bar menu's
// edits, the waveform list with more files than the combo holds, the choice followed from
// automation and reported from the user, the "Monics" status, "Save..." (over an existing name
// after the question's answer), and edited bars that empty the combo once the module has played
// them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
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
#include "panels/generators/GeneratorPanels.h"
#include "panels/generators/WaveformSave.h"

namespace {

using testsupport::Line;
using testsupport::Shoot;
using testsupport::SinePeriod;

std::vector<std::string>& g_Messages = testsupport::HarmonicPanelTest::Messages();

std::string g_Answer;
int AnswerName(const char*, const char*, char* text, void*)
{
    std::snprintf(text, kAppTextSize, "%s", g_Answer.c_str());
    return 1;
}

// Files of the test's own, in a folder of their own.
struct Files {
    testsupport::TempDir dir;
    std::string Write(const std::string& name, const testsupport::WavFixture& f, const std::vector<float>& samples)
    {
        const std::string path = dir.file(name);
        EXPECT_TRUE(testsupport::WriteBytes(path, f.Image(samples)));
        return path;
    }
};

// The "bar values" of a dump.
std::vector<double> BarValues(const GuiShotResult& r)
{
    std::vector<double> v;
    const std::string l = Line(r.dump, "bar values");
    const char* p = l.c_str() + std::string("bar values").size();
    char* end = nullptr;
    for (double x = std::strtod(p, &end); end != p; x = std::strtod(p, &end)) {
        v.push_back(x);
        p = end;
    }
    return v;
}

struct AdditiveRig : testsupport::PanelRig {
    bool Open() { return PanelRig::Open("Generator", "Additive") && Add(); }
    CAdditive* Module() const { return dynamic_cast<CAdditive*>(PanelRig::Module()); }
    CAdditiveComponent* Add() const { return dynamic_cast<CAdditiveComponent*>(Panel()); }
    CStickControl* Stick() const { return Add()->Bars(); }
    CControl* Control(int id) const { return Add()->ControlOf(id); }
    CCombo* Combo() const { return dynamic_cast<CCombo*>(Control(6021)); }
    std::string ComboText() const { return Combo() && Combo()->m_pMenu ? Combo()->m_pMenu->m_szText : "-"; }
    // A view button of the bar display, as a click reports it.
    void View(int id) { Add()->BarDisplay()->OnButton(uint32_t(id)); }
    int Callback(int id) { return Add()->OnCallback(id, 0); }
    int HostEdits() const
    {
        int n = 0;
        for (const std::string& c : server.calls) n += c.compare(0, 12, "PerformEdit ") == 0;
        return n;
    }
};

using AdditivePanel = testsupport::HarmonicPanelTest;

TEST(AdditivePanelShot, LayoutCollapsedAndExpanded)
{
    if (!testsupport::HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    for (int expanded : {0, 1}) {
        SCOPED_TRACE(expanded);
        GuiShotResult r;
        ASSERT_EQ(Shoot({"--module", "Additive", "--expanded", std::to_string(expanded), "--dump-panel"}, &r), 0)
            << r.error;
        EXPECT_EQ(Line(r.dump, "panel "), "panel \"Additive\"");
        EXPECT_EQ(Line(r.dump, "cells "), expanded ? "cells 40 x 7" : "cells 40 x 5");
        // Ivory: cell 25, X0 8, Y0 6; the frame's title bar is one cell.
        int x = 0, y = 0, w = 0, h = 0, n = 0;
        ASSERT_EQ(std::sscanf(Line(r.dump, "bars ").c_str(), "bars %d %d %d %d %d", &x, &y, &w, &h, &n), 5);
        EXPECT_EQ(x, 10 * 25 - (3 * 8) / 4);
        EXPECT_EQ(y, 25 + 6);
        EXPECT_EQ(w, 28 * 25);
        EXPECT_EQ(h, (expanded ? 6 : 4) * 25 + 5);
        EXPECT_EQ(n, 1024);
        int kx[3] = {}, ky[3] = {};
        for (int k = 0; k < 3; k++)
            std::sscanf(Line(r.dump, std::to_string(6005 + k) + " ").c_str(), "%*d knob %d %d", &kx[k], &ky[k]);
        EXPECT_EQ(kx[0], 38 * 25);
        EXPECT_EQ(kx[1], 38 * 25);
        // KY - r(7) apart, the skin's knob row pitch less 9 pixels at cell 25.
        const int pitch = SkinMetrics::KnobSpacing[1] - (7 * 25 + 10) / 20;
        EXPECT_GT(pitch, 0);
        EXPECT_EQ(ky[1] - ky[0], pitch);
        EXPECT_NE(Line(r.dump, "6005 ").find("\"Monics\""), std::string::npos);
        EXPECT_NE(Line(r.dump, "6006 ").find("\"Scale\""), std::string::npos);
        EXPECT_NE(Line(r.dump, "6021 ").find("\"Waveform\" 0 item \"Saw\""), std::string::npos);
        EXPECT_NE(Line(r.dump, "6151 ").find("\"Trigger\""), std::string::npos);
        if (expanded) {
            EXPECT_EQ(kx[2], 38 * 25);
            EXPECT_EQ(ky[2] - ky[0], 2 * pitch);
            EXPECT_NE(Line(r.dump, "6007 ").find("\"Gibbs\""), std::string::npos);
        } else {
            EXPECT_EQ(Line(r.dump, "6007 "), "");
        }
        // The view buttons top down in the strip, the previous/next pair at its bottom.
        for (const char* b : {"stickdisplay:6151 ", "stickdisplay:6152 ", "stickdisplay:6153 ", "stickdisplay:6160 ",
                              "stickdisplay:6161 "})
            EXPECT_NE(Line(r.dump, b), "") << b;
        EXPECT_NE(Line(r.dump, "stickdisplay:6151 ").find("led on"), std::string::npos);
    }
}

// A dropped file's harmonics as the bar display shows them: one period of any length, bit depth
// or channel count is taken at its level (the left channel of a stereo file).
TEST(AdditivePanelShot, DroppedFilesShowTheirHarmonics)
{
    if (!testsupport::HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    Files files;
    testsupport::WavFixture f32;
    f32.bits = 32;
    testsupport::WavFixture f16;
    f16.bits = 16;
    testsupport::WavFixture stereo;
    stereo.channels = 2;
    std::vector<float> both;
    {
        const std::vector<float> l = SinePeriod(3000, 1, 1.0f), r = SinePeriod(3000, 3, 1.0f);
        for (size_t i = 0; i < l.size(); i++) {
            both.push_back(l[i]);
            both.push_back(r[i]);
        }
    }
    struct Case {
        std::string name;
        std::string path;
        double h1;   // -1: every harmonic below 1e-6
    } cases[] = {
        {"float sine", files.Write("sine.wav", f32, SinePeriod(1000, 1, 1.0f)), 1.0},
        {"16-bit full scale", files.Write("sine16.wav", f16, SinePeriod(777, 1, 1.0f)), 1.0},
        {"stereo", files.Write("stereo.wav", stereo, both), 1.0},
        {"constant", files.Write("dc.wav", f32, std::vector<float>(500, 0.5f)), -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiShotResult r;
        ASSERT_EQ(Shoot({"--module", "Additive", "--do", "drop \"" + c.path + "\"", "--dump-panel"}, &r), 0) << r.error;
        const std::vector<double> bars = BarValues(r);
        ASSERT_EQ(bars.size(), 1024u);
        if (c.h1 < 0) {
            for (size_t i = 0; i < bars.size(); i++) ASSERT_LT(bars[i], 1e-6) << i;
            continue;
        }
        EXPECT_NEAR(bars[0], c.h1, 0.02);
        EXPECT_LT(bars[1], 0.01);
        EXPECT_LT(bars[2], 0.01);   // the right channel's third harmonic stays out
        // The harmonics name no waveform now.
        EXPECT_NE(Line(r.dump, "6021 ").find("item \"\""), std::string::npos) << Line(r.dump, "6021 ");
    }
}

// Bars edited by mouse: the combo empties at the first tick after the module played them.
TEST(AdditivePanelShot, EditedBarsEmptyTheComboAfterABlock)
{
    if (!testsupport::HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult before, after;
    // The module has played a block before the edit, as a running synth has.
    const std::vector<std::string> edit = {"--module", "Additive", "--do", "block 1", "--do", "press stickdisplay:6152",
                                           "--do", "press stickcontrol"};
    std::vector<std::string> a = edit, b = edit;
    a.insert(a.end(), {"--ticks", "1", "--dump-panel"});
    b.insert(b.end(), {"--do", "block 1", "--ticks", "1", "--dump-panel"});
    ASSERT_EQ(Shoot(a, &before), 0) << before.error;
    ASSERT_EQ(Shoot(b, &after), 0) << after.error;
    EXPECT_NE(Line(before.dump, "6021 ").find("item \"Saw\""), std::string::npos) << Line(before.dump, "6021 ");
    EXPECT_NE(Line(after.dump, "6021 ").find("item \"\""), std::string::npos) << Line(after.dump, "6021 ");
}

TEST_F(AdditivePanel, ControlsAndTheBarEditorOnTheModule)
{
    AdditiveRig rig;
    ASSERT_TRUE(rig.Open());
    CAdditive* a = rig.Module();
    EXPECT_EQ(rig.Control(6001)->GetParam(), a->m_pInit);
    EXPECT_EQ(rig.Control(6002)->GetParam(), a->m_pPhase);
    EXPECT_EQ(rig.Control(6003)->GetParam(), a->m_pDetune);
    EXPECT_EQ(rig.Control(6004)->GetParam(), a->m_pFreq);
    EXPECT_EQ(rig.Control(6005)->GetParam(), a->m_pMonics);
    EXPECT_EQ(rig.Control(6006)->GetParam(), a->m_pScale);
    EXPECT_EQ(rig.Control(6151)->GetParam(), a->m_pTrigger);
    EXPECT_EQ(rig.Control(6021)->GetParam(), a->m_pWaveform);
    EXPECT_EQ(rig.Stick()->m_pData, &a->m_Data);
    EXPECT_EQ(rig.Stick()->m_iMode, CStickControl::kWaveform);
    ASSERT_NE(rig.Stick()->m_pTransform, nullptr);
    // "Waveform" spans the shapes and the files.
    EXPECT_FLOAT_EQ(a->m_pWaveform->m_fMax, float(CAdditiveComponent::WaveformCount()) - 0.5f);
    // The phase view puts "Offset" on the knob; back in another view it is "Scale" again.
    rig.View(6153);
    EXPECT_EQ(rig.Stick()->m_iMode, CStickControl::kPhases);
    EXPECT_EQ(rig.Control(6006)->GetParam(), a->m_pOffset);
    rig.View(6152);
    EXPECT_EQ(rig.Control(6006)->GetParam(), a->m_pScale);
}

TEST_F(AdditivePanel, ShapesInvertAndTheMenuEditsOfTheShownArray)
{
    AdditiveRig rig;
    ASSERT_TRUE(rig.Open());
    CAdditive* a = rig.Module();
    float* amp = a->m_Data.m_pValuesA;
    float* phase = a->m_Data.m_pValuesB;
    // "Ramp" from the menu: 0.7 / n at phase 0.
    EXPECT_EQ(rig.Callback(9622 + 3), 1);
    EXPECT_EQ(rig.ComboText(), "Ramp");
    EXPECT_EQ(a->m_pWaveform->m_fValue, 3.0f);
    for (int i : {0, 1, 9, 1023}) {
        EXPECT_FLOAT_EQ(amp[i], 0.7f / float(i + 1)) << i;
        EXPECT_EQ(phase[i], 0.0f) << i;
    }
    // "Invert": half a cycle on, within 0..1; the combo names nothing.
    EXPECT_EQ(rig.Callback(9603), 1);
    for (int i : {0, 5, 1023}) EXPECT_FLOAT_EQ(phase[i], 0.5f) << i;
    EXPECT_EQ(rig.ComboText(), "");
    EXPECT_EQ(rig.Add()->ChosenWaveform(), -1);

    // "Shift Right" in the magnitude view moves harmonic 1 to harmonic 2 and clears harmonic 1.
    rig.Callback(9622 + 4);   // "Sine"
    rig.View(6152);
    a->m_Data.m_bChanged = 0;
    EXPECT_EQ(rig.Callback(9612), 1);
    EXPECT_EQ(amp[0], 0.0f);
    EXPECT_EQ(amp[1], 1.0f);
    EXPECT_EQ(a->m_Data.m_bChanged, 1);
    EXPECT_EQ(rig.Callback(9611), 1);   // and back
    EXPECT_EQ(amp[0], 1.0f);
    EXPECT_EQ(amp[1], 0.0f);
    // "Normalize" of an all-zero array changes nothing; of a quiet one it tops it at 1.
    rig.Callback(9602);   // "Clear"
    EXPECT_EQ(rig.Callback(9610), 1);
    for (int i = 0; i < kAdditiveHarmonics; i++) ASSERT_EQ(amp[i], 0.0f) << i;
    amp[7] = 0.25f;
    amp[8] = 0.125f;
    rig.Callback(9610);
    EXPECT_EQ(amp[7], 1.0f);
    EXPECT_EQ(amp[8], 0.5f);
    // The waveform view edits no array.
    rig.View(6151);
    rig.Callback(9608);
    EXPECT_EQ(amp[0], 0.0f);
}

// A refused file leaves harmonics, choice and settings as they were.
TEST_F(AdditivePanel, ARefusedFileKeepsEverything)
{
    AdditiveRig rig;
    ASSERT_TRUE(rig.Open());
    CAdditive* a = rig.Module();
    rig.Callback(9622 + 1);   // "Square"
    a->m_pScale->SetValue(0.5f);
    std::vector<float> amp(a->m_Data.m_pValuesA, a->m_Data.m_pValuesA + kAdditiveHarmonics);
    std::vector<float> phase(a->m_Data.m_pValuesB, a->m_Data.m_pValuesB + kAdditiveHarmonics);
    Files files;
    testsupport::WavFixture three;
    three.channels = 3;
    const std::string path = files.Write("three.wav", three, std::vector<float>(300, 0.1f));
    g_Messages.clear();
    EXPECT_EQ(rig.Add()->OnDropFile(path.c_str()), 1);
    ASSERT_EQ(g_Messages.size(), 1u);
    EXPECT_EQ(g_Messages[0], "Sorry, only mono or stereo samples are supported");
    EXPECT_EQ(std::vector<float>(a->m_Data.m_pValuesA, a->m_Data.m_pValuesA + kAdditiveHarmonics), amp);
    EXPECT_EQ(std::vector<float>(a->m_Data.m_pValuesB, a->m_Data.m_pValuesB + kAdditiveHarmonics), phase);
    EXPECT_EQ(rig.ComboText(), "Square");
    EXPECT_EQ(a->m_pWaveform->m_fValue, 1.0f);
    EXPECT_EQ(a->m_pScale->m_fValue, 0.5f);
    EXPECT_EQ(a->m_iPreset, 1);

    // An imported file plays at scale 1 and names no waveform.
    testsupport::WavFixture f;
    f.bits = 32;
    EXPECT_TRUE(rig.Add()->ImportHarmonics(files.Write("ok.wav", f, SinePeriod(512, 2, 0.5f)).c_str()));
    EXPECT_NEAR(a->m_Data.m_pValuesA[1], 0.5f, 0.01f);
    EXPECT_EQ(a->m_pScale->m_fValue, 1.0f);
    EXPECT_EQ(rig.ComboText(), "");
    EXPECT_EQ(a->m_iPreset, kAdditivePresetClear);
}

// 60 files: the combo lists the shapes and the first 45; "next" steps through all 65 indices,
// naming the ones beyond the items in the combo's text; the files' harmonics are loaded.
TEST_F(AdditivePanel, MoreFilesThanTheComboHolds)
{
    // Waveform files of one period each, the k-th holding harmonic (k % 7) + 1.
    const std::string folder = std::string(g_pResource->m_szDataPath) + "/Waveforms/";
    std::vector<std::string> written;
    testsupport::WavFixture f;
    f.bits = 32;
    for (int k = 0; k < 60; k++) {
        char name[32];
        std::snprintf(name, sizeof name, "W%02d", k);
        written.push_back(folder + name + ".wav");
        ASSERT_TRUE(testsupport::WriteBytes(written.back(), f.Image(SinePeriod(kWaveformFrames, k % 7 + 1, 1.0f))));
    }
    g_pResource->ScanWaveforms();
    ASSERT_EQ(g_pResource->m_Waveforms.GetCount(), 60);
    {
        AdditiveRig rig;
        ASSERT_TRUE(rig.Open());
        CAdditive* a = rig.Module();
        CCombo* combo = rig.Combo();
        ASSERT_EQ(combo->m_pMenu->m_iItemCount, 50);
        EXPECT_STREQ(combo->m_pMenu->m_pItems[4], "Sine");
        EXPECT_STREQ(combo->m_pMenu->m_pItems[5], "W00");
        EXPECT_STREQ(combo->m_pMenu->m_pItems[49], "W44");
        EXPECT_FLOAT_EQ(a->m_pWaveform->m_fMax, 64.5f);
        EXPECT_EQ(rig.Callback(6160), 1);   // nothing before the first
        EXPECT_EQ(rig.Add()->ChosenWaveform(), 0);
        for (int i = 1; i < 65; i++) {
            EXPECT_EQ(rig.Callback(6161), 1);
            ASSERT_EQ(rig.Add()->ChosenWaveform(), i);
            ASSERT_EQ(a->m_pWaveform->m_fValue, float(i));
            char name[32];
            if (i < 5)
                std::snprintf(name, sizeof name, "%s", g_pszAdditivePresetNames[i]);
            else
                std::snprintf(name, sizeof name, "W%02d", i - 5);
            ASSERT_EQ(rig.ComboText(), name) << i;
            if (i >= 5) {
                // The file's one harmonic, at the level of the file.
                const int h = (i - 5) % 7;
                ASSERT_NEAR(a->m_Data.m_pValuesA[h], 1.0f, 0.01f) << i;
            }
        }
        rig.Callback(6161);   // nothing after the last
        EXPECT_EQ(rig.Add()->ChosenWaveform(), 64);
        // Rebuilt (as after the display's toggle), the panel names the same file.
        rig.Rebuild();
        EXPECT_EQ(rig.Add()->ChosenWaveform(), 64);
        EXPECT_EQ(rig.ComboText(), "W59");
        rig.Callback(6160);
        EXPECT_EQ(rig.ComboText(), "W58");
        EXPECT_TRUE(g_Messages.empty()) << g_Messages.front();
    }
    for (const std::string& p : written) unlink(p.c_str());
}

// "Waveform" moved from outside is followed without a host report; the user's choice is
// reported.
TEST_F(AdditivePanel, AutomationIsFollowedAndTheUsersChoiceReported)
{
    AdditiveRig rig;
    ASSERT_TRUE(rig.Open());
    CAdditive* a = rig.Module();
    a->m_pWaveform->m_iAutomationIndex = 2;
    a->m_pWaveform->m_bHasControl = 1;
    rig.server.calls.clear();
    a->m_pWaveform->SetValue(4.0f);
    a->m_pWaveform->RequestRefresh();
    rig.Tick();
    EXPECT_EQ(rig.ComboText(), "Sine");
    EXPECT_EQ(a->m_Data.m_pValuesA[0], 1.0f);
    EXPECT_EQ(a->m_Data.m_pValuesA[1], 0.0f);
    EXPECT_EQ(rig.HostEdits(), 0);
    // A choice in the combo's menu.
    CCombo* combo = rig.Combo();
    combo->m_pMenu->m_iSelected = 2;
    combo->OnCallback(6021, 0);
    EXPECT_EQ(rig.ComboText(), "Tri");
    EXPECT_EQ(a->m_pWaveform->m_fValue, 2.0f);
    EXPECT_EQ(rig.HostEdits(), 1);
    rig.Tick();
    EXPECT_EQ(rig.ComboText(), "Tri");
    EXPECT_EQ(rig.HostEdits(), 1);
}

TEST_F(AdditivePanel, MonicsShowsTheHarmonicCountAndTheBarsFollow)
{
    AdditiveRig rig;
    ASSERT_TRUE(rig.Open());
    rig.Tick();
    CControl* monics = rig.Control(6005);
    struct Case {
        float value;
        int count;
    } cases[] = {{0.3f, 8}, {1.0f, 1024}, {0.0f, 1}, {0.5f, 32}};
    for (const Case& c : cases) {
        monics->SetValueNotify(c.value);
        EXPECT_EQ(rig.Stick()->m_iBarCount, c.count) << c.value;
        char tail[16];
        std::snprintf(tail, sizeof tail, "%4d", c.count);
        const std::string s = rig.Status();
        ASSERT_GE(s.size(), 4u);
        EXPECT_EQ(s.substr(s.size() - 4), tail) << s;
        EXPECT_LE(int(s.size()), rig.Add()->m_iStatusColumns - 1) << s;
    }
}

// "Save...": the module's first table under the typed name, listed at once and shown in the
// combo; a name that would leave the folder is refused with nothing written.
TEST_F(AdditivePanel, SaveWritesTheTableUnderTheTypedName)
{
    AdditiveRig rig;
    ASSERT_TRUE(rig.Open());
    const std::string folder = std::string(g_pResource->m_szDataPath) + "/Waveforms/";
    auto saved = rig.root.AppDialogGetString;
    rig.root.AppDialogGetString = &AnswerName;
    g_Answer = "W1";
    EXPECT_EQ(rig.Callback(9604), 1);
    struct stat st;
    ASSERT_EQ(stat((folder + "W1.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 16428);
    EXPECT_EQ(g_pResource->m_Waveforms.Find("W1"), 0);
    EXPECT_EQ(rig.Combo()->m_pMenu->m_iItemCount, 6);
    EXPECT_STREQ(rig.Combo()->m_pMenu->m_pItems[5], "W1");
    EXPECT_EQ(rig.ComboText(), "W1");
    EXPECT_TRUE(g_Messages.empty());

    for (const char* bad : {"../x", ""}) {
        g_Answer = bad;
        g_Messages.clear();
        rig.Callback(9604);
        EXPECT_EQ(g_Messages.size(), 1u) << bad;
    }
    EXPECT_NE(stat((std::string(g_pResource->m_szDataPath) + "/x.wav").c_str(), &st), 0);
    EXPECT_NE(stat((folder + ".wav").c_str(), &st), 0);
    rig.root.AppDialogGetString = saved;
    unlink((folder + "W1.wav").c_str());
}

// "Save..." under a name that exists: the question's answer, given at once or later, decides;
// a replaced waveform is listed and shown in the combo.
TEST_F(AdditivePanel, SaveOverAnExistingNameAsksAndGoesOnFromTheAnswer)
{
    AdditiveRig rig;
    ASSERT_TRUE(rig.Open());
    rig.root.AppDialogGetString = &AnswerName;
    g_Answer = "W2";
    testsupport::ExpectReplaceAnsweredAtOnceOrLater(
        rig, "W2", [&] { EXPECT_EQ(rig.Callback(9604), 1); },
        [&] {
            EXPECT_EQ(g_pResource->m_Waveforms.Find("W2"), 0);
            EXPECT_EQ(rig.ComboText(), "W2");
            rig.Combo()->m_pMenu->SetTextF("%s", "");
        });
    EXPECT_TRUE(g_Messages.empty());
}

}   // namespace
