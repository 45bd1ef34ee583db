// The host tool's command line: events with note names and times, and what it refuses.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "HostOptions.h"

namespace {

// Checks the option parser without running the host: argument lists go through Parse into a
// HostOptions, and the tests read back either its fields or the error text. Single note names go
// straight to ParseHostNoteName. Events need a second step, ResolveHostEvents, which runs after a
// successful parse and turns the times into frames at the sample rate. The pointers handed to
// ParseHostArguments point into the local argument strings, so they are valid only during that
// call.
bool Parse(std::vector<std::string> args, HostOptions* o, std::string* error)
{
    args.insert(args.begin(), "mervane-host");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return ParseHostArguments(int(argv.size()), argv.data(), o, error);
}

}   // namespace

TEST(HostOptions, NoteNames)
{
    const struct {
        const char* text;
        // The number is (octave + 1) * 12 + semitone, so A4 is 5 * 12 + 9 = 69 and C-1 is 0. A
        // result of -1 means refused. G#9 would be 128 and Cb-1 would be -1, both just outside
        // 0..127, while a bare "-1" is refused as a number too.
        int note;
    } cases[] = {{"69", 69},   {"0", 0},    {"127", 127}, {"A4", 69},  {"a4", 69},  {"C-1", 0},
                 {"G9", 127},  {"C#3", 49}, {"Eb-1", 3},  {"B3", 59},  {"128", -1}, {"G#9", -1},
                 {"Cb-1", -1}, {"H2", -1},  {"A", -1},    {"A4x", -1}, {"", -1},    {"-1", -1}};
    for (const auto& c : cases) EXPECT_EQ(ParseHostNoteName(c.text), c.note) << c.text;
}

// Events become channel messages at frames; seconds follow the sample rate, and events are
// played in frame order with equal frames in command-line order.
TEST(HostOptions, EventsBecomeMessagesAtFrames)
{
    HostOptions o;
    std::string error;
    // --channel applies to the options after it: the first note stays on channel 1, while the
    // controller, the bend and the last note go out on channel 16, low nibble 0xF. The raw message
    // carries its channel in its own status byte. The time after the colon is a position and not a
    // length, so 750ms gives the note off at frame 36000, not 60000.
    ASSERT_TRUE(Parse({"--rate", "48000", "--note", "A4@0.5s:750ms,64", "--channel", "16", "--cc", "1,2@0x10", "--bend",
                       "-8192@24000", "--midi", "0xA3,60,70@0", "--note", "60@10"},
                      &o, &error))
        << error;
    ASSERT_TRUE(ResolveHostEvents(&o, &error)) << error;
    struct Expect {
        int64_t frame;
        int status, d1, d2;
    } expected[] = {
        {0, 0xA3, 60, 70},   // raw message
        {10, 0x9F, 60, 100},   // default velocity, channel 16
        {16, 0xBF, 1, 2},   // hexadecimal frame
        {24000, 0x90, 69, 64},   // note on at 0.5 s, channel 1
        {24000, 0xEF, 0, 0},   // lowest bend, after the note given before it
        {36000, 0x90, 69, 0},   // note off as note on with velocity 0
    };
    // Five event options give six messages, because only the first note has an off time. The note
    // at frame 10 has none and adds no note off.
    ASSERT_EQ(o.events.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(o.events[i].frame, expected[i].frame);
        EXPECT_EQ(o.events[i].msg.status, expected[i].status);
        EXPECT_EQ(o.events[i].msg.data1, expected[i].d1);
        EXPECT_EQ(o.events[i].msg.data2, expected[i].d2);
    }
    EXPECT_EQ(o.sampleRate, 48000.0);
}

TEST(HostOptions, BadArgumentsAreRefusedWithAReason)
{
    // Each reason is a fragment looked up in the message, so the rest of the wording can change
    // without breaking the test. Several values sit one step outside a limit, such as velocity
    // 128, bend 8192 or 601s. Some cases are refused for the combination and not for a value:
    // --input-signal together with --input, and --diff-input with no input.
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--frobnicate"}, "unknown option"},
        {{"--note"}, "needs a value"},
        {{"--note", "69"}, "--note wants"},
        {{"--note", "Q4@0"}, "is not a note"},
        {{"--note", "69@0,0"}, "velocity"},
        {{"--note", "69@0,128"}, "velocity"},
        {{"--note", "69@-5"}, "ON[:OFF]"},
        {{"--note", "69@1x"}, "ON[:OFF]"},
        {{"--note", "69@010s:"}, "ON[:OFF]"},
        {{"--cc", "128,0@0"}, "--cc wants"},
        {{"--cc", "7@0"}, "--cc wants"},
        {{"--bend", "8192@0"}, "--bend wants"},
        {{"--midi", "0xF0,0,0@0"}, "--midi wants"},
        {{"--midi", "0xC0,1,0@0"}, "program changes"},
        {{"--channel", "0"}, "--channel"},
        {{"--rate", "7999"}, "--rate"},
        {{"--rate", "nan"}, "--rate"},
        {{"--block", "0"}, "--block"},
        {{"--block", "65537"}, "--block"},
        {{"--duration", "601s"}, "--duration"},
        {{"--tempo", "0"}, "--tempo"},
        {{"--program", "128"}, "--program"},
        {{"--shell", "lv2"}, "--shell"},
        {{"--window", "5"}, "--window"},
        {{"--input-signal", "square:440"}, "--input-signal is"},
        {{"--input-signal", "sine"}, "--input-signal is"},
        {{"--input-signal", "sine:440,17"}, "--input-signal is"},
        {{"--input-signal", "sine:-1"}, "--input-signal is"},
        {{"--input-signal", "impulse@-3"}, "--input-signal is"},
        {{"--input-signal", "ramp,2"}, "--input-signal is"},
        {{"--input-signal", "dc"}, "--input-signal is"},
        {{"--input-signal", "noise,nan"}, "--input-signal is"},
        {{"--input-signal", "ramp", "--input", "x.wav"}, "give one"},
        {{"--diff-input"}, "--diff-input needs"},
        {{"--samples", "5"}, "--samples wants"},
        {{"--samples", "-1:5"}, "--samples wants"},
        {{"--peaks", "0"}, "--peaks is"},
        {{"--peaks", "10001"}, "--peaks is"},
        {{"--spectrum-peaks", "0"}, "--spectrum-peaks is"},
        {{"--compare", ",2"}, "--compare wants"},
    };
    for (const auto& c : cases) {
        HostOptions o;
        std::string error;
        EXPECT_FALSE(Parse(c.args, &o, &error)) << c.args[0];
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // Events beyond the longest render.
    HostOptions o;
    std::string error;
    // The longest render is 600 s, which at 8000 Hz is 4800000 frames, so this note lies one frame
    // past it. Parsing still succeeds, and only ResolveHostEvents refuses the event.
    ASSERT_TRUE(Parse({"--rate", "8000", "--note", "60@4800001"}, &o, &error)) << error;
    EXPECT_FALSE(ResolveHostEvents(&o, &error));
    EXPECT_NE(error.find("beyond the longest render"), std::string::npos) << error;
}

// The test signals, the frames to print and the reference to compare with.
TEST(HostOptions, SignalsAndMeasures)
{
    const struct {
        const char* text;
        HostSignalKind kind;
        // at is compared with the number as written, before any conversion to frames: 16537 for a
        // frame count, 0.5 for "0.5s". Amplitude is 1 where the text gives none.
        double frequency, amplitude, at;
    } signals[] = {
        {"impulse", kSignalImpulse, 0.0, 1.0, 0.0},
        {"impulse@16537", kSignalImpulse, 0.0, 1.0, 16537.0},
        {"impulse@0.5s", kSignalImpulse, 0.0, 1.0, 0.5},
        {"sine:440", kSignalSine, 440.0, 1.0, 0.0},
        {"sine:1000.5,0.25", kSignalSine, 1000.5, 0.25, 0.0},
        {"noise", kSignalNoise, 0.0, 1.0, 0.0},
        {"noise,0.1", kSignalNoise, 0.0, 0.1, 0.0},
        {"ramp", kSignalRamp, 0.0, 1.0, 0.0},
        {"dc:-0.5", kSignalDc, 0.0, -0.5, 0.0},
    };
    for (const auto& c : signals) {
        SCOPED_TRACE(c.text);
        HostOptions o;
        std::string error;
        ASSERT_TRUE(Parse({"--input-signal", c.text, "--diff-input"}, &o, &error)) << error;
        EXPECT_EQ(o.signal.kind, c.kind);
        EXPECT_EQ(o.signal.frequency, c.frequency);
        EXPECT_EQ(o.signal.amplitude, c.amplitude);
        EXPECT_EQ(o.signal.at.value, c.at);
        EXPECT_TRUE(o.diffInput);
    }
    const struct {
        const char* text;
        const char* file;
        // The part after a comma counts as the gain only if it is a number. "a,b.wav" therefore
        // stays whole as a file name with gain 1.
        double gain;
    } compares[] = {{"ref.wav", "ref.wav", 1.0}, {"ref.wav,-0.5", "ref.wav", -0.5}, {"a,b.wav", "a,b.wav", 1.0}};
    for (const auto& c : compares) {
        HostOptions o;
        std::string error;
        ASSERT_TRUE(Parse({"--compare", c.text, "--samples", "10:0.5ms", "--peaks", "3"}, &o, &error)) << error;
        EXPECT_EQ(o.compare, c.file);
        EXPECT_EQ(o.compareGain, c.gain);
        EXPECT_EQ(o.samplesFirst.Frames(48000), 10);
        // The two ends of a range may use different units. 0.5 ms at 48000 Hz is 24 frames.
        EXPECT_EQ(o.samplesLast.Frames(48000), 24);
        EXPECT_EQ(o.peaks, 3);
    }
    HostOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--decay", "--silent-from"}, &o, &error)) << error;
    EXPECT_TRUE(o.decay);
    EXPECT_TRUE(o.silentFrom);
    // The same HostOptions is parsed into again on purpose: both flags must fall back to false, so
    // a parse starts from the defaults and keeps nothing from the previous one. An empty command
    // line is valid.
    ASSERT_TRUE(Parse({}, &o, &error)) << error;
    EXPECT_FALSE(o.decay);
    EXPECT_FALSE(o.silentFrom);
}
