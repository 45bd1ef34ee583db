// The installed engine and its default banks, end to end: scripts/install.sh puts the built
// engine library and data folder into a temporary XDG_DATA_HOME, and the headless host loads
// them the way the plug-in shells do (engine found through the data folder, bank selected,
// program loaded, events and audio played through the shells' block loop).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "HostRun.h"
#include "HostShell.h"
#include "ShellPaths.h"
#include "TestSupport.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kLatency = 256;   // one engine block
const double kPi = 3.14159265358979323846;

// Level of the saw voice at velocity 127, from the module defaults:
//   "Osc 1" Saw runs from -1 to 1: RMS 1/sqrt(3), peak 1 (plus the overshoot of its
//     band-limited jump);
//   "Amplifier" gain = 2 x Amp x gate; Amp 0.5 is unity, and the gate opens at
//     v/127 x Velocity + (1 - Velocity) with Velocity 1, so 1 at v = 127;
//   "NotePitch" passes the signal unchanged;
//   Output: level choice 0 of "Volume" is the factor 0.15, Volume 0 is x1 and the centred
//     constant-power pan gives sqrt(2) x cos(pi/4) = 1 on each side.
// So each channel carries the saw at 0.15: RMS 0.15/sqrt(3) = 0.0866, peak 0.15 and a little.
const double kOutputFactor = 0.15;
const double kSawRms = kOutputFactor / std::sqrt(3.0);
// The Amplifier's declick smoother ("Declick Ramp" "Normal") takes the gate down with a
// one-pole filter at 110.53 Hz after the note-off.
const double kDeclickHz = 110.53;
const double kMinus100Db = 1e-5;

testsupport::TempDir* g_home = nullptr;

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_home = new testsupport::TempDir;
        const std::string share = g_home->file("share");
        // HOME too, so a plug-in bundle in the build goes into the temporary folder as well.
        const std::string cmd = "BUILD=" + Quoted(MERVANE_BINARY_DIR) + " XDG_DATA_HOME=" + Quoted(share) +
            " HOME=" + Quoted(g_home->path()) + " bash " + Quoted(E2E_INSTALL_SCRIPT) + " > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        // The host finds the installed engine and data folder through XDG_DATA_HOME.
        setenv("XDG_DATA_HOME", share.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("XDG_DATA_HOME");
        delete g_home;
        g_home = nullptr;
    }

    static std::string DataFolder() { return g_home->file("share/Velmora/Aurelith"); }

    // Runs the host with the given arguments on the installed engine.
    static HostResult Render(std::vector<std::string> args)
    {
        args.insert(args.begin(), "mervane-host");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        HostOptions options;
        std::string error;
        HostResult result;
        EXPECT_TRUE(ParseHostArguments(int(argv.size()), argv.data(), &options, &error)) << error;
        EXPECT_EQ(RunHost(options, &result), kHostOk) << result.error;
        EXPECT_EQ(result.left.size(), result.right.size());
        return result;
    }
};

std::vector<float> Slice(const std::vector<float>& x, double from, double to)
{
    size_t a = size_t(from * kRate), b = size_t(to * kRate);
    if (b > x.size()) b = x.size();
    if (a > b) a = b;
    return std::vector<float>(x.begin() + long(a), x.begin() + long(b));
}

double Db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// Index of the last sample whose magnitude reaches limit, -1 when none does.
long LastAbove(const std::vector<float>& x, double limit)
{
    for (long i = long(x.size()) - 1; i >= 0; --i)
        if (std::fabs(x[size_t(i)]) >= limit) return i;
    return -1;
}

// A stereo 32-bit float WAV file.
void WriteWav(const std::string& path, const std::vector<float>& left, const std::vector<float>& right)
{
    auto put = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
    };
    std::string data;
    for (size_t i = 0; i < left.size(); ++i)
        for (float f : {left[i], right[i]}) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            put(data, u, 4);
        }
    std::string w = "RIFF";
    put(w, uint32_t(36 + data.size()), 4);
    w += "WAVEfmt ";
    put(w, 16, 4);
    put(w, 3, 2);   // float
    put(w, 2, 2);
    put(w, uint32_t(kRate), 4);
    put(w, uint32_t(kRate) * 8, 4);
    put(w, 8, 2);
    put(w, 32, 2);
    w += "data";
    put(w, uint32_t(data.size()), 4);
    w += data;
    std::ofstream(path, std::ios::binary) << w;
}

}   // namespace

TEST_F(Installed, SawVoicePlaysA4At440HzAtTheOutputsDefaultLevelOnBothChannels)
{
    HostResult r = Render({"--bank", "Velmora Bass", "--program", "0", "--note", "69@0.25s:1.75s,127", "--duration",
                           "2s", "--compensate"});
    const std::vector<float>* sides[2] = {&r.left, &r.right};
    for (const std::vector<float>* side : sides) {
        std::vector<float> x = Slice(*side, 0.5, 1.5);
        EXPECT_NEAR(testsupport::DominantFrequency(x.data(), x.size(), kRate), 440.0, 0.5);
        EXPECT_NEAR(testsupport::Rms(x), kSawRms, 0.01 * kSawRms);
        EXPECT_NEAR(testsupport::ToneAmplitude(x.data(), x.size(), 440.0, kRate), kOutputFactor * 2.0 / kPi,
                    0.02 * kOutputFactor * 2.0 / kPi);   // saw fundamental 2/pi
        // The band-limited jump overshoots the saw's corners a little, never by half.
        EXPECT_GT(testsupport::Peak(x), kOutputFactor);
        EXPECT_LT(testsupport::Peak(x), 1.5 * kOutputFactor);
    }
    EXPECT_EQ(r.left, r.right);
}

TEST_F(Installed, SawVoiceIsSilentBeforeItsNoteAndFadesBelowMinus100DbAfterItsRelease)
{
    HostResult r = Render({"--bank", "Velmora Bass", "--note", "57@0.5s:1s,127", "--duration", "2s", "--compensate"});
    // A note at frame F sounds from frame F + 1 once the latency is taken out.
    const size_t on = size_t(0.5 * kRate) + 1, off = size_t(1.0 * kRate) + 1;
    for (const std::vector<float>* side : {&r.left, &r.right}) {
        for (size_t i = 0; i < on; i++) ASSERT_EQ((*side)[i], 0.0f) << "frame " << i;
        std::vector<float> held(side->begin() + long(off) - 4410, side->begin() + long(off));
        const double before = testsupport::Peak(held);
        ASSERT_GT(before, kOutputFactor);
        // The declick smoother falls by e every 1/(2 pi 110.53 Hz) = 1.44 ms: from the held
        // peak to -100 dBFS takes ln(peak / 1e-5) of those.
        const double predicted = std::log(before / kMinus100Db) / (2.0 * kPi * kDeclickHz);
        std::vector<float> tail(side->begin() + long(off), side->end());
        const long last = LastAbove(tail, kMinus100Db);
        ASSERT_GE(last, 0);
        const double seconds = double(last + 1) / kRate;
        EXPECT_GT(seconds, 0.7 * predicted);
        EXPECT_LT(seconds, 1.2 * predicted);
        // Still sounding right after the note-off: the release is a fade, not a cut.
        EXPECT_GT(testsupport::Peak(tail.data(), 32), 0.5 * before);
        // And it stays down (LastAbove covers the whole rest of the render).
        EXPECT_LT(testsupport::Peak(tail.data() + last + 1, tail.size() - size_t(last) - 1), kMinus100Db);
    }
}

TEST_F(Installed, VelocityScalesTheSawVoiceByVelocityOver127)
{
    const struct {
        int velocity;
        double gain;   // gate v/127 x Velocity (1) + 1 - Velocity
    } cases[] = {{127, 1.0}, {64, 64.0 / 127.0}, {20, 20.0 / 127.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.velocity);
        HostResult r = Render({"--bank", "Velmora Bass", "--note", "69@0:1.5s," + std::to_string(c.velocity),
                               "--duration", "1.5s", "--compensate"});
        std::vector<float> x = Slice(r.left, 0.5, 1.4);
        EXPECT_NEAR(testsupport::Rms(x), c.gain * kSawRms, 0.01 * c.gain * kSawRms);
    }
}

TEST_F(Installed, InputThroughReturnsTheHostInputAfterOneBlockOfLatency)
{
    const size_t n = size_t(kRate);
    std::vector<float> left(n), right(n);
    for (size_t i = 0; i < n; i++) {
        left[i] = float(0.5 * std::sin(2.0 * kPi * 1000.0 * double(i) / kRate));
        right[i] =
            float(0.25 * std::sin(2.0 * kPi * 300.0 * double(i) / kRate + 1.0) + 0.1 * std::sin(0.37 * double(i)));
    }
    const std::string wav = g_home->file("in.wav");
    WriteWav(wav, left, right);
    for (const char* block : {"512", "100", "1"}) {
        SCOPED_TRACE(block);
        HostResult r = Render({"--bank", "Velmora Effect", "--program", "0", "--input", wav, "--block", block});
        ASSERT_EQ(r.left.size(), n);
        double worst = 0.0;
        for (size_t i = 0; i < kLatency; i++) {
            worst = std::max(worst, double(std::fabs(r.left[i])));
            worst = std::max(worst, double(std::fabs(r.right[i])));
        }
        for (size_t i = kLatency; i < n; i++) {
            worst = std::max(worst, double(std::fabs(r.left[i] - left[i - kLatency])));
            worst = std::max(worst, double(std::fabs(r.right[i] - right[i - kLatency])));
        }
        EXPECT_LE(worst, 1e-6);
    }
}

// "Presence EQ" (program 2): three tones through its bands, each against the input: the rumble
// highpass at 40 Hz (a 20 Hz tone an octave below it, with the shelf's cut), the low shelf at
// 200 Hz (half its -2.4 dB at the corner) and the presence peak at 3 kHz (+6 dB).
TEST_F(Installed, PresenceProgramShapesTheInput)
{
    struct Tone {
        double hz, db, tolerance;
    } tones[] = {{20.0, -14.7, 0.3}, {200.0, -1.2, 0.2}, {3000.0, 6.0, 0.2}};
    const size_t n = size_t(kRate);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; i++) {
        double v = 0.0;
        for (const Tone& t : tones) v += 0.1 * std::sin(2.0 * kPi * t.hz * double(i) / kRate);
        x[i] = float(v);
    }
    const std::string wav = g_home->file("presence.wav");
    WriteWav(wav, x, x);
    HostResult r = Render({"--bank", "Velmora Effect", "--program", "1", "--input", wav});
    ASSERT_EQ(r.left.size(), n);
    for (const std::vector<float>* channel : {&r.left, &r.right}) {
        std::vector<float> y = Slice(*channel, 0.25, 1.0);
        for (const Tone& t : tones) {
            const double level = testsupport::ToneAmplitude(y.data(), y.size(), t.hz, kRate);
            EXPECT_NEAR(Db(level / 0.1), t.db, t.tolerance) << t.hz << " Hz";
        }
    }
}

TEST_F(Installed, LowpassProgramCutsTheSawsUpperHarmonics)
{
    // A2 (110 Hz): harmonics k x 110 Hz of the plain saw and of the same saw through the SVF.
    auto harmonics = [](int program) {
        HostResult r = Render({"--bank", "Velmora Bass", "--program", std::to_string(program), "--note", "45@0:2s,127",
                               "--duration", "2s", "--compensate"});
        std::vector<float> x = Slice(r.left, 0.5, 1.5);
        std::vector<double> a;
        for (int k : {1, 2, 4, 8, 16, 32})
            a.push_back(testsupport::ToneAmplitude(x.data(), x.size(), 110.0 * k, kRate));
        return a;
    };
    const std::vector<double> plain = harmonics(0), low = harmonics(1);
    // The plain saw: harmonic k at 1/k of the fundamental.
    for (size_t j = 1; j < plain.size(); j++) EXPECT_NEAR(Db(plain[j] / plain[0]), -6.02 * double(j), 0.5) << j;
    std::vector<double> cut;
    for (size_t j = 0; j < plain.size(); j++) cut.push_back(Db(low[j] / plain[j]));
    EXPECT_GT(cut[0], -1.5) << "the fundamental passes";
    EXPECT_LT(cut[4], -15.0) << "1760 Hz";
    EXPECT_LT(cut[5], -25.0) << "3520 Hz";
    for (size_t j = 1; j < cut.size(); j++) EXPECT_LT(cut[j], cut[j - 1]) << "more cut higher up, harmonic " << j;
}

TEST_F(Installed, EnvelopedProgramFollowsItsEnvelope)
{
    HostResult r = Render(
        {"--bank", "Velmora Bass", "--program", "2", "--note", "45@0.5s:2s,127", "--duration", "3s", "--compensate"});
    auto level = [&](double at) {
        std::vector<float> x = Slice(r.left, at, at + 0.05);
        return testsupport::Rms(x);
    };
    EXPECT_EQ(testsupport::Peak(Slice(r.left, 0.0, 0.5)), 0.0) << "silent before the note";
    // The attack rises, then the level decays to the sustain level and holds there.
    const double a1 = level(0.6), a2 = level(0.8), a3 = level(1.0), sustain1 = level(1.6), sustain2 = level(1.9);
    EXPECT_LT(a1, a2);
    EXPECT_LT(a2, a3);
    double top = 0.0;
    for (double t = 0.5; t < 2.0; t += 0.05) top = std::max(top, level(t));
    EXPECT_GT(top, 2.0 * a1);
    EXPECT_LT(Db(sustain1 / top), -3.0);
    EXPECT_NEAR(Db(sustain2 / sustain1), 0.0, 0.5);
    // After the release the voice is gone.
    EXPECT_LT(testsupport::Peak(Slice(r.left, 2.6, 3.0)), kMinus100Db);
}

TEST_F(Installed, ProgramNamesListedByTheEngineMatchEachBanksIndex)
{
    char library[kShellPathSize], data[kShellPathSize];
    ASSERT_TRUE(ShellEngineLibraryPath(library, sizeof library));
    ASSERT_TRUE(ShellDataFolder(data, sizeof data));
    ASSERT_EQ(std::string(data), DataFolder());
    for (const char* bank : {"Velmora Bass", "Velmora Effect", "Factory"}) {
        SCOPED_TRACE(bank);
        std::ifstream index(DataFolder() + "/Patches/" + bank + "/index.txt");
        ASSERT_TRUE(index.good());
        std::vector<std::string> names;
        for (std::string line; std::getline(index, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            names.push_back(line);
        }
        ASSERT_GE(names.size(), 128u);

        CHostShell shell(kShellVst3);
        ASSERT_TRUE(shell.LoadEngine(library, data));
        shell.ScanBanks();
        shell.RegisterBanks();
        const int b = shell.SelectBank(bank);
        ASSERT_GE(b, 0);
        shell.Synth()->LoadProgram(b, 0);
        int programs = 0;
        for (int i = 0; i < 128; i++) {
            const char* listed = shell.Synth()->GetProgramName(i);
            ASSERT_NE(listed, nullptr);
            EXPECT_EQ(listed, names[size_t(i)].empty() ? std::string("<free>") : names[size_t(i)]) << i;
            if (!names[size_t(i)].empty()) programs++;
        }
        EXPECT_GT(programs, 0);
        shell.UnloadEngine();
    }
}
