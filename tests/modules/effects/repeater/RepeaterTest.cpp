// The "Repeater" module on the module harness, at 120 BPM and 44.1 kHz (a step is 5512.5
// frames): the slices it replays compared sample by sample with the input, the repeat count,
// the hold mode, reversed replay, the note rules and the values it must survive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Machine.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/effects/Repeater.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

constexpr long kSlice = 22050;   // "Interval" 0.5: 32 eighths of a step

struct Setting {
    const char* name;
    float value;
};

struct RepeaterRig {
    ModuleHarness h;
    CRepeater* repeater;
    std::vector<float> in;
    explicit RepeaterRig(std::vector<Setting> settings, int channels = 2)
        : h(new CRepeater, 44100), repeater(static_cast<CRepeater*>(h.Module()))
    {
        repeater->m_iChannels = channels;
        h.SetTempo(120);
        for (const Setting& s : settings) EXPECT_TRUE(h.Set(s.name, s.value)) << s.name;
        h.SetInput(Signal::Noise(0.5f));
    }
    void RenderUntil(long frame)
    {
        h.RenderUntil(frame);
        in = testsupport::Generate(Signal::Noise(0.5f), 0, h.Frames(), 44100);
    }
    // Frames [from, to) of the output are the input at source(i), exactly.
    template <class Source>
    void ExpectReplay(long from, long to, Source source, const char* what)
    {
        for (long i = from; i < to; ++i) {
            const float want = in[size_t(source(i))];
            if (h.Left()[size_t(i)] != want || h.Right()[size_t(i)] != want) {
                ADD_FAILURE() << what << ": frame " << i << " is " << h.Left()[size_t(i)] << ", not input frame "
                              << source(i);
                return;
            }
        }
    }
};

}   // namespace

// Slice lengths: floor(64 x "Interval") eighths of a step with "Sync", the exact product without;
// within 1 ... 88199 samples whatever the values and the step.
TEST(Repeater, SliceLengths)
{
    const float nan = std::nanf("");
    const struct {
        float interval, step;
        bool sync;
        double samples;
    } cases[] = {
        {0.5f, 5512.5f, true, 22050.0},
        {0.51f, 5512.5f, true, 22050.0},
        {0.51f, 5512.5f, false, 0.51f * 64.0f * 5512.5f * 0.125f},   // 32.64 eighths
        {0.0f, 5512.5f, true, 1.0},
        {1.0f, 5512.5f, true, 44100.0},
        {1.0f, 20000.0f, true, 88199.0},
        {nan, 5512.5f, false, 1.0},
        {1e30f, 5512.5f, false, 88199.0},
        {-1e30f, 5512.5f, true, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + (c.sync ? " sync" : ""));
        const int64_t F = CRepeater::SliceOf(c.interval, c.step, c.sync);
        EXPECT_NEAR(double(F) / 4294967296.0, c.samples, 1e-3);
    }
    EXPECT_EQ(CRepeater::IncrementOf(0.0f), int64_t(1) << 32);
    EXPECT_EQ(CRepeater::IncrementOf(-1.0f), 0);
    EXPECT_EQ(CRepeater::IncrementOf(-2.0f), -(int64_t(1) << 32));
    EXPECT_EQ(CRepeater::IncrementOf(nan), int64_t(1) << 32);
    EXPECT_EQ(CRepeater::RepeatsOf(0.25f), 8);
    EXPECT_EQ(CRepeater::RepeatsOf(1.0f), 32);
    EXPECT_EQ(CRepeater::RepeatsOf(nan), 0);
}

// Defaults: after a note-on the input passes for a slice; from then on the slice recorded since
// the note repeats, exactly, for as long as the note is held and until the pass in progress
// ends after the release; then the input passes again.
TEST(Repeater, HeldNoteRepeatsTheSliceAfterIt)
{
    const long t0 = 1000, release = t0 + kSlice - 1 + 2 * kSlice + 5000;
    RepeaterRig rig({});
    rig.h.NoteOn(t0, 60, 100);
    rig.h.NoteOff(release, 60);
    const long end = t0 + kSlice - 1 + 3 * kSlice;   // the pass running at the release ends here
    rig.RenderUntil(end + 3000);
    rig.ExpectReplay(
        0, t0 + kSlice - 1, [](long i) { return i; }, "capture");
    rig.ExpectReplay(
        t0 + kSlice - 1, end, [&](long i) { return t0 + (i - (t0 + kSlice - 1)) % kSlice; }, "repeat");
    rig.ExpectReplay(
        end + 1, end + 3000, [](long i) { return i; }, "after");
}

// "Repeat" 0.25 (8): the eighth wrap ends the replay although the note is still held;
// "Delta" -2 plays the slice recorded before the note backwards; "Delta" 1 plays each pass in
// half the slice, every second sample.
TEST(Repeater, CountReverseAndSpeed)
{
    {
        const long t0 = 500;
        RepeaterRig rig({{"Repeat", 0.25f}});
        rig.h.NoteOn(t0, 60, 100);
        const long start = t0 + kSlice - 1, end = start + 7 * kSlice;
        rig.RenderUntil(end + 2000);
        rig.ExpectReplay(
            start, end, [&](long i) { return t0 + (i - start) % kSlice; }, "eight passes");
        rig.ExpectReplay(
            end + 1, end + 2000, [](long i) { return i; }, "after");
    }
    {
        const long t0 = 30000;
        RepeaterRig rig({{"Delta", -2.0f}});
        rig.h.NoteOn(t0, 60, 100);
        rig.RenderUntil(t0 + 2 * kSlice);
        rig.ExpectReplay(
            0, t0, [](long i) { return i; }, "before");
        rig.ExpectReplay(
            t0, t0 + kSlice, [&](long i) { return t0 - (i - t0); }, "backwards");
        rig.ExpectReplay(
            t0 + kSlice, t0 + 2 * kSlice, [&](long i) { return t0 - (i - t0 - kSlice); }, "again");
    }
    {
        const long t0 = 30000;
        RepeaterRig rig({{"Delta", 1.0f}});
        rig.h.NoteOn(t0, 60, 100);
        // The capture lasts half a slice at double speed: the replay reads the second half of
        // the slice recorded up to its end, two samples per frame.
        const long start = t0 + kSlice / 2 - 1;
        rig.RenderUntil(start + 2 * kSlice);
        rig.ExpectReplay(
            start, start + 2 * kSlice, [&](long i) { return start - kSlice + 1 + (2 * (i - start)) % kSlice; },
            "double speed");
    }
}

// A second note-on restarts the capture unless it is a legato note of the same voice; a note of
// another voice is not this instance's.
TEST(Repeater, NoteRules)
{
    const long t0 = 1000, t1 = 10000;
    const struct {
        int voice;   // of the second note
        bool legato;
        bool restarts;
    } cases[] = {{0, false, true}, {0, true, false}, {3, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.voice) + (c.legato ? " legato" : ""));
        RepeaterRig rig({});
        rig.h.SetVoiceNumber(0);
        rig.h.NoteOn(t0, 60, 100, 0);
        rig.h.NoteOn(t1, 62, 100, c.voice, c.legato);
        const long first = c.restarts ? t1 : t0;
        rig.RenderUntil(first + 2 * kSlice);
        rig.ExpectReplay(
            first + kSlice - 1, first + 2 * kSlice - 1, [&](long i) { return first + (i - (first + kSlice - 1)); },
            "replay");
    }
}

// Controller 123 on channel 1 forgets the held notes: a held repeat (its note-off lost) ends
// with the pass in progress, which plays on.
TEST(Repeater, AllNotesOffEndsAHeldRepeat)
{
    const long t0 = 1000, start = t0 + kSlice - 1;
    RepeaterRig rig({});
    rig.h.NoteOn(t0, 60, 100);
    rig.h.Controller(start + kSlice + 3000, 123, 0);
    const long end = start + 2 * kSlice;
    rig.RenderUntil(end + 5 * kSlice);
    rig.ExpectReplay(
        start, end, [&](long i) { return t0 + (i - start) % kSlice; }, "pass in progress");
    rig.ExpectReplay(
        end + 1, end + 5 * kSlice, [](long i) { return i; }, "after");
    EXPECT_EQ(rig.repeater->m_iHeld, 0);

    // On another channel the controller changes nothing.
    RepeaterRig other({});
    other.h.NoteOn(t0, 60, 100);
    other.h.Controller(start + 100, 123, 0, 1);
    other.RenderUntil(start + 3 * kSlice);
    other.ExpectReplay(
        start, start + 3 * kSlice, [&](long i) { return t0 + (i - start) % kSlice; }, "held");
}

// Stored values far outside their ranges keep every read inside the lines and the output finite.
TEST(Repeater, HostileValuesStayInsideTheLines)
{
    const float values[][3] = {
        {std::nanf(""), std::nanf(""), std::nanf("")},
        {1e30f, 1e30f, -1e30f},
        {-1e30f, -1e30f, 1e30f},
        {0.0f, 1.0f, -7.0f},   // a one-sample slice read backwards at speed -6
        {1.0f, 1.0f, 40.0f},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(std::to_string(v[0]) + " " + std::to_string(v[2]));
        RepeaterRig rig({});
        rig.h.Param("Interval")->m_fValue = v[0];
        rig.h.Param("Repeat")->m_fValue = v[1];
        rig.h.Param("Delta")->m_fValue = v[2];
        rig.h.NoteOn(100, 60, 100);
        rig.RenderUntil(30000);
        const double peak = testsupport::PeakOf(rig.h.Left(), 0, rig.h.Frames());
        EXPECT_TRUE(std::isfinite(peak));
        EXPECT_LE(peak, 1.0);
    }
}

// A voice clone owns four zeroed, aligned lines of its own.
TEST(Repeater, ClonesOwnZeroedLines)
{
    RepeaterRig rig({});
    rig.h.NoteOn(0, 60, 100);
    rig.RenderUntil(30000);
    CMachine* voice = rig.repeater->CreateVoice(rig.repeater, 0);
    ASSERT_NE(voice, nullptr);
    CRepeater* clone = static_cast<CRepeater*>(voice);
    for (int s = 0; s < 2; ++s)
        for (const KDLine_Simple* line : {&clone->m_LineL[s], &clone->m_LineR[s]}) {
            ASSERT_NE(line->m_pBuffer, nullptr);
            EXPECT_EQ(line->m_iLength, CRepeater::kLineLength);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(line->m_pBuffer) % 64, 0u);
            EXPECT_NE(line->m_pBuffer, rig.repeater->m_LineL[s].m_pBuffer);
            for (int i = 0; i < line->m_iLength; ++i) ASSERT_EQ(line->m_pBuffer[i], 0.0f) << i;
        }
    delete voice;

    // A line that cannot be had leaves the module silent, not broken.
    KDLine_Simple line;
    EXPECT_FALSE(line.SetLength(0));
    EXPECT_EQ(line.m_pBuffer, nullptr);
    EXPECT_TRUE(line.SetLength(10));
    EXPECT_EQ(line.m_iLength, 10);
}
