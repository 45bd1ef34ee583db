// The sample panels "Sampler" and "Granular": what a dropped or loaded file shows (status and
// caption lines), what the list buttons, "Import", stepping and the folder browse do to the
// module's list, the loop combo's turn of the playing voice, recording under the patch-edit
// lock, the Granular sample combo, the play position and the key markers; the 32-bit integer
// file played as its 16-bit twin sounds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ModuleHarness.h"
#include "MsgBox.h"
#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "SampleInfo.h"
#include "Sf2Fixture.h"
#include "TestSupport.h"
#include "WavFixture.h"
#include "editor/ComponentWindow.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/SampleControl.h"
#include "modules/samplers/Granular.h"
#include "modules/samplers/PlayerRender.h"
#include "modules/samplers/Sampler.h"
#include "panels/samplers/SamplerPanels.h"

using testsupport::HaveBuiltSkin;
using testsupport::Line;
using testsupport::PanelRig;
using testsupport::Shoot;
using testsupport::WavFixture;

namespace {

std::vector<std::string> g_messages;

int RecordMessage(const char*, const char* text, const char**, int)
{
    g_messages.push_back(text ? text : "");
    return 1000;
}

// A folder of test files, made once.
const testsupport::TempDir& Files()
{
    static testsupport::TempDir dir;
    return dir;
}

// A one-second 440 Hz sine of amplitude 0.5 in the given format, written to the test folder.
std::string WriteWav(const std::string& name, int bits, int channels, bool integer32 = false, int rate = 44100)
{
    WavFixture w;
    w.bits = bits;
    w.channels = channels;
    w.rate = rate;
    w.integer32 = integer32;
    std::vector<float> mono = testsupport::SineSamples(440.0, 0.5, size_t(rate), double(rate));
    std::vector<float> values;
    for (float v : mono)
        for (int c = 0; c < channels; ++c) values.push_back(v);
    const std::string path = Files().file(name);
    EXPECT_TRUE(testsupport::WriteBytes(path, w.Image(values)));
    return path;
}

struct SampleRig : PanelRig {
    CSamplePanel* panel = nullptr;
    CSamplePlayer* player = nullptr;

    bool Open(const char* type, bool expanded = true)
    {
        if (!testsupport::PanelRigSkin()) return false;
        MsgBoxSetCallback(&RecordMessage);
        g_messages.clear();
        if (!PanelRig::Open("Generator", type)) return false;
        box->m_bEditorFlag2 = expanded ? 1 : 0;
        Rebuild();
        panel = dynamic_cast<CSamplePanel*>(Panel());
        player = dynamic_cast<CSamplePlayer*>(Module());
        return panel && player && panel->m_pSampleDisplay && panel->m_pSampleDisplay->m_pSample;
    }
    std::string Caption() const
    {
        const CSampleDisplay* d = panel->m_pSampleDisplay;
        return d && d->m_pStatus ? d->m_pStatus->m_szText : "-";
    }
    CSampleControl* View() const { return panel->m_pSampleDisplay->m_pSample; }
    void Button(uint32_t id)
    {
        // A click: the switch takes its new state, then reports to the panel.
        auto* s = dynamic_cast<CSwitch*>(panel->ControlOf(int(id)));
        ASSERT_NE(s, nullptr);
        if (s->m_pButton && s->m_pButton->m_iStyle & 1) {
            panel->OnSwitchCommand(id);
            return;
        }
        if (s->m_pButton) s->m_pButton->SetState(s->m_pButton->m_iFrame ? 0 : 1);
        panel->OnSwitchCommand(id);
    }
    // `count` entries, each loaded from `path`.
    void Fill(int count, const std::string& path)
    {
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                ASSERT_TRUE(player->AddSample());
            }
            ASSERT_TRUE(panel->LoadSampleFile(path.c_str()));
        }
    }
    void SetShift(bool on) { root.m_iModifiers = on ? kModShift : 0; }
};

std::string Padded(const std::string& head, const std::string& name)
{
    std::string s = name;
    if (s.size() < 30) s.append(30 - s.size(), ' ');
    return head + s;
}

}   // namespace

// The status line names the file's format as the entry keeps it; the caption line, written at
// the next tick, names the entry and its file without folder and extension.
TEST(SamplerPanel, StatusAndCaptionOfALoadedFile)
{
    const struct {
        const char* type;
        int bits, channels;
        bool integer32;
        int rate;
        const char* status;
    } cases[] = {
        {"Sampler", 16, 1, false, 44100, "44100Hz 16Bit Mono   "},
        {"Sampler", 24, 2, false, 48000, "48000Hz 24Bit Stereo   "},
        {"Sampler", 32, 1, true, 44100, "44100Hz 32Bit Mono   "},
        {"Sampler", 32, 2, false, 22050, "22050Hz 32Bit Stereo   "},
        {"Granular", 16, 1, false, 44100, "44100Hz 32Bit Mono   "},   // kept as floats
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " " << c.bits << " bits " << c.channels << " channels");
        SampleRig rig;
        if (!rig.Open(c.type)) GTEST_SKIP() << "no built skin";
        const std::string path = WriteWav("Kick.wav", c.bits, c.channels, c.integer32, c.rate);
        EXPECT_EQ(rig.panel->OnDropFile(path.c_str()), 1);
        EXPECT_EQ(rig.Status(), c.status);
        rig.Tick();
        EXPECT_EQ(rig.Caption(), Padded("1/1: ", "Kick"));
        ASSERT_NE(rig.panel->SelectedSample(), nullptr);
        EXPECT_STREQ(rig.panel->SelectedSample()->m_szName, path.c_str());
        EXPECT_EQ(rig.View()->m_lFrames, c.rate);
        EXPECT_TRUE(g_messages.empty());
    }
}

// The checks of the built data: the project's sample dropped, cleared, and an SFZ dropped on it.
TEST(SamplerPanel, GuishotDropClearAndAnSfzDroppedAsAWav)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const std::string saw = std::string(MERVANE_BINARY_DIR) + "/data/Samples/Velmora Saw A2.wav";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Sampler", "--do", "drop \"" + saw + "\"", "--ticks", "1", "--dump-panel"}, &r), 0)
        << r.error;
    EXPECT_EQ(Line(r.dump, "status "), "status \"44100Hz 16Bit Mono   \"");
    EXPECT_EQ(Line(r.dump, "caption "), "caption \"" + Padded("1/1: ", "Velmora Saw A2") + "\"");
    EXPECT_EQ(Line(r.dump, "entry "), "entry 1/1");

    GuiShotResult cleared;
    ASSERT_EQ(
        Shoot({"--module", "Sampler", "--do", "drop \"" + saw + "\"", "--click", "6153", "--dump-panel"}, &cleared), 0);
    EXPECT_EQ(Line(cleared.dump, "status "), "status \"no sample\"");
    EXPECT_EQ(Line(cleared.dump, "frames "), "frames 0");

    Files().write("Drums.sfz", "<region> sample=Kick.wav\n");
    GuiShotResult sfz;
    ASSERT_EQ(Shoot({"--module", "Sampler", "--do", "drop \"" + saw + "\"", "--do",
                     "drop \"" + Files().file("Drums.sfz") + "\"", "--ticks", "1", "--calls", "--dump-panel"},
                    &sfz),
              0);
    bool told = false;
    for (const std::string& l : sfz.log) told = told || l.find("message ") == 0;
    EXPECT_TRUE(told) << "the WAV loader's message";
    EXPECT_EQ(Line(sfz.dump, "status "), "status \"44100Hz 16Bit Mono   \"");
    EXPECT_EQ(Line(sfz.dump, "entry "), "entry 1/1");
    EXPECT_EQ(Line(sfz.dump, "frames "), "frames 44100");
    EXPECT_NE(Line(sfz.dump, "sample ").find("Velmora Saw A2.wav"), std::string::npos);
}

// A 32-bit integer file dropped on the panel plays as its 16-bit twin: same pitch, same level.
TEST(SamplerPanel, ThirtyTwoBitIntegerFilePlaysAsItsSixteenBitTwin)
{
    SampleRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    const std::string twin16 = WriteWav("Twin16.wav", 16, 1);
    const std::string twin32 = WriteWav("Twin32.wav", 32, 1, true);
    ASSERT_TRUE(rig.panel->LoadSampleFile(twin32.c_str()));
    EXPECT_EQ(rig.Status(), "44100Hz 32Bit Mono   ");
    double tone[2] = {0, 0}, peak[2] = {0, 0}, pitch[2] = {0, 0};
    const std::string paths[2] = {twin16, twin32};
    for (int k = 0; k < 2; ++k) {
        auto* s = new CSampler;
        ASSERT_TRUE(s->LoadSample(0, paths[k].c_str()));
        s->m_pSamples[0]->m_nRootKey = 69;
        testsupport::ModuleHarness h(s, 44100);
        h.SetPitchHz(880.0f);
        h.NoteOn(0, 81, 127);
        h.RenderUntil(44100 / 4);
        const std::vector<float>& x = h.Left();
        tone[k] = testsupport::ToneOf(x, 2205, x.size(), 880.0, 44100.0);
        peak[k] = testsupport::PeakOf(x, 2205, x.size());
        pitch[k] = testsupport::DominantFrequency(x.data() + 2205, x.size() - 2205, 44100.0);
    }
    EXPECT_NEAR(pitch[1], 880.0, 1.0);
    EXPECT_NEAR(pitch[1], pitch[0], 0.1);
    EXPECT_GT(peak[0], 0.5);
    EXPECT_NEAR(peak[1], peak[0], peak[0] * 1e-3);
    EXPECT_NEAR(tone[1], tone[0], tone[0] * 1e-3);
}

// "Import" takes an SF2 or SFZ file by its extension in any case and selects entry 0; any other
// file does nothing.
TEST(SamplerPanel, ImportChoosesByExtensionAndSelectsTheFirstEntry)
{
    SampleRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    const std::vector<uint8_t> bank = testsupport::SimpleBank(3, 400).Image();
    ASSERT_TRUE(testsupport::WriteBytes(Files().file("BANK.SF2"), bank));
    const std::string wav = WriteWav("Kick.wav", 16, 1);
    rig.Fill(2, wav);
    ASSERT_EQ(rig.player->m_nSelected, 1);

    EXPECT_FALSE(rig.panel->ImportFile(wav.c_str()));
    EXPECT_EQ(rig.player->m_nSamples, 2);
    EXPECT_EQ(rig.player->m_nSelected, 1);

    EXPECT_TRUE(rig.panel->ImportFile(Files().file("BANK.SF2").c_str()));
    EXPECT_EQ(rig.player->m_nSamples, 3);
    EXPECT_EQ(rig.player->m_nSelected, 0);
    ASSERT_NE(rig.panel->SelectedSample(), nullptr);
    EXPECT_EQ(rig.View()->m_pSample, rig.panel->SelectedSample());
    EXPECT_EQ(rig.Status().rfind("44100Hz 16Bit Mono", 0), 0u) << rig.Status();
    // The Sample knob spans the new list.
    CParam* sample = rig.panel->ControlOf(6005)->GetParam();
    ASSERT_NE(sample, nullptr);
    EXPECT_GE(sample->m_fMax, 3.0f);
}

// "Reverse" and "Normalize" change the data in place: the waveform is read again. "Add" and
// "Remove" move the selection and give the Sample knob the list's range.
TEST(SamplerPanel, ListButtonsShowTheChangedList)
{
    SampleRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    rig.Fill(1, WriteWav("Kick.wav", 16, 1));
    for (uint32_t id : {kSampleReverseButton, kSampleNormalizeButton}) {
        rig.View()->Render();
        ASSERT_TRUE(rig.View()->m_bRangesValid);
        rig.Button(id);
        EXPECT_FALSE(rig.View()->m_bRangesValid) << id;
    }
    CParam* sample = rig.panel->ControlOf(6005)->GetParam();
    ASSERT_NE(sample, nullptr);
    rig.Button(kSampleAddButton);
    EXPECT_EQ(rig.player->m_nSamples, 2);
    EXPECT_EQ(rig.player->m_nSelected, 1);
    EXPECT_EQ(rig.View()->m_pSample, rig.player->m_pSamples[1]);
    EXPECT_GE(rig.panel->ControlOf(6005)->GetParam()->m_fMax, 2.0f);
    rig.Button(kSampleRemoveButton);
    EXPECT_EQ(rig.player->m_nSamples, 1);
    EXPECT_EQ(rig.player->m_nSelected, 0);
    EXPECT_EQ(rig.View()->m_pSample, rig.player->m_pSamples[0]);
    EXPECT_EQ(rig.Status(), "44100Hz 16Bit Mono   ");
}

// The arrows step through the list and stop at its ends; the selection is held inside a list
// that became shorter behind the panel's back.
TEST(SamplerPanel, StepsStopAtTheEndsOfTheList)
{
    SampleRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    rig.Fill(3, WriteWav("Kick.wav", 16, 1));
    const struct {
        int from, direction, to;
    } cases[] = {{2, 1, 2}, {0, 0, 0}, {1, 1, 2}, {1, 0, 0}, {7, 0, 1}, {-4, 1, 1}};
    for (const auto& c : cases) {
        rig.player->m_nSelected = c.from;
        rig.panel->OnCallback(c.direction ? 6161 : 6160, 1);
        EXPECT_EQ(rig.player->m_nSelected, c.to) << c.from << " " << c.direction;
        EXPECT_EQ(rig.panel->m_pSampleDisplay->m_pButtons[c.direction]->m_iFrame, 0) << "the arrow springs back";
    }
    rig.Tick();
    EXPECT_EQ(rig.Caption(), Padded("2/3: ", "Kick"));
}

// Shift with an arrow loads the next or previous file of the sample's folder with its
// extension, sorted without regard to case; nothing past the ends; the first from a file the
// folder does not list. The folder list holds at most 256 names.
TEST(SamplerPanel, ShiftBrowsesTheSamplesFolder)
{
    testsupport::TempDir folder;
    for (const char* name : {"b.wav", "A.wav", "c.WAV", "d.txt"})
        ASSERT_TRUE(testsupport::WriteBytes(folder.file(name), WavFixture{}.Image(std::vector<float>(100, 0.1f))));
    mkdir(folder.file("e.wav").c_str(), 0755);   // a folder is no file
    const std::string dir = folder.path() + "/";
    char out[1024];
    const struct {
        const char* file;
        int direction;
        const char* pick;   // null: nothing
    } cases[] = {
        {"A.wav", 1, "b.wav"}, {"b.wav", 1, "c.WAV"},    {"c.WAV", 1, nullptr},    {"A.wav", 0, nullptr},
        {"c.WAV", 0, "b.wav"}, {"gone.wav", 1, "A.wav"}, {"gone.wav", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.direction ? " next" : " previous"));
        const bool found = CSamplePanel::BrowseFolder(dir.c_str(), c.file, c.direction, out, int(sizeof out));
        EXPECT_EQ(found, c.pick != nullptr);
        if (c.pick && found) {
            EXPECT_EQ(std::string(out), dir + c.pick);
        }
    }
    EXPECT_FALSE(CSamplePanel::BrowseFolder((dir + "missing/").c_str(), "A.wav", 1, out, int(sizeof out)));

    // More than 256 matching files: the list stops at 256 names, the rest are not reached.
    testsupport::TempDir many;
    for (int i = 0; i < 300; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "s%03d.wav", i);
        many.write(name, "x");
    }
    const std::string mdir = many.path() + "/";
    int listed = 0;
    std::string at = "s000.wav";
    while (CSamplePanel::BrowseFolder(mdir.c_str(), at.c_str(), 1, out, int(sizeof out)) && listed < 400) {
        at = std::string(out).substr(mdir.size());
        ++listed;
    }
    EXPECT_LE(listed, 255);

    // Through the panel: Shift and the next arrow load the following file into the entry.
    SampleRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    ASSERT_TRUE(rig.panel->LoadSampleFile(folder.file("b.wav").c_str()));
    rig.SetShift(true);
    rig.panel->OnCallback(6161, 1);
    EXPECT_EQ(std::string(rig.panel->SelectedSample()->m_szName), dir + "c.WAV");
    rig.panel->OnCallback(6161, 1);   // the last: nothing
    EXPECT_EQ(std::string(rig.panel->SelectedSample()->m_szName), dir + "c.WAV");
    EXPECT_EQ(rig.player->m_nSamples, 1);
    rig.SetShift(false);
}

// The loop combo turns the master voice: "Forward" up, "Backward" down, "Pingpong" round,
// "None" as it was.
TEST(SamplerPanel, LoopComboTurnsThePlayingVoice)
{
    SampleRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    auto* s = dynamic_cast<CSampler*>(rig.player);
    auto* combo = dynamic_cast<CCombo*>(rig.panel->ControlOf(6021));
    ASSERT_TRUE(s && combo && combo->m_pMenu);
    const struct {
        int before, item, after;
    } cases[] = {{1, 1, 1}, {1, 2, -1}, {-1, 2, 1}, {-1, 1, 1}, {1, 3, -1}, {-1, 3, -1}, {-1, 0, -1}, {0, 2, 0}};
    for (const auto& c : cases) {
        s->m_Voice.dir = c.before;
        combo->m_iSelected = c.item;
        combo->m_pMenu->SelectItem(c.item);
        rig.Command(6021);
        EXPECT_EQ(s->m_pLoop->m_fValue, float(c.item));
        EXPECT_EQ(s->m_Voice.dir, c.after) << c.before << " item " << c.item;
    }
    // The loop region follows "Start", "Length" and the loop mode.
    ASSERT_TRUE(rig.panel->LoadSampleFile(WriteWav("Kick.wav", 16, 1).c_str()));
    s->m_pStart->m_fValue = 0.25f;
    s->m_pLength->m_fValue = 0.5f;
    combo->m_iSelected = 0;
    combo->m_pMenu->SelectItem(0);
    rig.Command(6021);
    EXPECT_FALSE(rig.View()->m_bRegion);   // "None"
    combo->m_iSelected = 1;
    combo->m_pMenu->SelectItem(1);
    rig.Command(6021);
    EXPECT_TRUE(rig.View()->m_bRegion);
    EXPECT_EQ(rig.View()->m_iRegion[0], 11025);
    EXPECT_EQ(rig.View()->m_iRegion[1], 11025 + 22050);
}

// Recording: the patch-edit lock around each click, released; a second click while a stop is
// on its way does nothing; the next tick ends the recording and sets "Record" up; while
// "Record" is down the other buttons do nothing.
TEST(SamplerPanel, RecordingClicksAndTheStopInFlight)
{
    SampleRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    ASSERT_TRUE(rig.panel->LoadSampleFile(WriteWav("Kick.wav", 16, 1).c_str()));
    auto* window = dynamic_cast<CComponentWindowComponent*>(rig.canvas);
    ASSERT_NE(window, nullptr);
    rig.Button(kSampleRecordButton);
    EXPECT_EQ(rig.player->m_nRecordState, 1);
    EXPECT_EQ(window->m_iEditCounter.load(), 0);
    rig.Tick();
    EXPECT_EQ(rig.Status(), "Recording...");
    // The waveform grows as the render records: the frames it has published are shown.
    {
        std::vector<float> in(256, 0.25f);
        float* ch[2] = {in.data(), in.data()};
        rig.player->SetInput(ch, int(in.size()), 1, 1.0f);
        rig.player->m_lBlock = -5;   // a block of its own
        ASSERT_NE(rig.player->GetData(256), nullptr);
        ASSERT_EQ(rig.player->RecordedFrames(), 256u);
        rig.Tick();
        EXPECT_EQ(rig.View()->m_lFrames, 256);
        EXPECT_EQ(rig.Status(), "Recording...");
    }
    // Other buttons do nothing while recording.
    rig.Button(kSampleAddButton);
    rig.Button(kSampleClearButton);
    EXPECT_EQ(rig.player->m_nSamples, 1);
    rig.Button(kSampleRecordButton);   // up: stop requested
    EXPECT_EQ(rig.player->m_nRecordState, 3);
    rig.Button(kSampleRecordButton);   // again before the tick: nothing
    EXPECT_EQ(rig.player->m_nRecordState, 3);
    EXPECT_EQ(window->m_iEditCounter.load(), 0);
    rig.Tick();
    EXPECT_EQ(rig.player->m_nRecordState, -1);
    EXPECT_EQ(rig.Lit(rig.panel->ControlOf(kSampleRecordButton)), 0);
    EXPECT_EQ(rig.View()->m_lFrames, 256);   // the recording, kept
    EXPECT_TRUE(g_messages.empty());
}

// Sustain: the entry's loop flag and a passing message in the caption line.
TEST(SamplerPanel, SustainButtonSetsTheEntrysLoop)
{
    SampleRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    ASSERT_TRUE(rig.panel->LoadSampleFile(WriteWav("Kick.wav", 16, 1).c_str()));
    CSwitchControl* s = rig.panel->m_pSampleDisplay->m_pButtons[4];
    ASSERT_NE(s, nullptr);
    for (int on : {1, 0}) {
        s->SetState(on);
        rig.panel->OnCallback(kSustainButtonId, on);
        EXPECT_EQ(rig.panel->SelectedSample()->m_bLoop, on);
        EXPECT_EQ(rig.Caption(), on ? "Sustain ON" : "Sustain OFF");
        rig.Tick();   // the message stays while it shows
        EXPECT_EQ(rig.Caption(), on ? "Sustain ON" : "Sustain OFF");
    }
}

// The key map: the top key of the module and each voice clone as the render published them at
// the end of their blocks, sorted, with the entry the key map gives each; an edit of the ranges
// (9601) takes effect at once, in both panels.
TEST(SamplerPanel, KeyMarkersAndTheRangeEditInBothPanels)
{
    for (const char* type : {"Sampler", "Granular"}) {
        SCOPED_TRACE(type);
        SampleRig rig;
        if (!rig.Open(type)) GTEST_SKIP() << "no built skin";
        rig.Fill(3, WriteWav("Kick.wav", 16, 1));
        for (int i = 0; i < 3; ++i) {
            rig.player->m_pSamples[i]->m_nKeyLow = int8_t(36 + 12 * i);
            rig.player->m_pSamples[i]->m_nKeyHigh = int8_t(47 + 12 * i);
        }
        rig.panel->OnCallback(kSampleEditorId, 0);   // the end of a range edit
        EXPECT_EQ(rig.player->KeyMapSample(50, 100), 1);
        rig.panel->OnCallback(kSampleViewFirstId + 1, 1);
        EXPECT_EQ(rig.View()->m_iView, CSampleControl::kKeyMapView);
        // Held keys: 62 on the master, 40 on the first clone; a key beyond the table is clamped.
        auto hold = [](CMachine* m, int key, int velocity) {
            if (auto* s = dynamic_cast<CSampler*>(m)) {
                s->m_iNoteCount = 1;
                s->m_iNoteStack[0] = key;
                s->m_Velocity[key & 255] = uint8_t(velocity);
            } else if (auto* g = dynamic_cast<CGranular*>(m)) {
                g->m_iNoteCount = 1;
                g->m_iNoteStack[0] = key;
                g->m_Velocity[key & 255] = uint8_t(velocity);
            }
        };
        // What the render publishes at the end of a block: the master's key (and its clones in
        // use) first, then each clone's.
        auto publish = [&] {
            for (int v = -1; v < rig.player->m_iVoiceCount; v++) {
                CMachine* m = v < 0 ? rig.player : rig.player->Voice(v);
                if (auto* s = dynamic_cast<CSampler*>(m)) s->PublishHeldKey(PlayerHeldKeyWord(*s));
                if (auto* g = dynamic_cast<CGranular*>(m)) g->PublishHeldKey(PlayerHeldKeyWord(*g));
            }
        };
        hold(rig.player, 62, 100);
        rig.player->SetVoiceCount(2);
        ASSERT_GE(rig.player->m_iVoiceCount, 1);
        hold(rig.player->Voice(0), 40, 90);
        rig.Tick();
        EXPECT_EQ(rig.View()->m_iMarkerCount, 0) << "keys shown before the render published them";
        publish();
        rig.Tick();
        ASSERT_EQ(rig.View()->m_iMarkerCount, 2);
        EXPECT_EQ(rig.View()->m_iMarkerNotes[0], 40);
        EXPECT_EQ(rig.View()->m_iMarkerNotes[1], 62);
        EXPECT_EQ(rig.View()->m_pMarkerSamples[0], rig.player->m_pSamples[0]);
        EXPECT_EQ(rig.View()->m_pMarkerSamples[1], rig.player->m_pSamples[2]);
        EXPECT_EQ(rig.Caption().rfind("3/3: RootKey:", 0), 0u) << rig.Caption();
        // All released: the markers go.
        if (auto* s = dynamic_cast<CSampler*>(rig.player)) s->m_iNoteCount = 0;
        if (auto* g = dynamic_cast<CGranular*>(rig.player)) g->m_iNoteCount = 0;
        if (auto* s = dynamic_cast<CSampler*>(rig.player->Voice(0))) s->m_iNoteCount = 0;
        if (auto* g = dynamic_cast<CGranular*>(rig.player->Voice(0))) g->m_iNoteCount = 0;
        publish();
        rig.Tick();
        EXPECT_EQ(rig.View()->m_iMarkerCount, 0);
    }
}

// The Granular sample combo lists the first 32 entries by their file names of at most 31
// characters; picking an entry sets "Sample Index" and reports it when automated.
TEST(GranularPanel, SampleComboListsThirtyTwoShortNames)
{
    SampleRig rig;
    if (!rig.Open("Granular")) GTEST_SKIP() << "no built skin";
    const std::string longName(60, 'n');
    const std::string path = WriteWav(longName + ".wav", 16, 1);
    rig.Fill(40, path);
    auto* combo = dynamic_cast<CCombo*>(rig.panel->ControlOf(kGranularSampleCombo));
    ASSERT_TRUE(combo && combo->m_pMenu);
    EXPECT_EQ(rig.player->m_nSamples, 40);
    EXPECT_EQ(combo->m_pMenu->m_iItemCount, 32);
    EXPECT_EQ(std::string(combo->m_pMenu->m_pItems[31]), longName.substr(0, 31));

    if (!HaveBuiltSkin()) return;
    const std::string saw = std::string(MERVANE_BINARY_DIR) + "/data/Samples/Velmora Saw A2.wav";
    const std::string drop = "drop \"" + saw + "\"";
    GuiShotResult r;
    ASSERT_EQ(
        Shoot({"--module", "Granular", "--patch-line", "control 3 Generator1 Sample", "--do", drop, "--click", "6156",
               "--do", drop, "--click", "6156", "--do", drop, "--combo", "6022=2", "--calls", "--dump-panel"},
              &r),
        0)
        << r.error;
    const testsupport::DumpedControl c = testsupport::Control(r, 6022);
    EXPECT_EQ(c.param, "\"Sample\"");
    EXPECT_EQ(c.value, 2.0f);
    bool reported = false;
    for (const std::string& l : r.log) reported = reported || l.rfind("host: PerformEdit(3, ", 0) == 0;
    EXPECT_TRUE(reported);
}

// The play position, as the render published it: in "Auto" the playhead moves it from the
// position base, in "Manual" it holds at the base; another playing entry moves nothing.
TEST(GranularPanel, PlayPositionFollowsThePlayheadOnlyInAuto)
{
    SampleRig rig;
    if (!rig.Open("Granular")) GTEST_SKIP() << "no built skin";
    ASSERT_TRUE(rig.panel->LoadSampleFile(WriteWav("Kick.wav", 16, 1).c_str()));
    auto* g = dynamic_cast<CGranular*>(rig.player);
    ASSERT_NE(g, nullptr);
    const struct {
        int mode, current;
        int64_t base, playhead;
        int shown;
    } cases[] = {
        {0, 0, 1000, 500, 1500},  {0, 0, 1000, 2500, 3500},
        {1, 0, 1000, 2500, 1000}, {0, 0, 44000, 5000, 44099},   // held inside the sample
        {0, 3, 7, 7, 1000},   // another entry plays: the last position stays
    };
    for (const auto& c : cases) {
        g->m_pMode->m_fValue = float(c.mode);
        g->m_iShownSample = c.current;
        g->m_lShownBase = c.base << 32;
        g->m_lShownPlayhead = c.playhead << 32;
        if (c.current != 0) rig.View()->SetPlayPosition(1000);
        rig.Tick();
        EXPECT_EQ(rig.View()->m_iDragStateA, c.shown) << c.mode << " " << c.base << " " << c.playhead;
    }
    // The compact panel leaves the "Diffusion" switches out and keeps their values.
    g->m_pRandSize->m_fValue = 1.0f;
    rig.box->m_bEditorFlag2 = 0;
    rig.Rebuild();
    auto* compact = dynamic_cast<CSamplePanel*>(rig.Panel());
    ASSERT_NE(compact, nullptr);
    for (int id = 6164; id <= 6167; ++id) EXPECT_EQ(compact->ControlOf(id), nullptr) << id;
    EXPECT_EQ(g->m_pRandSize->m_fValue, 1.0f);
}

// A knob squared to its width stays where it was placed.
TEST(SamplerPanel, SquaredKnobsStayInPlace)
{
    SampleRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    auto* pos = dynamic_cast<CModControl*>(rig.panel->ControlOf(6007));
    auto* start = dynamic_cast<CModControl*>(rig.panel->ControlOf(6001));
    ASSERT_TRUE(pos && pos->m_pInner && start && start->m_pInner);
    const CRect r = pos->m_pInner->m_rcWindow;
    EXPECT_EQ(r.Width(), r.Height());
    // Its top stands as far below the knob's given place as that of a knob that was not squared.
    const PanelGrid& g = rig.panel->Grid();
    EXPECT_EQ(r.top - (g.Y0 + g.r(4)), start->m_pInner->m_rcWindow.top - g.KnobY(0));
}
