// The installed Aurelith bundle with the real engine and banks: scripts/install.sh puts the
// build into a temporary XDG_DATA_HOME, and the test host opens the unit through the bundle's
// factory as a host does. Sound is measured from the rendered buffers and compared with the
// headless engine host playing the same notes through the same block loop.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AUClassInfo.h"
#include "AUHost.h"
#include "HostRun.h"
#include "TestSupport.h"

namespace {

using namespace auhost;

// Installs the bundle once for the whole suite, then checks the result from two sides: in process,
// through Module and Unit, and by running host programs as shell commands and reading their output
// and exit status. The tests reach the installation through this pointer, which the suite's setup
// fills and its teardown clears. The test that needs a damaged or absent engine builds a data
// folder of its own, so this one stays usable whatever order the tests run in.
testsupport::TempDir* g_home = nullptr;

// Makes one literal shell word, so spaces and dollar signs in a path survive. The argument must
// not contain a single quote itself, as that would end the word early.
std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

// Returns what the command writes to standard output; a caller that wants its error messages too
// adds 2>&1. The status is the raw wait status, so an exit with 1 reads as 256 on Linux and needs
// WEXITSTATUS. If the pipe cannot be opened the status is left untouched, which is why callers
// start it at -1.
std::string RunCommand(const std::string& cmd, int* status = nullptr)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The pipe has been read to its end by now, so the child cannot be stuck writing to a full
    // pipe while this waits for it to exit.
    const int s = pclose(p);
    if (status) *status = s;
    return out;
}

class AurelithBundle : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_home = new testsupport::TempDir;
        const std::string share = g_home->file("share");
        // HOME is redirected for the script alone, which keeps what it installs under the home
        // folder inside the temporary one; the last test looks for the VST3 bundle there.
        const std::string cmd = "BUILD=" + Quoted(MERVANE_BINARY_DIR) + " XDG_DATA_HOME=" + Quoted(share) +
            " HOME=" + Quoted(g_home->path()) + " bash " + Quoted(INSTALL_SCRIPT) + " > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        // Set in this process as well, for the unit loaded here and for the child programs that
        // RunCommand starts, which inherit it.
        setenv("XDG_DATA_HOME", share.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        // Later suites in this process must not inherit the path of this suite's folder.
        unsetenv("XDG_DATA_HOME");
        delete g_home;
        g_home = nullptr;
    }
    static std::string Bundle() { return g_home->file("share/Velmora/Components/Aurelith.component"); }

    // The order is fixed: the unit is made from a loaded module, and the rate is set after it
    // opens. Input and output get the same rate.
    void Open(double rate = 44100.0)
    {
        std::string error;
        ASSERT_TRUE(module.load(Bundle(), error)) << error;
        ASSERT_TRUE(unit.open(module, error)) << error;
        for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
            ASSERT_EQ(unit.set(kAudioUnitProperty_SampleRate, rate, scope), noErr);
    }

    // Declared before the unit because members are destroyed in reverse order: the unit goes while
    // the code of its module is still loaded.
    Module module;
    Unit unit;
};

TEST_F(AurelithBundle, ExportsOnlyItsFactoryAndViewFactory)
{
    const std::string so = Bundle() + "/Contents/x86_64-linux/Aurelith.so";
    int status = -1;
    const std::string out = RunCommand("nm -D --defined-only " + Quoted(so), &status);
    ASSERT_EQ(status, 0) << out;
    std::set<std::string> symbols;
    char line[512];
    // Each line of nm holds an address, a type letter and a name; the first two fields are
    // skipped. The width 511 leaves room for the terminator in the 512-byte buffer.
    for (const char* p = out.c_str(); std::sscanf(p, "%*s %*s %511s", line) == 1;) {
        symbols.insert(line);
        // sscanf does not move p, so it is stepped past the newline by hand; otherwise the first
        // symbol would be read forever.
        p = std::strchr(p, '\n');
        if (!p) break;
        ++p;
    }
    // Comparing whole sets makes an extra export fail just as a missing one does.
    EXPECT_EQ(symbols, (std::set<std::string>{"VelmoraAUFactory", "Editor_ksynth"}));
}

TEST_F(AurelithBundle, DescribesItselfAsTheHostExpects)
{
    Open(48000.0);
    EXPECT_EQ(module.field("factory"), "VelmoraAUFactory");
    EXPECT_EQ(module.field("version"), "2.0.2");
    EXPECT_EQ(module.field("identifier"), "com.velmora.synth");
    EXPECT_EQ(module.field("type"), "aumu");
    // The version is packed as major in the upper 16 bits, then one byte each for minor and patch:
    // 2.0.2 gives 0x00020002.
    EXPECT_EQ(unit.version(), 0x00020002u);

    uint32_t mpe = 0;
    EXPECT_EQ(unit.get(kAudioUnitProperty_SupportsMPE, mpe), noErr);
    EXPECT_EQ(mpe, 1u);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(unit.getPropertyBytes(kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, bytes), noErr);
    // Exactly one configuration is expected, and the check also guarantees enough bytes for the
    // copy below.
    ASSERT_EQ(bytes.size(), sizeof(AUChannelInfo));
    AUChannelInfo config;
    std::memcpy(&config, bytes.data(), sizeof config);
    EXPECT_EQ(config.inChannels, 2);
    EXPECT_EQ(config.outChannels, 2);
    double latency = 0, tail = 0;
    EXPECT_EQ(unit.get(kAudioUnitProperty_Latency, latency), noErr);
    // The delay is one engine block of 256 frames, so in seconds it depends on the rate: about
    // 5.33 ms at 48000 Hz.
    EXPECT_DOUBLE_EQ(latency, 256.0 / 48000.0);
    EXPECT_EQ(unit.get(kAudioUnitProperty_TailTime, tail), kAudioUnitErr_InvalidProperty);
    AudioUnitCocoaViewInfo view;
    ASSERT_EQ(unit.get(kAudioUnitProperty_CocoaUI, view), noErr);
    EXPECT_STREQ(view.mCocoaAUViewBundleLocation, Bundle().c_str());
    EXPECT_STREQ(view.mCocoaAUViewClass, "Editor_ksynth");

    // "Saw Voice" assigns no automation slot: every one reads "-" with range 0..1, default 0.5.
    ASSERT_EQ(unit.getPropertyBytes(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, bytes), noErr);
    ASSERT_EQ(bytes.size(), 128 * sizeof(AudioUnitParameterID));
    // The first slot, one in between and the last; 128 below is the first identifier past the end.
    for (AudioUnitParameterID id : {0u, 7u, 127u}) {
        AudioUnitParameterInfo info;
        ASSERT_EQ(unit.parameterInfo(kAudioUnitScope_Global, id, info), noErr);
        EXPECT_STREQ(info.name, "-");
        EXPECT_EQ(info.minValue, 0.0f);
        EXPECT_EQ(info.maxValue, 1.0f);
        EXPECT_EQ(info.defaultValue, 0.5f);
    }
    AudioUnitParameterInfo info;
    EXPECT_EQ(unit.parameterInfo(kAudioUnitScope_Global, 128, info), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(unit.parameterInfo(kAudioUnitScope_Input, 0, info), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(unit.parameterInfo(kAudioUnitScope_Output, 5, info), kAudioUnitErr_InvalidParameter);
}

// A2 held through the unit plays "Saw Voice" at 110 Hz, for any block size, sample for
// sample as the headless host's Audio Unit block loop plays it.
TEST_F(AurelithBundle, PlaysA2AsTheEngineHostDoesForAnyBlock)
{
    const double rate = 44100.0;
    const int64_t frames = 52920;   // 1.2 s
    // Sizes below the engine's block of 256, equal to it, above it without being a multiple
    // (1000), and a large multiple (4096).
    for (int block : {1, 64, 256, 1000, 4096}) {
        Module m;   // outlives the unit it made
        Unit u;
        std::string error;
        ASSERT_TRUE(m.load(Bundle(), error)) << error;
        ASSERT_TRUE(u.open(m, error)) << error;
        RenderSpec spec;
        spec.sampleRate = rate;
        spec.blockSize = block;
        spec.frames = frames;
        Note a2;
        // Note 45 lies 24 semitones, two octaves, below A4 at 440 Hz, hence 110 Hz. Velocity 100
        // and the release after 1 s (44100 frames) must match the note argument given to the
        // engine host below.
        a2.pitch = 45;
        a2.velocity = 100.0 / 127.0;
        a2.on = 0.0;
        a2.off = 1.0;
        spec.notes = {a2};
        RenderResult r;
        ASSERT_TRUE(u.render(spec, r, error)) << error;
        ASSERT_EQ(r.unwrittenSamples, 0) << block;
        ASSERT_EQ(r.channels[0].size(), size_t(frames));

        const std::vector<float>& left = r.channels[0];
        // Measures from 0.3 s to 0.9 s, past the start of the note and before its release at 1.0
        // s.
        const size_t from = size_t(0.3 * rate), n = size_t(0.6 * rate);
        EXPECT_NEAR(testsupport::DominantFrequency(left.data() + from, n, rate), 110.0, 0.5) << block;
        EXPECT_GT(testsupport::Rms(left.data() + from, n), 0.03) << block;
        // Silent for the engine block of latency, then sounding.
        EXPECT_EQ(testsupport::Peak(left.data(), 256), 0.0) << block;

        // Kept in a named string because argv holds a pointer into it until the arguments are
        // parsed.
        const std::string blockText = std::to_string(block);
        const char* argv[] = {"mervane-host", "--shell",         "au",         "--note", "A2@0:44100,100",
                              "--block",      blockText.c_str(), "--duration", "52920"};
        HostOptions options;
        ASSERT_TRUE(ParseHostArguments(9, argv, &options, &error)) << error;
        HostResult host;
        ASSERT_EQ(RunHost(options, &host), kHostOk) << host.error;
        ASSERT_EQ(host.left.size(), size_t(frames));
        // Compared without tolerance, since both paths must give identical samples. Using ==
        // inside EXPECT_TRUE reports the block size instead of dumping the vectors.
        EXPECT_TRUE(host.left == r.channels[0]) << "left differs at block " << block;
        EXPECT_TRUE(host.right == r.channels[1]) << "right differs at block " << block;
    }
}

TEST_F(AurelithBundle, BypassPassesTheInputUnchanged)
{
    Open();
    WavData in;
    in.channels = 2;
    in.sampleRate = 44100;
    in.samples.assign(2, std::vector<float>(3000));
    // The channels carry different signals, a sine and a ramp that repeats every 100 samples, so
    // swapped or duplicated channels would show.
    for (size_t i = 0; i < 3000; ++i) {
        in.samples[0][i] = float(std::sin(0.01 * double(i)));
        in.samples[1][i] = float(i % 100) / 100.0f;
    }
    const uint32_t on = 1;
    ASSERT_EQ(unit.set(kAudioUnitProperty_BypassEffect, on), noErr);
    RenderSpec spec;
    // 3000 is not a multiple of 333: nine full blocks cover 2997 frames and the last has 3.
    spec.blockSize = 333;
    spec.frames = 3000;
    spec.input = &in;
    Note n;
    n.pitch = 45;
    spec.notes = {n};   // ignored while bypassed
    RenderResult r;
    std::string error;
    ASSERT_TRUE(unit.render(spec, r, error)) << error;
    // Equality from the first sample also shows that bypassed sound is not delayed by the 256
    // frames of latency.
    EXPECT_TRUE(r.channels[0] == in.samples[0]);
    EXPECT_TRUE(r.channels[1] == in.samples[1]);
}

TEST_F(AurelithBundle, TestHostChecksStateAndPrintsTheFigures)
{
    const std::string host = std::string(AUHOST_PROGRAM) + " " + Quoted(Bundle());
    int status = -1;
    std::string out = RunCommand(host + " --info --rate 48000", &status);
    ASSERT_EQ(status, 0) << out;
    for (const char* line :
         {"property 58 (supports MPE): 1\n", "channels: 1 configuration: 2 -> 2\n",
          "latency:  0.00533333 s at 48000 Hz\n", "version:  2.0.2 (0x00020002)\n", "param 128: error -10878",
          "param 0 in the input scope: error -10878", "param 5: \"-\" min 0 max 1 default 0.5 "})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

    out = RunCommand(host + " --check-state --events", &status);
    ASSERT_EQ(status, 0) << out;
    // The name starts at byte 4 and fills the remaining 64 of the 68 bytes, so byte 67 is its last
    // and has to be the terminator.
    EXPECT_NE(out.find("key \"PRES\" 68 bytes: program 0, bank \"Velmora Bass\", byte 67 = 0"), std::string::npos)
        << out;
    EXPECT_NE(out.find("key \"VMOS\""), std::string::npos) << out;
    EXPECT_NE(out.find("identical after restore, 0 value events"), std::string::npos) << out;

    // A saved state reloads into a new instance and saves the same bytes.
    const std::string file = g_home->file("a.state");
    // Saving and loading are separate processes, so nothing but the file can carry the state
    // across.
    out = RunCommand(host + " --save-state " + Quoted(file), &status);
    ASSERT_EQ(status, 0) << out;
    out = RunCommand(host + " --load-state " + Quoted(file) + " --check-state", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("check passed"), std::string::npos) << out;
    // Garbage is refused with a message and a failing status.
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fputs("AUCI\x01\x00\x00\x00 garbage", f);
        std::fclose(f);
    }
    out = RunCommand(host + " --load-state " + Quoted(file) + " 2>&1", &status);
    EXPECT_NE(status, 0) << out;
    // -10851 is kAudioUnitErr_InvalidPropertyValue, the unit's own answer to a bad state image.
    EXPECT_NE(out.find("-10851"), std::string::npos) << out;
}

}   // namespace

namespace {

// The test host's state files: --save-state replaces its target atomically (a planted
// "<out>.tmp" link is not written through, a device named as the output stays a device) and
// --load-state refuses a FIFO at once instead of waiting on it.
TEST_F(AurelithBundle, TestHostStateFilesAreWrittenAtomicallyAndReadWithoutWaiting)
{
    // The time limit turns a hang into a failure: timeout then exits with 124, which none of the
    // checks below accepts.
    const std::string host = "timeout 60 " + std::string(AUHOST_PROGRAM) + " " + Quoted(Bundle());
    testsupport::TempDir dir;
    dir.write("victim", "keep me");
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("a.state.tmp").c_str()), 0);
    int status = -1;
    std::string out = RunCommand(host + " --save-state " + Quoted(dir.file("a.state")) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(dir.read("victim"), "keep me");
    EXPECT_EQ(testsupport::NodeType(dir.file("a.state")), unsigned(S_IFREG));

    const std::string node = dir.file("null");
    // Making a device node usually needs privileges, so this part is skipped where it fails. A
    // FIFO needs none, hence the ASSERT for it further down.
    if (testsupport::MakeNode(node, 'c')) {
        out = RunCommand(host + " --save-state " + Quoted(node) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(testsupport::NodeType(node), unsigned(S_IFCHR)) << "the device was replaced";
    }

    const std::string fifo = dir.file("fifo");
    ASSERT_TRUE(testsupport::MakeNode(fifo, 'p'));
    out = RunCommand(host + " --load-state " + Quoted(fifo) + " 2>&1", &status);
    // Opening a FIFO for reading normally blocks until a writer appears, so an exit status of
    // exactly 1 shows a refusal rather than the time limit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
    EXPECT_NE(out.find("not a regular file"), std::string::npos) << out;
}

}   // namespace

namespace {

// Both test hosts end with a failure when the engine library cannot load: the shells refuse
// to start instead of running a silent plug-in, the host says so, prints the shell's missing-
// engine message and exits with status 1 (not by a signal inside the loader). A library whose
// middle 4 KB are noise is refused by its digest; a data folder without a library, too.
TEST_F(AurelithBundle, TestHostsExitWithAFailureWhenTheEngineCannotLoad)
{
    const std::string installed = g_home->file("share/Velmora/Aurelith/Mervane.framework");
    auto readAll = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    };
    std::string library = readAll(installed + "/Mervane");
    // An unreadable file comes back as an empty string and stops here; the size also keeps the
    // range below from running under zero.
    ASSERT_GT(library.size(), 65536u);
    uint32_t seed = 2024;
    // Overwrites 4096 bytes around the middle and leaves the length and the start of the file as
    // they were. The fixed seed gives the same noise on every run.
    for (size_t i = library.size() / 2 - 2048; i < library.size() / 2 + 2048; i++) {
        seed = seed * 1664525u + 1013904223u;
        library[i] = char(seed >> 24);
    }
    const std::string tessivo = g_home->file(".vst3/Tessivo.vst3");
    const struct {
        const char* what;
        bool library;   // a damaged library with the installed digest, else none
    } cases[] = {{"noise inside the library", true}, {"no library", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir share;
        const std::string framework = share.file("Velmora/Aurelith/Mervane.framework");
        ASSERT_EQ(std::system(("mkdir -p " + Quoted(framework) + " " + Quoted(share.file("Velmora/Aurelith/Patches")))
                                  .c_str()),
                  0);
        if (c.library) {
            share.write("Velmora/Aurelith/Mervane.framework/Mervane", library);
            // The digest belongs to the undamaged library, so it no longer matches the bytes
            // written above.
            share.write("Velmora/Aurelith/Mervane.framework/Mervane.sha256", readAll(installed + "/Mervane.sha256"));
        }
        // Overrides the suite's data folder for this one command. The bundles still come from the
        // real installation; just the engine is looked up in the prepared folder.
        const std::string env = "XDG_DATA_HOME=" + Quoted(share.path()) + " timeout 60 ";
        const std::string out = share.file("out.wav");
        const struct {
            std::string command, refusal;
        } hosts[] = {
            {std::string(AUHOST_PROGRAM) + " " + Quoted(Bundle()) + " --note 69 --out " + Quoted(out),
             "initialising the unit failed"},
            {std::string(VST3HOST_PROGRAM) + " " + Quoted(tessivo) + " --note 69 --out " + Quoted(out),
             "initialize failed"},
        };
        for (const auto& h : hosts) {
            int status = -1;
            const std::string said = RunCommand(env + h.command + " 2>&1", &status);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << h.command << ": " << status << "\n" << said;
            EXPECT_NE(said.find("cannot load the engine library"), std::string::npos) << h.command << "\n" << said;
            EXPECT_NE(said.find(h.refusal), std::string::npos) << h.command << "\n" << said;
            // The folder is new for each case, so a file at this path could only come from one of
            // these runs.
            EXPECT_NE(access(out.c_str(), F_OK), 0) << "a render was written: " << h.command;
        }
    }
}

}   // namespace
