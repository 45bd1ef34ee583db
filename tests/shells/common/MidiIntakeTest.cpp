// The controller filter (RPN, MPE set-up) of both shells and the conversion of host MIDI.
#include "CMPE.h"
#include "MidiIntake.h"

#include <gtest/gtest.h>
#include <vector>

#include "FakeEngine.h"

namespace {

// One controller message and the answer expected from ProcessRPN. The channel is a zero-based
// index, and consumed is true when the filter must keep the message from the engine's event list.
struct Cc {
    int number, value, channel;
    bool consumed;
};

// Feeds controller messages through a filter and checks which ones it swallows.
void Feed(CMPE& filter, FakeEngine& engine, const std::vector<Cc>& seq, const char* what)
{
    // The order of the sequence matters, because the filter remembers the selected parameter
    // between messages. EXPECT lets the rest of the sequence run after a mismatch, so one failure
    // can be followed by others that stem from it.
    for (size_t i = 0; i < seq.size(); ++i) {
        const Cc& c = seq[i];
        // The status byte carries the channel: index 3 gives 0xB3. The index is also passed
        // separately to ProcessRPN, so both must come from the same field.
        const uint8_t msg[3] = {uint8_t(0xB0 + c.channel), uint8_t(c.number), uint8_t(c.value)};
        EXPECT_EQ(filter.ProcessRPN(msg, c.channel, &engine), c.consumed)
            << what << ": message " << i << " (cc " << c.number << " on channel index " << c.channel << ")";
    }
}

// One sequence and the traces it must leave in the engine. mpeOn and mpeMembers are compared only
// when mpeCalls is not zero; in the other rows they just fill the initialiser.
struct FilterCase {
    const char* what;
    KShellKind kind;
    std::vector<Cc> seq;
    std::vector<int> ranges;   // pitch-bend ranges the engine received
    int mpeCalls;
    bool mpeOn;
    int mpeMembers;
};

}   // namespace

TEST(ControllerFilter, RpnSetsPitchBendRangeAndMpeOnlyWhenMeantTo)
{
    // Controllers 101 and 100 select an RPN, 99 and 98 an NRPN, 6 and 38 are coarse and fine data
    // entry. In the first row 101=0 and 100=0 select RPN 0, and 6=48 on channel index 1 then gives
    // the engine a range of 48. The two shells differ: the VST 3 rows accept a selection on any
    // tested channel and swallow fine data entry of RPN 0, while the AU rows take selections on
    // index 0 only and let controller 38 through. Data entry can be swallowed and still have no
    // effect, as after an NRPN on index 0.
    const std::vector<FilterCase> cases = {
        {"RPN 0 on the first member channel sets the range",
         kShellVst3,
         {{101, 0, 1, true}, {100, 0, 1, true}, {6, 48, 1, true}},
         {48},
         0,
         false,
         0},
        {"RPN 0 on another channel is swallowed without effect",
         kShellVst3,
         {{101, 0, 2, true}, {100, 0, 2, true}, {6, 48, 2, true}},
         {},
         0,
         false,
         0},
        {"RPN 6 on the manager channel switches MPE on with 15 members",
         kShellVst3,
         {{101, 0, 0, true}, {100, 6, 0, true}, {6, 15, 0, true}},
         {},
         1,
         true,
         15},
        {"RPN 6 value 0 switches MPE off",
         kShellVst3,
         {{101, 0, 0, true}, {100, 6, 0, true}, {6, 0, 0, true}},
         {},
         1,
         false,
         0},
        {"RPN 6 above 15 members is dropped",
         kShellVst3,
         {{101, 0, 0, true}, {100, 6, 0, true}, {6, 16, 0, true}},
         {},
         0,
         false,
         0},
        {"another RPN: data entry passes off the manager channel",
         kShellVst3,
         {{101, 0, 0, true}, {100, 1, 0, true}, {6, 5, 3, false}, {6, 5, 0, true}, {38, 1, 0, false}},
         {},
         0,
         false,
         0},
        {"fine data entry of RPN 0 is swallowed", kShellVst3, {{38, 3, 4, true}}, {}, 0, false, 0},
        {"data entry before any selection counts as RPN 0", kShellVst3, {{6, 24, 1, true}}, {24}, 0, false, 0},
        {"NRPN selection: its data entry reaches the engine, not the range",
         kShellVst3,
         {{99, 0, 1, false}, {98, 0, 1, false}, {6, 48, 1, false}, {38, 0, 1, false}},
         {},
         0,
         false,
         0},
        {"NRPN after RPN 6: no MPE switch",
         kShellVst3,
         {{101, 0, 0, true}, {100, 6, 0, true}, {99, 1, 0, false}, {98, 2, 0, false}, {6, 15, 0, true}},
         {},
         0,
         false,
         0},
        {"RPN null deselects",
         kShellVst3,
         {{101, 127, 1, true}, {100, 127, 1, true}, {6, 48, 1, false}},
         {},
         0,
         false,
         0},
        {"selecting RPN 0 again after an NRPN works",
         kShellVst3,
         {{99, 0, 1, false}, {98, 0, 1, false}, {101, 0, 1, true}, {100, 0, 1, true}, {6, 12, 1, true}},
         {12},
         0,
         false,
         0},

        {"AU: RPN 0 on the first member channel sets the range",
         kShellAudioUnit,
         {{101, 0, 0, true}, {100, 0, 0, true}, {6, 48, 1, true}},
         {48},
         0,
         false,
         0},
        {"AU: selections off the manager channel pass and change nothing",
         kShellAudioUnit,
         {{101, 0, 0, true}, {100, 6, 0, true}, {101, 0, 1, false}, {100, 0, 1, false}, {6, 15, 0, true}},
         {},
         1,
         true,
         15},
        {"AU: fine data entry always passes", kShellAudioUnit, {{38, 3, 1, false}}, {}, 0, false, 0},
        {"AU: another RPN passes data entry off the manager channel",
         kShellAudioUnit,
         {{101, 0, 0, true}, {100, 2, 0, true}, {6, 5, 1, false}, {6, 5, 0, true}},
         {},
         0,
         false,
         0},
        {"AU: NRPN data entry reaches the engine, not the range",
         kShellAudioUnit,
         {{99, 0, 1, false}, {98, 0, 1, false}, {6, 48, 1, false}},
         {},
         0,
         false,
         0},
        {"AU: NRPN after RPN 6: no MPE switch",
         kShellAudioUnit,
         {{101, 0, 0, true}, {100, 6, 0, true}, {99, 0, 0, false}, {98, 0, 0, false}, {6, 8, 0, true}},
         {},
         0,
         false,
         0},
    };
    for (const auto& c : cases) {
        // Filter and engine are new for each case, since a selection left over from one row would
        // change what data entry means in the next.
        CMPE filter(c.kind);
        FakeEngine engine;
        Feed(filter, engine, c.seq, c.what);
        // Comparing the whole list catches a missing call as well as an extra one; an empty list
        // means that no range may have reached the engine.
        EXPECT_EQ(engine.J().pitchBendRanges, c.ranges) << c.what;
        // This has to be an ASSERT: the checks below call back() on the list, which is undefined
        // when it is empty.
        ASSERT_EQ(int(engine.J().mpe.size()), c.mpeCalls) << c.what;
        if (c.mpeCalls) {
            EXPECT_EQ(engine.J().mpe.back().on, c.mpeOn) << c.what;
            // The value recorded with the switch must be 0 whether MPE goes on or off; only the
            // flag and the member count vary.
            EXPECT_EQ(engine.J().mpe.back().value, 0) << c.what;
            EXPECT_EQ(engine.J().mpe.back().members, c.mpeMembers) << c.what;
            // The filter's own MPE state is compared for VST 3 cases only, and only after a switch
            // was sent.
            if (c.kind == kShellVst3) {
                EXPECT_EQ(filter.MPEEnabled(), c.mpeOn) << c.what;
            }
        }
    }
}

TEST(ControllerFilter, WorksWithoutAnEngine)
{
    // Selection has to be tracked even when there is no engine to receive the result. Controller
    // 100 alone is sent, so reading back 6 also shows that the untouched upper half of the
    // selection counts as 0.
    CMPE filter(kShellVst3);
    const uint8_t sel[3] = {0xB0, 100, 6}, entry[3] = {0xB0, 6, 4};
    EXPECT_TRUE(filter.ProcessRPN(sel, 0, nullptr));
    EXPECT_TRUE(filter.ProcessRPN(entry, 0, nullptr));
    EXPECT_EQ(filter.SelectedRPN(), 6);
}

TEST(MidiIntake, HostValuesBecomeBoundedMessages)
{
    // The rows start with ok false and an empty message; the calls below fill both in by index, so
    // a new row needs its own call at the matching index.
    struct Case {
        const char* what;
        bool ok;
        KMidiMessage msg;
        KMidiMessage expected;
    } cases[] = {
        {"bend 1.0", false, {}, {0xE0, 0x7F, 0x7F}},
        {"bend 0.5", false, {}, {0xE0, 0x00, 0x40}},
        {"bend below 0", false, {}, {0xE0, 0, 0}},
        {"pressure", false, {}, {0xD3, 127, 0}},
        {"controller 7 channel 2", false, {}, {0xB2, 7, 63}},
        {"controller value above 1", false, {}, {0xB0, 1, 127}},
    };
    // Each channel takes 130 consecutive parameters: 0 to 127 are controllers, 128 is channel
    // pressure and 129 is pitch bend. Pressure on channel index 3 is therefore offset 3 * 130 +
    // 128 = 518.
    const int bend = kFirstControllerParam + 129;
    cases[0].ok = Vst3ControllerParamMessage(bend, 1.0, &cases[0].msg);
    // Bend is a 14-bit value sent low part first: the centre is 8192 = 0x40 * 128 + 0, hence data1
    // 0x00 and data2 0x40.
    cases[1].ok = Vst3ControllerParamMessage(bend, 0.5, &cases[1].msg);
    cases[2].ok = Vst3ControllerParamMessage(bend, -0.3, &cases[2].msg);
    cases[3].ok = Vst3ControllerParamMessage(kFirstControllerParam + 3 * 130 + 128, 1.0, &cases[3].msg);
    // 0.5 * 127 is 63.5 and must become 63, so plain rounding to the nearest value would fail
    // here. The test of 7-bit values below sets the opposite limit, as 99.99999 has to become 100.
    cases[4].ok = Vst3ControllerParamMessage(kFirstControllerParam + 2 * 130 + 7, 0.5, &cases[4].msg);
    cases[5].ok = Vst3ControllerParamMessage(kFirstControllerParam + 1, 7.5, &cases[5].msg);
    for (const auto& c : cases) {
        ASSERT_TRUE(c.ok) << c.what;
        EXPECT_EQ(c.msg.status, c.expected.status) << c.what;
        EXPECT_EQ(c.msg.data1, c.expected.data1) << c.what;
        EXPECT_EQ(c.msg.data2, c.expected.data2) << c.what;
    }
    KMidiMessage m;
    // Ids just outside the range are refused at both ends. The last valid id is the bend of
    // channel index 15, hence status 0xEF.
    EXPECT_FALSE(Vst3ControllerParamMessage(kFirstControllerParam - 1, 0.5, &m));
    EXPECT_FALSE(Vst3ControllerParamMessage(kLastControllerParam + 1, 0.5, &m));
    EXPECT_TRUE(Vst3ControllerParamMessage(kLastControllerParam, 0.5, &m));
    EXPECT_EQ(m.status, 0xEF);
    // NaN fails every ordered comparison, so a clamp built from comparisons can let it through,
    // and converting it to an integer is undefined. It has to come out as 0.
    EXPECT_TRUE(Vst3ControllerParamMessage(kFirstControllerParam, NAN, &m));
    EXPECT_EQ(m.data2, 0);
}

// A host passes a 7-bit value v as v / 127 in single precision (float(100 / 127) * 127 is
// 99.99999): every v must arrive as itself, as note velocity, controller and pressure.
TEST(MidiIntake, SevenBitValuesFromHostsArriveWhole)
{
    for (int v = 0; v <= 127; ++v) {
        const float host = float(v) / 127.f;
        KMidiMessage m;
        ASSERT_TRUE(Vst3NoteMessage(true, 0, 60, host, &m));
        EXPECT_EQ(m.data2, v) << "velocity " << v;
        // Widening to double keeps the single-precision error. Dividing in double instead would no
        // longer feed the controller path the value a host sends.
        ASSERT_TRUE(Vst3ControllerParamMessage(kFirstControllerParam + 7, double(host), &m));
        EXPECT_EQ(m.data2, v) << "controller value " << v;
        ASSERT_TRUE(Vst3PolyPressureMessage(0, 60, host, &m));
        EXPECT_EQ(m.data2, v) << "pressure " << v;
    }
}

TEST(MidiIntake, ControllerAssignment)
{
    // The expected ids follow the layout of 130 per channel on a base of 129: channel 2,
    // controller 7 gives 129 + 2 * 130 + 7 = 396, and bend on channel 0 gives 129 + 129 = 258.
    // Refused are a bus other than 0, channel 16, and controllers -1 and 130.
    struct Case {
        int bus, channel, controller;
        bool ok;
        int id;
    } cases[] = {
        {0, 2, 7, true, 396},   {1, 2, 7, false, 0},  {0, 2, 130, false, 0},
        {0, 0, 129, true, 258}, {0, 16, 7, false, 0}, {0, 0, -1, false, 0},
    };
    for (const auto& c : cases) {
        int id = -1;
        EXPECT_EQ(Vst3ControllerAssignment(c.bus, c.channel, c.controller, &id), c.ok)
            << c.bus << "/" << c.channel << "/" << c.controller;
        // The id is compared only on success, so the test makes no demand on what a refused call
        // leaves there.
        if (c.ok) {
            EXPECT_EQ(id, c.id);
        }
    }
}

TEST(MidiIntake, NotesAndRawMessages)
{
    KMidiMessage m;
    ASSERT_TRUE(Vst3NoteMessage(true, 4, 60, 1.0f, &m));
    EXPECT_EQ(m.status, 0x94);
    EXPECT_EQ(m.data2, 127);
    // The release velocity of 0.8 is dropped, because a note on with any other velocity than 0
    // would start a note.
    ASSERT_TRUE(Vst3NoteMessage(false, 4, 60, 0.8f, &m));   // note off: a note on with velocity 0
    EXPECT_EQ(m.status, 0x94);
    EXPECT_EQ(m.data2, 0);
    // Channel index 16 and pitch 128 are the first values past the 4-bit and 7-bit ranges; they
    // are refused, not wrapped to 0.
    EXPECT_FALSE(Vst3NoteMessage(true, 16, 60, 1.0f, &m));
    EXPECT_FALSE(Vst3NoteMessage(true, 0, 128, 1.0f, &m));
    ASSERT_TRUE(Vst3PolyPressureMessage(1, 61, 0.5f, &m));
    EXPECT_EQ(m.status, 0xA1);
    EXPECT_EQ(m.data2, 63);

    // Raw messages get the channel merged into the status byte, so 0xB0 on 15 becomes 0xBF. A note
    // off turns into a note on with velocity 0, and a stray high bit is masked: 60 | 0x80 is 188
    // and comes back as 60. Program change 0xC0 and system messages 0xF0 are refused.
    struct Case {
        int type, channel, d1, d2;
        bool ok;
        KMidiMessage expected;
    } cases[] = {
        {0x80, 3, 60, 64, true, {0x93, 60, 0}},
        {0x90, 3, 60 | 0x80, 100, true, {0x93, 60, 100}},
        {0xA0, 0, 1, 2, true, {0xA0, 1, 2}},
        {0xB0, 15, 7, 99, true, {0xBF, 7, 99}},
        {0xD0, 1, 5, 0, true, {0xD1, 5, 0}},
        {0xE0, 2, 0, 64, true, {0xE2, 0, 64}},
        {0xC0, 0, 5, 0, false, {}},
        {0xF0, 0, 0, 0, false, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AudioUnitMessage(c.type, c.channel, c.d1, c.d2, &m), c.ok) << std::hex << c.type;
        // A refused message has no expected bytes, and m may still hold those of an earlier row.
        if (!c.ok) continue;
        EXPECT_EQ(m.status, c.expected.status);
        EXPECT_EQ(m.data1, c.expected.data1);
        EXPECT_EQ(m.data2, c.expected.data2);
    }
}
