#include "MidiEvents.h"

#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void Put(CMidiEvents& list, int offset, int note, int status = 0x90, int kind = -1)
{
    MidiEvent& e = list.m_Events[list.m_iCount++];
    e.data1 = uint8_t(note);
    e.data2 = 100;
    e.kind = int8_t(kind);
    e.flags = 0;
    e.status = uint8_t(status);
    e.offset = offset;
}

struct Read {
    int sample;   // where the reader stood when it took the event
    int note;
    bool operator==(const Read& o) const { return sample == o.sample && note == o.note; }
};

// The reading pattern of every note-reading module over one block of n samples.
std::vector<Read> ReadBlock(CMidiEvents& list, int n, bool skip, std::vector<int>* distances = nullptr)
{
    std::vector<Read> out;
    int pos = 0, s = 0;
    for (int guard = 0; s < n && guard < 5000; ++guard) {
        int d = list.GetNextEventOffset(pos, s, n, skip);
        if (distances) distances->push_back(d);
        s += d;
        if (s < n) {
            uint8_t note = 0;
            EXPECT_TRUE(list.GetEvent(pos, &note));
            out.push_back({s, note});
        }
    }
    return out;
}

}   // namespace

TEST(MidiEvents, EmptyListAndSequentialDistances)
{
    auto list = std::make_unique<CMidiEvents>();
    int pos = 0;
    uint8_t d1 = 7;
    EXPECT_EQ(list->GetNextEventOffset(0, 0, 256, false), 256);
    EXPECT_FALSE(list->GetEvent(pos, &d1));
    EXPECT_EQ(d1, 7);   // outputs unchanged at the end
    EXPECT_EQ(pos, 0);

    Put(*list, 10, 60);
    Put(*list, 20, 62);
    std::vector<int> distances;
    auto events = ReadBlock(*list, 256, false, &distances);
    EXPECT_EQ(distances, (std::vector<int>{10, 10, 236}));
    EXPECT_EQ(events, (std::vector<Read>{{10, 60}, {20, 62}}));
}

TEST(MidiEvents, SkipFlagDelaysPastEvents)
{
    auto list = std::make_unique<CMidiEvents>();
    Put(*list, 5, 60);
    Put(*list, 30, 62);
    EXPECT_EQ(list->GetNextEventOffset(0, 20, 256, true), 10);
    EXPECT_EQ(list->GetNextEventOffset(0, 20, 256, false), -15);
    EXPECT_EQ(list->GetNextEventOffset(0, 40, 256, true), 216);   // nothing at or after 40
    EXPECT_EQ(list->GetNextEventOffset(2, 40, 256, true), 216);   // none left: the rest of the block
}

TEST(MidiEvents, TagMaskMergesChildrenEarliestFirst)
{
    struct Case {
        int offset1, offset3, child, distance;
    } cases[] = {
        {40, 12, 3, 12},
        {12, 40, 1, 12},
        {20, 20, 1, 20},
    };
    for (const auto& c : cases) {
        auto list = std::make_unique<CMidiEvents>();
        Put(*list, 0, 99);   // the list's own event is not read while a tag mask is set
        list->InsertEvent(1, 0, c.offset1, 61, 90, 0x90, 1, 2);
        list->InsertEvent(3, 0, c.offset3, 63, 90, 0x90, 1, 2);
        list->InsertEvent(2, 0, 1, 62, 90, 0x90, 1, 2);   // child 2 is not in the mask
        list->m_iTagMask = (1 << 1) | (1 << 3);
        EXPECT_EQ(list->GetNextEventOffset(0, 0, 256, true), c.distance);
        EXPECT_EQ(list->m_iSelectedChild, c.child);
        int pos = 0;
        uint8_t note = 0;
        int8_t kind = 0;
        uint8_t flags = 0;
        ASSERT_TRUE(list->GetEvent(pos, &note, nullptr, &kind, &flags));
        EXPECT_EQ(note, 60 + c.child);
        EXPECT_EQ(kind, 1);
        EXPECT_EQ(flags, 2);
    }
}

TEST(MidiEvents, InsertMovesLaterRecordsUp)
{
    auto list = std::make_unique<CMidiEvents>();
    CMidiEvents* child = list->m_pChildren[4];
    ASSERT_TRUE(child && child->m_bChild);
    list->InsertEvent(4, 0, 10, 60, 1, 0x90, 1, 2);
    list->InsertEvent(4, 1, 20, 62, 2, 0x80, 1, 2);
    list->InsertEvent(4, 0, 5, 64, -3, 0xB0, -2, 4);
    ASSERT_EQ(child->m_iCount, 3);
    EXPECT_EQ(child->m_Events[0].data1, 64);
    EXPECT_EQ(child->m_Events[0].data2, -3);
    EXPECT_EQ(child->m_Events[0].status, 0xB0);
    EXPECT_EQ(child->m_Events[0].kind, -2);
    EXPECT_EQ(child->m_Events[0].flags, 4);
    EXPECT_EQ(child->m_Events[1].data1, 60);
    EXPECT_EQ(child->m_Events[2].data1, 62);
    list->InsertEvent(4, 99, 30, 65, 0, 0x90, 1, 2);   // past the end: appended
    EXPECT_EQ(child->m_Events[3].data1, 65);
    EXPECT_EQ(list->m_iCount, 0);   // the patch's own list is untouched
}

TEST(MidiEvents, FullChildListDropsAndCounts)
{
    auto list = std::make_unique<CMidiEvents>();
    int inserted = 0;
    for (int i = 0; i < kMidiEventCapacity + 6; ++i)
        inserted += list->InsertEvent(7, 0, i % 256, i & 127, 0, 0x90, 1, 2);
    CMidiEvents* child = list->m_pChildren[7];
    EXPECT_EQ(inserted, kMidiEventCapacity);
    EXPECT_EQ(child->m_iCount, kMidiEventCapacity);
    EXPECT_EQ(child->m_iDropped, 6);
    for (int bad : {-1, 16, 1000}) EXPECT_FALSE(list->InsertEvent(bad, 0, 0, 60, 0, 0x90, 1, 2));
    EXPECT_EQ(list->m_iDropped, 3);
    EXPECT_FALSE(child->InsertEvent(0, 0, 0, 60, 0, 0x90, 1, 2));   // a child has no children
}

TEST(MidiEvents, CopyToChildListTakesTheBlocksEvents)
{
    auto list = std::make_unique<CMidiEvents>();
    Put(*list, 3, 60);
    Put(*list, 3, 61, 0x80, -1);
    Put(*list, 100, 62, 0xB0, -2);
    Put(*list, 256, 63);   // outside a block of 256
    list->m_pChildren[2]->m_iCount = 9;   // stale content is replaced
    list->CopyToChildList(2, 256);
    CMidiEvents* child = list->m_pChildren[2];
    ASSERT_EQ(child->m_iCount, 3);
    EXPECT_EQ(child->m_Events[0].offset, 3);
    EXPECT_EQ(child->m_Events[1].data1, 61);
    EXPECT_EQ(child->m_Events[1].status, 0x80);
    EXPECT_EQ(child->m_Events[2].offset, 100);
    EXPECT_EQ(child->m_Events[2].kind, -2);

    // The chain below reads the child with the tag mask of its bit.
    list->m_iTagMask = 1 << 2;
    EXPECT_EQ(ReadBlock(*list, 256, true), (std::vector<Read>{{3, 60}, {3, 61}, {100, 62}}));
}

TEST(MidiEvents, FullBlockOfHostEventsReachesTheChildUnharmed)
{
    auto list = std::make_unique<CMidiEvents>();
    for (int i = 0; i < kMidiEventCapacity; ++i) Put(*list, i / 4, i & 127);
    list->CopyToChildList(0, 256);
    EXPECT_EQ(list->m_pChildren[0]->m_iCount, kMidiEventCapacity);
    // An allocator then adds its own: they are dropped and counted, never written past the list.
    for (int i = 0; i < 256; ++i) list->InsertEvent(0, i, i, 60, 0, 0x80, 1, 2);
    EXPECT_EQ(list->m_pChildren[0]->m_iCount, kMidiEventCapacity);
    EXPECT_EQ(list->m_pChildren[0]->m_iDropped, 256);
}

TEST(MidiEvents, CopyFromAndClearCoverTheChildren)
{
    auto a = std::make_unique<CMidiEvents>();
    auto b = std::make_unique<CMidiEvents>();
    Put(*a, 1, 60);
    a->InsertEvent(5, 0, 2, 61, 0, 0x90, 1, 2);
    b->InsertEvent(6, 0, 2, 70, 0, 0x90, 1, 2);
    b->CopyFrom(*a);
    EXPECT_EQ(b->m_iCount, 1);
    EXPECT_EQ(b->m_Events[0].data1, 60);
    EXPECT_EQ(b->m_pChildren[5]->m_iCount, 1);
    EXPECT_EQ(b->m_pChildren[5]->m_Events[0].data1, 61);
    EXPECT_EQ(b->m_pChildren[6]->m_iCount, 0);
    b->Clear();
    EXPECT_EQ(b->m_iCount, 0);
    EXPECT_EQ(b->m_pChildren[5]->m_iCount, 0);
    a->m_pChildren[5]->Clear();   // clearing a child leaves the parent alone
    EXPECT_EQ(a->m_iCount, 1);
    EXPECT_EQ(a->m_pChildren[5]->m_iCount, 0);
}

// A list made as a child list holds what a patch's list holds once its child lists are dropped
// (how such a list was made before): no children, nothing selected or dropped, zeroed records;
// and it carries a child list's events there and back, as a sequencer's saved copy does.
TEST(MidiEvents, NewChildListIsAListWithoutChildren)
{
    std::unique_ptr<CMidiEvents> made(CMidiEvents::NewChildList());
    ASSERT_NE(made, nullptr);
    auto pruned = std::make_unique<CMidiEvents>();
    for (CMidiEvents*& child : pruned->m_pChildren) {
        delete child;
        child = nullptr;
    }
    pruned->m_bChild = 1;
    EXPECT_EQ(made->m_bChild, 1);
    EXPECT_EQ(made->m_iCount, pruned->m_iCount);
    EXPECT_EQ(made->m_iSelectedChild, pruned->m_iSelectedChild);
    EXPECT_EQ(made->m_iTagMask, pruned->m_iTagMask);
    EXPECT_EQ(made->m_iDropped, pruned->m_iDropped);
    for (CMidiEvents* child : made->m_pChildren) EXPECT_EQ(child, nullptr);
    EXPECT_EQ(std::memcmp(made->m_Events, pruned->m_Events, sizeof made->m_Events), 0);

    auto patch = std::make_unique<CMidiEvents>();
    patch->InsertEvent(3, 0, 7, 64, 0, 0x90, 1, 2);
    patch->InsertEvent(3, 1, 9, 65, 0, 0x80, 1, 2);
    made->CopyFrom(*patch->m_pChildren[3]);
    EXPECT_EQ(made->m_iCount, 2);
    patch->m_pChildren[3]->Clear();
    patch->m_pChildren[3]->CopyFrom(*made);
    ASSERT_EQ(patch->m_pChildren[3]->m_iCount, 2);
    EXPECT_EQ(patch->m_pChildren[3]->m_Events[0].data1, 64);
    EXPECT_EQ(patch->m_pChildren[3]->m_Events[1].offset, 9);
}

// The idle blocks ask whether a reader from the start finds anything in the block: the answer
// must be the reader's own, for empty lists, stored counts out of range, events behind the
// block's start, at its last sample and past its end, on the list itself and on tagged children.
TEST(MidiEvents, NoEventBeforeAnswersAsAReaderFromTheStart)
{
    struct Case {
        const char* name;
        int storedCount;   // written over the count after the events (0 = leave it)
        std::vector<int> offsets;
        int n;
    } cases[] = {
        {"empty", 0, {}, 256},
        {"negative count", -3, {}, 256},
        {"negative count over events", -1, {5}, 256},
        {"event at the start", 0, {0}, 256},
        {"event at the last sample", 0, {255}, 256},
        {"event at the block's end", 0, {256}, 256},
        {"events behind the start, then one inside", 0, {-4, -1, 17}, 256},
        {"events behind the start only", 0, {-4, -1}, 256},
        {"behind the start, then past the end", 0, {-2, 300}, 256},
        {"one-sample block", 0, {0}, 1},
        {"one-sample block, event after it", 0, {1}, 1},
        {"count past the capacity", kMidiEventCapacity + 50, {40}, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int mode = 0; mode < 2; ++mode) {   // 0: the list itself, 1: a tagged child
            auto list = std::make_unique<CMidiEvents>();
            CMidiEvents& target = mode == 0 ? *list : *list->m_pChildren[5];
            for (int offset : c.offsets) Put(target, offset, 60);
            if (c.storedCount > kMidiEventCapacity) {
                for (int i = target.m_iCount; i < kMidiEventCapacity; ++i) target.m_Events[i].offset = 1000;
            }
            if (c.storedCount != 0) target.m_iCount = c.storedCount;
            if (mode == 1) {
                Put(*list, 0, 99);   // the list's own event is not read while a tag mask is set
                list->InsertEvent(4, 0, 0, 64, 90, 0x90, 1, 2);   // child 4 is not in the mask
                list->m_iTagMask = 1 << 5;
            }
            const bool reader = list->GetNextEventOffset(0, 0, c.n, true) >= c.n;
            EXPECT_EQ(list->NoEventBefore(c.n), reader) << "mode " << mode;
        }
    }
}
