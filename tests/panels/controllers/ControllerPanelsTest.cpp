// The panels of the controller and amplifier-category modules and of the Output box: note
// names and frequencies in the status line, the amplifier's punch pair that rebinds its second
// knob, the mixer's warning, the stereo switches, the mid/side pair and mode combo, and the
// Output panel's volume link and wave scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Output.h"
#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "WindowRig.h"
#include "editor/ControlPanel.h"
#include "gui/KnobControls.h"
#include "gui/WaveControl.h"
#include "modules/controllers/Amplifier.h"
#include "modules/controllers/MidSide.h"
#include "modules/controllers/Mixer.h"
#include "panels/controllers/ControllerPanels.h"

using testsupport::Control;
using testsupport::HaveBuiltSkin;
using testsupport::HostCalls;
using testsupport::Line;
using testsupport::PanelRig;
using testsupport::Shoot;
using testsupport::StatusOf;

namespace {

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}   // namespace

// "Note" and "Octave" show the base note's name after the parameter's label; a note below 0
// has none, a note above 119 no octave digit.
TEST(NotePitchPanel, NoteNameAfterTheLabel)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        const char* note;
        const char* octave;
        int knob;
        const char* tail;
    } cases[] = {
        {"0", "3", 6001, "|C-3"},   // note 36
        {"-12", "0", 6001, "|"},   // note -12: no name
        {"12", "9", 6002, "|C- "},   // note 120: no octave digit
        {"1", "4", 6002, "|C#4"},   // note 49
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.note) + "/" + c.octave);
        GuiShotResult r;
        ASSERT_EQ(Shoot({"--module", "NotePitch", "--set", std::string("Note=") + c.note, "--set",
                         std::string("Octave=") + c.octave, "--ticks", "1", "--touch", std::to_string(c.knob),
                         "--dump-panel"},
                        &r),
                  0)
            << r.error;
        const std::string status = StatusOf(r);
        EXPECT_TRUE(EndsWith(status, c.tail)) << status;
        EXPECT_EQ(status.find("%"), std::string::npos) << status;
    }
    // "Tune" prints the standard text: a value after the label.
    GuiShotResult tune;
    ASSERT_EQ(Shoot({"--module", "NotePitch", "--ticks", "1", "--touch", "6003", "--dump-panel"}, &tune), 0);
    EXPECT_FALSE(EndsWith(StatusOf(tune), "|")) << StatusOf(tune);
    EXPECT_NE(StatusOf(tune).find('|'), std::string::npos) << StatusOf(tune);
}

// The voice-mode combo writes its item number; an automated "Mode" goes to the host normalised.
TEST(NotePitchPanel, VoiceModeComboWritesItsNumber)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "NotePitch", "--patch-line", "control 1 Controller1 Mode", "--combo", "6021=8",
                     "--dump-panel", "--calls"},
                    &r),
              0)
        << r.error;
    const auto combo = Control(r, 6021);
    EXPECT_EQ(combo.param, "\"Mode\"");
    EXPECT_FLOAT_EQ(combo.value, 8.0f);
    EXPECT_EQ(combo.tail, " item \"Legato\"");
    const auto calls = HostCalls(r);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "PerformEdit(1, 1)"), calls.end());
    // Note and octave step in whole numbers.
    EXPECT_EQ(Control(r, 6001).param, "\"Note\"");
    EXPECT_EQ(Control(r, 6002).param, "\"Octave\"");
}

// The frequency of "Freq" and "Fine": 16 octaves around C2, a semitone of "Fine" either way,
// snapped to semitones on request.
TEST(FrequencyPanel, FrequencyOfTheKnobs)
{
    const struct {
        float freq, fine;
        bool snap;
        float hz;
    } cases[] = {
        {0.5f, 0.0f, false, 65.4064f},   {0.0f, 0.0f, false, 0.25549f}, {1.0f, 0.0f, false, 16744.0f},
        {0.5f, 1.0f, false, 69.2957f},   {0.5f, -1.0f, false, 61.7354f},
        {0.5f + 1.0f / 400.0f, 0.0f, true, 65.4064f},   // within half a semitone: snapped back
        {0.5f + 1.0f / 400.0f, 0.0f, false, 67.2452f},
        {0.5f + 1.0f / 192.0f, 0.0f, true, 69.2957f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(CFrequencyComponent::Hertz(c.freq, c.fine, c.snap), c.hz, c.hz * 2e-4f)
            << c.freq << " " << c.fine << " " << c.snap;

    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Frequency", "--ticks", "1", "--touch", "6001", "--dump-panel"}, &r), 0) << r.error;
    const std::string status = StatusOf(r);
    EXPECT_NE(status.find(":65.41Hz|"), std::string::npos) << status;
    GuiShotResult fine;
    ASSERT_EQ(Shoot({"--module", "Frequency", "--set", "Fine=1", "--ticks", "1", "--touch", "6002", "--dump-panel"},
                    &fine),
              0);
    EXPECT_NE(StatusOf(fine).find(":69.30Hz|"), std::string::npos) << StatusOf(fine);
    // Other knobs keep the standard text.
    GuiShotResult scale;
    ASSERT_EQ(Shoot({"--module", "Frequency", "--ticks", "1", "--touch", "6003", "--dump-panel"}, &scale), 0);
    EXPECT_EQ(StatusOf(scale).find("Hz|"), std::string::npos) << StatusOf(scale);
}

// The punch pair: "velocity" lit and the second knob on "Velocity" for a fresh module; "punch"
// lights, writes "Punch Mode" 1 and puts the knob on "Punch" at once, without status text or
// host call; pressing it again keeps it lit.
TEST(AmplifierPanel, PunchPairRebindsTheSecondKnob)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult fresh, punch, twice;
    ASSERT_EQ(Shoot({"--module", "Amplifier", "--ticks", "1", "--dump-panel"}, &fresh), 0) << fresh.error;
    EXPECT_EQ(Control(fresh, 6155).tail, " led on");
    EXPECT_EQ(Control(fresh, 6156).tail, " led off");
    EXPECT_EQ(Control(fresh, 6002).param, "\"Velocity\"");
    ASSERT_EQ(Shoot({"--module", "Amplifier", "--patch-line", "control 4 Amplifier1 Punch Mode", "--patch-line",
                     "control 5 Amplifier1 Punch", "--ticks", "1", "--click", "6156", "--calls", "--dump-panel"},
                    &punch),
              0)
        << punch.error;
    EXPECT_EQ(Control(punch, 6155).tail, " led off");
    EXPECT_EQ(Control(punch, 6156).tail, " led on");
    EXPECT_EQ(Control(punch, 6002).param, "\"Punch\"");
    EXPECT_EQ(StatusOf(punch), StatusOf(fresh));
    EXPECT_TRUE(HostCalls(punch).empty()) << HostCalls(punch).front();
    ASSERT_EQ(Shoot({"--module", "Amplifier", "--click", "6156", "--click", "6156", "--dump-panel"}, &twice), 0);
    EXPECT_EQ(Control(twice, 6156).tail, " led on");
    EXPECT_EQ(Control(twice, 6155).tail, " led off");
    EXPECT_EQ(Control(twice, 6002).param, "\"Punch\"");
}

// The module's "Punch Mode" follows the pair, and a panel built on a stored mode shows it; a
// stored value that is no choice lights exactly one switch, the one the knob edits.
TEST(AmplifierPanel, PunchModeWrittenAndShown)
{
    if (!HaveBuiltSkin() || !testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Amplifier", "Amplifier"));
    auto* amp = dynamic_cast<CAmplifier*>(rig.Module());
    ASSERT_NE(amp, nullptr);
    auto* panel = dynamic_cast<CAmplifierComponent*>(rig.Panel());
    ASSERT_NE(panel, nullptr);
    rig.Command(6156);
    EXPECT_EQ(amp->m_pPunchMode->m_fValue, 1.0f);
    rig.Command(6155);
    EXPECT_EQ(amp->m_pPunchMode->m_fValue, 0.0f);
    EXPECT_EQ(panel->ControlOf(6002)->GetParam(), amp->m_pVelocity);
    EXPECT_TRUE(rig.server.calls.empty());
    const struct {
        float stored;
        int velocityLit, punchLit;
        CParam* CAmplifier::*knob;
    } cases[] = {
        {0.0f, 1, 0, &CAmplifier::m_pVelocity},
        {1.0f, 0, 1, &CAmplifier::m_pPunch},
        {0.4f, 0, 1, &CAmplifier::m_pPunch},
        {std::nanf(""), 0, 1, &CAmplifier::m_pPunch},
        {-7.0f, 0, 1, &CAmplifier::m_pPunch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        amp->m_pPunchMode->m_fValue = c.stored;
        rig.Rebuild();
        auto* p = dynamic_cast<CTablePanel*>(rig.Panel());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(rig.Lit(p->ControlOf(6155)), c.velocityLit);
        EXPECT_EQ(rig.Lit(p->ControlOf(6156)), c.punchLit);
        EXPECT_EQ(p->ControlOf(6002)->GetParam(), amp->*c.knob);
    }
}

// The mixer's warning rests in the status line while the module has too many inputs; it is
// gone a tick after the flag clears; a knob's status lasts one tick while it stands.
TEST(MixerPanel, TooManyInputsWarning)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    std::vector<std::string> three = {"--module", "Mixer"};
    for (int i = 1; i <= 3; ++i)
        for (const std::string& line :
             {std::string("box Generator Osc 1"), "wire Generator" + std::to_string(i) + " -> Amplifier1"})
            three.insert(three.end(), {"--patch-line", line});
    GuiShotResult r;
    std::vector<std::string> args = three;
    args.insert(args.end(), {"--blocks", "1", "--ticks", "1", "--dump-panel"});
    ASSERT_EQ(Shoot(args, &r), 0) << r.error;
    EXPECT_EQ(StatusOf(r), "  Too many inputs");

    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Amplifier", "Mixer"));
    auto* mixer = dynamic_cast<CMixer*>(rig.Module());
    ASSERT_NE(mixer, nullptr);
    rig.Tick();
    EXPECT_EQ(rig.Status(), "");
    mixer->m_bTooManyInputs = 1;
    rig.Tick();
    EXPECT_EQ(rig.Status(), "  Too many inputs");
    auto* panel = dynamic_cast<CTablePanel*>(rig.Panel());
    rig.Command(6001);   // a knob's status text
    EXPECT_NE(rig.Status(), "  Too many inputs");
    EXPECT_NE(rig.Status().find('|'), std::string::npos) << rig.Status();
    rig.Tick();
    EXPECT_EQ(rig.Status(), "  Too many inputs");
    mixer->m_bTooManyInputs = 0;
    rig.Tick();
    EXPECT_EQ(rig.Status(), "");
    EXPECT_EQ(panel->m_pDisplay->m_pStatus->m_szIdleText[0], 0);
    // A knob's text stays once the warning is gone.
    rig.Command(6002);
    const std::string knob = rig.Status();
    rig.Tick();
    EXPECT_EQ(rig.Status(), knob);
}

// "Stereo Invert" prints the standard switch text; the mid/side pair prints nothing, writes
// "Type" and lights what the module plays; a stored mode the module plays as "Mix" shows "Mix"
// and stays stored.
TEST(StereoPanels, SwitchesAndTheMidSidePair)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult stereo;
    ASSERT_EQ(Shoot({"--module", "Stereo", "--ticks", "1", "--click", "6151", "--dump-panel"}, &stereo), 0)
        << stereo.error;
    EXPECT_TRUE(EndsWith(StatusOf(stereo), " ON")) << StatusOf(stereo);
    EXPECT_EQ(Control(stereo, 6151).param, "\"Stereo Invert\"");
    EXPECT_EQ(Control(stereo, 6152).param, "\"AntiPhase\"");
    EXPECT_EQ(Control(stereo, 6021).tail, " item \"-0.0 dB\"");

    GuiShotResult ms, mix;
    ASSERT_EQ(Shoot({"--module", "Mid/Side", "--ticks", "1", "--click", "6152", "--calls", "--dump-panel"}, &ms), 0)
        << ms.error;
    EXPECT_EQ(StatusOf(ms), "");
    EXPECT_EQ(Control(ms, 6151).tail, " led off");
    EXPECT_EQ(Control(ms, 6152).tail, " led on");
    EXPECT_TRUE(HostCalls(ms).empty());
    ASSERT_EQ(Shoot({"--module", "Mid/Side", "--set", "Mode=3", "--ticks", "2", "--dump-panel"}, &mix), 0);
    EXPECT_EQ(Control(mix, 6021).tail, " item \"Mix\"");

    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Amplifier", "Mid/Side"));
    auto* module = dynamic_cast<CMidSide*>(rig.Module());
    ASSERT_NE(module, nullptr);
    rig.Command(6152);
    EXPECT_EQ(module->m_pType->m_fValue, 1.0f);
    rig.Command(6151);
    EXPECT_EQ(module->m_pType->m_fValue, 0.0f);
    const struct {
        float type, mode;
        int stereoLit, monoLit;
        const char* item;
    } cases[] = {
        {0.0f, 0.0f, 1, 0, "Mix"},      {1.0f, 1.0f, 0, 1, "Mid Only"},       {0.6f, 2.0f, 1, 0, "Side Only"},
        {1.4f, 4.0f, 1, 0, "Mix"},      {std::nanf(""), std::nanf(""), 1, 0, "Mix"},
        {-3.0f, 1e9f, 1, 0, "Mix"},     {1.0f, -1.0f, 0, 1, "Mix"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.mode));
        module->m_pType->m_fValue = c.type;
        module->m_pMode->m_fValue = c.mode;
        rig.Rebuild();
        auto* p = dynamic_cast<CTablePanel*>(rig.Panel());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(rig.Lit(p->ControlOf(6151)), c.stereoLit);
        EXPECT_EQ(rig.Lit(p->ControlOf(6152)), c.monoLit);
        auto* combo = dynamic_cast<CCombo*>(p->ControlOf(6021));
        ASSERT_NE(combo, nullptr);
        rig.Tick();
        ASSERT_NE(combo->m_pMenu, nullptr);
        EXPECT_STREQ(combo->m_pMenu->m_szText, c.item);
        // Shown, not written.
        if (std::isnan(c.mode))
            EXPECT_TRUE(std::isnan(module->m_pMode->m_fValue));
        else
            EXPECT_EQ(module->m_pMode->m_fValue, c.mode);
    }
}

// The Output panel's wave view spans the output's range: a full-height wave is a signal at
// the output scale.
TEST(OutputPanel, WaveViewAtTheOutputScale)
{
    if (!HaveBuiltSkin() || !testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Output", ""));
    auto* out = dynamic_cast<COutput*>(rig.Module());
    ASSERT_NE(out, nullptr);
    CComponent* panel = rig.Panel();
    ASSERT_NE(dynamic_cast<COutputComponent*>(panel), nullptr);
    ASSERT_TRUE(panel->m_pDisplay && panel->m_pDisplay->m_pWave);
    CWaveControl* view = panel->m_pDisplay->m_pWave;
    for (float scale : {0.25f, 1.0f, 2.0f, 0.15f}) {
        out->m_fOutputScale = scale;
        view->m_fTimeDivisor = 3.0f;
        rig.Tick();
        EXPECT_FLOAT_EQ(1.0f / view->m_fGain, scale);
        EXPECT_EQ(view->m_fTimeDivisor, 1.0f);
    }
    for (float bad : {0.0f, -1.0f, std::nanf(""), INFINITY}) {
        out->m_fOutputScale = bad;
        rig.Tick();
        EXPECT_EQ(view->m_fGain, 1.0f) << bad;
    }
}

// In the patch window the Output panel's "Volume" knob and the control panel's volume control
// move together, both ways.
TEST(OutputPanel, VolumeMovesWithTheControlPanel)
{
    if (!windowtest::HaveBuiltData()) GTEST_SKIP() << "no built data";
    windowtest::WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    CBox* box = w->m_pPatch ? w->m_pPatch->GetOutputBox() : nullptr;
    ASSERT_NE(box, nullptr);
    box->m_bPanelOpen = 1;
    w->BuildFramesFromPatch();
    CControl* volume = w->GetOutputVolumeKnob();
    ASSERT_NE(volume, nullptr);
    CControl* master = w->m_pControlPanel->m_pMasterKnob;
    EXPECT_EQ(master->m_pBuddy, volume);
    EXPECT_EQ(volume->m_pBuddy, master);
    CParam* p = volume->GetParam();
    ASSERT_NE(p, nullptr);
    volume->SetValueNotify(0.25f);
    EXPECT_FLOAT_EQ(p->m_fValue, 0.25f);
    EXPECT_FLOAT_EQ(master->GetValue(), 0.25f);
    master->SetValueNotify(0.75f);
    EXPECT_FLOAT_EQ(volume->GetValue(), 0.75f);
    EXPECT_FLOAT_EQ(p->m_fValue, 0.75f);
}

// The plain and near-plain panels: each control on its parameter, cells and combo items.
TEST(ControllerPanels, ControlsBoundToTheirParameters)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        const char* module;
        std::vector<std::pair<int, const char*>> controls;
        const char* comboItem;
    } panels[] = {
        {"Stereo",
         {{6001, "Left"}, {6002, "Right"}, {6003, "Pan"}, {6004, "Mod"}, {6151, "Stereo Invert"}, {6152, "AntiPhase"},
          {6021, "Pan Law"}, {6171, "Out"}},
         "-0.0 dB"},
        {"Inverter", {{6001, "Amp"}, {6002, "Polarity"}, {6003, "Mod"}, {6004, "Offset"}, {6171, "Out"}}, nullptr},
        {"Mixer", {{6001, "Mix"}, {6002, "Amp"}, {6003, "Pan"}, {6004, "Mod"}, {6021, "Mix Type"}}, "Add"},
        {"Mid/Side", {{6001, "Mid"}, {6002, "Side"}, {6003, "Polarity"}, {6004, "Pan"}, {6021, "Mode"}}, "Mix"},
        {"Output", {{6001, "Volume"}, {6002, "Pan"}, {6003, "DC"}, {6004, "Clip"}}, nullptr},
        {"Frequency",
         {{6001, "Freq"}, {6002, "Fine"}, {6003, "Scale"}, {6004, "Porta"}, {6151, "Trigger"}, {6152, "Snap"},
          {6153, "HQ"}, {6154, "Neg"}},
         nullptr},
        {"Amplifier",
         {{6001, "Amp"}, {6003, "Pan"}, {6004, "Mod"}, {6151, "Trigger"}, {6152, "Gate"}, {6153, "Declick"},
          {6154, "Panorama"}},
         nullptr},
        {"NotePitch", {{6003, "Tune"}, {6004, "Porta"}, {6151, "Trigger"}}, "Mono"},
    };
    for (const auto& p : panels) {
        SCOPED_TRACE(p.module);
        GuiShotResult r;
        ASSERT_EQ(Shoot({"--module", p.module, "--expanded", "0", "--dump-panel"}, &r), 0) << r.error;
        EXPECT_EQ(Line(r.dump, "panel "), std::string("panel \"") + p.module + "\"");
        EXPECT_EQ(Line(r.dump, "cells "), "cells 10 x 5");
        for (const auto& c : p.controls) {
            EXPECT_EQ(Control(r, c.first).param, std::string("\"") + c.second + "\"") << c.first;
        }
        if (p.comboItem) {
            EXPECT_EQ(Control(r, 6021).tail, std::string(" item \"") + p.comboItem + "\"");
        }
    }
}
