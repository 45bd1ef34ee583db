// The vst3host program as a user runs it, and its WAV reader and note syntax.
#include "FifoReader.h"
#include "TestSupport.h"
#include "Vst3Host.h"
#include "HostWav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <atomic>
#include <cerrno>
#include <thread>
#include <unistd.h>

using namespace v3host;

namespace {

// One finished run of the host: its exit code, and standard output and standard error merged as
// the shell delivered them. The status stays -1 when no exit code could be obtained, which matches
// none of the codes the tests expect.
struct HostRun {
    int status;
    std::string output;
};

// popen hands the line to the shell, so args must already be in shell form: a path holding a space
// would be split into two arguments. The redirection puts error messages into the same string as
// normal output, where the callers search for both.
HostRun RunHost(const std::string& args)
{
    std::string cmd = std::string(VST3HOST_PROGRAM) + " " + args + " 2>&1";
    HostRun r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    // The pipe is drained to its end before pclose waits for the program. Waiting first could
    // hang, because a program with much to print blocks once the pipe is full.
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    // A process ended by a signal has no exit code and is given as -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(Vst3HostTool, RendersChecksAndRestoresState)
{
    testsupport::TempDir dir;
    std::string bundle = VST3_TEST_BUNDLE;
    // Parameter 3 is set twice on purpose: the 440 Hz check further down needs the synth sounding,
    // so the later On must win over the earlier Off. A length of 0.3 s at 48000 Hz makes 14400
    // frames, and blocks of 64 make 14400 / 64 = 225 process calls.
    HostRun r = RunHost(bundle +
                        " --param 1=0.7 --param-text 3=Off --param-text 3=On --note A4:0.8:0:0.2 --block 64"
                        " --rate 48000 --length 0.3 --check-state --save-state " +
                        dir.file("a.state") + " --out " + dir.file("a.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("class 0:  \"V3 Test Synth\" [Audio Module Class]"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("bus:      audio in  1 \"Side In\" 2 ch stereo aux default-active"), std::string::npos);
    EXPECT_NE(r.output.find("param 1: \"Gain\" in dB value 0.700000 = \"-6.0000\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("check passed, 36 bytes identical"), std::string::npos);
    EXPECT_NE(r.output.find("render:   14400 frames at 48000 Hz in 225 calls"), std::string::npos) << r.output;
    // The peak follows from velocity and gain: 0.8 times −6 dB (0.501) is about 0.401, which
    // prints as 0.40.
    EXPECT_NE(r.output.find("channel 1: peak 0.40"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Hidden"), std::string::npos);   // hidden parameters are not listed by default

    WavData wav;
    std::string error;
    ASSERT_TRUE(ReadWav(dir.file("a.wav"), wav, error)) << error;
    ASSERT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, 48000.);
    ASSERT_EQ(wav.frames(), 14400u);
    // The window covers frames 960 to 8640. It leaves out the first 20 ms of the note and ends
    // before its release at 0.2 s, frame 9600, so it holds a steady tone.
    EXPECT_NEAR(testsupport::DominantFrequency(wav.samples[0].data() + 960, 7680, 48000.), 440., 1.);

    // The saved state restored by a second run saves to the same bytes.
    HostRun again =
        RunHost(bundle + " --quiet --load-state " + dir.file("a.state") + " --save-state " + dir.file("b.state"));
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(dir.read("a.state"), dir.read("b.state"));
    // Guards against two empty files comparing equal above.
    EXPECT_EQ(dir.read("a.state").size(), 36u);
}

TEST(Vst3HostTool, ExplainsUsageAndFailures)
{
    HostRun help = RunHost("--help");
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // "begins with".
    EXPECT_EQ(help.output.rfind("Usage: vst3host BUNDLE [options]", 0), 0u);
    std::string bundle = VST3_TEST_BUNDLE;
    struct Case {
        std::string args;
        int status;
        const char* message;
    };
    // The rows separate exit code 2, for a command line that cannot be accepted, from 1, for a run
    // that fails on a file or a value the plug-in refuses. The overlong row asks for 768000 × 3600
    // = 2,764,800,000 frames and also names a folder that does not exist; the length has to be
    // what is reported.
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
    // Four bytes where a full state has 36. The file itself can be read, so the refusal has to
    // come from the plug-in's setState and not from the file reader.
    dir.write("short.state", "V3TS");
    HostRun r = RunHost(bundle + " --quiet --load-state " + dir.file("short.state"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("setState refused the state"), std::string::npos) << r.output;
}

// The syntax is PITCH[:VELOCITY[:ON[:OFF]]]. Left-out fields become velocity 0.8, on at 0 and off
// one second after on, so F#3:0.5:1.5 ends at 2.5.
TEST(Vst3HostTool, ParsesNotes)
{
    struct Case {
        const char* text;
        bool ok;
        int pitch;
        double velocity, on, off;
    };
    // Octave numbers start at −1, so F#3 is (3 + 1) × 12 + 6 = 54 and A#9 would be 130, above the
    // limit of 127. A velocity of 1 is full scale while 100 is read as 100 / 127. The row
    // 60:0.5:2:1 fails because its off time lies before its on time.
    const Case cases[] = {
        {"60", true, 60, 0.8, 0., 1.},
        {"C4", true, 60, 0.8, 0., 1.},
        {"A4:100", true, 69, 100. / 127., 0., 1.},
        {"F#3:0.5:1.5", true, 54, 0.5, 1.5, 2.5},
        {"Bb2:1:0:0.25", true, 46, 1., 0., 0.25},
        {"C-1", true, 0, 0.8, 0., 1.},
        {"G9", true, 127, 0.8, 0., 1.},
        {"128", false, 0, 0, 0, 0},
        {"A#9", false, 0, 0, 0, 0},
        {"60:0.5:2:1", false, 0, 0, 0, 0},
        {"60:x", false, 0, 0, 0, 0},
        {"60:1:2:3:4", false, 0, 0, 0, 0},
        {"60:-1", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Note n;
        std::string error;
        ASSERT_EQ(ParseNote(c.text, n, error), c.ok) << c.text << " " << error;
        // A refused text promises nothing about the note's fields; the zeros in those rows are
        // fillers.
        if (!c.ok) continue;
        EXPECT_EQ(n.pitch, c.pitch) << c.text;
        EXPECT_DOUBLE_EQ(n.velocity, c.velocity) << c.text;
        EXPECT_DOUBLE_EQ(n.on, c.on) << c.text;
        EXPECT_DOUBLE_EQ(n.off, c.off) << c.text;
        // A live render releases only a note whose OFF was written out.
        const std::string text = c.text;
        // OFF is the fourth field, so it was written exactly when the text has three colons. The
        // parsed off time cannot tell, since a default fills it in.
        EXPECT_EQ(n.offGiven, std::count(text.begin(), text.end(), ':') == 3) << c.text;
    }
}

// A WAV image: RIFF header, fmt chunk of the given format, data chunk of the given bytes.
std::string MakeWav(int format, int channels, int rate, int bits, const std::string& data, bool extensible = false,
                    long dataSizeField = -1)
{
    // Writes the lowest n bytes of v, least significant first, as RIFF wants them: 44100 (0xAC44)
    // in four bytes gives 44 AC 00 00.
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (char)(v >> (8 * i));
        return s;
    };
    // The derived fields are bytes per second and bytes per frame: 48000 Hz, 2 channels and 16
    // bits give 192000 and 4. An extensible header carries 0xFFFE here and names the real format
    // in its extension.
    std::string fmt = le(extensible ? 0xFFFE : format, 2) + le(channels, 2) + le(rate, 4) +
        le(rate * channels * bits / 8, 4) + le(channels * bits / 8, 2) + le(bits, 2);
    // The extension is 22 bytes long: 2 for the valid bits, 4 for the channel mask and 16 for the
    // subformat, whose first two bytes are the format number.
    if (extensible) fmt += le(22, 2) + le(bits, 2) + le(3, 4) + le(format, 2) + std::string(14, '\0');
    // A LIST chunk stands between fmt and data with an odd size of 3, followed by the pad byte
    // RIFF requires. A reader that assumes data follows fmt, or that skips 3 bytes rather than 4,
    // does not find the samples.
    std::string body = "WAVEfmt " + le((uint32_t)fmt.size(), 4) + fmt + "LIST" + le(3, 4) + "abc" +
        std::string(1, '\0') + "data" + le(dataSizeField < 0 ? (uint32_t)data.size() : (uint32_t)dataSizeField, 4) +
        data;
    // The RIFF size is that of the real body even when dataSizeField makes the data chunk claim
    // something else.
    return "RIFF" + le((uint32_t)body.size(), 4) + body;
}

TEST(Vst3HostTool, WavReaderTakesCommonFormatsAndRefusesBrokenFiles)
{
    // The explicit length keeps the zero bytes, at which a plain literal would end. Little-endian
    // 0x4000 is 16384, and 16384 / 32768 = 0.5.
    std::string pcm16 = std::string("\x00\x40\x00\xC0", 4);   // 0.5, −0.5
    std::string pcm24 = std::string("\x00\x00\x40\x00\x00\xC0", 6);
    // The floats are copied in the machine's own byte order, so the image is right on a
    // little-endian machine.
    float f[2] = {0.25f, -1.f};
    std::string flt(reinterpret_cast<const char*>(f), 8);
    // The field second is the first sample of channel 2 in a stereo file, the second sample of a
    // mono file, or 0 when a mono file has one frame.
    struct Case {
        std::string bytes;
        bool ok;
        int channels;
        size_t frames;
        float first, second;
    };
    // The cut to 30 bytes ends inside the fmt chunk, whose 16 bytes start at offset 20. The
    // six-byte float row holds one whole frame of 4 bytes and a remainder of 2, so one frame is
    // expected.
    const Case cases[] = {
        {MakeWav(1, 1, 44100, 16, pcm16), true, 1, 2, 0.5f, -0.5f},
        {MakeWav(1, 2, 48000, 16, pcm16), true, 2, 1, 0.5f, -0.5f},
        {MakeWav(1, 1, 44100, 24, pcm24), true, 1, 2, 0.5f, -0.5f},
        {MakeWav(3, 1, 44100, 32, flt), true, 1, 2, 0.25f, -1.f},
        {MakeWav(3, 1, 44100, 32, flt, true), true, 1, 2, 0.25f, -1.f},
        {MakeWav(3, 1, 44100, 32, flt, false, 0x7FFFFFF0), true, 1, 2, 0.25f, -1.f},   // open-ended data size
        {MakeWav(3, 1, 44100, 32, flt.substr(0, 6)), true, 1, 1, 0.25f, 0.f},   // partial frame dropped
        {MakeWav(2, 1, 44100, 16, pcm16), false, 0, 0, 0, 0},   // ADPCM
        {MakeWav(1, 0, 44100, 16, pcm16), false, 0, 0, 0, 0},
        {MakeWav(1, 1, 0, 16, pcm16), false, 0, 0, 0, 0},
        {MakeWav(1, 1, 44100, 12, pcm16), false, 0, 0, 0, 0},
        {MakeWav(1, 1, 44100, 16, pcm16).substr(0, 30), false, 0, 0, 0, 0},
        {"RIFF\x04\x00\x00\x00WAVE", false, 0, 0, 0, 0},
        {"not a wav", false, 0, 0, 0, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        WavData w;
        std::string error;
        bool ok = ParseWav(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), w, error);
        ASSERT_EQ(ok, c.ok) << i << " " << error;
        // A refusal must come with a message, because the host has nothing else to print.
        if (!ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(w.channels, c.channels) << i;
        ASSERT_EQ(w.frames(), c.frames) << i;
        // Exact comparison is right here: 0.5, 0.25 and 1 are powers of two, which the conversion
        // can represent without rounding.
        EXPECT_EQ(w.samples[0][0], c.first) << i;
        EXPECT_EQ(c.channels == 2 ? w.samples[1][0] : (c.frames > 1 ? w.samples[0][1] : 0.f), c.second) << i;
    }
    // The writer's file reads back exactly.
    testsupport::TempDir dir;
    // The tiny 1e-9 lies far below one step of 24-bit audio, about 1.2e-7, so it survives only if
    // the samples are stored as floats.
    std::vector<std::vector<float>> ch = {{0.f, 0.5f, -0.25f}, {1.f, -1.f, 1e-9f}};
    std::string error;
    ASSERT_TRUE(WriteWavFloat(dir.file("x.wav"), ch, 96000., error)) << error;
    WavData w;
    ASSERT_TRUE(ReadWav(dir.file("x.wav"), w, error)) << error;
    EXPECT_EQ(w.samples, ch);
    EXPECT_EQ(w.sampleRate, 96000.);
    EXPECT_FALSE(WriteWavFloat(dir.file("nodir/x.wav"), ch, 96000., error));
}

// Runs the program through the shell with its output in a file; the child's peak resident size.
struct MeasuredRun {
    int status = -1;
    // Linux reports ru_maxrss in KiB, hence the limits written as 400 * 1024 for 400 MiB.
    long peakKiB = 0;
    std::string output;
};
MeasuredRun RunMeasured(const testsupport::TempDir& dir, const std::string& args, const std::string& prefix = "")
{
    MeasuredRun r;
    const std::string log = dir.file("run.log");
    // With exec the shell is replaced by the command, so the process waited for is the host itself
    // or the prefix tool. Under a prefix the host is that tool's child, and Linux counts children
    // already waited for in the peak.
    const std::string cmd =
        "exec " + prefix + " " + std::string(VST3HOST_PROGRAM) + " " + args + " >'" + log + "' 2>&1";
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
        // Reached only if the shell cannot be started. _exit leaves without running the test
        // process's exit handlers or flushing its copied buffers a second time.
        _exit(127);
    }
    int st = 0;
    struct rusage use {};
    // wait4 gives the usage of this one child, whereas getrusage would give the maximum over the
    // children of earlier tests too.
    if (pid > 0 && wait4(pid, &st, 0, &use) == pid) {
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.peakKiB = use.ru_maxrss;
    }
    r.output = dir.read("run.log");
    return r;
}

// Outputs that are not regular files: a device or a FIFO named as the output is written into
// and stays what it is; a folder is refused with a message. A state read from a device, a FIFO
// or an oversized file is refused at once, never waited on or read without end.
TEST(Vst3HostTool, SpecialFilesAsOutputAndInput)
{
    testsupport::TempDir dir;
    const std::string bundle = std::string(VST3_TEST_BUNDLE) + " --quiet";
    const std::string node = dir.file("null"), zero = dir.file("zero"), fifo = dir.file("fifo");
    // Making device nodes takes privileges an ordinary user lacks, so the test is skipped there
    // and not failed. Major 1, minor 5 is the zero device, which can be read without end.
    if (!testsupport::MakeNode(node, 'c') || mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) {
        GTEST_SKIP() << "device nodes cannot be made here";
    }
    ASSERT_TRUE(testsupport::MakeNode(fifo, 'p'));
    ASSERT_TRUE(testsupport::MakeNode(dir.file("folder"), 'd'));

    HostRun r = RunHost(bundle + " --save-state " + node + " --note 60 --length 0.1 --out " + node);
    EXPECT_EQ(r.status, 0) << r.output;
    // Writing to a temporary file and renaming it over the target would leave a regular file under
    // this name.
    EXPECT_EQ(testsupport::NodeType(node), unsigned(S_IFCHR)) << "the device was replaced";

    for (const char* what : {"--save-state", "--out"}) {
        // The reader must exist before the host starts, because opening a FIFO for writing waits
        // for someone to read it.
        FifoReader reader(fifo);
        r = RunHost(bundle + " --note 60 --length 0.1 --rate 48000 " + what + " " + fifo);
        const std::string got = reader.Finish();
        EXPECT_EQ(r.status, 0) << what << "\n" << r.output;
        // The third character tells the options apart: s for --save-state, o for --out. The audio
        // is a 44-byte header and 4800 frames of 2 channels at 4 bytes, 38444 bytes in all.
        EXPECT_EQ(got.size(), what[2] == 's' ? 36u : 44u + 4800u * 2 * 4) << what;
        EXPECT_EQ(testsupport::NodeType(fifo), unsigned(S_IFIFO)) << what;
    }

    for (const char* what : {"--save-state", "--out"}) {
        r = RunHost(bundle + " --note 60 --length 0.1 " + what + " " + dir.file("folder"));
        EXPECT_EQ(r.status, 1) << what << "\n" << r.output;
        EXPECT_NE(r.output.find("folder"), std::string::npos) << what << "\n" << r.output;
        EXPECT_EQ(testsupport::NodeType(dir.file("folder")), unsigned(S_IFDIR)) << what;
    }

    // A state file of 2 GiB (sparse), /dev/zero's device and a FIFO nobody writes.
    dir.write("huge.state", "");
    // Extending an empty file to 2^31 bytes leaves a hole, so the large file takes up almost no
    // disk space.
    ASSERT_EQ(truncate(dir.file("huge.state").c_str(), off_t(1) << 31), 0);
    struct Case {
        std::string file;
        const char* message;
    } cases[] = {
        {zero, "not a regular file"},
        {fifo, "not a regular file"},
        {dir.file("huge.state"), "larger than"},
    };
    for (const Case& c : cases) {
        // If the host waited on the FIFO or kept reading the device, timeout would end it after 20
        // s with a status other than 1, and the test would fail and not hang.
        MeasuredRun m = RunMeasured(dir, bundle + " --load-state " + c.file, "timeout 20");
        EXPECT_EQ(m.status, 1) << c.file << "\n" << m.output;
        EXPECT_NE(m.output.find(c.message), std::string::npos) << c.file << "\n" << m.output;
        EXPECT_LT(m.peakKiB, 400 * 1024) << c.file;
    }
}

// A 2 GiB input WAV (sparse: silence) rendered for one second: only the frames the render
// needs are read, so the host stays small; the output is one second long.
TEST(Vst3HostTool, LongInputIsReadOnlyAsFarAsTheRenderNeeds)
{
    testsupport::TempDir dir;
    // At 4 bytes per frame this is 536,870,848 frames, about three hours at 48000 Hz.
    const uint32_t dataBytes = 0x7FFFFF00u;
    std::string head = MakeWav(1, 2, 48000, 16, "", false, long(dataBytes));
    // The header is 12 bytes of RIFF and WAVE, 24 of fmt, 12 of LIST with its padding and 8 of
    // data header. The file length set below relies on the samples starting right here.
    ASSERT_EQ(head.size(), 56u);
    dir.write("long.wav", head);
    ASSERT_EQ(truncate(dir.file("long.wav").c_str(), off_t(head.size()) + off_t(dataBytes)), 0);
    struct Case {
        const char* extra;
        size_t frames;
    } cases[] = {
        {"--length 1", 48000},
        {"--length 1 --rate 96000", 96000},
    };
    for (const Case& c : cases) {
        MeasuredRun m = RunMeasured(dir,
                                    std::string(VST3_TEST_BUNDLE) + " --quiet --in " + dir.file("long.wav") + " " +
                                        c.extra + " --out " + dir.file("out.wav"));
        ASSERT_EQ(m.status, 0) << c.extra << "\n" << m.output;
        EXPECT_LT(m.peakKiB, 400 * 1024) << c.extra;
        WavData out;
        std::string error;
        ASSERT_TRUE(ReadWav(dir.file("out.wav"), out, error)) << error;
        EXPECT_EQ(out.frames(), c.frames) << c.extra;
    }
    // Without a length the whole input would be rendered: too long, refused before reading it.
    MeasuredRun m = RunMeasured(
        dir, std::string(VST3_TEST_BUNDLE) + " --quiet --in " + dir.file("long.wav") + " --out " + dir.file("out.wav"));
    EXPECT_EQ(m.status, 2) << m.output;
    EXPECT_NE(m.output.find("too long"), std::string::npos) << m.output;
    // The length is known from the header alone, so the refusal must cost no more memory than a
    // short render.
    EXPECT_LT(m.peakKiB, 400 * 1024);
}

}   // namespace
