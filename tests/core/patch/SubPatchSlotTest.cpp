// The sub-patch module's slot edits: clear, remove and add, with the clones following.
#include <memory>
#include <string>
#include <vector>

#include "Param.h"
#include "PatchFixtures.h"
#include "TestSupport.h"

namespace {

// A program whose Generator1 is a sub-patch module with `count` slots named "A", "B", ...
struct SlotRig {
    // The order matters: the SubPatch candidate has to be selected before m_pMachine can be cast
    // to CPatchMachine, and the slot count set before CreateBox fills the slots one by one.
    explicit SlotRig(int count)
    {
        box.reset(new CInstrumentBox);
        patch = box->GetInstrument();
        CBox* gen = patch->AddBox("Generator");
        patch->AddBox("Output");
        patch->ConnectByName("Output1", "Generator1", 1.0f);
        const int row = gen->FindMachine("SubPatch");
        EXPECT_GE(row, 0);
        gen->SelectMachine(row);
        sub = static_cast<CPatchMachine*>(gen->m_pMachine);
        sub->SetSlotCount(count);
        for (int i = 0; i < count; i++) {
            sub->CreateBox(i);
            const char name[2] = {char('A' + i), 0};
            if (CInstrumentBox* b = sub->GetSlotBox(i)) b->SetPatchName(name);
        }
        // Building the slots is itself a change to the module; lowering the flag here lets a test
        // read m_bChanged as the result of its own edit alone.
        sub->m_bChanged = 0;
    }
    // The slot names in order, "-" for an empty slot, "?" for a fresh default patch (named
    // "Instrument").
    std::string Names() const
    {
        // Joining the slots into one string lets a single comparison check count, order and
        // content together: a fresh patch added after index 1 of "ABC" reads "AB?C".
        std::string s;
        for (int i = 0; i < sub->GetSlotCount(); i++) {
            CInstrumentBox* b = sub->GetSlotBox(i);
            s += !b ? "-" : std::string(b->GetPatchName()) == "Instrument" ? "?" : b->GetPatchName();
        }
        return s;
    }
    // box owns the whole program; patch and sub point into it and are valid only as long as it
    // lives.
    std::unique_ptr<CInstrumentBox> box;
    CInstrument* patch = nullptr;
    CPatchMachine* sub = nullptr;
};

TEST(SubPatchSlots, EditsRearrangeTheSlots)
{
    enum Op { kClear, kRemove, kAdd };
    struct Case {
        const char* what;
        int count;
        Op op;
        // Zero-based, while the case texts count from one: "add after slot 2 of 3" has slot 1.
        int slot;
        bool done;
        const char* names;
    };
    const Case cases[] = {
        {"add after slot 2 of 3: a new third slot, the old third moves to 4", 3, kAdd, 1, true, "AB?C"},
        {"add after the last slot", 2, kAdd, 1, true, "AB?"},
        {"add on a full module changes nothing", 8, kAdd, 3, false, "ABCDEFGH"},
        {"remove the last of 4", 4, kRemove, 3, true, "ABC"},
        {"remove the first of 3", 3, kRemove, 0, true, "BC"},
        {"remove the only slot clears it", 1, kRemove, 0, true, "?"},
        {"clear the middle slot", 3, kClear, 1, true, "A?C"},
        {"a slot beyond the count is no slot", 2, kClear, 2, false, "AB"},
        {"a negative slot is no slot", 2, kRemove, -1, false, "AB"},
        {"add after a slot beyond the count", 2, kAdd, 5, false, "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SlotRig rig(c.count);
        // Checks the starting layout first, so that a broken setup is not taken for a broken edit;
        // a count of 3 expects "ABC".
        ASSERT_EQ(rig.Names(), std::string("ABCDEFGH").substr(0, size_t(c.count)));
        bool done = false;
        switch (c.op) {
        case kClear: done = rig.sub->ClearSlot(c.slot); break;
        case kRemove: done = rig.sub->RemoveSlot(c.slot); break;
        case kAdd: done = rig.sub->AddSlot(c.slot); break;
        }
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(rig.Names(), c.names);
        EXPECT_EQ(rig.sub->m_bChanged, c.done ? 1 : 0);
        const int count = rig.sub->GetSlotCount();
        // The selector's value is a zero-based slot, so its top is one below the count: adding to
        // 3 slots gives 4 and a maximum of 3.
        EXPECT_FLOAT_EQ(rig.sub->m_pPatch->m_fMax, float(count - 1));
        // Slots beyond the count hold nothing.
        for (int i = count; i < kSubPatchSlots; i++) EXPECT_EQ(rig.sub->GetSlotBox(i), nullptr) << "slot " << i;
        // Every inner patch belongs to the module, one level down.
        for (int i = 0; i < count; i++) {
            CInstrumentBox* b = rig.sub->GetSlotBox(i);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->GetInstrument()->m_pParent, rig.sub);
            EXPECT_EQ(b->GetInstrument()->m_iNestingLevel, 1);
        }
        // A cleared slot holds a fresh default patch (its address may be the old one's: the
        // allocator can hand the freed block straight back).
        if (c.done && c.op == kClear) {
            ASSERT_NE(rig.sub->GetSlotBox(c.slot), nullptr);
            EXPECT_STREQ(rig.sub->GetSlotBox(c.slot)->GetPatchName(), "Instrument");
        }
    }
}

TEST(SubPatchSlots, VoiceClonesShareTheEditedSlots)
{
    SlotRig rig(3);
    rig.sub->SetVoiceCount(4);
    auto expectShared = [&](const char* when) {
        SCOPED_TRACE(when);
        for (int v = 0; v < kMaxVoices; v++) {
            CMachine* m = rig.sub->m_pVoices[v];
            // A voice entry can be null or the module itself; neither is a clone to compare.
            if (!m || m == rig.sub) continue;
            CPatchMachine* clone = static_cast<CPatchMachine*>(m);
            EXPECT_EQ(clone->GetSlotCount(), rig.sub->GetSlotCount());
            // Pointers are compared, not names: a clone has to refer to the very same inner boxes.
            // The loop runs past the count, so a pointer left behind in an unused slot also shows.
            for (int i = 0; i < kSubPatchSlots; i++) EXPECT_EQ(clone->m_pSlots[i], rig.sub->m_pSlots[i]);
        }
    };
    // The layout runs "ABC", "A?BC" after the add, "A?C" once index 2 is removed, and still "A?C"
    // after index 1, already a default patch, is cleared.
    ASSERT_TRUE(rig.sub->AddSlot(0));
    expectShared("after add");
    ASSERT_TRUE(rig.sub->RemoveSlot(2));
    expectShared("after remove");
    ASSERT_TRUE(rig.sub->ClearSlot(1));
    expectShared("after clear");
    EXPECT_EQ(rig.Names(), "A?C");
}

TEST(SubPatchSlots, AddedSlotsSaveAndLoadBack)
{
    SlotRig rig(2);
    // Adding after index 0 of "AB" makes the new slot index 1; it gets its own name so the loaded
    // order "A", "New", "B" can be told apart.
    ASSERT_TRUE(rig.sub->AddSlot(0));
    rig.sub->GetSlotBox(1)->SetPatchName("New");
    const std::vector<unsigned char> image = ImageOf(rig.box.get());
    std::unique_ptr<CInstrumentBox> back(ReadImage(image));
    ASSERT_NE(back, nullptr);
    CBox* gen = back->GetInstrument()->FindBox("Generator1");
    ASSERT_NE(gen, nullptr);
    CPatchMachine* sub = static_cast<CPatchMachine*>(gen->m_pMachine);
    ASSERT_EQ(sub->GetSlotCount(), 3);
    const char* names[] = {"A", "New", "B"};
    for (int i = 0; i < 3; i++) EXPECT_STREQ(sub->GetSlotBox(i)->GetPatchName(), names[i]);
}

}   // namespace
