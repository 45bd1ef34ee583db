// The installed engine and its default banks, end to end: scripts/install.sh puts the built
// engine library and data folder into a temporary XDG_DATA_HOME, and the headless host loads
// them the way the plug-in shells do (engine found through the data folder, bank selected,
// program loaded, events and audio played through the shells' block loop).
#include <gtest/gtest.h>
#include <algorithm>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "HostRun.h"
#include "HostShell.h"
#include "KWavFile.h"
#include "Measure.h"
#include "ShellPaths.h"
#include "TestSupport.h"
#include "WavFixture.h"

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

namespace {

// The program number of a name in a bank's index, -1 when it is not listed.
int ProgramOf(const std::string& folder, const std::string& bank, const std::string& name)
{
    std::ifstream index(folder + "/Patches/" + bank + "/index.txt");
    int n = 0;
    for (std::string line; std::getline(index, line); n++) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == name) return n;
    }
    return -1;
}

}   // namespace

// "Presence EQ": three tones through its bands, each against the input: the rumble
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
    const int program = ProgramOf(DataFolder(), "Velmora Effect", "Presence EQ");
    ASSERT_GE(program, 0);
    HostResult r = Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input", wav});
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

namespace {

}   // namespace

TEST_F(Installed, SampledSawHoldsItsLoopAtPitchAndFallsSilentAfterTheRelease)
{
    // The generated sample is installed with the data, and the program plays it.
    EXPECT_TRUE(std::ifstream(DataFolder() + "/Samples/Velmora Saw A2.wav").good());
    const int program = ProgramOf(DataFolder(), "Velmora Bass", "Sampled Saw");
    ASSERT_GE(program, 0);
    HostResult r = Render({"--bank", "Velmora Bass", "--program", std::to_string(program), "--note", "57@0:3.2s,127",
                           "--duration", "4s", "--compensate"});
    for (const std::vector<float>* side : {&r.left, &r.right}) {
        // 1 s of sample at twice its speed lasts 0.5 s: from there on only its loop sounds.
        for (double from : {0.1, 1.0, 2.5}) {
            SCOPED_TRACE(from);
            std::vector<float> x = Slice(*side, from, from + 0.6);
            EXPECT_NEAR(testsupport::DominantFrequency(x.data(), x.size(), kRate), 220.0, 0.5);
            EXPECT_NEAR(Db(testsupport::Rms(x) / kSawRms), 0.0, 0.5);
        }
        EXPECT_LT(testsupport::Peak(Slice(*side, 3.5, 4.0)), kMinus100Db);
    }
}

TEST_F(Installed, GrainSawPlaysAtPitchAndFallsSilentAfterTheRelease)
{
    const int program = ProgramOf(DataFolder(), "Velmora Bass", "Grain Saw");
    ASSERT_GE(program, 0);
    HostResult r = Render({"--bank", "Velmora Bass", "--program", std::to_string(program), "--note", "57@0:1s,127",
                           "--duration", "2s", "--compensate"});
    // Every grain reads the 110 Hz saw twice as fast (220 Hz) and starts where the playhead
    // stands; the program's playhead runs at "Speed" 2, as fast as the grains read, so the
    // overlapping grains add in phase and the note sounds at A3. Grain starts that lag behind
    // (the playhead at "Speed" 1) put the partials on a comb of the grain rate instead:
    // 110 + 2 x 63.1 = 236 Hz.
    for (const std::vector<float>* side : {&r.left, &r.right}) {
        std::vector<float> x = Slice(*side, 0.1, 0.9);
        EXPECT_NEAR(testsupport::DominantFrequency(x.data(), x.size(), kRate), 220.0, 1.0);
        EXPECT_GT(testsupport::Rms(x), 0.1 * kSawRms);
        // -80 dBFS from half a second after the release on.
        EXPECT_LT(testsupport::Peak(Slice(*side, 1.5, 2.0)), 1e-4);
    }
}

TEST_F(Installed, SparseGrainsOfAConstantSampleAreUnitBursts)
{
    // "Granular" -> Output at level choice 3 (x1), a ten-second float sample of 0.5, free
    // running, Rate 0 and Size 0: one 1 ms triangle of peak 0.5 x 2 every second.
    testsupport::WavFixture wav;
    wav.bits = 32;
    ASSERT_TRUE(testsupport::WriteBytes(g_home->file("half.wav"), wav.Image(std::vector<float>(10 * 44100, 0.5f))));
    g_home->write("bursts.txt",
                  "name Bursts\nbox Generator Granular\nbox Output\nwire Generator1 -> Output1\n"
                  "sample Generator1 half.wav\nset Generator1 Trigger = 0\n"
                  "set Generator1 Rate = 0\nset Generator1 Size = 0\npower Output1 Volume = 3\n");
    const std::string patch = g_home->file("bursts.vmo");
    const std::string cmd =
        Quoted(E2E_PATCHTOOL) + " build " + Quoted(g_home->file("bursts.txt")) + " " + Quoted(patch) + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    HostResult burst = Render(
        {"--bank", "Velmora Bass", "--patch", patch, "--duration", "2s", "--compensate", "--window", "1s:1.01s"});
    HostResult quiet = Render(
        {"--bank", "Velmora Bass", "--patch", patch, "--duration", "2s", "--compensate", "--window", "0.5s:0.95s"});
    for (int side = 0; side < 2; ++side) {
        EXPECT_NEAR(burst.stats[side].peak, 1.0, 0.01) << side;
        EXPECT_EQ(quiet.stats[side].peak, 0.0) << side;
    }
}

TEST_F(Installed, SamplerPlaysASineSampleAnOctaveUpAtEitherRateAndInHq)
{
    // A 16-bit 44.1 kHz 440 Hz sine of amplitude 0.5, root 69, played as note 81.
    testsupport::WavFixture wav;
    ASSERT_TRUE(testsupport::WriteBytes(g_home->file("sine.wav"),
                                        wav.Image(testsupport::SineSamples(440.0, 0.5, 88200, 44100.0))));
    for (int hq : {0, 1}) {
        const std::string description = "name Sine\nbox Generator Sampler\nbox Controller NotePitch\nbox Output\n"
                                        "wire Generator1 -> Controller1\nwire Controller1 -> Output1\n"
                                        "sample Generator1 sine.wav root 69\nset Controller1 Octave = 4\n"
                                        "set Generator1 HQ = " +
            std::to_string(hq) + "\n";
        g_home->write("sine.txt", description);
        const std::string patch = g_home->file("sine.vmo");
        const std::string cmd = Quoted(std::string(MERVANE_BINARY_DIR) + "/tools/patchtool/patchtool") + " build " +
            Quoted(g_home->file("sine.txt")) + " " + Quoted(patch);
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        for (const char* rate : {"44100", "48000"}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, HQ " << hq);
            HostResult r = Render({"--bank", "Velmora Bass", "--patch", patch, "--rate", rate, "--note",
                                   "81@0:0.9s,127", "--duration", "1s", "--compensate"});
            const double fs = std::atof(rate);
            std::vector<float> x(r.left.begin() + long(0.1 * fs), r.left.begin() + long(0.8 * fs));
            EXPECT_NEAR(testsupport::DominantFrequency(x.data(), x.size(), fs), 880.0, 0.5);
            // Full scale 2 x amplitude 0.5 x the output's level 0.15.
            EXPECT_NEAR(testsupport::Peak(x), 2.0 * 0.5 * kOutputFactor, 0.01 * kOutputFactor);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The dynamics programs of "Velmora Effect": each is Input -> module at its defaults -> Output
// at level factor 1, measured on test-made sines with the latency compensated.

namespace {

std::vector<float> Sine(double hz, double amplitude, double seconds)
{
    std::vector<float> x(size_t(seconds * kRate));
    for (size_t i = 0; i < x.size(); i++) x[i] = float(amplitude * std::sin(2.0 * kPi * hz * double(i) / kRate));
    return x;
}

}   // namespace

class Dynamics : public Installed {
protected:
    // Renders a program of "Velmora Effect" (or a patch file) with a mono sine WAV as input.
    HostResult RenderProgram(const std::string& program, const std::vector<float>& in, const std::string& patch = "",
                             const std::vector<float>& side = {})
    {
        const std::string wav = g_home->file("dyn_in.wav");
        WriteWav(wav, in, in);
        std::vector<std::string> args = {"--bank", "Velmora Effect", "--input", wav, "--compensate"};
        if (patch.empty()) {
            const int p = ProgramOf(DataFolder(), "Velmora Effect", program);
            EXPECT_GE(p, 0) << program;
            args.insert(args.end(), {"--program", std::to_string(p)});
        } else {
            args.insert(args.end(), {"--patch", patch});
        }
        if (!side.empty()) {
            const std::string sc = g_home->file("dyn_side.wav");
            WriteWav(sc, side, side);
            args.insert(args.end(), {"--sidechain", sc});
        }
        HostResult r = Render(args);
        EXPECT_EQ(r.left.size(), in.size());
        return r;
    }
};

TEST_F(Dynamics, GentleCompressorLowersAFullScaleSineAndPassesAQuietOne)
{
    const std::vector<float> loud = Sine(1000.0, 1.0, 3.0);
    HostResult r = RenderProgram("Gentle Compressor", loud);
    EXPECT_NEAR(Db(testsupport::Rms(Slice(r.left, 2.0, 3.0)) / testsupport::Rms(Slice(loud, 2.0, 3.0))), -2.4, 0.2);
    EXPECT_NEAR(Db(testsupport::Rms(Slice(r.right, 2.0, 3.0)) / testsupport::Rms(Slice(loud, 2.0, 3.0))), -2.4, 0.2);

    const std::vector<float> quiet = Sine(1000.0, 0.031622777, 1.0);
    r = RenderProgram("Gentle Compressor", quiet);
    size_t differ = 0;
    for (size_t i = size_t(0.1 * kRate); i < quiet.size(); i++)
        differ += r.left[i] != quiet[i] || r.right[i] != quiet[i];
    EXPECT_EQ(differ, 0u);
}

TEST_F(Dynamics, SideChainFromTheSecondInputStreamDucksTheInput)
{
    // "Gentle Compressor" with a second "Input" on "Stream 2" modulating "Sidechain", Mix 1.
    const std::string text = g_home->file("sidechain.txt"), patch = g_home->file("sidechain.vmo");
    std::ofstream(text) << "name Side Chain\n"
                           "box Generator Input\nbox Generator Input\nbox Effect Compressor\nbox Output\n"
                           "stereo Generator1\nstereo Effect1\nstereo Output1\n"
                           "wire Generator1 -> Effect1\nwire Effect1 -> Output1\n"
                           "set Generator2 Stream = 1\nset Effect1 Mix = 1\n"
                           "mod Generator2 -> Effect1 Sidechain\n"
                           "power Output1 Volume = 3\n";
    const std::string build = Quoted(E2E_PATCHTOOL) + " build " + Quoted(text) + " " + Quoted(patch) + " > /dev/null";
    ASSERT_EQ(std::system(build.c_str()), 0) << build;

    const std::vector<float> quiet = Sine(1000.0, 0.031622777, 3.0);
    HostResult ducked = RenderProgram("", quiet, patch, Sine(1000.0, 1.0, 3.0));
    EXPECT_NEAR(Db(testsupport::Rms(Slice(ducked.left, 2.0, 3.0)) / testsupport::Rms(Slice(quiet, 2.0, 3.0))), -2.4,
                0.3);
    // Without a side-chain the detector hears nothing: the input passes.
    HostResult plain = RenderProgram("", quiet, patch);
    EXPECT_NEAR(Db(testsupport::Rms(Slice(plain.left, 2.0, 3.0)) / testsupport::Rms(Slice(quiet, 2.0, 3.0))), 0.0,
                1e-4);
}

TEST_F(Dynamics, ThreeBandCompressorPassesQuietSinesAtUnity)
{
    for (double hz : {100.0, 1000.0, 8000.0}) {
        SCOPED_TRACE(hz);
        const std::vector<float> quiet = Sine(hz, 0.01, 1.5);
        HostResult r = RenderProgram("Three-Band Compressor", quiet);
        EXPECT_NEAR(Db(testsupport::Rms(Slice(r.left, 1.0, 1.5)) / testsupport::Rms(Slice(quiet, 1.0, 1.5))), 0.0,
                    0.001);
    }
}

TEST_F(Dynamics, PeakLimiterHoldsAFullScaleSineInsideItsKnee)
{
    const std::vector<float> loud = Sine(1000.0, 1.0, 2.0);
    HostResult r = RenderProgram("Peak Limiter", loud);
    for (double t = 0.5; t < 1.9; t += 0.2) {
        EXPECT_NEAR(testsupport::Peak(Slice(r.left, t, t + 0.2)), 0.68, 0.02) << t;
        EXPECT_NEAR(testsupport::Peak(Slice(r.right, t, t + 0.2)), 0.68, 0.02) << t;
    }
    const std::vector<float> soft = Sine(1000.0, 0.31622777, 1.0);
    r = RenderProgram("Peak Limiter", soft);
    size_t differ = 0;
    for (size_t i = 0; i < soft.size(); i++) differ += r.left[i] != soft[i];
    EXPECT_EQ(differ, 0u);
}

namespace {

// A stereo sine of `seconds` at the given amplitude, as a WAV file in the test's folder.
std::string SineWav(const char* file, double hz, double amplitude, double seconds = 1.0)
{
    const size_t n = size_t(seconds * kRate);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; i++) x[i] = float(amplitude * std::sin(2.0 * kPi * hz * double(i) / kRate));
    const std::string wav = g_home->file(file);
    WriteWav(wav, x, x);
    return wav;
}

}   // namespace

// "Soft Drive": "Distortion" type "Soft" at Drive 0.5 with HQ gives a quiet tone 3 x its level
// (2 x 1.5 at small inputs), 9.54 dB.
TEST_F(Installed, SoftDriveRaisesAQuietToneByNineAndAHalfDb)
{
    const int program = ProgramOf(DataFolder(), "Velmora Effect", "Soft Drive");
    ASSERT_GE(program, 0);
    const std::string wav = SineWav("soft.wav", 1000.0, 0.1);   // -20 dBFS
    HostResult r = Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input", wav,
                           "--compensate", "--window", "0.25s:0.75s", "--tone", "1000"});
    ASSERT_EQ(r.tones.size(), 1u);
    for (int c = 0; c < 2; c++) EXPECT_NEAR(Db(r.tones[0].amplitude[c] / 0.1), 9.5, 0.2) << c;
}

// "Bit Crush": 4 bits, so every output sample is a multiple of 1/3, and the tone keeps its level.
TEST_F(Installed, BitCrushOutputsStepsOfAThirdAndKeepsTheTone)
{
    const int program = ProgramOf(DataFolder(), "Velmora Effect", "Bit Crush");
    ASSERT_GE(program, 0);
    const std::string wav = SineWav("crush.wav", 440.0, 0.7);
    HostResult r = Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input", wav,
                           "--compensate", "--window", "0.25s:0.75s", "--tone", "440"});
    double worst = 0.0;
    for (const std::vector<float>* ch : {&r.left, &r.right})
        for (float v : *ch) worst = std::max(worst, std::fabs(double(v) * 3.0 - std::round(double(v) * 3.0)) / 3.0);
    EXPECT_LE(worst, 1e-6);
    ASSERT_EQ(r.tones.size(), 1u);
    for (int c = 0; c < 2; c++) EXPECT_NEAR(Db(r.tones[0].amplitude[c] / 0.7), 0.0, 1.0) << c;
}

// "Wave Folder": two stages at Folds 0.5 (slope 3 pi / 4 each) in "Hard" (gain 1) and the
// output factor 2 raise a quiet tone by 20 log10(2 (3 pi / 4)^2) = 20.9 dB.
TEST_F(Installed, WaveFolderRaisesAQuietToneByTwentyOneDb)
{
    const int program = ProgramOf(DataFolder(), "Velmora Effect", "Wave Folder");
    ASSERT_GE(program, 0);
    const std::string wav = SineWav("fold.wav", 500.0, 0.001);   // -60 dBFS
    HostResult r = Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input", wav,
                           "--compensate", "--window", "0.25s:0.75s", "--tone", "500"});
    ASSERT_EQ(r.tones.size(), 1u);
    for (int c = 0; c < 2; c++) EXPECT_NEAR(Db(r.tones[0].amplitude[c] / 0.001), 20.9, 0.3) << c;
}

namespace {

// The description of the project's effect program with that name.
std::string EffectDescription(const std::string& name)
{
    const std::string folder = E2E_EFFECT_DESCRIPTIONS;
    std::string found;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string file = folder + "/" + e->d_name;
            if (file.size() < 4 || file.compare(file.size() - 4, 4, ".txt") != 0) continue;
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);)
                if (line == "name " + name) found = file;
        }
        closedir(dir);
    }
    return found;
}

// The effect program built with patchtool and the settings (e.g. "--set Effect1 Fback=0").
std::string BuildPatch(const std::string& description, const std::string& settings, const std::string& file)
{
    const std::string out = g_home->file(file);
    const std::string cmd = "'" E2E_PATCHTOOL "' build '" + description + "' '" + out + "' " + settings;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
}

// Every frame of [from, to) but the listed ones is 0 (the engine's exact zeros).
void ExpectEchoes(const std::vector<float>& x, size_t from, size_t to, std::vector<std::pair<size_t, double>> at,
                  const char* side)
{
    size_t next = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) {
        if (next < at.size() && at[next].first == i) {
            EXPECT_NEAR(x[i], at[next].second, 1e-5) << side << " frame " << i;
            ++next;
        } else if (std::fabs(x[i]) > 1e-6) {
            ADD_FAILURE() << side << " frame " << i << " is " << x[i];
            return;
        }
    }
    EXPECT_EQ(next, at.size()) << side;
}

}   // namespace

// "Tempo Echo" at 120 BPM: the installed program repeats an impulse 24 eighths of a step later
// on the left and 16 on the right; the same program built with settings gives the echoes
// exactly, through the installed engine, at both rates, with feedback, and its switches.
TEST_F(Installed, TempoEchoRepeatsAnImpulseOnTheBeat)
{
    const int program = ProgramOf(DataFolder(), "Velmora Effect", "Tempo Echo");
    ASSERT_GE(program, 0) << "\"Tempo Echo\" is not in the index";
    {
        HostResult r = Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input-signal",
                               "impulse", "--compensate", "--duration", "20000", "--peaks", "2"});
        EXPECT_EQ(r.left[0], 1.0f);
        EXPECT_EQ(r.right[0], 1.0f);
        // The filters at their ends pass the echo nearly whole around its frames.
        EXPECT_GT(testsupport::Peak(r.left.data() + 16530, 16), 0.4);
        EXPECT_LT(testsupport::Peak(r.left.data() + 1, 16500), 1e-3);
        EXPECT_GT(testsupport::Peak(r.right.data() + 11020, 10), 0.7);
        EXPECT_LT(testsupport::Peak(r.right.data() + 1, 11000), 1e-3);
    }

    const std::string description = EffectDescription("Tempo Echo");
    ASSERT_FALSE(description.empty());
    const std::string plain = "--set Effect1 Filter=0 --set Effect1 Fback=0";
    const std::vector<std::pair<size_t, double>> left = {
        {16536, -0.0625}, {16537, 0.5625}, {16538, 0.5625}, {16539, -0.0625}};
    {
        const std::string p = BuildPatch(description, plain, "plain.vmo");
        HostResult r = Render({"--patch", p, "--input-signal", "impulse", "--compensate", "--duration", "20001"});
        EXPECT_NEAR(r.left[0], 1.0, 1e-6);
        ExpectEchoes(r.left, 1, 20001, left, "left");
        ExpectEchoes(r.right, 1, 20001, {{11025, 1.0}}, "right");
        HostResult fast = Render(
            {"--patch", p, "--input-signal", "impulse", "--compensate", "--duration", "20001", "--rate", "48000"});
        ExpectEchoes(fast.left, 1, 20001, {{18000, 1.0}}, "left at 48 kHz");
        ExpectEchoes(fast.right, 1, 20001, {{12000, 1.0}}, "right at 48 kHz");
    }
    {
        const std::string p = BuildPatch(description, "--set Effect1 Filter=0 --set Effect1 Fback=0.5", "fback.vmo");
        HostResult r = Render({"--patch", p, "--input-signal", "impulse", "--compensate", "--duration", "30000"});
        const std::vector<std::pair<size_t, double>> second = {
            {27561, -0.03125}, {27562, 0.28125}, {27563, 0.28125}, {27564, -0.03125}};
        ExpectEchoes(r.left, 20000, 30000, second, "left");
        ExpectEchoes(r.right, 12000, 30000, second, "right");
    }
    {
        const std::string p =
            BuildPatch(description, plain + " --set Effect1 Delay=0 --set Effect1 Stereo=0", "short.vmo");
        HostResult r = Render({"--patch", p, "--input-signal", "impulse", "--compensate", "--duration", "2000"});
        ExpectEchoes(r.left, 0, 2000, {{0, 1.0}, {1, 1.0}}, "left");
        ExpectEchoes(r.right, 0, 2000, {{0, 1.0}, {1, 1.0}}, "right");
    }
    {
        const std::string p = BuildPatch(description, plain + " --set Effect1 DryOut=0", "wet.vmo");
        HostResult r = Render({"--patch", p, "--input-signal", "impulse", "--compensate", "--duration", "20001"});
        ExpectEchoes(r.left, 0, 20001, left, "left");
    }
    {
        const std::string p = BuildPatch(description, "--set Effect1 Tap=0", "dry.vmo");
        HostResult r = Render(
            {"--patch", p, "--input-signal", "noise,0.5", "--compensate", "--duration", "30000", "--diff-input"});
        for (const HostDifference& d : r.inputDifference) EXPECT_LE(d.largest, 1e-6);
    }
}

// "Hall Reverb": the installed program rings with the two-second decay of its "Decay" 0.2, on
// both channels; built with the wet signal alone its "Decay" sets the time, "Wet" 0 passes the
// input, and ten seconds after the input fell silent the output stops exactly.
TEST_F(Installed, HallReverbRingsForItsDecayTime)
{
    const int program = ProgramOf(DataFolder(), "Velmora Effect", "Hall Reverb");
    ASSERT_GE(program, 0) << "\"Hall Reverb\" is not in the index";
    {
        // The dry impulse at frame 0 left out of the measure.
        HostResult r = Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input-signal",
                               "impulse", "--compensate", "--duration", "3s", "--window", "1:132300", "--decay"});
        EXPECT_NEAR(r.left[0], 1.0, 1e-6);
        for (double t : r.decay) EXPECT_NEAR(t, 2.0, 0.4);
    }
    const std::string description = EffectDescription("Hall Reverb");
    ASSERT_FALSE(description.empty());
    const struct {
        const char* decay;
        double seconds;
    } times[] = {{"0.1", 1.0}, {"0.5", 5.0}};
    for (const auto& t : times) {
        SCOPED_TRACE(t.decay);
        const std::string p = BuildPatch(
            description, "--set Effect1 Dry=0 --set Effect1 Wet=1 --set Effect1 Decay=" + std::string(t.decay),
            std::string("decay") + t.decay + ".vmo");
        HostResult r = Render({"--patch", p, "--input-signal", "impulse", "--compensate", "--duration",
                               std::to_string(t.seconds + 1.0) + "s", "--decay"});
        for (double d : r.decay) EXPECT_NEAR(d, t.seconds, 0.2 * t.seconds);
    }
    {
        const std::string p = BuildPatch(description, "--set Effect1 Wet=0", "reverb_dry.vmo");
        HostResult r = Render(
            {"--patch", p, "--input-signal", "noise,0.5", "--compensate", "--duration", "30000", "--diff-input"});
        for (const HostDifference& d : r.inputDifference) EXPECT_LE(d.largest, 1e-6);
    }
    {
        HostResult r = Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input-signal",
                               "impulse", "--compensate", "--duration", "12s", "--silent-from"});
        for (int64_t f : r.silentFrom) EXPECT_NEAR(double(f), 256.0 + 441000.0, 2.0 * 256.0);
    }
}

// "Soft Clipper": "SoftClip" at Drive 1.5 (drive 10^0.5 over the makeup's unity) with HQ raises a
// quiet tone by 10 dB and keeps a full-scale sine below the ceiling 2 (the curve gives 1.854).
TEST_F(Installed, SoftClipperRaisesAQuietToneByTenDbAndHoldsTheCeiling)
{
    const int program = ProgramOf(DataFolder(), "Velmora Effect", "Soft Clipper");
    ASSERT_GE(program, 0);
    const std::string quiet = SineWav("clip_quiet.wav", 1000.0, 0.01);   // -40 dBFS
    HostResult r = Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input", quiet,
                           "--compensate", "--window", "0.25s:0.75s", "--tone", "1000"});
    ASSERT_EQ(r.tones.size(), 1u);
    for (int c = 0; c < 2; c++) EXPECT_NEAR(Db(r.tones[0].amplitude[c] / 0.01), 10.0, 0.1) << c;

    const std::string loud = SineWav("clip_loud.wav", 1000.0, 1.0);   // 0 dBFS
    r = Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input", loud, "--compensate"});
    ASSERT_GT(r.left.size(), 20000u);
    double peak = 0.0;
    for (const std::vector<float>* ch : {&r.left, &r.right})
        for (float v : *ch) peak = std::max(peak, std::fabs(double(v)));
    EXPECT_LT(peak, 2.0);
    EXPECT_GT(peak, 1.8);
}

// "Stereo Chorus": a mono tone comes out on both sides at about its level and pitch, the two
// sides apart. The same program built with settings gives the chorus's delays exactly: one
// voice at "Depth" 1 (50 ms range) delays an impulse by 1 + 0.5 x 0.25 x 0.4 s; two voices in
// series by twice that; "Amount" 0 is the input; "Width" 0 gives one wet signal on both sides.
TEST_F(Installed, StereoChorusSpreadsAMonoToneOverBothSides)
{
    const int program = ProgramOf(DataFolder(), "Velmora Effect", "Stereo Chorus");
    ASSERT_GE(program, 0) << "\"Stereo Chorus\" is not in the index";
    const double amplitude = 0.5;
    const std::string wav = SineWav("chorus_in.wav", 440.0, amplitude, 4.0);
    {
        HostResult r =
            Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input", wav, "--compensate"});
        ASSERT_GE(r.left.size(), size_t(3.9 * kRate));
        const double inputRms = amplitude / std::sqrt(2.0);
        double apart = 0.0;
        for (const std::vector<float>* side : {&r.left, &r.right}) {
            std::vector<float> x = Slice(*side, 0.5, 3.9);
            EXPECT_NEAR(Db(testsupport::Rms(x) / inputRms), 0.0, 3.0);
            EXPECT_NEAR(testsupport::DominantFrequency(x.data(), x.size(), kRate), 440.0, 2.0);
        }
        for (size_t i = size_t(0.5 * kRate); i < r.left.size(); i++)
            apart = std::max(apart, double(std::fabs(r.left[i] - r.right[i])));
        EXPECT_GT(apart, 0.05) << "the two sides differ";
    }

    const std::string description = EffectDescription("Stereo Chorus");
    ASSERT_FALSE(description.empty());
    const std::string plain = "--set Effect1 Type=0 --set Effect1 Depth=1 --set Effect1 Amp=0 --set Effect1 Amount=1 ";
    {
        const std::string p = BuildPatch(description, plain, "chorus_one.vmo");
        for (const char* rate : {"44100", "48000"}) {
            SCOPED_TRACE(rate);
            const size_t frame = std::string(rate) == "44100" ? 2206 : 2401;
            HostResult r = Render({"--patch", p, "--input-signal", "impulse", "--compensate", "--duration", "5000",
                                   "--rate", rate, "--peaks", "1"});
            for (int c = 0; c < 2; c++) {
                ASSERT_EQ(r.peaks[c].size(), 1u);
                EXPECT_EQ(r.peaks[c][0].frame, int64_t(frame));
                EXPECT_NEAR(r.peaks[c][0].value, 1.0, 1e-5);
            }
            ExpectEchoes(r.left, 0, 5000, {{frame, 1.0}}, "left");
            ExpectEchoes(r.right, 0, 5000, {{frame, 1.0}}, "right");
        }
    }
    {
        const std::string p =
            BuildPatch(description, plain + "--set Effect1 Type=1 --set Effect1 Series=1", "chorus_series.vmo");
        HostResult r = Render({"--patch", p, "--input-signal", "impulse", "--compensate", "--duration", "9000"});
        ExpectEchoes(r.left, 0, 9000, {{4412, 1.0}}, "left");
        ExpectEchoes(r.right, 0, 9000, {{4412, 1.0}}, "right");
    }
    {
        const std::string p = BuildPatch(description, "--set Effect1 Amount=0", "chorus_dry.vmo");
        HostResult r = Render(
            {"--patch", p, "--input-signal", "noise,0.5", "--compensate", "--duration", "30000", "--diff-input"});
        for (const HostDifference& d : r.inputDifference) EXPECT_LE(d.largest, 1e-6);
    }
    {
        const std::string p =
            BuildPatch(description, "--set Effect1 Amount=1 --set Effect1 Width=0", "chorus_mono.vmo");
        HostResult r = Render({"--patch", p, "--input", wav, "--compensate", "--duration", "1s"});
        EXPECT_EQ(r.left, r.right);
        EXPECT_GT(testsupport::Peak(r.left), 0.1);
    }
}

// "Stereo Widener": "PanSpread" with the band above about 159 Hz at width 2 and gain 1/2. A
// left-only 15 kHz sine comes out at 1.25 of its level on the left and 0.75 on the right.
TEST_F(Installed, StereoWidenerSpreadsALeftOnlyToneAcrossBothChannels)
{
    const int program = ProgramOf(DataFolder(), "Velmora Effect", "Stereo Widener");
    ASSERT_GE(program, 0);
    const std::vector<float> left = Sine(15000.0, 0.5, 1.0), right(left.size(), 0.0f);
    const std::string wav = g_home->file("widener.wav");
    WriteWav(wav, left, right);
    HostResult r =
        Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input", wav, "--compensate"});
    ASSERT_EQ(r.left.size(), left.size());
    const double in = testsupport::Rms(Slice(left, 0.25, 1.0));
    EXPECT_NEAR(testsupport::Rms(Slice(r.left, 0.25, 1.0)) / in, 1.25, 0.025);
    EXPECT_NEAR(testsupport::Rms(Slice(r.right, 0.25, 1.0)) / in, 0.75, 0.015);
}

// "Loudness Maximizer": "Maximizer" with "LowC" 0.3 lifts a -20 dBFS 10 Hz sine by
// 2^((3 + 3) / 6), 6.0 dB.
TEST_F(Installed, LoudnessMaximizerLiftsALowToneBySixDb)
{
    const int program = ProgramOf(DataFolder(), "Velmora Effect", "Loudness Maximizer");
    ASSERT_GE(program, 0);
    const std::string wav = SineWav("maximizer.wav", 10.0, 0.1, 3.0);
    HostResult r =
        Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input", wav, "--compensate"});
    ASSERT_EQ(r.left.size(), size_t(3.0 * kRate));
    for (const std::vector<float>* channel : {&r.left, &r.right}) {
        const std::vector<float> y = Slice(*channel, 1.0, 3.0);
        EXPECT_NEAR(Db(testsupport::ToneAmplitude(y.data(), y.size(), 10.0, kRate) / 0.1), 6.0, 0.2);
    }
}

// "Bass Boost": "Boost" at its defaults, two stages: a 30 Hz sine gains 6.9 dB, a 15 kHz sine
// loses about 4.8 dB.
TEST_F(Installed, BassBoostLiftsTheBassAndTrimsTheTreble)
{
    const int program = ProgramOf(DataFolder(), "Velmora Effect", "Bass Boost");
    ASSERT_GE(program, 0);
    struct Tone {
        double hz, db, tolerance;
    } tones[] = {{30.0, 6.9, 0.2}, {15000.0, -4.8, 0.5}};
    for (const Tone& t : tones) {
        const std::string wav = SineWav("boost.wav", t.hz, 0.1);
        HostResult r =
            Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input", wav, "--compensate"});
        for (const std::vector<float>* channel : {&r.left, &r.right}) {
            const std::vector<float> y = Slice(*channel, 0.25, 1.0);
            EXPECT_NEAR(Db(testsupport::ToneAmplitude(y.data(), y.size(), t.hz, kRate) / 0.1), t.db, t.tolerance)
                << t.hz << " Hz";
        }
    }
}

// ---------------------------------------------------------------------------------------
// "FM Bell" (Factory): an "Osc 1" sine at the note's pitch under "FM" in "FMLin" at the
// operator ratio 1.4, its depth swept down by a "Decay". For a sine carrier f and a sine
// operator at fm = 1.4 f the spectrum holds only f + k fm, k = ..., -2, -1, 0, 1, 2, ..., at
// |J_k(beta)|; the negative ones fold over 0 Hz. At A4: 440, 1056 and 176 (k = +-1), 1672 and
// 792 (k = +-2). The orders +-k have the same level, nothing sounds at the harmonics of 440 Hz,
// and as the depth decays the sidebands fall away under the carrier.
TEST_F(Installed, FmBellStrikesInharmonicSidebandsThatDecayToItsCarrier)
{
    const int program = ProgramOf(DataFolder(), "Factory", "FM Bell");
    ASSERT_GE(program, 0);
    HostResult r = Render({"--bank", "Factory", "--program", std::to_string(program), "--note", "69@0:2.5s,127",
                           "--duration", "2.5s", "--compensate"});
    EXPECT_EQ(r.left, r.right);
    const double f = 440.0, fm = 1.4 * f;
    struct Window {
        double from, to;
        double carrier, upper1, lower1, upper2, lower2, harmonic2;
    };
    auto measure = [&](double from, double to) {
        std::vector<float> x = Slice(r.left, from, to);
        auto tone = [&](double hz) { return testsupport::ToneAmplitude(x.data(), x.size(), std::fabs(hz), kRate); };
        return Window{from, to, tone(f), tone(f + fm), tone(f - fm), tone(f + 2 * fm), tone(f - 2 * fm), tone(2 * f)};
    };
    const Window strike = measure(0.02, 0.12), middle = measure(0.3, 0.4), tail = measure(1.8, 2.4);

    // The strike: strong first sidebands, the second ones below them, the orders +-k alike.
    EXPECT_GT(Db(strike.upper1 / strike.carrier), -12.0);
    EXPECT_LT(Db(strike.upper2 / strike.upper1), -3.0);
    EXPECT_NEAR(Db(strike.lower1 / strike.upper1), 0.0, 1.0);
    EXPECT_NEAR(Db(strike.lower2 / strike.upper2), 0.0, 1.5);
    // FM of a sine by a sine: J1/J0 fixes beta (J1/J0 rises with beta up to J0's first zero),
    // and then J2/J0 follows.
    double lo = 0.0, hi = 2.4;
    for (int i = 0; i < 60; i++) {
        const double mid = 0.5 * (lo + hi);
        (std::cyl_bessel_j(1.0, mid) / std::cyl_bessel_j(0.0, mid) < strike.upper1 / strike.carrier ? lo : hi) = mid;
    }
    const double beta = 0.5 * (lo + hi);
    ASSERT_LT(beta, 2.3);
    EXPECT_NEAR(Db(strike.upper2 / strike.carrier),
                Db(std::fabs(std::cyl_bessel_j(2.0, beta) / std::cyl_bessel_j(0.0, beta))), 1.0)
        << "beta " << beta;
    EXPECT_LT(Db(strike.harmonic2 / strike.upper1), -30.0) << "no harmonic spectrum";

    // The depth decays: the first sideband falls under the carrier, step by step.
    EXPECT_LT(Db(middle.upper1 / middle.carrier), Db(strike.upper1 / strike.carrier) - 3.0);
    EXPECT_LT(Db(tail.upper1 / tail.carrier), Db(middle.upper1 / middle.carrier) - 3.0);
    EXPECT_LT(Db(tail.upper1 / tail.carrier), -40.0);
    std::vector<float> late = Slice(r.left, 1.8, 2.4);
    EXPECT_NEAR(testsupport::DominantFrequency(late.data(), late.size(), kRate), 440.0, 0.5);
}

// The "Scope" passes its signal through untouched: a voice with one inserted renders the same
// bytes as without it; with "Mute" it renders silence.
TEST_F(Installed, ScopeInsertedInAVoiceLeavesTheRenderBitIdenticalAndMuteSilencesIt)
{
    const std::string voice = "author Velmora\nbox Generator Osc 1\nbox Amplifier Amplifier\nbox Controller NotePitch\n"
                              "box Output\nset Controller1 Octave = 4\n";
    const std::string plain = voice +
        "name Plain\nwire Generator1 -> Amplifier1\nwire Amplifier1 -> Controller1\n"
        "wire Controller1 -> Output1\n";
    const std::string scoped = voice +
        "name Scoped\nbox Controller Scope\nwire Generator1 -> Amplifier1\n"
        "wire Amplifier1 -> Controller2\nwire Controller2 -> Controller1\n"
        "wire Controller1 -> Output1\n";
    auto build = [&](const std::string& name, const std::string& text) {
        g_home->write(name + ".txt", text);
        const std::string patch = g_home->file(name + ".vmo");
        const std::string cmd = Quoted(E2E_PATCHTOOL) + " build " + Quoted(g_home->file(name + ".txt")) + " " +
            Quoted(patch) + " > /dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return patch;
    };
    auto render = [&](const std::string& patch, const std::string& wav) {
        return Render({"--bank", "Velmora Bass", "--patch", patch, "--note", "57@0.1s:0.8s,100", "--note",
                       "64@0.3s:1s,90", "--duration", "1.2s", "-o", wav});
    };
    const HostResult a = render(build("plain", plain), g_home->file("plain.wav"));
    const HostResult b = render(build("scoped", scoped), g_home->file("scoped.wav"));
    EXPECT_GT(testsupport::Peak(a.left), 0.05) << "the voice sounds";
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string wa = bytes(g_home->file("plain.wav")), wb = bytes(g_home->file("scoped.wav"));
    ASSERT_GT(wa.size(), size_t(1.2 * kRate) * 2);
    EXPECT_TRUE(wa == wb) << "the render with the Scope differs";

    const HostResult muted = render(build("muted", scoped + "set Controller2 Mute = 1\n"), g_home->file("muted.wav"));
    EXPECT_EQ(testsupport::Peak(muted.left), 0.0);
    EXPECT_EQ(testsupport::Peak(muted.right), 0.0);
}

namespace {

// The host's test signal as the engine received it.
std::vector<float> InputSignal(const std::string& text, size_t frames, double rate = kRate)
{
    HostOptions options;
    std::string error;
    const char* argv[] = {"mervane-host", "--input-signal", text.c_str()};
    EXPECT_TRUE(ParseHostArguments(3, argv, &options, &error)) << error;
    std::vector<float> x;
    RenderSignal(options.signal, rate, int64_t(frames), &x);
    return x;
}

// Level in dB of the tone at hz in the output's left channel over [from, to) against amplitude a.
double ToneDb(const std::vector<float>& x, size_t from, size_t to, double hz, double a, double rate = kRate)
{
    return Db(testsupport::ToneAmplitude(x.data() + from, to - from, hz, rate) / a);
}

// The frequency whose period maximises the normalised autocorrelation of x[from, to), searched
// within a third of the expected period either way.
double PeriodHz(const std::vector<float>& x, size_t from, size_t to, double expected, double rate = kRate)
{
    const double period = rate / expected;
    const int lo = int(period * 0.75), hi = int(period * 1.33) + 1;
    std::vector<double> r(size_t(hi + 2), -2.0);
    for (int lag = lo - 1; lag <= hi + 1; ++lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t i = from; i + size_t(lag) < to; ++i) {
            xy += double(x[i]) * x[i + size_t(lag)];
            xx += double(x[i]) * x[i];
            yy += double(x[i + size_t(lag)]) * x[i + size_t(lag)];
        }
        r[size_t(lag)] = xy / std::sqrt(xx * yy + 1e-30);
    }
    int best = lo;
    for (int lag = lo; lag <= hi; ++lag)
        if (r[size_t(lag)] > r[size_t(best)]) best = lag;
    const double a = r[size_t(best - 1)], b = r[size_t(best)], c = r[size_t(best + 1)];
    const double d = a - 2.0 * b + c;
    return rate / (best + (d != 0.0 ? 0.5 * (a - c) / d : 0.0));
}

// The frequency between lo and hi where the magnitude response of the impulse response h is
// smallest: a 1 Hz scan, refined in 0.01 Hz steps around its minimum.
double NotchHz(const std::vector<float>& h, double rate, double lo, double hi)
{
    auto power = [&](double hz) {
        const std::complex<double> turn = std::polar(1.0, -2.0 * M_PI * hz / rate);
        std::complex<double> z = 1.0, sum = 0.0;
        for (float x : h) {
            sum += double(x) * z;
            z *= turn;
        }
        return std::norm(sum);
    };
    auto scan = [&](double from, double to, double step) {
        double best = from, smallest = 1e300;
        for (double hz = from; hz <= to; hz += step) {
            const double m = power(hz);
            if (m < smallest) {
                smallest = m;
                best = hz;
            }
        }
        return best;
    };
    const double coarse = scan(lo, hi, 1.0);
    return scan(coarse - 1.0, coarse + 1.0, 0.01);
}

// The first frame at which out differs from in, or -1.
long FirstDifference(const std::vector<float>& out, const std::vector<float>& in)
{
    for (size_t i = 0; i < out.size() && i < in.size(); ++i)
        if (out[i] != in[i]) return long(i);
    return -1;
}

// Builds a patch with patchtool from its description, in the temporary home.
std::string BuildPatch(const std::string& name, const std::string& text)
{
    g_home->write(name + ".txt", text);
    const std::string patch = g_home->file(name + ".vmo");
    const std::string cmd =
        Quoted(E2E_PATCHTOOL) + " build " + Quoted(g_home->file(name + ".txt")) + " " + Quoted(patch) + " > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return patch;
}

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}   // namespace

// "Phaser Sweep": the LFO moves the notches, so a steady tone rises and falls through them; the
// right channel's notches move against the left's. Built with settings: "Amount" 0 is the dry
// input; two stages at +1 cancel 557 Hz; at -1 the corner is the same fraction of the rate at
// every rate, so they cancel 70 Hz at 44.1 kHz, 76.2 Hz at 48 kHz and 152.4 Hz at 96 kHz.
TEST_F(Installed, PhaserSweepMovesItsNotchesWithTheLfo)
{
    const int program = ProgramOf(DataFolder(), "Velmora Effect", "Phaser Sweep");
    ASSERT_GE(program, 0) << "\"Phaser Sweep\" is not in the index";
    {
        HostResult r = Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input-signal",
                               "sine:400,0.5", "--compensate", "--duration", "8s"});
        // Tone level in windows of 2048 frames: dips where a notch passes (with "Fback" 0.3 a notch
        // keeps about 0.3 / 1.3 of the tone), full level between.
        std::vector<double> left, right;
        for (size_t at = 22050; at + 2048 <= r.left.size(); at += 2048) {
            left.push_back(ToneDb(r.left, at, at + 2048, 400.0, 0.5));
            right.push_back(ToneDb(r.right, at, at + 2048, 400.0, 0.5));
        }
        const auto [lmin, lmax] = std::minmax_element(left.begin(), left.end());
        EXPECT_LT(*lmin, -11.0);
        EXPECT_GT(*lmax, -1.0);
        const auto [rmin, rmax] = std::minmax_element(right.begin(), right.end());
        EXPECT_LT(*rmin, -11.0);
        EXPECT_GT(*rmax, -1.0);
        // The two channels dip at different times.
        size_t apart = 0;
        for (size_t k = 0; k < left.size(); ++k) apart += std::fabs(left[k] - right[k]) > 10.0;
        EXPECT_GT(apart, left.size() / 10);
    }

    const std::string description = EffectDescription("Phaser Sweep");
    ASSERT_FALSE(description.empty());
    {
        const std::string p = BuildPatch(description, "--set Effect1 Amount=0", "phaser_dry.vmo");
        HostResult r = Render(
            {"--patch", p, "--input-signal", "noise,0.5", "--compensate", "--duration", "30000", "--diff-input"});
        for (const HostDifference& d : r.inputDifference) EXPECT_LE(d.largest, 1e-6);
    }
    const std::string still =
        "--set Modulator1 Amount=0 --set Effect1 Type=1 --set Effect1 Fback=0 --set Effect1 Amount=1";
    const struct {
        const char* d;
        double hz;
        const char* rate;
    } notches[] = {{"1", 557.0, "44100"}, {"-1", 70.0, "44100"}, {"-1", 76.2, "48000"}, {"-1", 152.4, "96000"}};
    for (const auto& n : notches) {
        SCOPED_TRACE(std::string(n.d) + " at " + n.rate);
        const std::string p = BuildPatch(
            description, still + " --set Effect1 LDelay=" + n.d + " --set Effect1 RDelay=" + n.d, "phaser_still.vmo");
        HostResult r = Render({"--patch", p, "--input-signal", "sine:" + std::to_string(n.hz) + ",0.5", "--compensate",
                               "--duration", "3s", "--rate", n.rate});
        const double rate = std::atof(n.rate);
        const size_t from = size_t(rate), to = size_t(2.5 * rate);
        EXPECT_LT(ToneDb(r.left, from, to, n.hz, 0.5, rate), -30.0);
        // An octave away the tone passes.
        HostResult o = Render({"--patch", p, "--input-signal", "sine:" + std::to_string(4.0 * n.hz) + ",0.5",
                               "--compensate", "--duration", "3s", "--rate", n.rate});
        EXPECT_GT(ToneDb(o.left, from, to, 4.0 * n.hz, 0.5, rate), -6.0);
    }

    // The program's lower sweep corner, its LFO held at the bottom of the sweep: the notch of
    // the impulse response (with the program's own two stages and feedback) lies at the same
    // fraction of the rate at 44.1 and at 96 kHz.
    double notch[2] = {0.0, 0.0};
    const int rates[2] = {44100, 96000};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(rates[k]);
        const std::string p = BuildPatch(
            description, "--set Modulator1 Amount=0 --set Effect1 LDelay=-1 --set Effect1 RDelay=-1", "phaser_low.vmo");
        HostResult r = Render({"--patch", p, "--input-signal", "impulse", "--compensate", "--duration", "0.5s", "--rate",
                               std::to_string(rates[k])});
        ASSERT_FALSE(r.left.empty());
        notch[k] = NotchHz(r.left, rates[k], 20.0, 400.0) / rates[k];
    }
    EXPECT_NEAR(notch[0] * 44100.0, 70.0, 1.0);
    EXPECT_NEAR(notch[1] / notch[0], 1.0, 0.005) << "lower corner " << notch[0] * 44100.0 << " Hz at 44.1 kHz, "
                                                  << notch[1] * 96000.0 << " Hz at 96 kHz";
}

// "Octave Up": the input and its copy an octave up at about the same level. Built with settings:
// "Shift" 2 and 0 give 880 and 220 Hz from 440 Hz; the still shifter delays an impulse by
// exactly three frames.
TEST_F(Installed, OctaveUpAddsTheOctaveAbove)
{
    const int program = ProgramOf(DataFolder(), "Velmora Effect", "Octave Up");
    ASSERT_GE(program, 0) << "\"Octave Up\" is not in the index";
    {
        HostResult r = Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input-signal",
                               "sine:440,0.5", "--compensate", "--duration", "2s"});
        const std::vector<double> power = testsupport::PowerSpectrum(r.left, 22050, r.left.size());
        const double dry = testsupport::BandDb(power, 420.0, 460.0);
        const double octave = testsupport::BandDb(power, 760.0, 1000.0);
        const double between = testsupport::BandDb(power, 560.0, 700.0);
        // The grain jumps spread the octave over side lines a grain rate (30 Hz) apart: its
        // power summed over its band matches the dry tone's.
        const double octaveTotal = octave + 10.0 * std::log10(240.0), dryTotal = dry + 10.0 * std::log10(40.0);
        EXPECT_NEAR(octaveTotal, dryTotal, 4.0);
        EXPECT_GT(octave, between + 20.0);
        EXPECT_NEAR(ToneDb(r.left, 22050, 88200, 440.0, 0.25), 0.0, 1.0);   // half the input stays dry
    }
    const std::string description = EffectDescription("Octave Up");
    ASSERT_FALSE(description.empty());
    const struct {
        const char* shift;
        double hz, tolerance;
    } cases[] = {{"2", 880.0, 5.0}, {"0", 220.0, 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shift);
        const std::string p =
            BuildPatch(description, std::string("--set Effect1 Amount=1 --set Effect1 Shift=") + c.shift, "shift.vmo");
        HostResult r = Render({"--patch", p, "--input-signal", "sine:440,0.5", "--compensate", "--duration", "2s"});
        EXPECT_NEAR(PeriodHz(r.left, 22050, 66150, c.hz), c.hz, c.tolerance);
    }
    // The first block starts the shifter afresh at every rate: the octave comes in after the
    // same time at 44.1 and at 48 kHz (its first frame scaled by the rate), half a 45 ms grain in.
    long start[2] = {-1, -1};
    const int rates[2] = {44100, 48000};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(rates[k]);
        HostResult r = Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input-signal",
                               "sine:440,0.5", "--compensate", "--duration", "0.2s", "--rate",
                               std::to_string(rates[k])});
        const std::vector<float> in = InputSignal("sine:440,0.5", r.left.size(), rates[k]);
        for (size_t i = 0; i < r.left.size() && start[k] < 0; ++i)
            if (std::fabs(r.left[i] - 0.5f * in[i]) > 1e-6f) start[k] = long(i);
        ASSERT_GE(start[k], 0);
        EXPECT_NEAR(double(start[k]) / rates[k], 0.0225, 0.001);
    }
    EXPECT_NEAR(double(start[0]) * 48000.0 / 44100.0, double(start[1]), 2.0)
        << "starts at frame " << start[0] << " at 44.1 kHz, " << start[1] << " at 48 kHz";

    const std::string p = BuildPatch(description, "--set Effect1 Amount=1 --set Effect1 Shift=1", "still.vmo");
    HostResult r = Render({"--patch", p, "--input-signal", "impulse", "--compensate", "--duration", "20000"});
    for (size_t i = 0; i < r.left.size(); ++i) {
        ASSERT_EQ(r.left[i], i == 3 ? 1.0f : 0.0f) << "frame " << i;
        ASSERT_EQ(r.right[i], i == 3 ? 1.0f : 0.0f) << "frame " << i;
    }
}

// "Beat Repeat" at 120 BPM: a ramp as input (every frame its own value) shows what plays. A
// slice after the note the quarter note since the note repeats exactly, pass after pass, until
// the pass running at the release ends. Built with settings: "Repeat" 0.25 ends after the eighth
// wrap, "Delta" -2 plays the quarter before the note backwards, "Sync" off takes 32.64 eighths.
TEST_F(Installed, BeatRepeatRepeatsTheQuarterNoteAfterTheNote)
{
    constexpr long kSlice = 22050;
    const int program = ProgramOf(DataFolder(), "Velmora Effect", "Beat Repeat");
    ASSERT_GE(program, 0) << "\"Beat Repeat\" is not in the index";
    const std::vector<float> in = InputSignal("ramp", 300000);
    {
        HostResult r = Render({"--bank", "Velmora Effect", "--program", std::to_string(program), "--input-signal",
                               "ramp", "--note", "60@0:3s", "--compensate", "--duration", "5s"});
        const long start = FirstDifference(r.left, in);
        ASSERT_GE(start, kSlice - 1);
        ASSERT_LT(start, kSlice - 1 + 256);   // the note reaches the module at the start of a block
        const long t0 = start - (kSlice - 1);
        // The release at 3 s falls in the fifth pass; the pass ends at the sixth wrap.
        const long end = start + 6 * kSlice;
        ASSERT_GT(end, 132300);
        ASSERT_LT(end - kSlice, 132300 + 256);
        for (long i = start; i < end; ++i) {
            const float want = in[size_t(t0 + (i - start) % kSlice)];
            ASSERT_EQ(r.left[size_t(i)], want) << "frame " << i;
            ASSERT_EQ(r.right[size_t(i)], want) << "frame " << i;
        }
        EXPECT_EQ(FirstDifference(std::vector<float>(r.left.begin() + end + 1, r.left.end()),
                                  std::vector<float>(in.begin() + end + 1, in.begin() + long(r.left.size()))),
                  -1);
    }
    const std::string description = EffectDescription("Beat Repeat");
    ASSERT_FALSE(description.empty());
    {
        const std::string p = BuildPatch(description, "--set Effect1 Repeat=0.25", "repeat8.vmo");
        HostResult r =
            Render({"--patch", p, "--input-signal", "ramp", "--note", "60@0:5s", "--compensate", "--duration", "5s"});
        const long start = FirstDifference(r.left, in);
        ASSERT_GE(start, kSlice - 1);
        const long t0 = start - (kSlice - 1), end = start + 7 * kSlice;
        for (long i = start; i <= end; ++i)
            ASSERT_EQ(r.left[size_t(i)], in[size_t(t0 + (i - start) % kSlice)]) << "frame " << i;
        for (long i = end + 1; i < long(r.left.size()); ++i) ASSERT_EQ(r.left[size_t(i)], in[size_t(i)]) << i;
    }
    {
        const long note = 40000;
        const std::string p = BuildPatch(description, "--set Effect1 Delta=-2", "backwards.vmo");
        HostResult r = Render(
            {"--patch", p, "--input-signal", "ramp", "--note", "60@40000:2s", "--compensate", "--duration", "2s"});
        const long t0 = FirstDifference(r.left, in) - 1;   // the note's own frame plays itself
        ASSERT_GE(t0, note);
        ASSERT_LT(t0, note + 256);
        for (long k = 0; k < kSlice; ++k) ASSERT_EQ(r.left[size_t(t0 + k)], in[size_t(t0 - k)]) << "frame " << t0 + k;
    }
    {
        const std::string p = BuildPatch(description, "--set Effect1 Sync=0 --set Effect1 Interval=0.51", "free.vmo");
        HostResult r =
            Render({"--patch", p, "--input-signal", "ramp", "--note", "60@0:3s", "--compensate", "--duration", "2s"});
        const long start = FirstDifference(r.left, in);
        // 32.64 eighths of 689.0625 frames: 22491 frames, the capture ending a frame before.
        ASSERT_GE(start, 22490);
        ASSERT_LT(start, 22490 + 256);
    }
}

// "Osc 1" (sine) under "Frequency": with "NotePitch" the received pitch is scaled (note 81 is
// 440 Hz through "NotePitch"'s defaults); without it the module tracks the note itself around
// 65.4064 Hz, note 69 being an octave above the centre, as "Scale" asks.
TEST_F(Installed, FrequencyControllerSetsThePitchOfTheOscillatorAbove)
{
    struct Case {
        const char* name;
        bool notePitch;
        const char* set;
        int note;
        double hz, tolerance;
    } cases[] = {
        {"scaled", true, "", 81, 440.0, 0.5},
        {"octave", true, "set Controller1 Freq = 0.5625\n", 81, 880.0, 1.0},
        {"fine", true, "set Controller1 Fine = 1\n", 81, 466.16, 0.5},
        {"hq", true, "set Controller1 HQ = 1\n", 81, 440.0, 0.5},
        {"tracked", false, "", 69, 130.81, 0.2},
        {"scale_down", false, "set Controller1 Scale = -1\n", 69, 65.41, 0.2},
        {"scale_up", false, "set Controller1 Scale = 1\n", 69, 261.63, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = std::string("author Velmora\nname ") + c.name +
            "\nbox Generator Osc 1\nbox Controller Frequency\nset Generator1 Waveform = 4\n" + c.set +
            "wire Generator1 -> Controller1\n";
        text += c.notePitch ? "box Controller NotePitch\nbox Output\nwire Controller1 -> Controller2\n"
                              "wire Controller2 -> Output1\n"
                            : "box Output\nwire Controller1 -> Output1\n";
        const std::string patch = BuildPatch(std::string("freq_") + c.name, text);
        const HostResult r = Render({"--bank", "Velmora Bass", "--patch", patch, "--note",
                                     std::to_string(c.note) + "@0.1s:1.1s,100", "--duration", "1.2s"});
        const std::vector<float> x = Slice(r.left, 0.3, 1.0);
        EXPECT_NEAR(testsupport::DominantFrequency(x.data(), x.size(), kRate), c.hz, c.tolerance);
        EXPECT_GT(testsupport::Peak(x), 0.05);
    }
}

// "Osc 1" (sine) under "Phase" under "NotePitch": half a cycle ("Phase" 0.125 of its range 4)
// renders the negation of the plain render. The oscillator adds the offset to its single-precision
// phase and takes it off again every sample, so the two renders drift apart by about 5e-4 (at the
// output's level) per second of running: sample for sample within 1e-4 over the first 0.1 s of
// the note, as a whole within 0.5 % after it.
TEST_F(Installed, PhaseControllerHalfACycleNegatesTheVoice)
{
    const std::string voice = "author Velmora\nbox Generator Osc 1\nbox Controller Phase\nbox Controller NotePitch\n"
                              "box Output\nset Generator1 Waveform = 4\nwire Generator1 -> Controller1\n"
                              "wire Controller1 -> Controller2\nwire Controller2 -> Output1\n";
    const std::string plain = BuildPatch("phase_plain", voice + "name Plain\n");
    const std::string half = BuildPatch("phase_half", voice + "name Half\nset Controller1 Phase = 0.125\n");
    const std::string ref = g_home->file("phase_plain.wav");
    const std::vector<std::string> note = {"--bank",           "Velmora Bass", "--note",
                                           "81@0.1s:1.1s,100", "--duration",   "1.2s"};
    std::vector<std::string> a = note, b = note;
    a.insert(a.end(), {"--patch", plain, "-o", ref});
    b.insert(b.end(), {"--patch", half, "--compare", ref + ",-1", "--window", "0.1s:0.2s"});
    const HostResult ra = Render(a);
    const HostResult rb = Render(b);
    EXPECT_GT(testsupport::Peak(Slice(ra.left, 0.2, 1.0)), 0.05);
    for (int c = 0; c < 2; c++) {
        EXPECT_LE(rb.compareDifference[c].largest, 1e-4) << c;
        EXPECT_EQ(rb.compareDifference[c].nonFinite, 0) << c;
    }
    const std::vector<float> x = Slice(ra.left, 0.1, 1.2), y = Slice(rb.left, 0.1, 1.2);
    ASSERT_EQ(x.size(), y.size());
    std::vector<float> sum(x.size());
    for (size_t i = 0; i < x.size(); i++) sum[i] = x[i] + y[i];
    EXPECT_LT(testsupport::Rms(sum), 0.005 * testsupport::Rms(x));
}

// Without an editor "Keyboard" passes through: a voice with it inserted after the allocator or
// inside the voice renders the same bytes as the voice without it.
TEST_F(Installed, KeyboardInsertedLeavesTheRenderBitIdentical)
{
    const std::string voice = "author Velmora\nbox Generator Osc 1\nbox Amplifier Amplifier\nbox Controller NotePitch\n"
                              "box Output\nbox Controller Keyboard\nset Controller1 Octave = 4\n";
    const std::string patches[3] = {
        voice +
            "name Plain\nwire Generator1 -> Amplifier1\nwire Amplifier1 -> Controller1\n"
            "wire Controller1 -> Output1\n",
        voice +
            "name After\nwire Generator1 -> Amplifier1\nwire Amplifier1 -> Controller1\n"
            "wire Controller1 -> Controller2\nwire Controller2 -> Output1\n",
        voice +
            "name Inside\nwire Generator1 -> Amplifier1\nwire Amplifier1 -> Controller2\n"
            "wire Controller2 -> Controller1\nwire Controller1 -> Output1\n",
    };
    std::string bytes[3];
    for (int k = 0; k < 3; k++) {
        const std::string name = "keyboard" + std::to_string(k);
        const std::string wav = g_home->file(name + ".wav");
        const HostResult r = Render({"--bank", "Velmora Bass", "--patch", BuildPatch(name, patches[k]), "--note",
                                     "57@0.1s:0.8s,100", "--note", "64@0.3s:1s,90", "--duration", "1.2s", "-o", wav});
        if (k == 0) {
            EXPECT_GT(testsupport::Peak(r.left), 0.05) << "the voice sounds";
        }
        bytes[k] = FileBytes(wav);
    }
    ASSERT_GT(bytes[0].size(), size_t(1.2 * kRate) * 2);
    EXPECT_TRUE(bytes[1] == bytes[0]) << "the render with the Keyboard after the allocator differs";
    EXPECT_TRUE(bytes[2] == bytes[0]) << "the render with the Keyboard inside the voice differs";
}

// ---------------------------------------------------------------------------------------
// "Arpeggio" (Factory): "Pattern" in "Mode" "Up" over "Osc 1" and the "Amplifier". At 120 BPM a
// sixteenth is 5512.5 frames: the held chord C4 E4 G4 plays one key per step, upwards, for half
// of each step (the default pattern, "Oct" 1 and "Octave" 3 put C4 at 261.63 Hz).
TEST_F(Installed, ArpeggioPlaysTheHeldKeysUpwardsInSixteenths)
{
    const int program = ProgramOf(DataFolder(), "Factory", "Arpeggio");
    ASSERT_GE(program, 0);
    HostResult r =
        Render({"--bank", "Factory", "--program", std::to_string(program), "--tempo", "120", "--note", "60@0:1s,127",
                "--note", "64@0:1s,127", "--note", "67@0:1s,127", "--duration", "1s", "--compensate", "--onsets"});
    const std::vector<int64_t>& on = r.onsets[0];
    ASSERT_EQ(on.size(), 8u);
    // The note-ons fall within a frame of k x 5512.5; where the declicked saw first passes
    // -80 dBFS depends on its phase by a few frames more.
    for (size_t k = 0; k < on.size(); k++) EXPECT_NEAR(double(on[k]), 5512.5 * double(k), 5.0) << "step " << k;
    const double hz[3] = {261.63, 329.63, 392.00};
    for (int k = 0; k < 6; k++) {
        const std::vector<float> x = Slice(r.left, (5512.5 * k + 300) / kRate, (5512.5 * k + 2700) / kRate);
        EXPECT_NEAR(testsupport::DominantFrequency(x.data(), x.size(), kRate), hz[k % 3], 2.0) << "step " << k;
        // The gate closes at half the step.
        const std::vector<float> gap = Slice(r.left, (5512.5 * k + 3300) / kRate, (5512.5 * k + 5400) / kRate);
        float loudest = 0.0f;
        for (float v : gap) loudest = std::max(loudest, std::fabs(v));
        EXPECT_LT(loudest, 1e-3f) << "step " << k;
    }
}

// "Unison Saw" (Factory): five copies of an "Osc 1" saw stacked by "Unison" at their spread
// values (-1, -0.387, 0, 0.387, 1 by the root list), detuned by the linear law: at A4 the five
// strongest peaks stand around 440 Hz in mirrored pairs, of one level.
TEST_F(Installed, UnisonSawStacksFiveMirroredDetunedCopies)
{
    const int program = ProgramOf(DataFolder(), "Factory", "Unison Saw");
    ASSERT_GE(program, 0);
    HostResult r = Render({"--bank", "Factory", "--program", std::to_string(program), "--note", "69@0:2s,127",
                           "--duration", "2s", "--compensate", "--window", "4096:88000", "--spectrum-peaks", "5"});
    std::vector<HostSpectralPeak> p = r.spectrumPeaks[0];
    ASSERT_EQ(p.size(), 5u);
    std::sort(p.begin(), p.end(), [](const HostSpectralPeak& a, const HostSpectralPeak& b) { return a.hz < b.hz; });
    EXPECT_NEAR(p[2].hz, 440.0, 0.5);
    EXPECT_NEAR(440.0 - p[0].hz, p[4].hz - 440.0, 0.5);
    EXPECT_NEAR(440.0 - p[1].hz, p[3].hz - 440.0, 0.5);
    EXPECT_GT(440.0 - p[0].hz, 440.0 - p[1].hz + 2.0);
    EXPECT_GT(440.0 - p[1].hz, 1.0);
    EXPECT_LT(p[4].hz - 440.0, 20.0);
    for (const HostSpectralPeak& x : p) EXPECT_NEAR(x.db, p[2].db, 1.5) << x.hz << " Hz";
}

// "Additive Organ" (Factory): the "Additive" saw spectrum cut to eight harmonics under its
// window. Note 81 plays at 440 Hz, its harmonics at 880 and 1320 Hz falling away.
TEST_F(Installed, AdditiveOrganPlaysItsHarmonicsAtTheNotePitch)
{
    const int program = ProgramOf(DataFolder(), "Factory", "Additive Organ");
    ASSERT_GE(program, 0);
    HostResult r = Render({"--bank", "Factory", "--program", std::to_string(program), "--note", "81@0:1s,127",
                           "--duration", "1s", "--compensate", "--window", "0.25s:0.75s", "--spectrum-peaks", "3"});
    std::vector<HostSpectralPeak> p = r.spectrumPeaks[0];
    ASSERT_EQ(p.size(), 3u);
    EXPECT_NEAR(p[0].hz, 440.0, 0.5);
    std::sort(p.begin(), p.end(), [](const HostSpectralPeak& a, const HostSpectralPeak& b) { return a.hz < b.hz; });
    EXPECT_NEAR(p[1].hz, 880.0, 1.0);
    EXPECT_NEAR(p[2].hz, 1320.0, 1.0);
    EXPECT_LT(p[1].db, p[0].db - 6.0);
    EXPECT_LT(p[2].db, p[1].db);
}

// "Additive" under "NotePitch" (note 81 is 440 Hz, 69 is 220 Hz): "Monics" 0 is a sine at the
// note; the whole saw with "Gibbs" 1 has its first three harmonics at 0, -6.02 and -9.54 dB.
TEST_F(Installed, AdditiveSineAndSawThroughTheNoteAllocator)
{
    const std::string voice =
        "box Generator Additive\nbox Amplifier Amplifier\nbox Controller NotePitch\nbox Output\n"
        "wire Generator1 -> Amplifier1\nwire Amplifier1 -> Controller1\nwire Controller1 -> Output1\n";
    {
        const std::string patch = BuildPatch("additive_sine", "name Sine\n" + voice + "set Generator1 Monics = 0\n");
        HostResult r = Render({"--bank", "Factory", "--patch", patch, "--note", "81@0:1s,127", "--duration", "1s",
                               "--compensate", "--window", "0.25s:0.75s", "--spectrum-peaks", "2"});
        const std::vector<HostSpectralPeak>& p = r.spectrumPeaks[0];
        ASSERT_GE(p.size(), 1u);
        EXPECT_NEAR(p[0].hz, 440.0, 0.5);
        if (p.size() > 1) {
            EXPECT_LT(p[1].db, p[0].db - 60.0) << "a pure sine";
        }
    }
    {
        const std::string patch = BuildPatch("additive_saw", "name Saw\n" + voice + "set Generator1 Gibbs = 1\n");
        HostResult r = Render({"--bank", "Factory", "--patch", patch, "--note", "69@0:1s,127", "--duration", "1s",
                               "--compensate", "--window", "0.25s:0.75s", "--spectrum-peaks", "3"});
        std::vector<HostSpectralPeak> p = r.spectrumPeaks[0];
        ASSERT_EQ(p.size(), 3u);
        std::sort(p.begin(), p.end(), [](const HostSpectralPeak& a, const HostSpectralPeak& b) { return a.hz < b.hz; });
        const double hz[3] = {220.0, 440.0, 660.0}, db[3] = {0.0, -6.02, -9.54};
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(p[k].hz, hz[k], 0.5) << "harmonic " << k + 1;
            EXPECT_NEAR(p[k].db - p[0].db, db[k], 0.3) << "harmonic " << k + 1;
        }
    }
}

// "Pad Strings" (Factory): its tables are built in the background while the host plays in
// real time; within 2 s of note 81 both channels sound at 440 Hz, different from each other.
TEST_F(Installed, PadStringsSoundsAtTheNotePitchInStereo)
{
    const int program = ProgramOf(DataFolder(), "Factory", "Pad Strings");
    ASSERT_GE(program, 0);
    HostResult r =
        Render({"--bank", "Factory", "--program", std::to_string(program), "--note", "81@0:2.5s,127", "--duration",
                "2.5s", "--compensate", "--realtime", "--window", "1.5s:2.5s", "--spectrum-peaks", "1"});
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(r.spectrumPeaks[c].size(), 1u) << "channel " << c;
        // Each harmonic is spread over a band of 87.5 cents (429..451 Hz around 440), so the
        // strongest bin lies anywhere in it; a semitone off (415 or 466 Hz) falls outside.
        EXPECT_NEAR(r.spectrumPeaks[c][0].hz, 440.0, 12.0) << "channel " << c;
    }
    double difference = 0.0, level = 0.0;
    for (size_t i = size_t(1.5 * kRate); i < r.left.size(); ++i) {
        ASSERT_TRUE(std::isfinite(r.left[i]) && std::isfinite(r.right[i]));
        difference += std::fabs(r.left[i] - r.right[i]);
        level += std::fabs(r.left[i]);
    }
    EXPECT_GT(level, 0.0);
    EXPECT_GT(difference, 0.1 * level) << "left and right differ";
}

// "Pad Strings" rendered as fast as the host can (the engine told that the render is offline)
// sounds from its first note, as loud as a live render of it (within 6 dB over the note), and
// its later note alike: the render waits for the tables the notes need.
TEST_F(Installed, PadStringsRenderedOfflineSoundsFromItsFirstNoteAsLive)
{
    const int program = ProgramOf(DataFolder(), "Factory", "Pad Strings");
    ASSERT_GE(program, 0);
    const std::vector<std::string> base = {"--bank", "Factory", "--program", std::to_string(program), "--compensate"};
    std::vector<std::string> offlineArgs = base, liveArgs = base;
    offlineArgs.insert(offlineArgs.end(),
                       {"--note", "69@0.1s:0.9s,127", "--note", "69@3s:3.8s,127", "--duration", "4s"});
    // The live render's note comes once its tables have had two seconds to be made, however
    // slow the machine (a sanitizer build on a busy one).
    liveArgs.insert(liveArgs.end(), {"--note", "69@2.1s:2.9s,127", "--duration", "3s", "--realtime"});
    const HostResult offline = Render(offlineArgs);
    const HostResult live = Render(liveArgs);
    ASSERT_EQ(offline.left.size(), size_t(4 * kRate));
    ASSERT_EQ(live.left.size(), size_t(3 * kRate));
    // Sounding within 20 ms of the first note (-60 dBFS).
    size_t onset = 0;
    while (onset < offline.left.size() && std::fabs(offline.left[onset]) < 1e-3f) ++onset;
    EXPECT_GE(onset, size_t(0.1 * kRate));
    EXPECT_LT(onset, size_t(0.12 * kRate)) << "silent until " << double(onset) / kRate << " s";
    // Over each note, from 0.2 s to 0.8 s into it, against the live note at the same age.
    const double reference = testsupport::Rms(Slice(live.left, 2.3, 2.9));
    ASSERT_GT(reference, 0.01);
    for (double at : {0.1, 3.0}) {
        SCOPED_TRACE(::testing::Message() << "note at " << at << " s");
        const double level = testsupport::Rms(Slice(offline.left, at + 0.2, at + 0.8));
        EXPECT_NEAR(Db(std::max(level, 1e-9) / reference), 0.0, 6.0);
        const double right = testsupport::Rms(Slice(offline.right, at + 0.2, at + 0.8));
        EXPECT_GT(right, 0.5 * level) << "the right channel sounds too";
    }
}

// "Sampled Saw" built with a 32-bit integer copy of its sample (each 16-bit value x 2^16, the
// same loop) plays note 57 at 220 Hz with the level of the installed 16-bit original.
TEST_F(Installed, SampledSawFromA32BitIntegerCopyPlaysAsTheOriginal)
{
    const std::string original = FileBytes(DataFolder() + "/Samples/Velmora Saw A2.wav");
    ASSERT_FALSE(original.empty());
    KWavFile wav;
    wav.OpenFromMemory(original.data(), unsigned(original.size()));
    ASSERT_EQ(wav.GetBits(), 16);
    ASSERT_TRUE(wav.m_bFileLoop);
    const unsigned values = wav.GetDataSize() / 2;
    std::vector<uint8_t> data;
    for (unsigned i = 0; i < values; ++i) {
        const uint32_t v = uint32_t(int32_t(int16_t(uint16_t(wav.GetData()[2 * i] | (wav.GetData()[2 * i + 1] << 8)))))
            << 16;
        for (int b = 0; b < 4; ++b) data.push_back(uint8_t(v >> (8 * b)));
    }
    testsupport::WavFixture w;
    w.channels = wav.GetChannels();
    w.rate = wav.GetSampleRate();
    w.bits = 32;
    w.integer32 = true;
    w.loop = true;
    w.loopStart = wav.m_nFileLoopStart;
    w.loopEnd = wav.m_nFileLoopEnd;
    ASSERT_TRUE(testsupport::WriteBytes(g_home->file("saw32.wav"), w.ImageOfBytes(data)));

    std::ifstream in(std::string(E2E_EFFECT_DESCRIPTIONS) + "/../Velmora Bass/003_sampled_saw.txt");
    ASSERT_TRUE(in.good());
    std::string text;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("sample Generator1 ", 0) == 0) line = "sample Generator1 saw32.wav root 45";
        if (line.rfind("name ", 0) == 0) line = "name Sampled Saw 32";
        text += line + "\n";
    }
    ASSERT_NE(text.find("saw32.wav"), std::string::npos);
    const std::string patch = BuildPatch("saw32", text);

    const int program = ProgramOf(DataFolder(), "Velmora Bass", "Sampled Saw");
    ASSERT_GE(program, 0);
    const std::vector<std::string> play = {"--note", "57@0:3.2s,127", "--duration", "4s", "--compensate"};
    std::vector<std::string> a = {"--bank", "Velmora Bass", "--program", std::to_string(program)};
    std::vector<std::string> b = {"--bank", "Velmora Bass", "--patch", patch};
    a.insert(a.end(), play.begin(), play.end());
    b.insert(b.end(), play.begin(), play.end());
    const HostResult sixteen = Render(a);
    const HostResult thirtyTwo = Render(b);
    for (int side = 0; side < 2; ++side) {
        const std::vector<float>& x16 = side ? sixteen.right : sixteen.left;
        const std::vector<float>& x32 = side ? thirtyTwo.right : thirtyTwo.left;
        for (double from : {0.1, 1.0, 2.5}) {
            SCOPED_TRACE(::testing::Message() << "side " << side << " from " << from << " s");
            const std::vector<float> s16 = Slice(x16, from, from + 0.6), s32 = Slice(x32, from, from + 0.6);
            EXPECT_NEAR(testsupport::DominantFrequency(s32.data(), s32.size(), kRate), 220.0, 0.5);
            EXPECT_NEAR(Db(testsupport::Rms(s32) / testsupport::Rms(s16)), 0.0, 0.1);
        }
    }
}
