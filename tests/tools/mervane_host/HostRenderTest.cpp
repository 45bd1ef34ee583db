// The host tool end to end against the test engine: what it measures, when events arrive,
// host audio in, host state in, banks and programs, and the host-service record.
#include <algorithm>
#include <gtest/gtest.h>
#include <random>

#include "HostRig.h"

namespace {

struct ToneCase {
    const char* note;
    int rate, block, velocity;
    double frequency;
};

int64_t LastNonZero(const std::vector<float>& x)
{
    for (size_t i = x.size(); i-- > 0;)
        if (x[i] != 0.0f) return int64_t(i);
    return -1;
}

int CountPrefix(const std::vector<HostServerCall>& calls, const std::string& prefix)
{
    return int(std::count_if(calls.begin(), calls.end(),
                             [&](const HostServerCall& c) { return c.text.compare(0, prefix.size(), prefix) == 0; }));
}

}   // namespace

// A held note: the tone's pitch, level and start come out of the statistics, on both sides.
TEST(HostRender, HeldNoteGivesItsPitchLevelAndOnset)
{
    const ToneCase cases[] = {
        {"69", 44100, 512, 127, 440.0},
        {"C4", 48000, 64, 100, 261.6255653},
        {"A5", 96000, 1000, 64, 880.0},
    };
    for (const ToneCase& c : cases) {
        SCOPED_TRACE(c.note);
        HostRig rig;
        HostResult r;
        const std::string note = std::string(c.note) + "@0," + std::to_string(c.velocity);
        ASSERT_EQ(rig.Run({"--note", note, "--rate", std::to_string(c.rate), "--block", std::to_string(c.block),
                           "--duration", "1s"},
                          &r),
                  kHostOk)
            << r.error;
        ASSERT_EQ(r.left.size(), size_t(c.rate));
        const double amp = c.velocity / 127.0 * 0.5;
        const double sounding = double(c.rate - 257) / double(c.rate);
        for (const ChannelStats& s : r.stats) {
            EXPECT_NEAR(s.frequency, c.frequency, 0.5);
            EXPECT_NEAR(s.peak, amp, 1e-6);
            EXPECT_NEAR(s.rms, amp / std::sqrt(2.0) * std::sqrt(sounding), 2e-3 * amp);
            EXPECT_LT(std::fabs(s.dc), 2e-3 * amp);
            EXPECT_EQ(s.nonFinite, 0);
            EXPECT_EQ(s.onset, 257);
        }
        EXPECT_EQ(r.left, r.right);
    }
}

// An event at host frame F reaches the engine at frame F + 1 of its block stream (the block
// loop hands on the position plus 1) and is heard 256 frames later, whatever the host's
// block size; --compensate removes the 256.
TEST(HostRender, NotesLandAtTheirFrameWhateverTheHostBlock)
{
    const int frames[] = {0, 255, 300, 1000, 12345};
    const int blocks[] = {1, 64, 256, 1000};
    for (int f : frames) {
        for (int block : blocks) {
            SCOPED_TRACE("frame " + std::to_string(f) + ", host block " + std::to_string(block));
            const int off = f + 2000;
            for (bool compensate : {false, true}) {
                HostRig rig;
                HostResult r;
                std::vector<std::string> args = {"--note",     "69@" + std::to_string(f) + ":" + std::to_string(off),
                                                 "--block",    std::to_string(block),
                                                 "--duration", "16000"};
                if (compensate) args.push_back("--compensate");
                ASSERT_EQ(rig.Run(args, &r), kHostOk) << r.error;
                ASSERT_EQ(r.left.size(), 16000u);
                const int64_t shift = compensate ? 1 : 257;
                EXPECT_EQ(r.stats[0].onset, f + shift);
                EXPECT_EQ(LastNonZero(r.left), off + shift - 1);
                if (!compensate) {
                    const std::vector<std::string> events = rig.Log("QueueMidiEvent");
                    ASSERT_EQ(events.size(), 2u);
                    EXPECT_NE(events[0].find("frame=" + std::to_string(f + 1)), std::string::npos) << events[0];
                    EXPECT_NE(events[1].find("frame=" + std::to_string(off + 1)), std::string::npos) << events[1];
                }
            }
        }
    }
}

// Controllers, pitch bend and raw messages reach the engine with their bytes and channel;
// RPN data goes to the controller filter instead.
TEST(HostRender, ControllerBendAndRawMessagesReachTheEngine)
{
    HostRig rig;
    HostResult r;
    ASSERT_EQ(
        rig.Run({"--channel", "3", "--cc", "7,100@5000", "--bend", "4096@6000", "--midi", "0xD1,90,0@7000", "--channel",
                 "2", "--cc", "101,0@100", "--cc", "100,0@101", "--cc", "6,12@102", "--duration", "8000"},
                &r),
        kHostOk)
        << r.error;
    // Engine frame = block x 256 + time: 5001 is block 19 at 137, and so on.
    const std::vector<std::string> expected = {
        "QueueMidiEvent 7 100 137 0xB2 frame=5001",
        "QueueMidiEvent 0 96 113 0xE2 frame=6001",
        "QueueMidiEvent 90 0 89 0xD1 frame=7001",
    };
    EXPECT_EQ(rig.Log("QueueMidiEvent"), expected);
    EXPECT_EQ(rig.Log("SetMPEPitchBendRange"), std::vector<std::string>{"SetMPEPitchBendRange 12"});
    EXPECT_EQ(r.eventsPlayed, 3);
    EXPECT_EQ(r.eventsFiltered, 3);
}

// Broken samples are counted, and the other figures stay those of the good samples.
TEST(HostRender, NonFiniteSamplesAreCountedAndLeftOutOfTheFigures)
{
    HostRig rig;
    HostResult r;
    ASSERT_EQ(rig.Run({"--note", "69@0,127", "--cc", "119,37@1000", "--duration", "0.5s"}, &r), kHostOk) << r.error;
    EXPECT_EQ(r.stats[0].nonFinite, 37);
    EXPECT_EQ(r.stats[1].nonFinite, 0);
    EXPECT_NEAR(r.stats[0].peak, 0.5, 1e-6);
    EXPECT_NEAR(r.stats[0].rms, r.stats[1].rms, 1e-3);
    EXPECT_NEAR(r.stats[0].frequency, 440.0, 0.5);
}

// Host audio from WAV files of several formats reaches the engine unchanged, one engine block
// later (or aligned with --compensate); the render takes the file's rate and length.
TEST(HostRender, InputFromWavFilesReachesTheEngine)
{
    struct Format {
        const char* what;
        int tag, bits, channels, rate;
        bool extensible;
        double step;   // quantisation of the stored samples
    } formats[] = {
        {"16-bit stereo", 1, 16, 2, 44100, false, 1.0 / 32768},
        {"24-bit mono", 1, 24, 1, 48000, false, 1.0 / 8388608},
        {"8-bit mono", 1, 8, 1, 22050, false, 1.0 / 128},
        {"float stereo, extensible", 3, 32, 2, 44100, true, 0.0},
        {"double stereo", 3, 64, 2, 32000, false, 0.0},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.what);
        const size_t frames = 3000;
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> dist(-0.9, 0.9);
        std::vector<double> samples(frames * size_t(f.channels));
        for (double& s : samples) s = f.step > 0.0 ? std::round(dist(rng) / f.step) * f.step : dist(rng);
        for (bool compensate : {false, true}) {
            HostRig rig;
            rig.dir.write("in.wav", WavImage(f.tag, f.bits, f.channels, f.rate, samples, f.extensible));
            HostResult r;
            std::vector<std::string> args = {"--input", rig.dir.file("in.wav"), "--block", "100"};
            if (compensate) args.push_back("--compensate");
            ASSERT_EQ(rig.Run(args, &r), kHostOk) << r.error;
            EXPECT_EQ(r.sampleRate, f.rate);
            EXPECT_EQ(rig.Log("SetSampleRate"), std::vector<std::string>{"SetSampleRate " + std::to_string(f.rate)});
            ASSERT_EQ(r.left.size(), frames);
            const size_t shift = compensate ? 0 : 256;
            int wrong = 0;
            for (size_t i = 0; i + shift < frames; ++i) {
                const float l = float(samples[i * size_t(f.channels)]);
                const float rt = float(samples[i * size_t(f.channels) + size_t(f.channels - 1)]);
                wrong += r.left[i + shift] != l || r.right[i + shift] != rt;
            }
            EXPECT_EQ(wrong, 0);
            if (!compensate) {
                EXPECT_EQ(testsupport::Peak(r.left.data(), 256), 0.0);
            }
        }
    }
}

// Main and side-chain input reach the engine as streams of their own, in both shells' loops.
TEST(HostRender, MainAndSideChainInputsReachTheEngineInBothShells)
{
    HostRig rig;
    std::vector<double> main, side;
    for (int i = 0; i < 2000; ++i) {
        main.push_back(0.25 * std::sin(0.01 * i));
        side.push_back(0.125 * std::cos(0.003 * i));
    }
    rig.dir.write("main.wav", WavImage(3, 32, 1, 44100, main));
    rig.dir.write("side.wav", WavImage(3, 32, 1, 44100, side));
    for (const char* shell : {"vst3", "au"}) {
        for (int streams = 1; streams <= 3; ++streams) {
            SCOPED_TRACE(std::string(shell) + ", streams " + std::to_string(streams));
            std::vector<std::string> args = {"--shell", shell, "--compensate", "--block", "333"};
            if (streams & 1) args.insert(args.end(), {"--input", rig.dir.file("main.wav")});
            if (streams & 2) args.insert(args.end(), {"--sidechain", rig.dir.file("side.wav")});
            HostResult r;
            ASSERT_EQ(rig.Run(args, &r), kHostOk) << r.error;
            ASSERT_EQ(r.left.size(), main.size());
            int wrong = 0;
            for (size_t i = 0; i < main.size(); ++i) {
                const float expected =
                    ((streams & 1) ? float(main[i]) : 0.0f) + ((streams & 2) ? float(side[i]) : 0.0f);
                wrong += r.left[i] != expected || r.right[i] != expected;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// A patch file goes to the engine as host state: a new storage, filled with the file's bytes,
// handed over for the selected bank and the program, and freed whether the engine takes it
// over or hands it back. No program is loaded from the bank.
TEST(HostRender, PatchFileGoesThroughTheStorageCalls)
{
    for (const char* head : {"PTCH", "KEEP"}) {
        SCOPED_TRACE(head);
        HostRig rig;
        rig.Folder("Patches");
        rig.Folder("Patches/Drums");
        rig.Folder("Patches/Velmora Effect");
        std::string bytes = head;
        std::mt19937 rng(5);
        for (int i = 0; i < 996; ++i) bytes += char(rng() & 0xFF);
        rig.dir.write("song.vmo", bytes);
        HostResult r;
        ASSERT_EQ(rig.Run({"--patch", rig.dir.file("song.vmo"), "--bank", "Drums", "--program", "7"}, &r), kHostOk)
            << r.error;
        uint32_t h = 2166136261u;
        for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
        char fill[64];
        std::snprintf(fill, sizeof fill, "FillStorage 1000 %08x", h);
        std::vector<std::string> storage;
        for (const std::string& line : rig.Log())
            if (line.find("Storage") != std::string::npos || line.rfind("SetChunk", 0) == 0 ||
                line.rfind("Destroy", 0) == 0 || line.rfind("LoadProgram", 0) == 0)
                storage.push_back(line);
        // Drums sorts after the bank named Velmora Effect: index 1.
        const std::vector<std::string> expected = {"NewStorage", fill, "SetChunk 1 7 1000", "DeleteStorage",
                                                   "Destroy live-storages=0"};
        EXPECT_EQ(storage, expected);
        EXPECT_EQ(CountPrefix(r.calls, "ForceProgramChange(7, 7)"), 1);
        EXPECT_TRUE(r.patchUsed);
    }
}

// Banks by name (an archive without its mark too), the shell's default bank, the program
// asked for, and what the engine reported back through the host services.
TEST(HostRender, BanksAndProgramsAreSelectedAsTheShellsDo)
{
    struct BankCase {
        const char* what;
        std::vector<std::string> args;
        const char* bank;
        int index, program;
    } cases[] = {
        {"Tessivo default", {}, "Velmora Effect", 1, 0},
        {"Aurelith default", {"--shell", "au"}, "Velmora Bass", 0, 0},
        {"archive by name", {"--bank", "Extra", "--program", "5"}, "Extra \x03", 3, 5},
        {"folder by name", {"--bank", "Drums", "--program", "127", "--shell", "au"}, "Drums", 2, 127},
    };
    for (const BankCase& c : cases) {
        SCOPED_TRACE(c.what);
        HostRig rig;
        rig.Folder("Patches");
        for (const char* b : {"Patches/Velmora Bass", "Patches/Velmora Effect", "Patches/Drums"}) rig.Folder(b);
        rig.dir.write("Patches/Extra.zip", "PK");
        HostResult r;
        ASSERT_EQ(rig.Run(c.args, &r), kHostOk) << r.error;
        const std::vector<std::string> names = {"SetBankName 0 Velmora Bass", "SetBankName 1 Velmora Effect",
                                                "SetBankName 2 Drums", "SetBankName 3 Extra \x03"};
        EXPECT_EQ(rig.Log("SetBankName"), names);
        const std::string index = std::to_string(c.index), program = std::to_string(c.program);
        EXPECT_EQ(rig.Log("LoadPatchDir"), std::vector<std::string>{"LoadPatchDir " + index + " " + c.bank});
        EXPECT_EQ(rig.Log("LoadProgram"), std::vector<std::string>{"LoadProgram " + index + " " + program});
        EXPECT_EQ(r.bankIndex, c.index);
        EXPECT_EQ(r.bankName, c.bank);
        // The engine's report of the loaded program, recorded in order before the render.
        ASSERT_EQ(r.calls.size(), 130u);
        EXPECT_EQ(r.calls[0].text, "ForceProgramChange(" + program + ", " + program + ")");
        EXPECT_EQ(r.calls[1].text, "PerformEdit(0, 0)");
        EXPECT_EQ(r.calls[128].text, "PerformEdit(127, 1)");
        EXPECT_EQ(r.calls[129].text, "UpdateDisplay()");
        for (const HostServerCall& call : r.calls) EXPECT_EQ(call.frame, -1);
    }
}

TEST(HostRender, UnknownBankFailsAndNamesTheBanksThereAre)
{
    HostRig rig;
    rig.Folder("Patches");
    rig.Folder("Patches/Drums");
    rig.dir.write("Patches/Keys.zip", "PK");
    HostResult r;
    EXPECT_EQ(rig.Run({"--bank", "Strings"}, &r), kHostFailed);
    EXPECT_NE(r.error.find("no bank \"Strings\""), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("\"Drums\", \"Keys (archive)\""), std::string::npos) << r.error;
    EXPECT_TRUE(rig.Log("LoadProgram").empty());
}

// Files that cannot be used stop the run before the engine is started, with the reason.
TEST(HostRender, UnusableFilesFailWithTheirReason)
{
    HostRig rig;
    rig.dir.write("bad.wav", "RIFF....WAVEjunk");
    rig.dir.write("adpcm.wav", WavImage(1, 16, 1, 44100, {0.0}).replace(20, 2, std::string("\x02\x00", 2)));
    struct Bad {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--input", rig.dir.file("missing.wav")}, "cannot use the input"},
        {{"--input", rig.dir.file("bad.wav")}, "not a WAV file"},
        {{"--input", rig.dir.file("adpcm.wav")}, "sample format 2"},
        {{"--input", rig.dir.path()}, "not a regular file"},
        {{"--patch", rig.dir.file("nothing.vmo")}, "cannot use the patch file"},
        {{"--window", "100:50"}, "--window holds no frame"},
    };
    for (const Bad& c : cases) {
        HostResult r;
        EXPECT_NE(rig.Run(c.args, &r), kHostOk) << c.reason;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
    }
    EXPECT_TRUE(rig.Log().empty());
}

// Test signals go into the main input frame for frame (the test engine passes its input
// through): an impulse lands at its frame plus the latency, a ramp comes out as k / 65536,
// sine, noise and dc have their level and pitch; the measures of single frames find them.
TEST(HostRender, TestSignalsAndFrameMeasures)
{
    for (bool compensate : {false, true}) {
        SCOPED_TRACE(compensate ? "compensated" : "with latency");
        const int64_t shift = compensate ? 0 : 256;
        std::vector<std::string> extra;
        if (compensate) extra.push_back("--compensate");
        auto run = [&](std::vector<std::string> args, HostResult* r) {
            HostRig rig;
            args.insert(args.end(), extra.begin(), extra.end());
            return rig.Run(args, r);
        };

        HostResult r;
        ASSERT_EQ(run({"--input-signal", "impulse@1000", "--samples", "1255:1257", "--peaks", "2", "--diff-input"}, &r),
                  kHostOk)
            << r.error;
        ASSERT_EQ(r.left.size(), 44100u);
        for (const std::vector<HostPeak>& p : r.peaks) {
            ASSERT_EQ(p.size(), 2u);
            EXPECT_EQ(p[0].frame, 1000 + shift);
            EXPECT_EQ(p[0].value, 1.0f);
            EXPECT_EQ(p[1].value, 0.0f);
        }
        EXPECT_EQ(r.samplesFirst, 1255);
        EXPECT_EQ(r.samplesLast, 1257);
        EXPECT_EQ(r.left[1256], compensate ? 0.0f : 1.0f);
        for (const HostDifference& d : r.inputDifference) EXPECT_EQ(d.largest, 0.0);

        ASSERT_EQ(run({"--input-signal", "ramp", "--diff-input", "--duration", "3000"}, &r), kHostOk) << r.error;
        for (int64_t j : {int64_t(0), shift, int64_t(2999)})
            EXPECT_EQ(r.right[size_t(j)], j < shift ? 0.0f : float(double(j - shift) / 65536.0)) << j;
        EXPECT_EQ(r.inputDifference[0].largest, 0.0);
        EXPECT_EQ(r.inputDifference[1].frame, 0);

        // A note the engine adds on top shows as the difference from the input.
        ASSERT_EQ(
            run({"--input-signal", "sine:1000,0.25", "--note", "69@0,127", "--diff-input", "--window", "0:1s"}, &r),
            kHostOk)
            << r.error;
        for (const HostDifference& d : r.inputDifference) EXPECT_NEAR(d.largest, 0.5, 1e-6);

        ASSERT_EQ(run({"--input-signal", "sine:1000,0.25", "--window", "0.5s:1s"}, &r), kHostOk) << r.error;
        for (const ChannelStats& st : r.stats) {
            EXPECT_NEAR(st.frequency, 1000.0, 0.5);
            EXPECT_NEAR(st.peak, 0.25, 1e-4);
        }
        ASSERT_EQ(run({"--input-signal", "noise,0.3", "--window", "0.5s:1s"}, &r), kHostOk) << r.error;
        EXPECT_NEAR(r.stats[0].rms, 0.3 / std::sqrt(3.0), 0.003);
        EXPECT_LE(r.stats[0].peak, 0.3);
        EXPECT_LT(std::fabs(r.stats[0].dc), 0.005);
        HostResult again;
        ASSERT_EQ(run({"--input-signal", "noise,0.3", "--window", "0.5s:1s"}, &again), kHostOk) << again.error;
        EXPECT_EQ(r.left, again.left);
        ASSERT_EQ(run({"--input-signal", "dc:-0.5", "--window", "0.5s:1s"}, &r), kHostOk) << r.error;
        EXPECT_EQ(r.stats[1].dc, -0.5);
    }
}

// --compare measures the output against a WAV file at a gain, frame for frame.
TEST(HostRender, CompareWithAReferenceFile)
{
    HostRig rig;
    HostResult first;
    const std::string wav = rig.dir.file("ref.wav");
    ASSERT_EQ(rig.Run({"--note", "69@0,127", "--duration", "8000", "-o", wav}, &first), kHostOk) << first.error;
    const struct {
        std::string ref;
        std::vector<std::string> more;
        double largest;
    } cases[] = {
        {wav, {}, 0.0},
        {wav + ",0.5", {}, 0.25},
        {wav + ",-1", {}, 1.0},
        {wav, {"--window", "0:257"}, 0.0},   // silence up to the onset either way
        {wav, {"--duration", "9000", "--window", "0:8000"}, 0.0},
        {wav, {"--duration", "9000", "--window", "8000:9000"}, 0.5},   // the tone against 0 past the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        HostResult r;
        std::vector<std::string> args = {"--note", "69@0,127", "--duration", "8000", "--compare", c.ref};
        args.insert(args.end(), c.more.begin(), c.more.end());
        ASSERT_EQ(rig.Run(args, &r), kHostOk) << r.error;
        EXPECT_EQ(r.compareFrames, 8000);
        for (const HostDifference& d : r.compareDifference) EXPECT_NEAR(d.largest, c.largest, 1e-6);
    }
}
