// The "Keyboard" controller: the stream it writes for the modules it pulls (on-screen keys,
// pitch-bend and modulation-wheel messages from its smoothed parameters, the input events meant
// for its voice), its held-note list, the resets, the key ring between two threads, and its
// audio pass-through with and without an editor.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Instrument.h"
#include "MidiEvents.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "WaitFor.h"
#include "modules/controllers/Keyboard.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

constexpr int kChild = 3;   // the module's box index: its child list

struct Ev {
    int offset, status, data1, data2, kind, flags;
    bool operator==(const Ev& o) const
    {
        return offset == o.offset && status == o.status && data1 == o.data1 && data2 == o.data2 && kind == o.kind &&
            flags == o.flags;
    }
};

std::ostream& operator<<(std::ostream& os, const Ev& e)
{
    return os << "{" << e.offset << ", 0x" << std::hex << e.status << std::dec << ", " << e.data1 << ", " << e.data2
              << ", " << e.kind << ", " << e.flags << "}";
}

// The module in a patch shown in the editor, fed a sine, writing child list kChild.
struct Rig {
    CKeyboard* kb = new CKeyboard;
    ModuleHarness h{kb};

    Rig()
    {
        h.SetInput(Signal::Sine(1000.0, 0.5f));
        h.SetEditorAttached(true);
        kb->m_iBoxIndex = kChild;
    }

    // One block: the host events given (offset, status, data1, data2, kind, flags), counted in
    // the patch's total as the patch counts them; the module pulled (or not); the stream written.
    std::vector<Ev> Block(const std::vector<Ev>& host = {}, bool pull = true, CMachine* voice = nullptr)
    {
        h.NextBlock();
        for (const Ev& e : host) h.BlockEvent(e.offset, e.status, e.data1, e.data2, e.kind, e.flags);
        h.Patch()->m_lEventTotal += h.EventList()->m_iCount;
        if (pull) last = h.Pull(256, voice);
        return Written();
    }
    std::vector<Ev> Written() const
    {
        std::vector<Ev> out;
        const CMidiEvents* c = h.EventList()->m_pChildren[kChild];
        for (int i = 0; i < c->m_iCount; i++) {
            const MidiEvent& e = c->m_Events[i];
            out.push_back({e.offset, e.status, e.data1, e.data2, e.kind, e.flags});
        }
        return out;
    }
    std::vector<int> Held() const { return std::vector<int>(kb->m_aHeldNotes, kb->m_aHeldNotes + kb->m_iHeldCount); }

    CSignalBuffer* last = nullptr;
};

// The events of a stream with the given status (high nibble).
std::vector<Ev> Only(const std::vector<Ev>& s, int status)
{
    std::vector<Ev> out;
    for (const Ev& e : s)
        if ((e.status & 0xF0) == status) out.push_back(e);
    return out;
}

TEST(Keyboard, FirstBlockSendsTheRestingControllersOnce)
{
    Rig r;
    EXPECT_EQ(r.Block(), (std::vector<Ev>{{0, 0xE0, 0x7F, 0x3F, -2, 0}, {0, 0xB0, 1, 0, -2, 0}}));
    EXPECT_TRUE(r.Block().empty());
    // The modules it pulls read its child list.
    ASSERT_NE(r.kb->InputMachine(0), nullptr);
    EXPECT_EQ(r.kb->InputMachine(0)->m_iTag, 1 << kChild);
}

// An on-screen press writes a note-on at the sample it is read (one key per sample), a second
// press of a held note nothing, the release a note-on with velocity 0.
TEST(Keyboard, OnScreenKeysBecomeNotes)
{
    Rig r;
    r.Block();
    r.kb->QueueKey(100 * 256 + 60);
    EXPECT_EQ(r.Block(), (std::vector<Ev>{{0, 0x90, 60, 100, -1, 0}}));
    EXPECT_EQ(r.Held(), (std::vector<int>{60}));
    EXPECT_EQ(r.kb->m_aHeldVelocity[60], 100);
    r.kb->QueueKey(CKeyboard::KeyPress(62, 90));
    r.kb->QueueKey(CKeyboard::KeyPress(60, 80));   // held: nothing
    r.kb->QueueKey(CKeyboard::KeyRelease(60));
    r.kb->QueueKey(CKeyboard::KeyRelease(61));   // not held: written all the same
    EXPECT_EQ(r.Block(), (std::vector<Ev>{{0, 0x90, 62, 90, -1, 0}, {2, 0x90, 60, 0, -1, 0}, {3, 0x90, 61, 0, -1, 0}}));
    EXPECT_EQ(r.Held(), (std::vector<int>{62}));
}

// A jump of a parameter is approached by a quarter of the distance left per block (16 ticks of a
// 64-step smoother restarted at every block), one message per 16 samples while it moves; the
// exact value is sent once when the distance left at a block start is at most 1e-4.
TEST(Keyboard, ControllerMessagesFollowTheSmoothedParameters)
{
    struct Case {
        const char* param;
        float value;
        int status, data1, data2;   // the message that ends it
    } cases[] = {
        {"Pitchbend", 1.0f, 0xE0, 0x7F, 0x7F},
        {"Pitchbend", -1.0f, 0xE0, 0, 0},
        {"Modwheel", 0.5f, 0xB0, 1, 63},
        {"Modwheel", 1.0f, 0xB0, 1, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.param << " " << c.value);
        Rig r;
        r.Block();
        r.h.Set(c.param, c.value);
        double from = 0.0;
        std::vector<Ev> final;
        int blocks = 0;
        for (; blocks < 80; blocks++) {
            const std::vector<Ev> s = r.Block();
            if (s.empty()) break;
            for (const Ev& e : s) ASSERT_EQ(e.status, c.status);
            if (s.size() == 1) {
                final = s;
                continue;
            }
            // A moving block: 16 messages, at 0, 16, ... 240, the value a quarter closer at its end.
            ASSERT_EQ(s.size(), 16u);
            for (size_t k = 0; k < s.size(); k++) EXPECT_EQ(s[k].offset, 16 * (int)k);
            const double v = from + (c.value - from) / 4.0;
            if (c.status == 0xE0) {
                EXPECT_EQ(s.back().data1 | (s.back().data2 << 7), (int)((float)(v * 0.5 + 0.5) * 16383.0f)) << blocks;
            } else {
                EXPECT_EQ(s.back().data2, (int)((float)v * 127.0f)) << blocks;
            }
            if (blocks == 0) {
                EXPECT_NEAR(v / c.value, 0.25, 1e-6);
            }
            if (blocks == 1) {
                EXPECT_NEAR(v / c.value, 0.4375, 1e-6);
            }
            from = v;
        }
        EXPECT_LT(blocks, 80);
        EXPECT_GT(blocks, 20);
        ASSERT_EQ(final.size(), 1u);
        EXPECT_EQ(final[0], (Ev{0, c.status, c.data1, c.data2, -2, 0}));
        for (int b = 0; b < 3; b++) EXPECT_TRUE(r.Block().empty());
    }
}

// Input events: notes of this voice or of the host pass unchanged and are listed as held; notes
// of other voices are dropped; other events pass unchanged.
TEST(Keyboard, PassesTheInputEventsMeantForItsVoice)
{
    const std::vector<Ev> host = {
        {5, 0x90, 60, 100, -1, 0},   // host note
        {6, 0x90, 61, 90, 3, 2},   // voice 3 (clone 2)
        {7, 0x90, 62, 80, 2, 3},   // voice 2 (clone 1), legato
        {8, 0x91, 63, 70, -1, 0},   // host note on channel 2
        {9, 0xB0, 7, 64, -2, 0},   // volume
        {9, 0xE3, 1, 2, -2, 0},   // pitch bend, channel 4
        {10, 0x90, 60, 0, -1, 0},   // host note off
    };
    struct Case {
        int voice;   // the module's voice number
        std::vector<int> passed;   // indices into host
        std::vector<int> held;
    } cases[] = {
        {-1, {0, 3, 4, 5, 6}, {63}},
        {2, {0, 1, 3, 4, 5, 6}, {61, 63}},
        {1, {0, 2, 3, 4, 5, 6}, {62, 63}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voice);
        Rig r;
        r.Block();
        r.h.SetVoiceNumber(c.voice);
        std::vector<Ev> expected;
        for (int i : c.passed) expected.push_back(host[(size_t)i]);
        EXPECT_EQ(r.Block(host), expected);
        EXPECT_EQ(r.Held(), c.held);
    }
}

// The list keeps fifteen notes; a sixteenth is not listed. Notes beyond 127 (from a pattern)
// keep their velocity at the table's last entry.
TEST(Keyboard, HeldListKeepsFifteenNotes)
{
    Rig r;
    r.Block();
    std::vector<Ev> notes;
    for (int k = 0; k < 16; k++) notes.push_back({k, 0x90, 40 + k, 100 - k, -1, 0});
    r.Block(notes);
    std::vector<int> first15;
    for (int k = 0; k < 15; k++) first15.push_back(40 + k);
    EXPECT_EQ(r.Held(), first15);
    EXPECT_EQ(r.kb->m_aHeldVelocity[55], 85);   // its velocity is kept all the same

    Rig high;
    high.Block();
    high.Block({{0, 0x90, 200, 90, -1, 0}});
    EXPECT_EQ(high.Held(), (std::vector<int>{200}));
    EXPECT_EQ(high.kb->m_aHeldVelocity[127], 90);
    high.Block({{0, 0x90, 200, 0, -1, 0}});
    EXPECT_TRUE(high.Held().empty());
}

// Controller 123 on channel 1 empties the held list and the key ring and passes on; on channel 2
// it only passes on. The key read at the same sample comes first.
TEST(Keyboard, AllNotesOffOnChannelOneResets)
{
    for (int channel : {0, 1}) {
        SCOPED_TRACE(channel);
        Rig r;
        r.Block();
        r.Block({{0, 0x90, 50, 100, -1, 0}, {1, 0x90, 52, 100, -1, 0}});
        for (int k = 0; k < 5; k++) r.kb->QueueKey(CKeyboard::KeyPress(70 + k, 99));
        const std::vector<Ev> s = r.Block({{0, 0xB0 | channel, 123, 0, -2, 0}});
        const std::vector<Ev> notes = Only(s, 0x90);
        const std::vector<Ev> cc = Only(s, 0xB0);
        EXPECT_EQ(cc, (std::vector<Ev>{{0, 0xB0 | channel, 123, 0, -2, 0}}));
        if (channel == 0) {
            EXPECT_EQ(notes, (std::vector<Ev>{{0, 0x90, 70, 99, -1, 0}}));
            EXPECT_TRUE(r.Held().empty());
            EXPECT_EQ(r.kb->m_aHeldVelocity[50], 0);
        } else {
            EXPECT_EQ(notes.size(), 5u);
            EXPECT_EQ(r.Held(), (std::vector<int>{50, 52, 70, 71, 72, 73, 74}));
        }
        // Nothing is left over for the next block.
        EXPECT_TRUE(Only(r.Block(), 0x90).empty());
    }
}

// Events that arrived in a block in which the module did not run reset it.
TEST(Keyboard, MissedEventsReset)
{
    Rig r;
    r.Block();
    r.Block({{0, 0x90, 60, 100, -1, 0}});
    EXPECT_EQ(r.Held(), (std::vector<int>{60}));
    r.Block({}, true);
    EXPECT_EQ(r.Held(), (std::vector<int>{60}));   // a block without events changes nothing
    r.Block({{3, 0x90, 60, 0, -1, 0}}, false);
    r.Block();
    EXPECT_TRUE(r.Held().empty());
}

// 31 commands between two reads all arrive in order; 32 meet the read index and are lost.
TEST(Keyboard, KeyRingHoldsThirtyOneCommands)
{
    for (int count : {31, 32}) {
        SCOPED_TRACE(count);
        Rig r;
        r.Block();
        for (int k = 0; k < count; k++) r.kb->QueueKey(CKeyboard::KeyPress(20 + k, 64));
        const std::vector<Ev> s = r.Block();
        if (count == 32) {
            EXPECT_TRUE(s.empty());
            continue;
        }
        ASSERT_EQ(s.size(), 31u);
        for (int k = 0; k < 31; k++) EXPECT_EQ(s[(size_t)k], (Ev{k, 0x90, 20 + k, 64, -1, 0}));
    }
}

// A second thread writes while the audio side renders: every command arrives, in order.
TEST(Keyboard, KeyRingWrittenFromAnotherThreadDeliversEveryCommand)
{
    Rig r;
    r.Block();
    constexpr int kPairs = 3000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        CKeyboard* kb = r.kb;
        for (int k = 0; k < kPairs; k++) {
            for (int e : {CKeyboard::KeyPress(k % 120, 1 + k % 126), CKeyboard::KeyRelease(k % 120)}) {
                // Keep within the ring: at most 24 commands ahead of the reader.
                while (((kb->m_iKeyWrite.load(std::memory_order_relaxed) -
                         kb->m_iKeyRead.load(std::memory_order_acquire)) &
                        (kKeyboardRingSize - 1)) >= 24)
                    std::this_thread::yield();
                kb->QueueKey(e);
            }
        }
        done = true;
    });
    // Blocks until every event came through, bounded in time rather than in blocks: on a busy
    // machine the writer may get the processor only now and then.
    std::vector<Ev> got;
    testsupport::WaitFor(
        [&] {
            for (const Ev& e : Only(r.Block(), 0x90)) got.push_back(e);
            if (got.size() >= 2 * kPairs) return true;
            std::this_thread::yield();
            return false;
        },
        testsupport::kWaitBound, std::chrono::milliseconds(0));
    writer.join();
    EXPECT_TRUE(done);
    ASSERT_EQ(got.size(), 2u * kPairs);
    for (int k = 0; k < kPairs; k++) {
        ASSERT_EQ(got[2 * (size_t)k].data1, k % 120) << k;
        ASSERT_EQ(got[2 * (size_t)k].data2, 1 + k % 126) << k;
        ASSERT_EQ(got[2 * (size_t)k + 1].data1, k % 120) << k;
        ASSERT_EQ(got[2 * (size_t)k + 1].data2, 0) << k;
    }
}

// A full event list drops what does not fit (and counts it) instead of writing past its end.
TEST(Keyboard, AFullChildListDropsTheRest)
{
    Rig r;
    std::vector<Ev> many;
    for (int k = 0; k < 1023; k++) many.push_back({k / 4, 0xB0, 7, k % 128, -2, 0});
    const std::vector<Ev> s = r.Block(many);   // the resting controllers come first
    EXPECT_EQ(s.size(), (size_t)kMidiEventCapacity);
    EXPECT_EQ(r.h.EventList()->m_pChildren[kChild]->m_iDropped, 1);
    EXPECT_EQ(s[2], many[0]);
}

// The audio passes unchanged ("Out" is not applied); without an editor the module returns its
// input's own block and writes nothing, leaving the child list and the tag as they were.
TEST(Keyboard, PassesTheAudioThrough)
{
    for (bool attached : {true, false}) {
        SCOPED_TRACE(attached);
        Rig r;
        r.h.SetEditorAttached(attached);
        r.h.Set("Out", 0.5f);
        if (!attached) r.h.Module()->m_iTag = 1 << 5;   // what a writer downstream gave it
        r.kb->QueueKey(CKeyboard::KeyPress(60, 100));
        r.h.EventList()->m_pChildren[kChild]->m_iCount = 0;
        const std::vector<Ev> s = r.Block({{0, 0x90, 64, 100, -1, 0}});
        ASSERT_NE(r.last, nullptr);
        CMachine* source = r.kb->InputMachine(0);
        ASSERT_NE(source, nullptr);
        const CSignalBuffer* in = source->m_pOutput;
        // A second pull in the same block (a box feeding two) gets the same block.
        CSignalBuffer* again = r.kb->GetData(256);
        ASSERT_NE(again, nullptr);
        for (int i = 0; i < 256; i++) ASSERT_EQ(again->m_pLeft[i], in->m_pLeft[i]) << i;
        if (!attached) {
            EXPECT_EQ(r.last, in);
            EXPECT_TRUE(s.empty());
            EXPECT_EQ(source->m_iTag, 1 << 5);
            continue;
        }
        EXPECT_NE(r.last, in);
        ASSERT_EQ(r.last->m_iLength, 256);
        for (int i = 0; i < 256; i++) ASSERT_EQ(r.last->m_pLeft[i], in->m_pLeft[i]) << i;
        EXPECT_EQ(Only(s, 0x90).size(), 2u);
        EXPECT_EQ(source->m_iTag, 1 << kChild);
    }
}

}   // namespace
