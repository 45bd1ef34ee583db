// The generator panels as guishot builds them on the built skin "Ivory" (cell 25): the
// oscillators' preview request, the "Osc 2" second knob row and combos, the "Noise" switch
// rows, the "Input" meters against a known host signal; and the oscillators' audio with a
// panel asking for previews between the blocks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "GuiShot.h"
#include "ModuleHarness.h"
#include "modules/generators/Oscillator.h"
#include "modules/generators/Oscillator2.h"

namespace {

bool HaveSkin()
{
    struct stat st;
    return stat((std::string(MERVANE_BINARY_DIR) + "/data/Skins/Ivory.zip").c_str(), &st) == 0;
}

int Shoot(std::vector<std::string> args, GuiShotResult* r)
{
    args.insert(args.begin(), {"guishot", "--data", std::string(MERVANE_BINARY_DIR) + "/data"});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    GuiShotOptions o;
    std::string error;
    if (!ParseGuiShotArguments(int(argv.size()), argv.data(), &o, &error)) {
        r->error = error;
        return -1;
    }
    return RunGuiShot(o, r);
}

std::string Line(const std::vector<std::string>& lines, const std::string& start)
{
    for (const std::string& l : lines)
        if (l.compare(0, start.size(), start) == 0) return l;
    return "";
}

struct Box {
    int x = -1, y = -1, w = -1, h = -1;
};

// The rectangle of a control in the dump ("ID kind x y w h ...").
Box ControlBox(const std::vector<std::string>& dump, int id)
{
    Box b;
    const std::string l = Line(dump, std::to_string(id) + " ");
    std::sscanf(l.c_str(), "%*d %*s %d %d %d %d", &b.x, &b.y, &b.w, &b.h);
    return b;
}

struct Meter {
    Box at;
    float db = 1.0f;
};

std::vector<Meter> Meters(const std::vector<std::string>& dump)
{
    std::vector<Meter> m;
    for (const std::string& l : dump) {
        Meter k;
        if (std::sscanf(l.c_str(), "meter %d %d %d %d %g", &k.at.x, &k.at.y, &k.at.w, &k.at.h, &k.db) == 5)
            m.push_back(k);
    }
    return m;
}

int R(int u, int n)
{
    return (n * u + 10) / 20;
}

}   // namespace

// The request byte: a rendered block clears it; a tick in the time view raises it again,
// with the display collapsed too; a tick in the frequency view leaves it alone.
TEST(GeneratorPanels, OscillatorPanelsAskForTheirPreviewInTheTimeViewOnly)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        std::vector<std::string> events;
        const char* want;
    } cases[] = {
        {{"--expanded", "0", "--blocks", "1"}, "preview request 0"},
        {{"--expanded", "0", "--blocks", "1", "--ticks", "1"}, "preview request 1"},
        {{"--expanded", "1", "--blocks", "1", "--ticks", "1"}, "preview request 1"},
        {{"--expanded", "1", "--click", "display:6152", "--blocks", "1", "--ticks", "2"}, "preview request 0"},
        {{"--expanded", "1", "--click", "display:6152", "--ticks", "1", "--click", "display:6151", "--blocks", "1",
          "--ticks", "1"},
         "preview request 1"},
    };
    for (const char* module : {"Osc 1", "Osc 2"})
        for (const auto& c : cases) {
            std::vector<std::string> args = {"--module", module};
            args.insert(args.end(), c.events.begin(), c.events.end());
            args.push_back("--dump-panel");
            GuiShotResult r;
            ASSERT_EQ(Shoot(args, &r), 0) << r.error;
            EXPECT_EQ(Line(r.dump, "preview request"), c.want) << module << " " << c.events.size();
        }
}

// In the time view the expanded display draws the one-cycle preview: one rising edge of the
// square across the whole view, not the output at the note's pitch.
TEST(GeneratorPanels, TheTimeViewShowsOneCycleOfTheWaveform)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    for (const char* module : {"Osc 1", "Osc 2"}) {
        // Both of "Osc 2"'s oscillators square, so that their mix is one.
        std::vector<std::string> args = {"--module", module, "--expanded", "1", "--combo", "6021=1"};
        if (std::string(module) == "Osc 2") args.insert(args.end(), {"--combo", "6022=1"});
        args.insert(args.end(), {"--blocks", "1", "--ticks", "2", "--dump-panel"});
        GuiShotResult r;
        ASSERT_EQ(Shoot(args, &r), 0) << r.error;
        const Box d = ControlBox(r.dump, 6400);
        ASSERT_GT(d.w, 100);
        // The topmost dark pixel of each column inside the view (the zero line or the trace
        // above it): one square cycle lifts it once, at its rising edge.
        const int top = d.y + 4, bottom = d.y + d.h - 10;
        std::vector<int> traceY;
        for (int x = d.x + 10; x < d.x + d.w - 40; ++x) {
            int topmost = -1;
            for (int y = top; y < bottom && topmost < 0; ++y) {
                const uint32_t p = r.pixels[size_t(y) * r.width + x];
                if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 500) topmost = y;
            }
            traceY.push_back(topmost);
        }
        int jumps = 0;
        for (size_t i = 1; i < traceY.size(); ++i)
            if (traceY[i] >= 0 && traceY[i - 1] >= 0 && std::abs(traceY[i] - traceY[i - 1]) > 6) ++jumps;
        EXPECT_GE(jumps, 1) << module;
        EXPECT_LE(jumps, 2) << module;
    }
}

// "Osc 2": ten cells high expanded; the second knob row holds 6005, 6008, 6006, 6007 in that
// order; both combos on one row below it; "hsync" r(80) right of "trigger".
TEST(GeneratorPanels, Oscillator2Layout)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Osc 2", "--expanded", "1", "--dump-panel"}, &r), 0) << r.error;
    EXPECT_EQ(Line(r.dump, "cells"), "cells 10 x 10");
    const Box first[] = {ControlBox(r.dump, 6001), ControlBox(r.dump, 6002), ControlBox(r.dump, 6003),
                         ControlBox(r.dump, 6004)};
    const int second[] = {6005, 6008, 6006, 6007};
    const Box row1 = ControlBox(r.dump, 6005);
    EXPECT_GT(row1.y, first[0].y + first[0].h / 2);
    for (int c = 0; c < 4; ++c) {
        const Box b = ControlBox(r.dump, second[c]);
        EXPECT_EQ(b.x, first[c].x) << second[c];
        EXPECT_EQ(b.y, row1.y) << second[c];
    }
    const Box wave1 = ControlBox(r.dump, 6021), wave2 = ControlBox(r.dump, 6022);
    EXPECT_EQ(wave1.y, wave2.y);
    EXPECT_GT(wave1.y, row1.y);
    EXPECT_LT(wave1.x, wave2.x);
    EXPECT_EQ(ControlBox(r.dump, 6152).x - ControlBox(r.dump, 6151).x, R(25, 80));
    EXPECT_EQ(ControlBox(r.dump, 6152).y, ControlBox(r.dump, 6151).y);
}

// "Noise": "filter" one LED height above "trig", moved down by r(1); "cycle" r(35) right of it.
TEST(GeneratorPanels, NoiseSwitchRows)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    for (const char* expanded : {"0", "1"}) {
        GuiShotResult r;
        ASSERT_EQ(Shoot({"--module", "Noise", "--expanded", expanded, "--dump-panel"}, &r), 0) << r.error;
        const Box trig = ControlBox(r.dump, 6151), filter = ControlBox(r.dump, 6152), cycle = ControlBox(r.dump, 6153);
        ASSERT_GT(trig.h, 0);
        EXPECT_EQ(filter.y, trig.y - trig.h + R(25, 1)) << expanded;
        EXPECT_EQ(filter.x, trig.x);
        EXPECT_EQ(cycle.y, trig.y);
        EXPECT_EQ(cycle.x - trig.x, R(25, 35));
    }
}

// "Input": the meters show 20 log10(0.15 x the module's peak). The module divides the host
// input by the Output's level factor (0.15 by default), so a host sine of 0.15 is a peak of 1
// in the module, -16.5 dB; a full-scale one 0 dB. A mono box drives both meters with its one
// channel; silence and a module that has not rendered yet leave them at the bottom.
TEST(GeneratorPanels, InputMetersFollowTheLastBlock)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    const float kBoth = 1000.0f;   // the right meter as the left
    const struct {
        std::vector<std::string> args;
        float left, right;
    } cases[] = {
        {{"--input-signal", "sine:440,0.15", "--blocks", "4", "--ticks", "10"}, -16.48f, kBoth},
        {{"--input-signal", "sine:440,1", "--blocks", "4", "--ticks", "10"}, 0.0f, kBoth},
        {{"--input-signal", "sine:440,0.15", "--patch-line", "stereo Generator1", "--set", "Pan=1", "--blocks", "12",
          "--ticks", "10"},
         -30.0f, -13.47f},
        {{"--input-signal", "sine:440,0.15", "--patch-line", "mono Generator1", "--set", "Pan=1", "--blocks", "12",
          "--ticks", "10"},
         -16.48f, kBoth},
        {{"--blocks", "4", "--ticks", "10"}, -30.0f, kBoth},
        {{"--ticks", "10"}, -30.0f, kBoth},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--module", "Input", "--dump-panel"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        GuiShotResult r;
        ASSERT_EQ(Shoot(args, &r), 0) << r.error;
        const std::vector<Meter> m = Meters(r.dump);
        ASSERT_EQ(m.size(), 2u);
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        EXPECT_NEAR(m[0].db, c.left, 0.05f) << what;
        EXPECT_NEAR(m[1].db, c.right == kBoth ? c.left : c.right, 0.05f) << what;
    }
}

// The meters either side of X0 + r(125): the left one r(4) before it, the right one r(2) after.
TEST(GeneratorPanels, InputMeterPlaces)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Input", "--dump-panel"}, &r), 0) << r.error;
    const std::vector<Meter> m = Meters(r.dump);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_GT(m[0].at.w, 0);
    EXPECT_EQ(m[1].at.x - (m[0].at.x + m[0].at.w), R(25, 4) + R(25, 2));
    EXPECT_EQ(m[0].at.y, m[1].at.y);
    // Beside the knobs, left of the level slider.
    EXPECT_GT(m[0].at.x, ControlBox(r.dump, 6002).x + ControlBox(r.dump, 6002).w);
    EXPECT_LT(m[1].at.x + m[1].at.w, ControlBox(r.dump, 6171).x);
}

// What the panel does between blocks (raise the preview request) leaves the oscillators'
// output sample for sample as rendered without an editor.
TEST(GeneratorPanels, PreviewRequestsLeaveTheOutputAlone)
{
    for (int kind = 0; kind < 2; ++kind) {
        std::vector<float> out[2];
        for (int asked = 0; asked < 2; ++asked) {
            CMachine* m = kind == 0 ? static_cast<CMachine*>(new COscillator) : new COscillator2;
            testsupport::ModuleHarness h(m);
            h.SetPitchHz(220.0f);
            h.Set("Waveform", 1.0f);
            for (int b = 0; b < 16; ++b) {
                if (asked) {
                    if (auto* o = dynamic_cast<COscillator*>(m)) o->m_bPreviewRequest = 1;
                    if (auto* o = dynamic_cast<COscillator2*>(m)) o->m_bPreviewRequest = 1;
                }
                h.Render(1);
            }
            out[asked] = h.Left();
        }
        ASSERT_EQ(out[0].size(), out[1].size());
        EXPECT_GT(testsupport::PeakOf(out[0], 0, out[0].size()), 0.1);
        for (size_t i = 0; i < out[0].size(); ++i) ASSERT_EQ(out[0][i], out[1][i]) << kind << " frame " << i;
    }
}
