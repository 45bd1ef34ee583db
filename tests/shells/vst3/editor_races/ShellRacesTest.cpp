// The installed Tessivo bundle in the test host vst3host, under an Xvfb server of the test's
// own, as a person uses it in a DAW: the editor open while the host's real-time audio thread
// plays notes, on a bank of two programs whose boxes all draw what the render writes ("Scope
// Unison": oscillator preview, "Unison", "Amplifier", "Scope", "Envelope", "Output"; "Pattern
// Dynamics": the "Pattern" with the gain meters of "Compressor" and "Limiter"). Knobs are
// dragged and wheeled and buttons pressed on every panel, the programs changed back and forth
// with the control panel's arrows, and the sample rate changed twice as a host does
// (--rate-change). Under ThreadSanitizer every race between the editor and the render is a
// report, and a report fails the test. The run must have done its work: the editor showed the
// second program with the edits made on it, the render made sound, both rate changes happened.
#include <gtest/gtest.h>

#include <lodepng.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HostWav.h"
#include "TestSupport.h"
#include "X11EditorHost.h"

namespace {

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

std::string RunCommand(const std::string& cmd, int* status)
{
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

struct Png {
    unsigned w = 0, h = 0;
    std::vector<unsigned char> rgb;
    // Pixels of the rectangle that differ between two pictures of the same size.
    size_t differ(const Png& o, unsigned x0, unsigned y0, unsigned x1, unsigned y1) const
    {
        size_t n = 0;
        for (unsigned y = y0; y < y1 && y < h; ++y)
            for (unsigned x = x0; x < x1 && x < w; ++x)
                for (unsigned c = 0; c < 3; ++c) {
                    const size_t i = (size_t(y) * w + x) * 3 + c;
                    if (rgb[i] != o.rgb[i]) {
                        ++n;
                        break;
                    }
                }
        return n;
    }
};

bool Load(const std::string& path, Png& png)
{
    return lodepng::decode(png.rgb, png.w, png.h, path, LCT_RGB, 8) == 0;
}

// Tessivo's host state for program PROGRAM of bank BANK: its 80-byte header, then the patch
// image (a patch file as the bank holds it is the engine's saved program).
std::string State(const std::string& bank, int program, const std::string& patch)
{
    auto i32 = [](int32_t v) {
        const uint32_t u = uint32_t(v);
        return std::string{char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
    };
    std::string name = bank;
    name.resize(64, '\0');
    return i32(183) + i32(program) + name + i32(int32_t(patch.size())) + i32(0) + patch;
}

// The lines of the ThreadSanitizer reports' summaries, for the failure message.
std::string Summaries(const std::string& out)
{
    std::string lines;
    for (size_t at = out.find("SUMMARY: ThreadSanitizer"); at != std::string::npos;
         at = out.find("SUMMARY: ThreadSanitizer", at + 1))
        lines += out.substr(at, out.find('\n', at) - at) + "\n";
    return lines;
}

// The events, relative to the editor's window (1500 x 750; boxes on a 25-pixel grid, knobs
// dragged upwards or downwards, a second click undoing a first where a button would stay on).
// Program 1 "Scope Unison".
const char* const kScopeUnison[] = {
    // "Osc 1": "PW", "Freq", "Detune"; the display's view buttons (the preview's time view).
    "drag:84,183,84,160", "drag:204,183,204,150", "wheel-up:164,183", "click:273,117", "click:273,90",
    // "Unison": "Detune", "Voices", "Spread", "Lfo"; "lin", "AntiP.LFO", "Monitor", "exp".
    "drag:383,183,383,150", "drag:503,183,503,160", "wheel-up:463,239", "drag:423,239,423,210", "click:364,337",
    "click:409,324", "click:484,324", "click:364,324",
    // "Amplifier": "Amp"; "Declick" off and on.
    "drag:683,183,683,170", "click:663,224", "click:663,224",
    // "Scope": "Amp", "Range"; "Freeze" on and off; "Overlay Input", "Overlay Control".
    "drag:983,287,983,260", "drag:1023,287,1023,270", "click:1178,290", "wait:300", "click:1178,290", "click:1248,277",
    "click:1248,290",
    // "Envelope": "Duration", "Slope"; "Clk" on and off; its peak point dragged; its view button.
    "drag:124,508,124,490", "wheel-down:164,508", "click:127,562", "click:127,562", "drag:408,413,440,430",
    "click:273,440",
    // "Output": "Volume".
    "drag:1134,508,1134,500", "wait:500"};
// Program 2 "Pattern Dynamics", first visit.
const char* const kPatternDynamics[] = {
    // "Compressor": "Ratio", "Thres", "Gain"; "Monitor", "Peak".
    "drag:763,183,763,150", "drag:803,183,803,210", "drag:723,239,723,220", "click:777,287", "click:664,287",
    // "Limiter": "Thres", "Knee"; "Monitor", "Link".
    "drag:1063,183,1063,210", "drag:1103,183,1103,160", "click:1026,237", "click:964,237",
    // "Pattern": "Steps", "Octave"; "Random", "Shuffle", "Mirror", "Right"; steps drawn; the
    // pattern number wheeled; "hold".
    "drag:204,433,204,400", "drag:124,433,124,420", "click:381,489", "click:648,489", "click:543,489", "click:487,489",
    "drag:500,440,560,380", "wheel-up:1022,350", "click:64,474",
    // "Osc 1"'s view button.
    "click:273,117", "wait:500"};
// Program 1 again, then program 2 again (the edits the final picture shows).
const char* const kScopeUnisonAgain[] = {"drag:503,183,503,150", "wheel-up:1023,287", "click:1178,277",
                                         "click:1178,277", "wait:300"};
const char* const kPatternDynamicsAgain[] = {"drag:763,183,763,160",   "click:381,489",  "click:596,489",
                                             "drag:1063,183,1063,200", "click:1026,237", "wait:500"};
// The control panel's program arrows: the lower one steps to the next program.
const char* const kNextProgram[] = {"click:928,666", "wait:800"};
const char* const kPreviousProgram[] = {"click:928,649", "wait:800"};

template <size_t N>
void Add(std::string& options, const char* const (&events)[N])
{
    for (const char* e : events) options += std::string(" --xtest ") + e;
}

TEST(ShellRaces, EditorPanelsProgramsAndRateChangesBesideTheRealTimeAudioThread)
{
    hostcommon::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start()) << "Xvfb did not start";
    testsupport::TempDir home;
    const std::string share = home.file("share");
    const std::string env =
        "DISPLAY=" + xvfb.name() + " XDG_DATA_HOME=" + Quoted(share) + " HOME=" + Quoted(home.path()) + " ";
    {
        const std::string cmd = "BUILD=" + Quoted(MERVANE_BINARY_DIR) + " XDG_DATA_HOME=" + Quoted(share) +
            " HOME=" + Quoted(home.path()) + " bash " + Quoted(INSTALL_SCRIPT) + " > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    const std::string data = share + "/Velmora/Aurelith";
    // The update check of the editor stays on this machine (nothing listens).
    if (FILE* ini = std::fopen((data + "/Aurelith.ini").c_str(), "a")) {
        std::fputs("UpdateServer=http://127.0.0.1:9\n", ini);
        std::fclose(ini);
    }
    // The bank, built from its descriptions by the project's own tool into the data folder,
    // where the control panel's arrows find its programs.
    const std::string bank = "Shell Races";
    int status = -1;
    std::string out = RunCommand(Quoted(PATCHTOOL_PROGRAM) + " bank " + Quoted(BANK_DESCRIPTIONS) + " " +
                                     Quoted(data + "/Patches/" + bank),
                                 &status);
    ASSERT_EQ(status, 0) << out;
    home.write("p1.state",
               State(bank, 0, home.read("share/Velmora/Aurelith/Patches/" + bank + "/000_Scope Unison.vmo")));
    home.write("p2.state",
               State(bank, 1, home.read("share/Velmora/Aurelith/Patches/" + bank + "/001_Pattern Dynamics.vmo")));
    const std::string host =
        env + Quoted(VST3HOST_PROGRAM) + " " + Quoted(home.path() + "/.vst3/Tessivo.vst3") + " --quiet --editor";

    // Each program as it shows without input or audio.
    Png shown[2];
    for (int p = 0; p < 2; ++p) {
        const std::string shot = home.file("p" + std::to_string(p + 1) + ".png");
        out = RunCommand(host + " --load-state " + Quoted(home.file("p" + std::to_string(p + 1) + ".state")) +
                             " --run 500ms --screenshot " + Quoted(shot),
                         &status);
        ASSERT_EQ(status, 0) << out;
        ASSERT_TRUE(Load(shot, shown[p]));
        ASSERT_EQ(shown[p].w, 1500u);
        ASSERT_EQ(shown[p].h, 750u);
    }
    // The boxes of the two programs differ where the test looks: the title bars of the top row
    // ("Unison" against "Amplifier", "Scope" against "Limiter" ...) and the second row
    // ("Envelope" against "Pattern").
    ASSERT_GT(shown[0].differ(shown[1], 50, 52, 1500, 72), 1000u);
    ASSERT_GT(shown[0].differ(shown[1], 50, 300, 1050, 500), 10000u);

    // The played run: a note every half second for 20 s, the events meanwhile (they take 12 to
    // 25 s), two rate changes; 21 s at least.
    std::string options = " --audio --run 21s --rate-change 48000@4 --rate-change 44100@9";
    for (int k = 0; k < 40; ++k) {
        char note[64];
        std::snprintf(note, sizeof note, " --note %s:100:%.1f:%.1f", k % 2 ? "E4" : "C4", 0.5 * k, 0.5 * k + 0.4);
        options += note;
    }
    Add(options, kScopeUnison);
    Add(options, kNextProgram);
    Add(options, kPatternDynamics);
    Add(options, kPreviousProgram);
    Add(options, kScopeUnisonAgain);
    Add(options, kNextProgram);
    Add(options, kPatternDynamicsAgain);
    const std::string shot = home.file("played.png");
    // The leak check at exit is off in the AddressSanitizer tree, as for the other played runs
    // (LeakSanitizer's exit scan right after the audio thread's join).
    out = RunCommand("ASAN_OPTIONS=detect_leaks=0 " + host + " --load-state " + Quoted(home.file("p1.state")) +
                         options + " --out " + Quoted(home.file("played.wav")) + " --screenshot " + Quoted(shot),
                     &status);
    if (FILE* log = std::fopen(RUN_LOG, "w")) {
        std::fputs(out.c_str(), log);
        std::fclose(log);
    }
    // No race: the sanitizer's exit status, and its text in case the options made it exit 0.
    EXPECT_EQ(out.find("ThreadSanitizer"), std::string::npos)
        << Summaries(out) << "(the whole output is in " << RUN_LOG << ")";
    // (The checks below still run after a report: what the host did tells whether the run was
    // a real one.)
    EXPECT_EQ(status, 0) << "exit status " << status << "; the whole output is in " << RUN_LOG;

    // The host did its work: the editor ran, the rate changed twice, the audio thread played...
    EXPECT_NE(out.find("editor:   1500 x 750"), std::string::npos) << out;
    EXPECT_NE(out.find("rate:     44100 Hz -> 48000 Hz"), std::string::npos) << out;
    EXPECT_NE(out.find("rate:     48000 Hz -> 44100 Hz"), std::string::npos) << out;
    EXPECT_EQ(out.find("left unwritten"), std::string::npos) << out;
    hostcommon::WavData played;
    std::string error;
    ASSERT_TRUE(hostcommon::ReadWav(home.file("played.wav"), played, error)) << error;
    ASSERT_EQ(played.channels, 2);
    // ... the notes' 20 s of blocks (less the rate changes' pauses), and they sounded.
    EXPECT_GE(played.frames(), size_t(19.5 * 44100));
    double peak = 0;
    for (const auto& ch : played.samples)
        for (float v : ch) peak = std::fmax(peak, std::fabs(double(v)));
    EXPECT_GT(peak, 0.05);
    EXPECT_LT(peak, 4.0);
    // ... and the editor ends on the second program, reached with the arrows from the first:
    // its boxes where they are without input, with the edits made on them (the "Pattern"
    // randomised and flipped, the "Compressor" and "Limiter" knobs turned, the "Limiter"'s
    // display on "Monitor").
    Png last;
    ASSERT_TRUE(Load(shot, last));
    ASSERT_EQ(last.w, 1500u);
    ASSERT_EQ(last.h, 750u);
    std::printf("pixels that differ from the second program's own picture: top titles %zu, \"Pattern\" title %zu, "
                "pattern %zu, dynamics knobs %zu (between the programs: %zu, %zu)\n",
                last.differ(shown[1], 50, 52, 1500, 72), last.differ(shown[1], 50, 302, 1050, 330),
                last.differ(shown[1], 300, 350, 980, 460), last.differ(shown[1], 660, 160, 1200, 260),
                shown[0].differ(shown[1], 50, 52, 1500, 72), shown[0].differ(shown[1], 50, 300, 1050, 500));
    EXPECT_LT(last.differ(shown[1], 50, 52, 1500, 72), 50u) << "the top row is not the second program's";
    EXPECT_LT(last.differ(shown[1], 50, 302, 1050, 330), 50u) << "the \"Pattern\" box is not shown";
    EXPECT_GT(last.differ(shown[1], 300, 350, 980, 460), 5000u) << "the pattern was not edited";
    EXPECT_GT(last.differ(shown[1], 660, 160, 1200, 260), 100u) << "the dynamics knobs were not turned";
}

}   // namespace
