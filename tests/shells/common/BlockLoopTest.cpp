// The audio road of the shells: latency, block timing of MIDI, song position, the busy
// protocol and what the host hears when nothing can be rendered.
#include "KBlockLoop.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "FakeEngine.h"

namespace {

// One loop with its own fake engine and host clock, so each case starts from a fresh FIFO, an
// empty event ring and song position 0.
struct Rig {
    explicit Rig(KShellKind kind) : loop(kind)
    {
        EXPECT_TRUE(loop.Init());
        loop.SetEngine(&engine);
        // Both kinds start playing at 48000 Hz and 120 BPM, which gives a step of 48000 * 60 / (4
        // * 120) = 6000 frames, a quarter of a beat.
        timing = kind == kShellVst3 ? Vst3Timing(48000.0, true, 120.0, true, 0.0, true)
                                    : AudioUnitTiming(48000.0, true, true, 120.0, true, true, true);
    }
    // Runs one host call of n frames over in (stereo main input) into out.
    void Call(const float* inL, const float* inR, float* outL, float* outR, int n, const float* sideL = nullptr,
              const float* sideR = nullptr, bool* silent = nullptr)
    {
        // The four slots are main left, main right, side left, side right. A null slot means that
        // the host gave no such input. The casts are needed only because the call takes pointers
        // to non-const float.
        float* ins[4] = {const_cast<float*>(inL), const_cast<float*>(inR), const_cast<float*>(sideL),
                         const_cast<float*>(sideR)};
        KProcessCall call;
        call.inputs = ins;
        call.outputs[0] = outL;
        call.outputs[1] = outR;
        call.frames = n;
        call.timing = &timing;
        loop.Process(call, silent);
        // Advanced after the call, so Process sees the position of the call's first frame. With a
        // step of 6000 a beat is 24000 frames, and 256 frames move the position by about 0.010667
        // beats.
        timing.songPosition += double(n) / (4.0 * timing.step);
    }
    // Streams whole signals through calls of the given size.
    void Stream(const std::vector<float>& inL, const std::vector<float>& inR, std::vector<float>& outL,
                std::vector<float>& outR, int block)
    {
        // No input comes near -9, so a frame that the loop leaves unwritten shows up in the
        // comparisons instead of passing for silence.
        outL.assign(inL.size(), -9.0f);
        outR.assign(inR.size(), -9.0f);
        for (size_t at = 0; at < inL.size(); at += size_t(block)) {
            // The last call takes what is left: 20000 frames in calls of 4096 end with one of
            // 3616.
            int n = int(std::min(inL.size() - at, size_t(block)));
            Call(&inL[at], &inR[at], &outL[at], &outR[at], n);
        }
    }
    // The loop is given the address of this engine. Members are destroyed in reverse order, so
    // declaring the engine first keeps it alive for as long as the loop.
    FakeEngine engine;
    KBlockLoop loop;
    KHostTiming timing;
};

// Sizes below, equal to and above the engine block of 256. 1000 is no multiple of it, so such
// calls end in the middle of an engine block, while 4096 covers 16 of them.
const int kHostBlocks[] = {1, 64, 256, 1000, 4096};

}   // namespace

// Host input reaches the host output exactly one engine block later, whatever the host's
// block size, and nothing audible comes out before it.
TEST(BlockLoop, OutputIsTheInputExactlyOneEngineBlockLater)
{
    const size_t total = 20000;
    // 777 is 3 * 256 + 9, so the signal starts inside an engine block and a delay rounded to block
    // borders would be noticed.
    const size_t onset = 777;
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> inL(total, 0.0f), inR(total, 0.0f);
    for (size_t i = onset; i < total; ++i) {
        inL[i] = noise(rng);
        // The right channel carries a different signal from the left, so swapped or merged
        // channels count as mismatches.
        inR[i] = 0.25f * float(std::sin(0.01 * double(i)));
    }
    for (KShellKind kind : {kShellVst3, kShellAudioUnit}) {
        for (int block : kHostBlocks) {
            Rig rig(kind);
            std::vector<float> outL, outR;
            rig.Stream(inL, inR, outL, outR, block);
            size_t first = total;
            for (size_t i = 0; i < total; ++i)
                if (std::fabs(outL[i]) > 1e-7f) {
                    first = i;
                    break;
                }
            // The first audible frame has to be 777 + 256 = 1033. An earlier one would be leaked
            // or unwritten data, a later one extra latency.
            EXPECT_EQ(first, onset + 256) << "kind " << kind << " block " << block;
            size_t mismatches = 0;
            // The comparison is exact: neither the loop nor the fake engine may alter a sample,
            // not even by rounding. Mismatches are summed so that a failure gives one figure
            // rather than thousands of messages.
            for (size_t i = 256; i < total; ++i) mismatches += outL[i] != inL[i - 256] || outR[i] != inR[i - 256];
            EXPECT_EQ(mismatches, 0u) << "kind " << kind << " block " << block;
        }
    }
}

// An event at absolute host frame a is handed over with the block that covers a + 1, at
// position (a + 1) mod 256, for every host block size (the leftover of a short call counts).
TEST(BlockLoop, MidiEventsReachTheirBlockAndPosition)
{
    // The frames crowd around block borders: 254 belongs to block 0 at position 255, while 255
    // already opens block 1 at position 0. They must stay in ascending order, because the feeding
    // loop below walks them with a single cursor.
    const long frames[] = {0, 1, 100, 254, 255, 256, 300, 511, 512, 700, 1000, 1023, 2047, 3000, 4095, 5000};
    for (KShellKind kind : {kShellVst3, kShellAudioUnit}) {
        for (int block : {1, 64, 100, 256, 512, 1000, 4096}) {
            Rig rig(kind);
            // Long enough for the last event to be rendered: frame 5000 gives 5001 = 19 * 256 +
            // 137, thus block 19, position 137.
            const long total = 8192;
            std::vector<float> out(static_cast<size_t>(block));
            size_t next = 0;
            for (long at = 0; at < total; at += block) {
                int n = int(std::min<long>(total - at, block));
                // Events are queued before the call that covers them, with an offset from its
                // first frame. In calls of 100, frame 254 goes in with the call starting at 200,
                // at offset 54. The index travels as data1 so that the frame can be looked up
                // again on arrival.
                for (; next < sizeof frames / sizeof *frames && frames[next] < at + n; ++next)
                    rig.loop.AddMidiEvent(int(next), 100, int(frames[next] - at), 0x90);
                rig.Call(nullptr, nullptr, out.data(), out.data(), n);
            }
            // Checked before the loop, since the loop looks only at events that arrived and would
            // not notice a lost one.
            ASSERT_EQ(rig.engine.J().midi.size(), sizeof frames / sizeof *frames) << "block " << block;
            for (const FakeMidi& e : rig.engine.J().midi) {
                long a = frames[e.data1];
                EXPECT_EQ(e.block, (a + 1) / 256) << "frame " << a << " block size " << block;
                EXPECT_EQ(e.time, (a + 1) % 256) << "frame " << a << " block size " << block;
                EXPECT_EQ(e.status, 0x90);
                EXPECT_EQ(e.data2, 100);
            }
        }
    }
}

// The song position of each block is the host position of its first input frame.
TEST(BlockLoop, SongPositionIsThatOfTheBlocksFirstInputFrame)
{
    for (int block : {64, 256, 1000}) {
        Rig rig(kShellVst3);
        std::vector<float> out(static_cast<size_t>(block));
        for (int i = 0; i < 40; ++i) rig.Call(nullptr, nullptr, out.data(), out.data(), block);
        // 256 / 24000 beats per engine block. The expected position of block k depends on k alone,
        // so it must come out the same whether a block is gathered from four calls of 64 or
        // several blocks fit in one call of 1000.
        const double beatsPerBlock = 256.0 / (4.0 * rig.timing.step);
        ASSERT_GE(rig.engine.J().songPositions.size(), 8u);
        for (size_t k = 0; k < rig.engine.J().songPositions.size(); ++k)
            EXPECT_NEAR(rig.engine.J().songPositions[k], double(k) * beatsPerBlock, 1e-9)
                << "block size " << block << " engine block " << k;
    }
    Rig au(kShellAudioUnit);
    std::vector<float> out(256);
    au.Call(nullptr, nullptr, out.data(), out.data(), 256);
    // The Audio Unit kind passes no song position to the engine, although a whole block has been
    // rendered.
    EXPECT_TRUE(au.engine.J().songPositions.empty());
}

// Compares the complete call log, so an added, missing or moved engine call fails. The processing
// flag and the GUI lock are taken before IsBusy and released in reverse order after Process. The
// VST3 kind calls SetInputs even when the host passes null inputs.
TEST(BlockLoop, OrderOfEngineCallsPerKind)
{
    Rig vst(kShellVst3);
    std::vector<float> out(256);
    vst.Call(nullptr, nullptr, out.data(), out.data(), 256);
    const std::vector<std::string> vstCalls = {"SetProcessing 1", "LockGUI 1",      "IsBusy",    "SetBlockLength 256",
                                               "TransportStart",  "SelectProgram",  "SetInputs", "Process",
                                               "LockGUI 0",       "SetProcessing 0"};
    EXPECT_EQ(vst.engine.J().calls, vstCalls);

    // The Audio Unit shell gives the block length first, and hands over input only when the
    // host gave some.
    Rig au(kShellAudioUnit);
    au.Call(nullptr, nullptr, out.data(), out.data(), 256);
    const std::vector<std::string> auCalls = {"SetBlockLength 256", "SetProcessing 1", "LockGUI 1", "IsBusy",
                                              "TransportStart",     "SelectProgram",   "Process",   "LockGUI 0",
                                              "SetProcessing 0"};
    EXPECT_EQ(au.engine.J().calls, auCalls);
    std::vector<float> in(256, 0.5f);
    au.Call(in.data(), in.data(), out.data(), out.data(), 256);
    // The count is 1 after two calls: the first one, without input, did not reach SetInputs.
    EXPECT_EQ(au.engine.J().inputsCalls, 1);
    EXPECT_EQ(au.engine.lastInput[0][0], 0.5f);
}

// The loop remembers the last state it sent. Of the five calls, the first and the fifth start the
// transport and the third stops it; the second and fourth repeat the state and send nothing.
TEST(BlockLoop, TransportIsSentOnlyOnChange)
{
    Rig rig(kShellVst3);
    std::vector<float> out(256);
    for (bool playing : {true, true, false, false, true}) {
        rig.timing.playing = playing;
        rig.Call(nullptr, nullptr, out.data(), out.data(), 256);
    }
    int starts = 0, stops = 0;
    for (const auto& c : rig.engine.J().calls) {
        starts += c == "TransportStart";
        stops += c == "TransportStop";
    }
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(stops, 1);
}

// Busy: the flags are taken before the question and given back, nothing is rendered, what
// the output FIFO held fades out, and afterwards the loop starts again one block behind.
TEST(BlockLoop, BusyEngineFadesOutAndRestartsWithOneBlockOfLatency)
{
    Rig rig(kShellVst3);
    std::vector<float> in(256, 1.0f), out(256);
    rig.Call(in.data(), in.data(), out.data(), out.data(), 256);   // FIFO now holds 256 ones
    rig.engine.J().busy = true;
    // Emptied so that the log compared below holds the busy call alone.
    rig.engine.J().calls.clear();
    const int blocksBefore = rig.engine.J().blocks;
    rig.loop.AddMidiEvent(60, 100, 10, 0x90);
    rig.Call(in.data(), in.data(), out.data(), out.data(), 256);
    const std::vector<std::string> busyCalls = {"SetProcessing 1", "LockGUI 1", "IsBusy", "LockGUI 0",
                                                "SetProcessing 0"};
    EXPECT_EQ(rig.engine.J().calls, busyCalls);
    EXPECT_EQ(rig.engine.J().blocks, blocksBefore);
    EXPECT_FALSE(rig.engine.J().processing);
    EXPECT_EQ(rig.engine.J().guiLock, 0);
    // The fade multiplies by this factor, about 0.958, for each frame, starting at 1 for frame 0.
    // Frame 128 is therefore near e^-5.5, about 0.0041, and frame 255 near 1.7e-5.
    const float factor = expf(-11.000016f / 256.0f);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_NEAR(out[128], std::pow(double(factor), 128.0), 1e-5);
    EXPECT_LT(out[255], 2e-5f);   // about e^-11
    for (int i = 1; i < 256; ++i) ASSERT_LT(out[i], out[i - 1]);

    // Still busy: silence.
    rig.Call(in.data(), in.data(), out.data(), out.data(), 256);
    EXPECT_EQ(rig.engine.J().blocks, blocksBefore);

    rig.engine.J().busy = false;
    std::vector<float> ramp(512);
    // The ramp starts at 1, so no input sample can be mistaken for the silence expected in front
    // of it.
    for (int i = 0; i < 512; ++i) ramp[size_t(i)] = float(i + 1);
    std::vector<float> outL(512);
    rig.Call(ramp.data(), ramp.data(), outL.data(), outL.data(), 512);
    // The restart refills the latency: 256 zeros, then the ramp from its first sample. Input given
    // while the engine was busy must not turn up here.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(outL[size_t(i)], 0.0f) << i;
    for (int i = 256; i < 512; ++i) ASSERT_EQ(outL[size_t(i)], ramp[size_t(i - 256)]) << i;
    // The event queued while busy is delivered afterwards.
    ASSERT_EQ(rig.engine.J().midi.size(), 1u);
    EXPECT_EQ(rig.engine.J().midi[0].data1, 60);
}

// Unlike the busy case, a suspended call does not even take the flags or ask IsBusy, so the
// engine's log stays empty.
TEST(BlockLoop, SuspendedVst3OutputsSilenceWithoutAskingTheEngine)
{
    Rig rig(kShellVst3);
    std::vector<float> in(256, 1.0f), out(256);
    float* ins[4] = {in.data(), in.data(), nullptr, nullptr};
    KProcessCall call;
    call.inputs = ins;
    call.outputs[0] = call.outputs[1] = out.data();
    call.frames = 256;
    call.timing = &rig.timing;
    call.suspended = true;
    rig.loop.Process(call, nullptr);
    EXPECT_TRUE(rig.engine.J().calls.empty());
    for (float v : out) ASSERT_EQ(v, 0.0f);   // the FIFO held silence only
}

// Calls that cannot render leave no stale data in the host's buffers.
TEST(BlockLoop, CallsThatCannotRenderZeroTheOutputs)
{
    struct Case {
        KShellKind kind;
        bool engine;
        bool context;
    } cases[] = {
        {kShellVst3, false, true},
        {kShellVst3, true, false},
        {kShellAudioUnit, false, true},
    };
    for (const auto& c : cases) {
        Rig rig(c.kind);
        // Rig has already attached its engine, so the case without one has to detach it again.
        if (!c.engine) rig.loop.SetEngine(nullptr);
        // Non-zero values stand for old data in the host's buffers. 300 frames exceed one engine
        // block, so clearing only the first 256 would fail.
        std::vector<float> outL(300, 0.7f), outR(300, -0.7f);
        KProcessCall call;
        call.outputs[0] = outL.data();
        call.outputs[1] = outR.data();
        call.frames = 300;
        call.timing = c.context ? &rig.timing : nullptr;
        bool silent = false;
        rig.loop.Process(call, &silent);
        EXPECT_TRUE(silent);
        for (size_t i = 0; i < 300; ++i) ASSERT_EQ(outL[i] + std::fabs(outR[i]), 0.0f) << i;
        EXPECT_TRUE(rig.engine.J().calls.empty());
    }
}

// With replace off, rendered audio is added to the buffer. The first 256 frames add the silence of
// the latency and stay at 1.0; from frame 256 on the input arrives and gives 1.0 + 0.25 = 1.25.
TEST(BlockLoop, AddingIntoTheOutputsKeepsWhatTheyHeld)
{
    Rig rig(kShellVst3);
    std::vector<float> in(512, 0.25f), out(512, 1.0f);
    float* ins[4] = {in.data(), in.data(), nullptr, nullptr};
    KProcessCall call;
    call.inputs = ins;
    call.outputs[0] = out.data();
    call.frames = 512;
    call.timing = &rig.timing;
    call.replace = false;
    rig.loop.Process(call, nullptr);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[300], 1.25f);
}

// The ring keeps the first 1023 events of a call and counts the rest; none is overwritten.
TEST(BlockLoop, FullMidiRingDropsAndCounts)
{
    Rig rig(kShellVst3);
    int accepted = 0;
    // No call runs in between, so nothing drains the ring. The index is split into two 7-bit data
    // bytes, for example 1000 into 104 and 7, which lets the check below identify each event. 1100
    // - 1023 leaves 77 refused.
    for (int i = 0; i < 1100; ++i) accepted += rig.loop.AddMidiEvent(i & 0x7F, i >> 7, 0, 0xB0);
    EXPECT_EQ(accepted, 1023);
    EXPECT_EQ(rig.loop.DroppedEvents(), 77u);
    std::vector<float> out(256);
    rig.Call(nullptr, nullptr, out.data(), out.data(), 256);
    ASSERT_EQ(rig.engine.J().midi.size(), 1023u);
    for (int i = 0; i < 1023; ++i) {
        ASSERT_EQ(rig.engine.J().midi[size_t(i)].data1, i & 0x7F);
        ASSERT_EQ(rig.engine.J().midi[size_t(i)].data2, i >> 7);
    }
    EXPECT_EQ(rig.loop.PendingEvents(), 0);
    // Space again once delivered.
    EXPECT_TRUE(rig.loop.AddMidiEvent(1, 2, 0, 0xB0));
}

// Events of one time keep the order they arrived in; later offsets come later.
TEST(BlockLoop, EventsOfOneBlockArriveInTimeOrder)
{
    Rig rig(kShellVst3);
    rig.loop.AddMidiEvent(1, 0, 50, 0xB0);
    rig.loop.AddMidiEvent(2, 0, 10, 0xB0);
    rig.loop.AddMidiEvent(3, 0, 50, 0x90);
    rig.loop.AddMidiEvent(4, 0, -20, 0x90);   // bounded to offset 0
    std::vector<float> out(256);
    rig.Call(nullptr, nullptr, out.data(), out.data(), 256);
    ASSERT_EQ(rig.engine.J().midi.size(), 4u);
    // By offset: event 4 at 0, event 2 at 10, then 1 and 3, both at 50 and in order of arrival
    // even though their status bytes differ.
    const int order[] = {4, 2, 1, 3};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.engine.J().midi[size_t(i)].data1, order[i]);
    // Offset 0 is handed over as position 1, by the same a + 1 rule as for every event.
    EXPECT_EQ(rig.engine.J().midi[0].time, 1);
}

// Unusable host figures are replaced: a sample rate of 0 or NaN by 44100, a tempo that is 0, NaN
// or flagged as absent by 120. The step follows from the replaced values, so the NaN tempo at
// 44100 Hz gives 44100 * 60 / 480 = 5512.5.
TEST(ShellHostTiming, FiguresThatReachTheEngineAreSafe)
{
    struct Case {
        KHostTiming t;
        float rate, tempo;
        double step;
        bool playing;
    } cases[] = {
        {Vst3Timing(48000, true, 140, true, 3.5, true), 48000, 140, 48000.0 * 60 / 560, true},
        {Vst3Timing(48000, false, 140, false, 3.5, false), 48000, 120, 48000.0 * 60 / 480, false},
        {Vst3Timing(44100, true, 0, true, NAN, true), 44100, 120, 44100.0 * 60 / 480, true},
        {Vst3Timing(44100, true, NAN, true, 0, true), 44100, 120, 44100.0 * 60 / 480, true},
        {Vst3Timing(0, true, 120, true, 0, true), 44100, 120, 44100.0 * 60 / 480, true},
        {AudioUnitTiming(48000, true, true, 90, true, true, false), 48000, 90, 48000.0 * 60 / 360, false},
        {AudioUnitTiming(11025, false, false, 0, false, false, false), 44100, 120, 44100.0 * 60 / 480, true},
        {AudioUnitTiming(48000, true, true, 0, true, false, false), 48000, 120, 48000.0 * 60 / 480, true},
        {AudioUnitTiming(NAN, true, false, 200, true, true, true), 44100, 120, 44100.0 * 60 / 480, true},
    };
    int i = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.t.sampleRate, c.rate) << i;
        EXPECT_EQ(c.t.tempo, c.tempo) << i;
        EXPECT_NEAR(c.t.step, c.step, 1e-3) << i;
        EXPECT_EQ(c.t.playing, c.playing) << i;
        // Only finiteness is required here. The third row passes a NaN position, which must not
        // get through to the engine.
        EXPECT_TRUE(std::isfinite(c.t.songPosition)) << i;
        ++i;
    }
}

// The side chain reaches the engine beside the main input, one block later like it.
TEST(BlockLoop, SideChainTravelsWithTheMainInput)
{
    Rig rig(kShellVst3);
    std::vector<float> main(256, 0.1f), side(256), out(256);
    // Each sample holds its own index, so the checks prove the position within the block as well
    // as the channel.
    for (int i = 0; i < 256; ++i) side[size_t(i)] = float(i);
    rig.Call(main.data(), main.data(), out.data(), out.data(), 256, side.data(), side.data());
    EXPECT_EQ(rig.engine.lastInput[2][255], 255.0f);
    EXPECT_EQ(rig.engine.lastInput[3][17], 17.0f);
    // A missing side chain arrives as zeros.
    rig.Call(main.data(), main.data(), out.data(), out.data(), 256);
    // The call before left 255 in this place, so a zero shows that the side chain buffer was
    // cleared and not reused.
    EXPECT_EQ(rig.engine.lastInput[2][255], 0.0f);
}
