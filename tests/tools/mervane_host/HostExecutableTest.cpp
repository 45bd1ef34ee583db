// The mervane-host program itself: exit status, messages, the JSON report and the WAV file.
#include "FifoReader.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <atomic>
#include <cerrno>
#include <thread>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "KWavFile.h"
#include "TestSupport.h"

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

// Runs the program with the arguments (each quoted for the shell) and an environment prefix.
Outcome RunProgram(const testsupport::TempDir& dir, const std::string& args, const std::string& env = "")
{
    const std::string cmd =
        env + " '" HOST_EXECUTABLE "' " + args + " >'" + dir.file("stdout") + "' 2>'" + dir.file("stderr") + "'";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.read("stdout"), dir.read("stderr")};
}

// The number after "key": in a JSON text (first occurrence after from).
double JsonNumber(const std::string& json, const std::string& key, size_t from = 0)
{
    const size_t at = json.find("\"" + key + "\": ", from);
    if (at == std::string::npos) return -12345.0;
    return std::atof(json.c_str() + at + key.size() + 4);
}

}   // namespace

// No engine library: a clear message and a failing exit status, whether the path was given
// or the installed one is missing.
TEST(HostProgram, MissingEngineLibraryFailsClearly)
{
    testsupport::TempDir dir;
    Outcome given = RunProgram(dir, "--engine '" + dir.file("nowhere/Mervane") + "' --note 69@0");
    EXPECT_EQ(given.status, 1);
    EXPECT_NE(given.err.find("cannot find the engine library " + dir.file("nowhere/Mervane")), std::string::npos)
        << given.err;
    EXPECT_EQ(given.out, "");

    Outcome installed = RunProgram(dir, "--note 69@0", "XDG_DATA_HOME='" + dir.path() + "'");
    EXPECT_EQ(installed.status, 1);
    EXPECT_NE(installed.err.find("cannot load the engine library " + dir.path() +
                                 "/Velmora/Aurelith/Mervane.framework/Mervane"),
              std::string::npos)
        << installed.err;
    EXPECT_NE(installed.err.find("no engine could be made"), std::string::npos) << installed.err;
}

TEST(HostProgram, BadArgumentsExitWithUsageStatus)
{
    testsupport::TempDir dir;
    Outcome bad = RunProgram(dir, "--note 69@0,200");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("velocity"), std::string::npos) << bad.err;
    Outcome help = RunProgram(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--note N@ON[:OFF][,V]"), std::string::npos);
}

// --json: standard output holds the JSON object alone (the engine's own printing goes to
// standard error), and -o writes the output as a stereo float WAV file.
TEST(HostProgram, JsonReportAndWavFile)
{
    testsupport::TempDir dir;
    const std::string args = "--engine '" HOST_FAKE_ENGINE "' --data '" + dir.path() +
        "' --note 69@0:1s,127 --duration 1.5s --rate 48000 --json --calls -o '" + dir.file("out.wav") + "'";
    Outcome run = RunProgram(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.front(), '{');
    EXPECT_EQ(run.out.substr(run.out.size() - 2), "}\n");
    EXPECT_EQ(run.out.find("fake engine"), std::string::npos);
    EXPECT_NE(run.err.find("fake engine: hello"), std::string::npos);
    EXPECT_EQ(JsonNumber(run.out, "frames"), 72000);
    EXPECT_EQ(JsonNumber(run.out, "sample_rate"), 48000);
    const size_t right = run.out.find("\"name\": \"right\"");
    ASSERT_NE(right, std::string::npos);
    for (size_t from : {size_t(0), right}) {
        EXPECT_NEAR(JsonNumber(run.out, "frequency", from), 440.0, 0.5);
        EXPECT_NEAR(JsonNumber(run.out, "peak", from), 0.5, 1e-6);
        EXPECT_NEAR(JsonNumber(run.out, "peak_dbfs", from), -6.0206, 1e-3);
        EXPECT_EQ(JsonNumber(run.out, "nonfinite", from), 0);
        EXPECT_EQ(JsonNumber(run.out, "onset", from), 257);
    }
    EXPECT_NE(run.out.find("{\"frame\": -1, \"call\": \"ForceProgramChange(0, 0)\"}"), std::string::npos);

    const std::string image = dir.read("out.wav");
    KWavFile wav;
    wav.OpenFromMemory(image.data(), unsigned(image.size()));
    EXPECT_EQ(wav.GetFormatTag(), 3);
    EXPECT_EQ(wav.GetBits(), 32);
    EXPECT_EQ(wav.GetChannels(), 2);
    EXPECT_EQ(wav.GetSampleRate(), 48000);
    ASSERT_EQ(wav.GetFrames(), 72000u);
    std::vector<float> samples(2 * 300);
    std::memcpy(samples.data(), wav.GetData(), samples.size() * sizeof(float));
    EXPECT_EQ(samples[2 * 256], 0.0f);
    EXPECT_NEAR(samples[2 * 257], 0.5f, 1e-6);
    EXPECT_NEAR(samples[2 * 257 + 1], 0.5f, 1e-6);
}

// Outputs that are not regular files: a device or a FIFO named with -o is written into and
// stays what it is; a folder is refused with a message. A patch or input that is a FIFO is
// refused at once instead of waited on.
TEST(HostProgram, SpecialFilesAsOutputAndInput)
{
    testsupport::TempDir dir;
    const std::string node = dir.file("null"), fifo = dir.file("fifo"), folder = dir.file("folder");
    if (!testsupport::MakeNode(node, 'c')) GTEST_SKIP() << "device nodes cannot be made here";
    ASSERT_TRUE(testsupport::MakeNode(fifo, 'p'));
    ASSERT_TRUE(testsupport::MakeNode(folder, 'd'));
    const std::string base = "--engine '" HOST_FAKE_ENGINE "' --data '" + dir.path() +
        "' --note 69@0 --duration 0.1s "
        "--rate 48000 ";

    Outcome toDevice = RunProgram(dir, base + "-o '" + node + "'");
    EXPECT_EQ(toDevice.status, 0) << toDevice.err;
    EXPECT_EQ(testsupport::NodeType(node), unsigned(S_IFCHR)) << "the device was replaced";

    FifoReader reader(fifo);
    Outcome toFifo = RunProgram(dir, base + "-o '" + fifo + "'");
    const std::string wav = reader.Finish();
    EXPECT_EQ(toFifo.status, 0) << toFifo.err;
    EXPECT_EQ(wav.size(), 44u + 4800u * 2 * 4);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(testsupport::NodeType(fifo), unsigned(S_IFIFO));

    Outcome toFolder = RunProgram(dir, base + "-o '" + folder + "'");
    EXPECT_EQ(toFolder.status, 1);
    EXPECT_NE(toFolder.err.find("cannot create the output file " + folder + ": is a folder"), std::string::npos)
        << toFolder.err;
    EXPECT_EQ(testsupport::NodeType(folder), unsigned(S_IFDIR));

    for (const char* option : {"--patch", "--input"}) {
        Outcome fromFifo = RunProgram(dir, base + option + " '" + fifo + "'", "timeout 20");
        EXPECT_EQ(fromFifo.status, 1) << option << ": " << fromFifo.err;
        EXPECT_NE(fromFifo.err.find("not a regular file"), std::string::npos) << option << ": " << fromFifo.err;
    }
}

// A partly copied engine library is refused before it is mapped: the host says it cannot load
// it and fails, rather than dying of a bus error inside the loader.
TEST(HostProgram, TruncatedEngineLibraryFailsClearly)
{
    testsupport::TempDir dir;
    std::ifstream in(MERVANE_LIBRARY, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 100000u);
    for (size_t length : {size_t(64), whole.size() / 2, whole.size() - 1}) {
        dir.write("Mervane", whole.substr(0, length));
        Outcome run = RunProgram(dir, "--engine '" + dir.file("Mervane") + "' --data '" + dir.path() + "' --note 69@0");
        EXPECT_EQ(run.status, 1) << length << ": " << run.err;
        EXPECT_NE(run.err.find("cannot load the engine library " + dir.file("Mervane")), std::string::npos)
            << length << ": " << run.err;
    }
}

// An engine library whose header is whole but whose middle 4 KB are noise is refused by the
// digest written beside it: the host says it cannot load it and fails, rather than dying inside
// the loader (a signal, or the loader's own exit status 127).
TEST(HostProgram, EngineLibraryDamagedInsideFailsByItsDigest)
{
    testsupport::TempDir dir;
    std::ifstream in(MERVANE_LIBRARY, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 100000u);
    dir.write("whole", whole);
    FILE* p = popen(("sha256sum '" + dir.file("whole") + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[200] = {};
    const bool read = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    ASSERT_TRUE(read);
    const std::string digest = std::string(line).substr(0, 64);
    ASSERT_EQ(digest.size(), 64u);
    std::string noisy = whole;
    uint32_t seed = 2024;
    for (size_t i = noisy.size() / 2 - 2048; i < noisy.size() / 2 + 2048; ++i) {
        seed = seed * 1664525u + 1013904223u;
        noisy[i] = char(seed >> 24);
    }
    dir.write("Mervane", noisy);
    dir.write("Mervane.sha256", digest + "  Mervane\n");
    Outcome run = RunProgram(dir, "--engine '" + dir.file("Mervane") + "' --data '" + dir.path() + "' --note 69@0");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("cannot load the engine library " + dir.file("Mervane")), std::string::npos) << run.err;
}

// A patch the engine refuses, or a program it cannot load, fails the run with a message.
TEST(HostProgram, UnusablePatchOrProgramFails)
{
    testsupport::TempDir dir;
    dir.write("bad.state", "BAD! not a patch");
    dir.write("good.state", "fine");
    ASSERT_TRUE(testsupport::MakeNode(dir.file("Patches"), 'd'));
    ASSERT_TRUE(testsupport::MakeNode(dir.file("Patches/Velmora Bass"), 'd'));
    const std::string base = "--engine '" HOST_FAKE_ENGINE "' --data '" + dir.path() + "' --note 69@0 ";
    struct Case {
        std::string args;
        int status;
        const char* message;
    } cases[] = {
        {"--patch '" + dir.file("good.state") + "'", 0, ""},
        {"--patch '" + dir.file("bad.state") + "'", 1, "the engine did not take the patch"},
        {"--program 99", 1, "program 99 could not be loaded"},
        {"--program 3", 0, ""},
    };
    for (const Case& c : cases) {
        Outcome run = RunProgram(dir, base + c.args);
        EXPECT_EQ(run.status, c.status) << c.args << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << ": " << run.err;
    }
}

// The frame measures in the JSON report: printed frames, peaks, and both differences.
TEST(HostProgram, FrameMeasuresInJson)
{
    testsupport::TempDir dir;
    const std::string base = "--engine '" HOST_FAKE_ENGINE "' --data '" + dir.path() + "' --duration 2000 ";
    Outcome ref = RunProgram(dir, base + "--input-signal impulse@100 -o '" + dir.file("ref.wav") + "'");
    ASSERT_EQ(ref.status, 0) << ref.err;
    Outcome run = RunProgram(dir,
                             base +
                                 "--input-signal impulse@100 --compensate --json --samples 99:101 --peaks 1 "
                                 "--diff-input --compare '" +
                                 dir.file("ref.wav") + "',0.5");
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* text : {"\"input_signal\": \"impulse\"",
                             "\"samples\": [\n    {\"frame\": 99, \"left\": 0, \"right\": 0},\n"
                             "    {\"frame\": 100, \"left\": 1, \"right\": 1},\n"
                             "    {\"frame\": 101, \"left\": 0, \"right\": 0}\n  ]",
                             "\"peaks\": {\"left\": [{\"frame\": 100, \"value\": 1}], \"right\": [{\"frame\": 100, "
                             "\"value\": 1}]}",
                             "\"diff_input\": {\"left\": {\"largest\": 0, \"frame\": 0, \"nonfinite\": 0}",
                             "\"frames\": 2000, \"left\": {\"largest\": 1, \"frame\": 100, \"nonfinite\": 0}"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    EXPECT_NE(run.out.find("\"gain\": 0.5"), std::string::npos) << run.out;
}
