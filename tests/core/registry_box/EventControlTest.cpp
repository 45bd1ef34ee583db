// Automation slots: range mapping, names, linked controls and MIDI learn.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CReg.h"
#include "EventControl.h"
#include "Param.h"
#include "TestSupport.h"

namespace {

// A parameter owned by the test.
std::unique_ptr<CParam> Target(const char* name, float min = 0.0f, float max = 1.0f, float value = 0.0f,
                               int flags = 0x11, const char* longName = nullptr)
{
    auto p = std::make_unique<CParam>();
    p->Init(name, flags, longName, min, max, value);
    return p;
}

}   // namespace

TEST(AutomationSlot, RangeMapsTheSlotOntoPartOfEachTargetsTravel)
{
    struct Case {
        float lo, hi, x;
        float min, max;
        float expect;
    } cases[] = {
        {0.25f, 0.75f, 0.0f, 0.0f, 1.0f, 0.25f},       {0.25f, 0.75f, 1.0f, 0.0f, 1.0f, 0.75f},
        {0.25f, 0.75f, 0.5f, 0.0f, 1.0f, 0.5f},        {0.0f, 1.0f, 0.5f, -1.0f, 1.0f, 0.0f},
        {0.0f, 1.0f, 1.0f, 20.0f, 20000.0f, 20000.0f}, {0.5f, 0.5f, 0.9f, 0.0f, 10.0f, 5.0f},
        {0.0f, 1.0f, 0.7f, 0.0f, 0.0f, 0.0f},   // a target with an empty range stays at its minimum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        CEventControl slot;
        auto t = Target("Cutoff", c.min, c.max, c.min);
        ASSERT_TRUE(slot.AddControlLink(4, t.get()));
        slot.m_fRangeMin = c.lo;
        slot.m_fRangeMax = c.hi;
        float r = slot.SetControlValue(c.x);
        EXPECT_FLOAT_EQ(t->m_fValue, c.expect);
        EXPECT_FLOAT_EQ(slot.m_pParam->m_fValue, c.x);
        EXPECT_EQ(r, slot.m_pParam->m_fValue);
        EXPECT_EQ(t->m_iAutomationIndex, 4);
        EXPECT_EQ(t->m_bHasControl, 1);
    }
}

TEST(AutomationSlot, LinkedControlTakesTheFirstTargetsPosition)
{
    CEventControl slot;
    EXPECT_EQ(slot.ApplyLinkedControl(), 0.5f);   // no targets: nothing changes
    EXPECT_EQ(slot.m_pParam->m_fValue, 0.5f);
    slot.m_pParam->SetValue(0.2f);
    EXPECT_EQ(slot.ApplyLinkedControl(), 0.5f);
    EXPECT_EQ(slot.m_pParam->m_fValue, 0.2f);

    auto t = Target("Cutoff", 0.0f, 1.0f, 0.5f);
    slot.AddControlLink(0, t.get());
    slot.m_fRangeMin = 0.25f;
    slot.m_fRangeMax = 0.75f;
    EXPECT_FLOAT_EQ(slot.ApplyLinkedControl(), 0.5f);
    EXPECT_FLOAT_EQ(slot.m_pParam->m_fValue, 0.5f);
    t->SetValue(0.75f);
    EXPECT_FLOAT_EQ(slot.ApplyLinkedControl(), 1.0f);

    // An empty slot range, or a target whose own range is empty, gives a number, not NaN.
    slot.m_fRangeMin = slot.m_fRangeMax = 0.4f;
    float r = slot.ApplyLinkedControl();
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_TRUE(std::isfinite(slot.m_pParam->m_fValue));
    CEventControl patch;
    auto sel = Target("Patch", 0.0f, 0.0f, 0.0f, 4);
    patch.AddControlLink(1, sel.get());
    EXPECT_EQ(patch.ApplyLinkedControl(), 0.0f);
    EXPECT_EQ(patch.SetControlValue(0.6f), 0.6f);
    EXPECT_EQ(sel->m_fValue, 0.0f);
}

TEST(AutomationSlot, NamesFollowTheTargetsUnlessCustom)
{
    CEventControl slot;
    EXPECT_STREQ(slot.m_szShortName, " ");
    auto cutoff = Target("Cutoff", 0, 1, 0, 0x11, "Filter Cutoff");
    auto res = Target("Res", 0, 1, 0, 0x11, "Resonance");
    slot.AddControlLink(2, cutoff.get());
    EXPECT_STREQ(slot.m_szShortName, "Cutoff");
    EXPECT_STREQ(slot.m_szLongName, "Filter Cutoff");
    slot.AddControlLink(2, res.get());
    slot.AddControlLink(2, res.get());   // already a target: nothing
    EXPECT_EQ(slot.m_iTargetCount, 2);
    EXPECT_STREQ(slot.m_szShortName, "Cutoff+");
    EXPECT_STREQ(slot.m_szLongName, "Filter Cutoff+");
    EXPECT_STREQ(slot.m_pParam->m_pszName, "Cutoff+");
    slot.RemoveTarget(res.get());
    EXPECT_STREQ(slot.m_szShortName, "Cutoff");

    slot.RenameControl("A very long custom name for this slot");
    EXPECT_STREQ(slot.m_szShortName, "A very long custom n");
    EXPECT_STREQ(slot.m_szLongName, "A very long custom name for this slot");
    EXPECT_EQ(slot.m_bCustomName, 1);
    EXPECT_STREQ(slot.m_pParam->m_pszLongName, slot.m_szLongName);
    slot.AddControlLink(2, res.get());   // a new target drops the custom name
    EXPECT_EQ(slot.m_bCustomName, 0);
    EXPECT_STREQ(slot.m_szShortName, "Cutoff+");
    slot.RenameControl("Mine");
    slot.RenameControl("");
    EXPECT_STREQ(slot.m_szShortName, "Cutoff+");

    std::string longName(150, 'x');
    auto wide = Target("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0, 1, 0, 0x11, longName.c_str());
    CEventControl other;
    other.AddControlLink(3, wide.get());
    other.AddControlLink(3, cutoff.get());
    EXPECT_EQ(std::string(other.m_szShortName), "ABCDEFGHIJKLMNOPQRST+");
    EXPECT_EQ(std::string(other.m_szLongName), std::string(100, 'x') + "+");
}

TEST(AutomationSlot, TargetsAreDroppedSkippedClearedAndCapped)
{
    CEventControl slot;
    std::vector<std::unique_ptr<CParam>> targets;
    for (int i = 0; i < 3; i++) {
        targets.push_back(Target("T"));
        slot.AddControlLink(7, targets.back().get());
    }
    // Unlinked elsewhere: passed over by a value (the audio thread never edits the list) and
    // gone when the editor prunes the list.
    targets[1]->m_iAutomationIndex = -1;
    // Held by the user: skipped.
    targets[2]->m_bUserEdit = 1;
    slot.SetControlValue(0.8f);
    EXPECT_EQ(slot.m_iTargetCount, 3);
    EXPECT_FLOAT_EQ(targets[1]->m_fValue, 0.0f);
    slot.PruneUnlinked();
    EXPECT_EQ(slot.m_iTargetCount, 2);
    EXPECT_EQ(slot.m_pTargets[1], targets[2].get());
    EXPECT_FLOAT_EQ(targets[0]->m_fValue, 0.8f);
    EXPECT_TRUE(targets[0]->RefreshRequested());
    EXPECT_FLOAT_EQ(targets[2]->m_fValue, 0.0f);
    // The own parameter as the except parameter keeps its value.
    slot.m_pParam->SetValue(0.1f);
    slot.SetControlValue(0.3f, slot.m_pParam);
    EXPECT_FLOAT_EQ(slot.m_pParam->m_fValue, 0.1f);
    EXPECT_FLOAT_EQ(targets[0]->m_fValue, 0.3f);
    // Not a number moves nothing.
    slot.SetControlValue(std::nanf(""));
    EXPECT_FLOAT_EQ(targets[0]->m_fValue, 0.3f);

    slot.m_fRangeMin = 0.2f;
    slot.m_iController = 9;
    slot.Clear();
    EXPECT_EQ(slot.m_iTargetCount, 0);
    EXPECT_STREQ(slot.m_szShortName, "");
    EXPECT_EQ(slot.m_iController, -1);
    EXPECT_EQ(slot.m_fRangeMin, 0.0f);
    EXPECT_EQ(slot.m_fRangeMax, 1.0f);

    CEventControl full;
    std::vector<std::unique_ptr<CParam>> many;
    for (int i = 0; i < kMaxControlTargets + 1; i++) many.push_back(Target("M"));
    for (int i = 0; i < kMaxControlTargets; i++) ASSERT_TRUE(full.AddControlLink(0, many[i].get()));
    EXPECT_FALSE(full.AddControlLink(0, many.back().get()));
    EXPECT_EQ(many.back()->m_iAutomationIndex, -1);
}

// A call that comes back into a slot from within its own call on the same thread (the guard
// SetControlValue holds while it moves the targets) returns at once and moves nothing; another
// slot's call inside it moves that slot's targets, and so does the same slot's call on another
// thread meanwhile: the guard turns away re-entry, never a second thread.
TEST(AutomationSlot, ReentryOnOneThreadReturnsAtOnceWhileOtherThreadsGoThrough)
{
    CEventControl slot, other;
    auto t = Target("T");
    auto u = Target("U");
    ASSERT_TRUE(slot.AddControlLink(1, t.get()));
    ASSERT_TRUE(other.AddControlLink(2, u.get()));
    slot.SetControlValue(0.3f);
    EXPECT_FALSE(CEventControl::ReentryGuard::Held(&slot));
    {
        const CEventControl::ReentryGuard inside(&slot);   // as inside the slot's own call
        EXPECT_TRUE(CEventControl::ReentryGuard::Held(&slot));
        EXPECT_FALSE(CEventControl::ReentryGuard::Held(&other));
        EXPECT_EQ(slot.SetControlValue(0.9f), 0.9f);
        EXPECT_FLOAT_EQ(t->m_fValue, 0.3f);
        EXPECT_FLOAT_EQ(slot.m_pParam->m_fValue, 0.3f);
        {
            const CEventControl::ReentryGuard nested(&other);
            EXPECT_EQ(other.SetControlValue(0.2f), 0.2f);
            EXPECT_FLOAT_EQ(u->m_fValue, 0.0f);
        }
        EXPECT_FALSE(CEventControl::ReentryGuard::Held(&other));
        EXPECT_TRUE(CEventControl::ReentryGuard::Held(&slot));
        other.SetControlValue(0.6f);
        EXPECT_FLOAT_EQ(u->m_fValue, 0.6f);
        bool heldThere = true;
        std::thread([&] {
            heldThere = CEventControl::ReentryGuard::Held(&slot);
            slot.SetControlValue(0.7f);
        }).join();
        EXPECT_FALSE(heldThere);
        EXPECT_FLOAT_EQ(t->m_fValue, 0.7f);
        EXPECT_FLOAT_EQ(slot.m_pParam->m_fValue, 0.7f);
        EXPECT_EQ(slot.SetControlValue(0.1f), 0.1f);
        EXPECT_FLOAT_EQ(t->m_fValue, 0.7f);
    }
    EXPECT_FALSE(CEventControl::ReentryGuard::Held(&slot));
    slot.SetControlValue(0.9f);
    EXPECT_FLOAT_EQ(t->m_fValue, 0.9f);
    EXPECT_FLOAT_EQ(slot.m_pParam->m_fValue, 0.9f);
}

// ---------------------------------------------------------------------------------------
// Controllers, pitch bend and MIDI learn.

namespace {

struct MidiFixture : ::testing::Test {
    void SetUp() override
    {
        CReg::Unload();
        CReg::SetFolder(dir.path().c_str());
        for (int i = 0; i < kAutomationSlots; i++) slots[i].InitSlot(i);
    }
    void TearDown() override { CReg::Unload(); }
    testsupport::TempDir dir;
    CEventControl slots[kAutomationSlots];
    CMidiControlMap map;
};

}   // namespace

TEST_F(MidiFixture, ControllersAndPitchBendDriveTheirSlots)
{
    auto level = Target("Level");
    auto onOff = Target("On", 0.0f, 1.0f, 0.0f, 4);
    auto mode = Target("Mode", 0.0f, 3.0f, 0.0f, 4);
    slots[3].AddControlLink(3, level.get());
    slots[3].AddControlLink(3, onOff.get());
    slots[3].AddControlLink(3, mode.get());
    map.SetMidiControl(slots, 3, 7, false);
    EXPECT_EQ(slots[3].m_iController, 7);

    map.HandleMessage(slots, 0xB0, 7, 127);
    EXPECT_EQ(slots[3].m_pParam->m_fValue, 0.9921875f);
    EXPECT_EQ(level->m_fValue, 0.9921875f);
    // Switches and selectors reach their top: the switch is on (exactly 1.0).
    EXPECT_EQ(onOff->m_fValue, 1.0f);
    EXPECT_EQ(mode->m_fValue, 3.0f);
    map.HandleMessage(slots, 0xB0, 7, 0);
    EXPECT_EQ(onOff->m_fValue, 0.0f);
    EXPECT_EQ(level->m_fValue, 0.0f);

    // Controller 123 on the first channel is ignored; on another channel it is a controller.
    map.SetMidiControl(slots, 3, 123, false);
    map.HandleMessage(slots, 0xB0, 123, 64);
    EXPECT_EQ(level->m_fValue, 0.0f);
    map.HandleMessage(slots, 0xB1, 123, 64);
    EXPECT_EQ(level->m_fValue, 0.5f);

    map.SetMidiControl(slots, 3, kPitchBendControl, false);
    map.HandleMessage(slots, 0xE0, 0, 64);
    EXPECT_EQ(level->m_fValue, 0.5f);
    map.HandleMessage(slots, 0xE3, 127, 127);
    EXPECT_EQ(onOff->m_fValue, 1.0f);
    EXPECT_EQ(level->m_fValue, 16383.0f / 16384.0f);
    // Other messages drive nothing.
    level->SetValue(0.25f);
    map.HandleMessage(slots, 0x90, 60, 100);
    EXPECT_EQ(level->m_fValue, 0.25f);
}

TEST_F(MidiFixture, LearnBindsTheNextControllerAndPostsItToTheSettings)
{
    auto onOff = Target("On", 0.0f, 1.0f, 0.0f, 4);
    slots[5].AddControlLink(5, onOff.get());
    map.SetMidiControl(slots, 2, 10, false);
    map.Learn(5);
    map.HandleMessage(slots, 0x90, 60, 100);   // a note leaves the learn waiting
    EXPECT_EQ(map.m_iLearnSlot, 5);
    map.HandleMessage(slots, 0xB4, 10, 127);
    EXPECT_EQ(map.m_iLearnSlot, -1);
    EXPECT_EQ(map.m_iMap[10], 5);
    EXPECT_EQ(slots[5].m_iController, 10);
    EXPECT_EQ(slots[2].m_iController, -1);
    EXPECT_EQ(map.m_iLastLearned, (5 << 16) | 10);
    // The learning message already drives the slot: the learned switch is on.
    EXPECT_EQ(onOff->m_fValue, 1.0f);

    // Nothing was written on the way; the next settings accessor on another thread stores it.
    EXPECT_EQ(dir.read("Aurelith.ini"), "");
    CReg::Flush();
    CReg::Unload();
    CReg reg;
    EXPECT_EQ(reg.GetMidiControl(5), 10);
    EXPECT_EQ(reg.GetMidiControl(2), -1);

    // Pitch bend learns as controller 128.
    map.Learn(6);
    map.HandleMessage(slots, 0xE0, 0, 64);
    EXPECT_EQ(map.m_iMap[kPitchBendControl], 6);
    EXPECT_EQ(map.m_iLastLearned, (6 << 16) | kPitchBendControl);
}

TEST_F(MidiFixture, OutOfRangeSlotsAndControllersChangeNothing)
{
    map.SetMidiControl(slots, 128, 7, true);
    map.SetMidiControl(slots, 3, 129, true);
    map.SetMidiControl(slots, 3, -2, true);
    for (int c = 0; c < kControllerMapSize; c++) ASSERT_EQ(map.m_iMap[c], -1);
    map.Learn(500);
    EXPECT_EQ(map.m_iLearnSlot, -1);
    // Unassigning clears the first entry that holds the slot; a later one stays.
    map.SetMidiControl(slots, 4, 20, false);
    map.SetMidiControl(slots, 4, 30, false);
    map.SetMidiControl(slots, 4, -1, false);
    EXPECT_EQ(map.m_iMap[20], -1);
    EXPECT_EQ(map.m_iMap[30], 4);
}
