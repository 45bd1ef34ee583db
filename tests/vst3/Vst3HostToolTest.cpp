// The vst3host program as a user runs it, and its WAV reader and note syntax.
#include "TestSupport.h"
#include "Vst3Host.h"
#include "HostWav.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

using namespace v3host;

namespace {

// status is the exit code, or -1 when the shell could not be started or the program was ended by a
// signal, so a crash can never pass for one of the expected codes 0, 1 and 2.
struct HostRun {
    int status;
    std::string output;
};

// The arguments are pasted into a shell command line, so spaces separate them. Standard error is
// merged into standard output, which lets a test search one string for both reports and error
// messages.
HostRun RunHost(const std::string& args) {
    std::string cmd = std::string(VST3HOST_PROGRAM) + " " + args + " 2>&1";
    HostRun r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    // pclose comes after the read loop has met end of file. It returns a wait status, not an exit
    // code, hence the WIFEXITED test before the code is taken out.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(Vst3HostTool, RendersChecksAndRestoresState) {
    testsupport::TempDir dir;
    std::string bundle = VST3_TEST_BUNDLE;
    HostRun r = RunHost(bundle + " --param 1=0.7 --param-text 3=Off --param-text 3=On --note A4:0.8:0:0.2 --block 64"
                             " --rate 48000 --length 0.3 --check-state --save-state " + dir.file("a.state") +
                    " --out " + dir.file("a.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("class 0:  \"V3 Test Synth\" [Audio Module Class]"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("bus:      audio in  1 \"Side In\" 2 ch stereo aux default-active"), std::string::npos);
    EXPECT_NE(r.output.find("param 1: \"Gain\" in dB value 0.700000 = \"-6.0000\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("check passed, 36 bytes identical"), std::string::npos);
    // 0.3 s at 48000 Hz is 14400 frames, and 14400 / 64 is exactly 225, so there is no short last
    // block.
    EXPECT_NE(r.output.find("render:   14400 frames at 48000 Hz in 225 calls"), std::string::npos) << r.output;
    // Only the first digits are compared: a peak printed as 0.40 followed by further digits
    // matches too.
    EXPECT_NE(r.output.find("channel 1: peak 0.40"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Hidden"), std::string::npos);   // hidden parameters are not listed by default

    WavData wav;
    std::string error;
    ASSERT_TRUE(ReadWav(dir.file("a.wav"), wav, error)) << error;
    // These are assertions because the frequency check below reads straight from the sample
    // pointer and needs all its frames present.
    ASSERT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, 48000.);
    ASSERT_EQ(wav.frames(), 14400u);
    // The window skips the first 960 frames (20 ms) and ends at frame 8640 (0.18 s), before the
    // note-off at 0.2 s. It therefore sees only the held A4, which is 440 Hz.
    EXPECT_NEAR(testsupport::DominantFrequency(wav.samples[0].data() + 960, 7680, 48000.), 440., 1.);

    // The saved state restored by a second run saves to the same bytes.
    HostRun again = RunHost(bundle + " --quiet --load-state " + dir.file("a.state") + " --save-state " + dir.file("b.state"));
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(dir.read("a.state"), dir.read("b.state"));
    EXPECT_EQ(dir.read("a.state").size(), 36u);
}

TEST(Vst3HostTool, ExplainsUsageAndFailures) {
    HostRun help = RunHost("--help");
    EXPECT_EQ(help.status, 0);
    // rfind from position 0 can match only at the very start, so nothing may be printed ahead of
    // the usage line.
    EXPECT_EQ(help.output.rfind("Usage: vst3host BUNDLE [options]", 0), 0u);
    std::string bundle = VST3_TEST_BUNDLE;
    struct Case { std::string args; int status; const char* message; };
    // Status 2 stands for a command line that is refused, status 1 for a well-formed one whose run
    // fails. An empty command line shows the usage with 2, while --help, being asked for, gives 0.
    const Case cases[] = {
        {"", 2, "Usage:"},
        {bundle + " --frobnicate", 2, "unknown option --frobnicate"},
        {bundle + " --note H4", 2, "bad pitch"},
        {bundle + " --note 60:200", 2, "velocity above 127"},
        {bundle + " --block 0", 2, "--block needs"},
        {bundle + " --param 1=2", 2, "must be a number 0 ... 1"},
        {bundle + " --quiet --rate 768000 --length 3600 --out /nonexistent/x.wav", 2, "too long"},
        {"/nonexistent/X.vst3", 1, "vst3host:"},
        {bundle + " --quiet --param-text 1=loud", 1, "does not read \"loud\""},
        {bundle + " --quiet --load-state /nonexistent/state", 1, "cannot read"},
        {bundle + " --list", 0, "factory:  vendor \"Velmora Test\""},
    };
    for (const Case& c : cases) {
        HostRun r = RunHost(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
    testsupport::TempDir dir;
    // This file exists and can be read, so the run gets past the "cannot read" failure and it is
    // setState that turns down the four bytes.
    dir.write("short.state", "V3TS");
    HostRun r = RunHost(bundle + " --quiet --load-state " + dir.file("short.state"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("setState refused the state"), std::string::npos) << r.output;
}

TEST(Vst3HostTool, ParsesNotes) {
    // For a refused text only ok is compared; the remaining fields are fillers.
    struct Case { const char* text; bool ok; int pitch; double velocity, on, off; };
    // The form is pitch, velocity, start and end, the last three optional. Velocity defaults to
    // 0.8, start to 0 and end to one second after the start (1.5 gives 2.5). A velocity up to 1 is
    // a fraction, a larger one is divided by 127. C4 is 60, so F#3 is 54 and A#9 would be 130, out
    // of range. "60:0.5:2:1" fails because it ends before it starts.
    const Case cases[] = {
        {"60", true, 60, 0.8, 0., 1.},       {"C4", true, 60, 0.8, 0., 1.},
        {"A4:100", true, 69, 100. / 127., 0., 1.}, {"F#3:0.5:1.5", true, 54, 0.5, 1.5, 2.5},
        {"Bb2:1:0:0.25", true, 46, 1., 0., 0.25}, {"C-1", true, 0, 0.8, 0., 1.},
        {"G9", true, 127, 0.8, 0., 1.},       {"128", false, 0, 0, 0, 0},
        {"A#9", false, 0, 0, 0, 0},           {"60:0.5:2:1", false, 0, 0, 0, 0},
        {"60:x", false, 0, 0, 0, 0},          {"60:1:2:3:4", false, 0, 0, 0, 0},
        {"60:-1", false, 0, 0, 0, 0},         {"", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Note n;
        std::string error;
        ASSERT_EQ(ParseNote(c.text, n, error), c.ok) << c.text << " " << error;
        if (!c.ok) continue;
        EXPECT_EQ(n.pitch, c.pitch) << c.text;
        EXPECT_DOUBLE_EQ(n.velocity, c.velocity) << c.text;
        EXPECT_DOUBLE_EQ(n.on, c.on) << c.text;
        EXPECT_DOUBLE_EQ(n.off, c.off) << c.text;
    }
}

// A WAV image: RIFF header, fmt chunk of the given format, data chunk of the given bytes.
std::string MakeWav(int format, int channels, int rate, int bits, const std::string& data, bool extensible = false,
                    long dataSizeField = -1) {
    // Writes the low n bytes of v, lowest first: 44100 is 0xAC44, so n = 2 gives 44 AC.
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (char)(v >> (8 * i));
        return s;
    };
    // After the rate come bytes per second and bytes per frame: 88200 and 2 for 16-bit mono at
    // 44100. The extensible form puts 0xFFFE here and moves the real format into the extension.
    std::string fmt = le(extensible ? 0xFFFE : format, 2) + le(channels, 2) + le(rate, 4) +
                      le(rate * channels * bits / 8, 4) + le(channels * bits / 8, 2) + le(bits, 2);
    // The 22 bytes announced are 2 for the valid bits, 4 for the channel mask and 16 for the
    // sub-format, whose first two bytes carry the format.
    if (extensible) fmt += le(22, 2) + le(bits, 2) + le(3, 4) + le(format, 2) + std::string(14, '\0');
    // The LIST chunk has an odd size and so a pad byte after it. A reader that does not skip the
    // pad looks for "data" one byte too early.
    std::string body = "WAVEfmt " + le((uint32_t)fmt.size(), 4) + fmt + "LIST" + le(3, 4) + "abc" + std::string(1, '\0') +
                       "data" + le(dataSizeField < 0 ? (uint32_t)data.size() : (uint32_t)dataSizeField, 4) + data;
    return "RIFF" + le((uint32_t)body.size(), 4) + body;
}

TEST(Vst3HostTool, WavReaderTakesCommonFormatsAndRefusesBrokenFiles) {
    // The length is passed explicitly because the bytes contain zeros, at which a plain C string
    // would end.
    std::string pcm16 = std::string("\x00\x40\x00\xC0", 4);   // 0.5, −0.5
    std::string pcm24 = std::string("\x00\x00\x40\x00\x00\xC0", 6);
    float f[2] = {0.25f, -1.f};
    std::string flt(reinterpret_cast<const char*>(f), 8);
    struct Case { std::string bytes; bool ok; int channels; size_t frames; float first, second; };
    const Case cases[] = {
        {MakeWav(1, 1, 44100, 16, pcm16), true, 1, 2, 0.5f, -0.5f},
        {MakeWav(1, 2, 48000, 16, pcm16), true, 2, 1, 0.5f, -0.5f},
        {MakeWav(1, 1, 44100, 24, pcm24), true, 1, 2, 0.5f, -0.5f},
        {MakeWav(3, 1, 44100, 32, flt), true, 1, 2, 0.25f, -1.f},
        {MakeWav(3, 1, 44100, 32, flt, true), true, 1, 2, 0.25f, -1.f},
        {MakeWav(3, 1, 44100, 32, flt, false, 0x7FFFFFF0), true, 1, 2, 0.25f, -1.f},   // open-ended data size
        {MakeWav(3, 1, 44100, 32, flt.substr(0, 6)), true, 1, 1, 0.25f, 0.f},           // partial frame dropped
        {MakeWav(2, 1, 44100, 16, pcm16), false, 0, 0, 0, 0},                          // ADPCM
        {MakeWav(1, 0, 44100, 16, pcm16), false, 0, 0, 0, 0},
        {MakeWav(1, 1, 0, 16, pcm16), false, 0, 0, 0, 0},
        {MakeWav(1, 1, 44100, 12, pcm16), false, 0, 0, 0, 0},
        {MakeWav(1, 1, 44100, 16, pcm16).substr(0, 30), false, 0, 0, 0, 0},
        {"RIFF\x04\x00\x00\x00WAVE", false, 0, 0, 0, 0},
        {"not a wav", false, 0, 0, 0, 0},
    };
    // The index is printed on failure since the cases are raw bytes and have no readable name.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        WavData w;
        std::string error;
        bool ok = ParseWav(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), w, error);
        ASSERT_EQ(ok, c.ok) << i << " " << error;
        if (!ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(w.channels, c.channels) << i;
        ASSERT_EQ(w.frames(), c.frames) << i;
        EXPECT_EQ(w.samples[0][0], c.first) << i;
        // second means the other channel's first sample in a stereo case, the second frame in a
        // mono case, and 0 when only one frame is left.
        EXPECT_EQ(c.channels == 2 ? w.samples[1][0] : (c.frames > 1 ? w.samples[0][1] : 0.f), c.second) << i;
    }
    // The writer's file reads back exactly.
    testsupport::TempDir dir;
    // 1e-9 is far below one step of 24-bit PCM, so the exact comparison holds only if samples are
    // stored as floats.
    std::vector<std::vector<float>> ch = {{0.f, 0.5f, -0.25f}, {1.f, -1.f, 1e-9f}};
    std::string error;
    ASSERT_TRUE(WriteWavFloat(dir.file("x.wav"), ch, 96000., error)) << error;
    WavData w;
    ASSERT_TRUE(ReadWav(dir.file("x.wav"), w, error)) << error;
    EXPECT_EQ(w.samples, ch);
    EXPECT_EQ(w.sampleRate, 96000.);
    EXPECT_FALSE(WriteWavFloat(dir.file("nodir/x.wav"), ch, 96000., error));
}

} // namespace
