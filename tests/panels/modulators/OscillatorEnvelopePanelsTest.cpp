// The panels of "ADSR", "LFO" and "HFO": the curve combo over all four shapes, the LFO's
// "fade"/"kybd" pair choosing the third knob's parameter, the HFO's rate and ratio hints, and the
// HFO's "sync" switch moving modulation and the automation slot between "Rate" and "Ratio"
// under the patch-edit lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Box.h"
#include "EngineLock.h"
#include "Instrument.h"
#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "editor/ComponentWindow.h"
#include "gui/KGUI.h"
#include "modules/modulators/Envelope.h"
#include "modules/modulators/Hfo.h"
#include "modules/modulators/Lfo.h"
#include "panels/modulators/ModulatorPanels.h"

using testsupport::Control;
using testsupport::HaveBuiltSkin;
using testsupport::HostCalls;
using testsupport::Line;
using testsupport::PanelRig;
using testsupport::Shoot;
using testsupport::StatusOf;

namespace {

std::vector<std::string> WindowCommands(const GuiShotResult& r)
{
    std::vector<std::string> out;
    for (const std::string& l : r.log)
        if (l.compare(0, 8, "window: ") == 0) out.push_back(l.substr(8));
    return out;
}

}   // namespace

// Each control on its parameter, the combos with their items, the captions the switches show.
TEST(OscillatorEnvelopePanels, ControlsBindTheirParameters)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        const char* module;
        std::vector<std::pair<int, const char*>> controls;
        const char* comboItem;
    } panels[] = {
        {"ADSR",
         {{6001, "A"}, {6002, "D"}, {6003, "S"}, {6004, "R"}, {6021, "Curve"}, {6151, "Trigger"}, {6152, "Bipolar"},
          {6153, "Inv"}, {6154, "Clk"}, {6171, "Out"}},
         "Exp"},
        {"LFO",
         {{6001, "Rate"}, {6002, "Amount"}, {6003, "Kybd"}, {6004, "Phase"}, {6021, "Waveform"}, {6151, "Trigger"},
          {6152, "Bipolar"}, {6153, "-"}, {6154, "-"}, {6155, "Inv"}, {6156, "Sync"}, {6171, "Out"}},
         "Sine"},
        {"HFO",
         {{6001, "Rate"}, {6002, "Amount"}, {6003, "Fade"}, {6004, "Phase"}, {6021, "Waveform"}, {6151, "Trigger"},
          {6152, "Bipolar"}, {6153, "FM"}, {6154, "Snap"}, {6171, "Out"}},
         "Saw"},
    };
    for (const auto& p : panels) {
        SCOPED_TRACE(p.module);
        GuiShotResult r;
        ASSERT_EQ(Shoot({"--module", p.module, "--expanded", "0", "--dump-panel"}, &r), 0) << r.error;
        EXPECT_EQ(Line(r.dump, "panel "), std::string("panel \"") + p.module + "\"");
        EXPECT_EQ(Line(r.dump, "cells "), "cells 10 x 5");
        for (const auto& c : p.controls) {
            const std::string want = c.second[0] == '-' ? "-" : std::string("\"") + c.second + "\"";
            EXPECT_EQ(Control(r, c.first).param, want) << c.first;
        }
        EXPECT_EQ(Control(r, 6021).tail, std::string(" item \"") + p.comboItem + "\"");
    }

    // The LFO's wave menu is a character wider on Ivory's 25-pixel cells than on 20.
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "LFO"));
    auto* lfo = dynamic_cast<CTablePanel*>(rig.Panel());
    ASSERT_NE(lfo, nullptr);
    auto* wave = dynamic_cast<CCombo*>(lfo->ControlOf(6021));
    ASSERT_TRUE(wave && wave->m_pMenu);
    EXPECT_EQ(wave->m_pMenu->m_iItemCount, 6);
    EXPECT_EQ(wave->GetParam(), dynamic_cast<CLfo*>(rig.Module())->m_pWaveform);
    ASSERT_GT(SkinMetrics::CellSize, 20);
    EXPECT_EQ(wave->m_pMenu->m_rcClient.Width(),
              5 * SkinMetrics::DisplayGlyphWidth + SkinMetrics::ComboBorder[0] + SkinMetrics::ComboBorder[2]);
}

// "Hermite" is the fourth shape: the combo writes 3, the host hears the top of the range, and no
// curve name reaches the status line.
TEST(AdsrPanel, CurveComboCoversAllFourShapes)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult before, r, slot;
    ASSERT_EQ(Shoot({"--module", "ADSR", "--ticks", "1", "--dump-panel"}, &before), 0) << before.error;
    ASSERT_EQ(Shoot({"--module", "ADSR", "--ticks", "1", "--combo", "6021=3", "--dump-panel"}, &r), 0) << r.error;
    EXPECT_EQ(Control(r, 6021).value, 3.0f);
    EXPECT_EQ(Control(r, 6021).tail, " item \"Hermite\"");
    EXPECT_EQ(StatusOf(r), StatusOf(before));
    EXPECT_EQ(StatusOf(r).find("curve"), std::string::npos);
    ASSERT_EQ(Shoot({"--module", "ADSR", "--patch-line", "control 7 Modulator1 Curve", "--ticks", "1", "--combo",
                     "6021=3", "--calls", "--dump-panel"},
                    &slot),
              0)
        << slot.error;
    const std::vector<std::string> calls = HostCalls(slot);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "PerformEdit(7, 1)"), calls.end())
        << (calls.empty() ? "no host call" : calls.back());

    // The module's range holds all four: the host's top value recalls "Hermite", each item
    // comes back from a stored value.
    CEnvelope adsr;
    ASSERT_NE(adsr.m_pCurve, nullptr);
    EXPECT_EQ(adsr.m_pCurve->m_fMax, 3.0f);
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "ADSR"));
    auto* m = dynamic_cast<CEnvelope*>(rig.Module());
    ASSERT_NE(m, nullptr);
    const char* items[] = {"Linear", "Exp", "Log", "Hermite"};
    for (int i = 0; i < 4; ++i) {
        m->m_pCurve->SetValue(float(i));
        rig.Rebuild();
        auto* combo = dynamic_cast<CCombo*>(dynamic_cast<CTablePanel*>(rig.Panel())->ControlOf(6021));
        ASSERT_TRUE(combo && combo->m_pMenu);
        EXPECT_STREQ(combo->m_pMenu->m_szText, items[i]) << i;
    }
}

// The radio pair: "kybd" lights, "fade" goes dark, the third knob edits "Kybd" and "Kybd.Mode"
// is 1, with no status text and no host call; "fade" reverses it all.
TEST(LfoPanel, FadeKybdPairChoosesTheThirdKnob)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const std::vector<std::string> fade = {"--module", "LFO", "--patch-line", "control 4 Modulator1 Kybd.Mode",
                                           "--set", "Kybd.Mode=0", "--ticks", "1"};
    GuiShotResult before, kybd, back;
    std::vector<std::string> a = fade, b = fade, c = fade;
    a.insert(a.end(), {"--dump-panel"});
    b.insert(b.end(), {"--click", "6154", "--calls", "--dump-panel"});
    c.insert(c.end(), {"--click", "6154", "--click", "6153", "--calls", "--dump-panel"});
    ASSERT_EQ(Shoot(a, &before), 0) << before.error;
    ASSERT_EQ(Shoot(b, &kybd), 0) << kybd.error;
    ASSERT_EQ(Shoot(c, &back), 0) << back.error;
    EXPECT_EQ(Control(before, 6153).tail, " led on");
    EXPECT_EQ(Control(before, 6154).tail, " led off");
    EXPECT_EQ(Control(before, 6003).param, "\"Fade\"");

    EXPECT_EQ(Control(kybd, 6153).tail, " led off");
    EXPECT_EQ(Control(kybd, 6154).tail, " led on");
    EXPECT_EQ(Control(kybd, 6003).param, "\"Kybd\"");
    EXPECT_EQ(StatusOf(kybd), StatusOf(before));
    EXPECT_TRUE(HostCalls(kybd).empty()) << HostCalls(kybd).front();

    EXPECT_EQ(Control(back, 6153).tail, " led on");
    EXPECT_EQ(Control(back, 6154).tail, " led off");
    EXPECT_EQ(Control(back, 6003).param, "\"Fade\"");
    EXPECT_EQ(StatusOf(back), StatusOf(before));
    EXPECT_TRUE(HostCalls(back).empty()) << HostCalls(back).front();

    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "LFO"));
    auto* m = dynamic_cast<CLfo*>(rig.Module());
    ASSERT_NE(m, nullptr);
    rig.Command(6153);
    EXPECT_EQ(m->m_pKybdMode->m_fValue, 0.0f);
    auto* panel = dynamic_cast<CTablePanel*>(rig.Panel());
    EXPECT_EQ(panel->ControlOf(6003)->GetParam(), m->m_pFade);
    rig.Command(6154);
    EXPECT_EQ(m->m_pKybdMode->m_fValue, 1.0f);
    EXPECT_EQ(panel->ControlOf(6003)->GetParam(), m->m_pKybd);
    EXPECT_TRUE(rig.server.calls.empty());
    // A stored mode other than 0 or 1: the knob and the lights agree on "Kybd".
    const float stored[] = {0.0f, 1.0f, 0.5f, -1.0f, 7.0f, std::nanf("")};
    for (float v : stored) {
        m->m_pKybdMode->m_fValue = v;
        rig.Rebuild();
        auto* p = dynamic_cast<CTablePanel*>(rig.Panel());
        const bool kybdShown = !(v == 0.0f);
        EXPECT_EQ(p->ControlOf(6003)->GetParam(), kybdShown ? m->m_pKybd : m->m_pFade) << v;
        EXPECT_EQ(rig.Lit(p->ControlOf(6154)), kybdShown ? 1 : 0) << v;
        EXPECT_EQ(rig.Lit(p->ControlOf(6153)), kybdShown ? 0 : 1) << v;
    }
}

// The first knob's hint: the rate in hertz (snapped to semitones of a 440 Hz tuning with
// "Snap"), the ratio as a fraction (whole numbers with "Snap").
TEST(HfoPanel, RateAndRatioHints)
{
    const struct {
        float value;
        bool snap;
        const char* rate;
        const char* ratio;
    } cases[] = {
        {0.5f, false, "65.41Hz", "16.50/1"},
        {0.5f, true, "65.41Hz", "17.00/1"},
        {-0.5f, false, nullptr, "1/16.50"},
        {-0.5f, true, nullptr, "1/17.00"},
        {0.0f, false, " 0.26Hz", "1.00/1"},
        {0.0f, true, " 0.26Hz", "1.00/1"},
        {1.0f, false, "16744.04Hz", "32.00/1"},
        {-1.0f, true, nullptr, "1/32.00"},
        {0.51f, false, "73.08Hz", "16.81/1"},   // 12 log2 f/13.75 = 28.92: semitone 29
        {0.51f, true, "73.42Hz", "17.00/1"},
        {0.47f, true, "46.25Hz", nullptr},   // 21.24: semitone 21
    };
    for (const auto& c : cases) {
        char text[64];
        if (c.rate) {
            CHfoComponent::FormatRate(text, int(sizeof text), c.value, c.snap);
            EXPECT_STREQ(text, c.rate) << c.value << " snap " << c.snap;
        }
        if (c.ratio) {
            CHfoComponent::FormatRatio(text, int(sizeof text), c.value, c.snap);
            EXPECT_STREQ(text, c.ratio) << c.value << " snap " << c.snap;
        }
    }

    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        std::vector<std::string> sets;
        const char* status;
    } shots[] = {
        {{"Rate=0.5"}, "Rate:65.41Hz| 64"},
        {{"Rate=0.5", "Snap=1"}, "Rate:65.41Hz| 64"},
        {{"FM=1", "Ratio=0.5"}, "M/CRatio:16.50/1| 32"},
        {{"FM=1", "Ratio=0.5", "Snap=1"}, "M/CRatio:17.00/1| 32"},
        {{"FM=1", "Ratio=-0.5"}, "M/CRatio:1/16.50|-31"},
        {{"FM=1", "Ratio=0"}, "M/CRatio:1.00/1|  0"},
    };
    for (const auto& s : shots) {
        std::vector<std::string> args = {"--module", "HFO"};
        for (const std::string& v : s.sets) args.insert(args.end(), {"--set", v});
        args.insert(args.end(), {"--ticks", "1", "--touch", "6001", "--dump-panel"});
        GuiShotResult r;
        ASSERT_EQ(Shoot(args, &r), 0) << r.error;
        EXPECT_EQ(StatusOf(r), s.status) << s.sets.back();
    }
}

// "sync" with an LFO on "Rate" and automation slot 5 on it: the first knob moves to "Ratio", which
// now carries the LFO and slot 5, and the window is asked to assign slot 5 (8420); a second click
// moves both back.
TEST(HfoPanel, SyncMovesModulationAndSlotInGuishot)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const std::vector<std::string> patch = {"--module",     "HFO",
                                            "--patch-line", "box Modulator LFO",
                                            "--patch-line", "mod Modulator2 -> Modulator1 Rate",
                                            "--patch-line", "control 5 Modulator1 Rate",
                                            "--ticks",      "1"};
    GuiShotResult on, off;
    std::vector<std::string> a = patch, b = patch;
    a.insert(a.end(), {"--click", "6153", "--calls", "--dump-panel"});
    b.insert(b.end(), {"--click", "6153", "--click", "6153", "--calls", "--dump-panel"});
    ASSERT_EQ(Shoot(a, &on), 0) << on.error;
    ASSERT_EQ(Shoot(b, &off), 0) << off.error;
    EXPECT_EQ(Control(on, 6001).param, "\"Ratio\"");
    EXPECT_EQ(Control(on, 6153).tail, " led on");
    std::vector<std::string> w = WindowCommands(on);
    EXPECT_EQ(std::count(w.begin(), w.end(), "8420"), 1) << (w.empty() ? "no command" : w.back());
    EXPECT_EQ(Control(off, 6001).param, "\"Rate\"");
    EXPECT_EQ(Control(off, 6153).tail, " led off");
    w = WindowCommands(off);
    EXPECT_EQ(std::count(w.begin(), w.end(), "8420"), 2);
    EXPECT_EQ(StatusOf(off), "FM:|OFF");
}

namespace {

// A canvas that records the commands sent to it, and (as the gate of the panel's edits) the
// automation index of the watched parameter as each edit begins and ends, "held" while the
// render is kept out.
class RecordingCanvas : public CComponentWindowComponent {
public:
    void OnAnyCommand(uint32_t id)
    {
        commands.push_back(id);
        CCmdTarget::DispatchCommand(this, id, &CComponentWindowComponent::messageMap);
    }
    void MarkEditing(CInstrument* patch, bool on) override
    {
        if (watched)
            marks.push_back(std::string(on ? "on " : "off ") + std::to_string(watched->m_iAutomationIndex) +
                            (m_iEditCounter.load() > 0 ? " held" : ""));
        CComponentWindowComponent::MarkEditing(patch, on);
    }
    std::vector<uint32_t> commands;
    CParam* watched = nullptr;
    std::vector<std::string> marks;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(RecordingCanvas, CComponentWindowComponent)
ON_COMMAND_RANGE(1, 0xFFFFFFFFu, RecordingCanvas, OnAnyCommand)
END_MESSAGE_MAP()

// The panel's copy as the patch sees it: the canvas's marks of the edits it ran (the copy's
// target watched) and whether the patch's edit counter moved.
class ProbeHfo : public CHfoComponent {
public:
    void CopyParamSettings(CParam* target, CParam* source) override
    {
        RecordingCanvas* canvas = dynamic_cast<RecordingCanvas*>(m_pInstrumentWindow);
        CInstrument* patch = m_pMachine ? m_pMachine->m_pInstrument : nullptr;
        const uint32_t before = patch ? patch->EditCount() : 0;
        if (canvas) canvas->watched = target;
        CHfoComponent::CopyParamSettings(target, source);
        std::string seen = !patch ? "no patch" : patch->EditCount() != before ? "edited" : "not edited";
        if (canvas) {
            for (const std::string& m : canvas->marks) seen += ", " + m;
            canvas->marks.clear();
            canvas->watched = nullptr;
        }
        copies.push_back(seen);
    }
    std::vector<std::string> copies;
};

struct HfoScene {
    KGUI root;
    CInstrument patch;
    RecordingCanvas* canvas = nullptr;
    CBox* hfoBox = nullptr;
    CBox* lfoBox = nullptr;
    CHFO* hfo = nullptr;
    std::unique_ptr<ProbeHfo> panel;

    HfoScene()
    {
        root.Init(40 * SkinMetrics::CellSize, 30 * SkinMetrics::CellSize, 256, false, nullptr, "hfo");
        canvas = new RecordingCanvas;
        canvas->m_pPatch = &patch;
        canvas->CreateIn(0, 0, nullptr, 0, &root);
        hfoBox = patch.AddBox("Modulator");
        lfoBox = patch.AddBox("Modulator");
        hfoBox->SelectMachine(hfoBox->FindMachine("HFO"));
        lfoBox->SelectMachine(lfoBox->FindMachine("LFO"));
        hfo = dynamic_cast<CHFO*>(hfoBox->m_pMachine);
    }
    ~HfoScene()
    {
        panel.reset();
        delete canvas;
        root.Destroy();
    }
    void Open()
    {
        panel.reset(new ProbeHfo);
        panel->m_pInstrumentWindow = canvas;
        panel->m_pMachine = hfo;
        panel->CreatePanel(0, 0, nullptr, 0, canvas);
        panel->AttachMachine();
        canvas->commands.clear();
    }
    // A person's click: the LED flips, then the panel hears it.
    void Click(int id)
    {
        auto* s = dynamic_cast<CSwitch*>(panel->ControlOf(id));
        ASSERT_TRUE(s && s->m_pButton);
        s->m_pButton->SetState(s->m_pButton->m_iFrame ? 0 : 1);
        CCmdTarget::DispatchCommand(panel.get(), uint32_t(id));
    }
};

}   // namespace

// In the patch: the sources and amounts are copied and the slot moved to the parameter the knob now
// edits, each copy
// is one edit of the patch with the canvas as its gate, and a stored index outside the slots
// moves along but sends no command.
TEST(HfoPanel, SyncMovesSettingsUnderThePatchEditLock)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    HfoScene s;
    ASSERT_NE(s.hfo, nullptr);
    CParam* rate = s.hfo->m_pRate;
    CParam* ratio = s.hfo->m_pRatio;
    ASSERT_TRUE(rate->ToggleModSource(s.lfoBox->m_szName));
    s.patch.ResolveModulation(s.hfoBox);
    ASSERT_EQ(rate->m_iSourceCount, 1);
    rate->m_fAmounts[0] = 0.25f;
    ASSERT_TRUE(s.patch.m_Controls[5].AddControlLink(5, rate));
    rate->SetValue(0.75f);
    s.Open();
    ASSERT_EQ(s.panel->ControlOf(6001)->GetParam(), rate);
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockFree);

    s.Click(6153);
    EXPECT_EQ(s.hfo->m_pFM->m_fValue, 1.0f);
    EXPECT_EQ(s.panel->ControlOf(6001)->GetParam(), ratio);
    EXPECT_EQ(ratio->m_iSourceCount, 1);
    EXPECT_EQ(ratio->m_pSources[0], s.lfoBox);
    EXPECT_FLOAT_EQ(ratio->m_fAmounts[0], 0.25f);
    EXPECT_EQ(ratio->m_iAutomationIndex, 5);
    EXPECT_EQ(rate->m_iAutomationIndex, -1);
    EXPECT_FLOAT_EQ(ratio->m_fValue, 0.5f);   // 0.75 of 0..1 is 0.5 of -1..1
    EXPECT_EQ(s.canvas->commands, std::vector<uint32_t>{8420});
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockFree);

    s.Click(6153);
    EXPECT_EQ(s.hfo->m_pFM->m_fValue, 0.0f);
    EXPECT_EQ(s.panel->ControlOf(6001)->GetParam(), rate);
    EXPECT_EQ(rate->m_iSourceCount, 1);
    EXPECT_EQ(rate->m_pSources[0], s.lfoBox);
    EXPECT_FLOAT_EQ(rate->m_fAmounts[0], 0.25f);
    EXPECT_EQ(rate->m_iAutomationIndex, 5);
    EXPECT_EQ(ratio->m_iAutomationIndex, -1);
    EXPECT_EQ(s.canvas->commands, (std::vector<uint32_t>{8420, 8420}));
    // Each copy is one edit through the canvas's gate: the render kept out as it began, the slot
    // moved when it ended.
    EXPECT_EQ(s.panel->copies, (std::vector<std::string>{"edited, on -1 held, off 5", "edited, on -1 held, off 5"}));
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockFree);

    // A stored index past the slots: moved as loaded, no command sent.
    rate->m_iAutomationIndex = 200;
    rate->m_bHasControl = 1;
    s.canvas->commands.clear();
    s.Click(6153);
    EXPECT_EQ(ratio->m_iAutomationIndex, 200);
    EXPECT_TRUE(s.canvas->commands.empty()) << s.canvas->commands.front();
}

// A stored "FM" that is neither 0 nor 1 plays "Rate": the switch turning it off copies nothing
// over "Rate", and the knob stays on it. Without a module no switch does anything.
TEST(HfoPanel, SyncKeepsThePlayedParameterOfAStrangeStoredValue)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    for (float stored : {0.5f, 2.0f, -1.0f, std::nanf("")}) {
        SCOPED_TRACE(stored);
        HfoScene s;
        CParam* rate = s.hfo->m_pRate;
        CParam* ratio = s.hfo->m_pRatio;
        rate->SetValue(0.3f);
        ratio->SetValue(-0.9f);
        s.hfo->m_pFM->m_fValue = stored;
        s.Open();
        ASSERT_EQ(s.panel->ControlOf(6001)->GetParam(), rate);
        s.Click(6153);
        EXPECT_TRUE(s.panel->copies.empty());
        EXPECT_FLOAT_EQ(rate->m_fValue, 0.3f);
        EXPECT_FLOAT_EQ(ratio->m_fValue, -0.9f);
        EXPECT_EQ(s.panel->ControlOf(6001)->GetParam(), s.hfo->m_pFM->m_fValue == 1.0f ? ratio : rate);
    }
    // No module: nothing moves, nothing is written.
    HfoScene s;
    s.panel.reset(new ProbeHfo);
    s.panel->m_pInstrumentWindow = s.canvas;
    s.panel->CreatePanel(0, 0, nullptr, 0, s.canvas);
    s.panel->AttachMachine();
    s.Click(6153);
    EXPECT_TRUE(s.panel->copies.empty());
    EXPECT_TRUE(s.canvas->commands.empty());
    EXPECT_EQ(s.hfo->m_pFM->m_fValue, 0.0f);
}
