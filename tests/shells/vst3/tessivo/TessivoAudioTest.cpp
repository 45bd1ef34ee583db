// The plug-in's sound: notes rendered at their pitch one engine block late whatever the host's
// block size, host audio passed through with the same latency, no start without an engine,
// and process calls with missing parts that still write every output sample.
#include "TessivoFixture.h"

#include <cmath>
#include <cstdio>

namespace tessivo_test {

namespace {

// First and last sample index whose magnitude exceeds the threshold (-1 when none).
std::pair<long, long> SoundingSpan(const std::vector<float>& x, double threshold = 1e-6)
{
    long first = -1, last = -1;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold) {
            if (first < 0) first = (long)i;
            last = (long)i;
        }
    return {first, last};
}

}   // namespace

TEST_F(Tessivo, RendersNotesAtTheirPitchOneBlockLate)
{
    InstallStandard();
    const long on = 4800, off = 28800;   // 0.1 s and 0.6 s at 48 kHz
    std::vector<float> reference;
    for (int block : {256, 1, 64, 4096, 1000}) {
        SCOPED_TRACE(block);
        Create();
        RenderSpec spec;
        spec.sampleRate = kRate;
        spec.blockSize = block;
        spec.frames = 48000;
        spec.notes = {Note{69, 1.0, 0.1, 0.6, 0}};
        RenderResult r = Render(spec);
        ASSERT_EQ(r.channels.size(), 2u);
        EXPECT_EQ(r.unwrittenSamples, 0);
        const std::vector<float>& left = r.channels[0];
        EXPECT_EQ(left, r.channels[1]);
        // The note sounds from its frame plus the latency up to its end plus the latency.
        std::pair<long, long> span = SoundingSpan(left);
        EXPECT_EQ(span.first, on + kLatency);
        EXPECT_EQ(span.second, off + kLatency - 1);
        // A4 at the level of program 0 (0.3).
        const float* tone = left.data() + on + kLatency + 1024;
        EXPECT_NEAR(testsupport::DominantFrequency(tone, 16384, kRate), 440.0, 0.5);
        EXPECT_NEAR(testsupport::ToneAmplitude(tone, 16384, 440.0, kRate), 0.3, 0.003);
        // The same sound, sample for sample, whatever the block size.
        if (reference.empty())
            reference = left;
        else
            EXPECT_EQ(left, reference);
        plugin.destroy();
    }
}

TEST_F(Tessivo, PassesHostAudioThroughOneBlockLate)
{
    InstallStandard();
    Create();
    WavData input;
    input.channels = 2;
    input.sampleRate = kRate;
    input.samples.assign(2, std::vector<float>(20000));
    for (size_t i = 0; i < 20000; ++i) {
        input.samples[0][i] = 0.5f * (float)std::sin(2.0 * M_PI * 1000.0 * (double)i / kRate);
        input.samples[1][i] = 0.25f * (float)std::sin(2.0 * M_PI * 1500.0 * (double)i / kRate);
    }
    WavData side = input;   // the side chain does not reach the output of this patch
    for (int block : {100, 4096}) {
        SCOPED_TRACE(block);
        RenderSpec spec;
        spec.sampleRate = kRate;
        spec.blockSize = block;
        spec.frames = 20000;
        spec.input = &input;
        spec.sidechain = &side;
        RenderResult r = Render(spec);
        ASSERT_EQ(r.channels.size(), 2u);
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < kLatency; ++i) ASSERT_EQ(r.channels[(size_t)c][(size_t)i], 0.0f) << i;
            for (size_t i = kLatency; i < 20000; ++i)
                ASSERT_EQ(r.channels[(size_t)c][i], input.samples[(size_t)c][i - kLatency]) << c << " " << i;
        }
        plugin.stop();
        Create();
    }
}

// Without an engine the component refuses to initialize, so that the host reports the plug-in
// as failed (and a command-line host exits with a failure) instead of running a silent one;
// the host lives on, and once the engine is installed the same host starts the plug-in.
TEST_F(Tessivo, WithoutAnEngineLibraryItRefusesToInitialize)
{
    struct Case {
        const char* what;
        bool garbage;   // a file that is no library, else no file at all
    };
    for (const Case& c : {Case{"no library", false}, Case{"not a library", true}}) {
        SCOPED_TRACE(c.what);
        if (c.garbage) {
            MakeDir(data + "/Mervane.framework");
            std::ofstream(data + "/Mervane.framework/Mervane") << "this is no shared object";
        }
        J().Reset();
        std::string error;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(plugin.create(*s_module, 0, error));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, "initialize failed");
        EXPECT_NE(said.find("cannot load the engine library"), std::string::npos) << said;
        EXPECT_EQ(J().Count("Create"), 0);
        plugin.destroy();
    }
    std::remove((data + "/Mervane.framework/Mervane").c_str());
    J().Reset();
    InstallEngine();
    Create();
    EXPECT_EQ(J().Count("Create"), 1);
    EXPECT_EQ((int)plugin.parameters().size(), kParamCount);
}

// The host's process mode reaches the engine at each set-up: offline processing (a bounce) lets
// it wait for what it prepares in the background, real-time and prefetch processing never.
TEST_F(Tessivo, TheProcessSetupTellsTheEngineWhetherTheHostRendersOffline)
{
    InstallStandard();
    Create();
    J().offline = -1;
    const std::pair<int32_t, int> cases[] = {{V3_OFFLINE, 1}, {V3_REALTIME, 0}, {V3_OFFLINE, 1}, {V3_PREFETCH, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::string error;
        ASSERT_TRUE(plugin.start(kRate, 256, error, c.first)) << error;
        EXPECT_EQ(J().offline, c.second);
        plugin.stop();
    }
}

TEST_F(Tessivo, ProcessCallsWithMissingPartsStillWriteEveryOutput)
{
    InstallStandard();
    Create();
    std::string error;
    ASSERT_TRUE(plugin.start(kRate, 4096, error)) << error;
    struct Case {
        const char* what;
        void (*shape)(ProcessCall&);
        bool silent;   // silence flags of the stereo pair expected set
    };
    const Case cases[] = {
        {"everything", [](ProcessCall&) {}, false},
        {"only the main input", [](ProcessCall& c) { c.inputBusses = 1; }, false},
        {"no input busses", [](ProcessCall& c) { c.inputBusses = 0; }, false},
        {"mono inputs", [](ProcessCall& c) { c.inputChannels = 1; }, false},
        {"four output channels", [](ProcessCall& c) { c.outputChannels = 4; }, false},
        {"a second output bus", [](ProcessCall& c) { c.outputBusses = 2; }, false},
        {"no process context", [](ProcessCall& c) { c.context = false; }, true},
        {"one frame", [](ProcessCall& c) { c.frames = 1; }, false},
        {"an odd block", [](ProcessCall& c) { c.frames = 333; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessCall call;
        call.inputLevel = 0.25f;
        call.events = {NoteOn(60, 0)};
        c.shape(call);
        // Two calls, so that the second one holds sound from the engine.
        ASSERT_EQ(Process(call), V3_OK);
        ASSERT_EQ(Process(call), V3_OK);
        for (size_t b = 0; b < call.out.size(); ++b)
            for (size_t ch = 0; ch < call.out[b].channels.size(); ++ch)
                for (float v : call.out[b].channels[ch]) {
                    ASSERT_NE(v, kUnwrittenMarker) << "bus " << b << " channel " << ch;
                    if (b > 0 || ch > 1) {
                        ASSERT_EQ(v, 0.0f);
                    }
                }
        EXPECT_EQ((call.silence[0] & 3) == 3, c.silent);
        if (call.out[0].channels.size() > 2) {
            EXPECT_EQ(call.silence[0] & 12u, 12u);
        }
        if (call.out.size() > 1) {
            EXPECT_EQ(call.silence[1], 3u);
        }
    }

    // Calls that carry no audio to write: parameters still arrive, nothing breaks.
    const Case empty[] = {
        {"zero frames", [](ProcessCall& c) { c.frames = 0; }, false},
        {"no output busses", [](ProcessCall& c) { c.outputBusses = 0; }, false},
        {"output busses without buffers", [](ProcessCall& c) { c.nullOutputPointers = true; }, false},
        {"nothing at all",
         [](ProcessCall& c) {
             c.inputBusses = c.outputBusses = 0;
             c.frames = 0;
         },
         false},
    };
    for (const Case& c : empty) {
        SCOPED_TRACE(c.what);
        J().Reset();
        ProcessCall call;
        call.changes = {{2, {0, 0.125}}};
        c.shape(call);
        ASSERT_EQ(Process(call), V3_OK);
        EXPECT_EQ(J().calls, std::vector<std::string>{"SetParameter 1 0.125"});
    }
}

}   // namespace tessivo_test
