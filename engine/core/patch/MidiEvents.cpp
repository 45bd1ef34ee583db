/*
 * Keeps the MIDI events of one block in a fixed array, and hands them to readers that hold their
 * own read position and current sample. A reader first asks for the distance to the next event,
 * moves its sample forward by it, then reads the record. The distance query also sets the selected
 * child that the read uses, so the two calls belong together in that order. With a tag mask the
 * child lists supply the events, otherwise the list itself does. The write methods here fill child
 * lists and count the events that find no room.
 */
#include "MidiEvents.h"

#include <cstring>
#include <new>

CMidiEvents::CMidiEvents(ChildTag)
    : m_iCount(0), m_bChild(1), m_pChildren{}, m_iSelectedChild(-1), m_iTagMask(0), m_iDropped(0)
{
    std::memset(m_Events, 0, sizeof m_Events);
}

// Delegates to the tagged constructor, which makes no children. Building the children with this
// constructor instead would recurse without end. A failed allocation leaves a null entry, so code
// that uses a child has to test the pointer first.
CMidiEvents::CMidiEvents() : CMidiEvents(ChildTag{})
{
    m_bChild = 0;
    for (int i = 0; i < kMidiChildLists; ++i) m_pChildren[i] = new (std::nothrow) CMidiEvents(ChildTag{});
}

CMidiEvents* CMidiEvents::NewChildList()
{
    return new (std::nothrow) CMidiEvents(ChildTag{});
}

CMidiEvents::~CMidiEvents()
{
    if (m_bChild) return;
    for (int i = 0; i < kMidiChildLists; ++i) {
        delete m_pChildren[i];
        m_pChildren[i] = nullptr;
    }
}

void CMidiEvents::Clear()
{
    // Only the counts are reset. The old records stay in the arrays but can't be reached, and the
    // tag mask, selection and dropped counters keep their values.
    m_iCount = 0;
    if (m_bChild) return;
    for (int i = 0; i < kMidiChildLists; ++i)
        if (m_pChildren[i]) m_pChildren[i]->m_iCount = 0;
}

int CMidiEvents::GetNextEventOffset(int readPos, int current, int n, bool skip)
{
    // With no event left the distance runs to the end of the block, so that a reader that
    // renders the distance never runs past the block (from sample 0 this is n).
    const int none = current < n ? n - current : 0;
    // Distance from the current sample to the record at readPos in one list. With current 10 and n
    // 64, an event at 30 gives 20, and an exhausted list gives 54.
    auto next = [readPos, current, skip, none](const CMidiEvents* list) {
        int count = list->m_iCount < 0 ? 0 : (list->m_iCount > kMidiEventCapacity ? kMidiEventCapacity : list->m_iCount);
        if (readPos < 0 || readPos >= count) return none;
        int d = list->m_Events[readPos].offset - current;
        if (d >= 0 || !skip) return d;
        // The event at readPos is already past, so the distance of a later event stands in for it.
        // readPos isn't moved, so the following GetEvent still returns the past record, only
        // later.
        for (int i = readPos + 1; i < count; ++i)
            if (list->m_Events[i].offset >= current) return list->m_Events[i].offset - current;
        return none;
    };
    if (!m_bChild && (m_iTagMask & 0xffff)) {
        // The merged children in ascending order: the first with the nearest event is selected.
        m_iSelectedChild = -1;
        // Starting at the end-of-block distance means a child is selected only if its event falls
        // inside the block. The strict comparison below keeps the lower child on a tie.
        int best = none;
        // Clearing the lowest set bit on each pass visits just the masked children: mask 0b1010
        // gives child 1, then child 3.
        for (unsigned bits = (unsigned)m_iTagMask & 0xffffu; bits; bits &= bits - 1) {
            const int i = __builtin_ctz(bits);
            if (!m_pChildren[i]) continue;
            int d = next(m_pChildren[i]);
            if (d < best) {
                best = d;
                m_iSelectedChild = i;
            }
        }
        return best;
    }
    return next(this);
}

bool CMidiEvents::NoEventBefore(int n)
{
    auto none = [n](const CMidiEvents* list) {
        const int stored = list->m_iCount;
        if (stored <= 0) return true;   // the usual answer: an empty list
        const int count = stored > kMidiEventCapacity ? kMidiEventCapacity : stored;
        // Events with a negative offset are passed over, as the skip flag does from sample 0. The
        // first one at 0 or later decides the answer.
        for (int i = 0; i < count; ++i)
            if (list->m_Events[i].offset >= 0) return list->m_Events[i].offset >= n;
        return true;
    };
    if (m_bChild || !(m_iTagMask & 0xffff)) return none(this);
    m_iSelectedChild = -1;
    for (unsigned bits = (unsigned)m_iTagMask & 0xffffu; bits; bits &= bits - 1) {
        const CMidiEvents* child = m_pChildren[__builtin_ctz(bits)];
        if (child && !none(child)) return false;   // the answer is all that counts then
    }
    return true;
}

CMidiEvents* CMidiEvents::ReadList()
{
    // A selection counts only while the tag mask is set. When the last query found nothing (-1),
    // reads fall back to this list.
    if (!m_bChild && (m_iTagMask & 0xffff) && m_iSelectedChild >= 0 && m_iSelectedChild < kMidiChildLists &&
        m_pChildren[m_iSelectedChild])
        return m_pChildren[m_iSelectedChild];
    return this;
}

bool CMidiEvents::GetEvent(int& readPos, uint8_t* data1, int8_t* data2, int8_t* kind, uint8_t* flags, uint8_t* status,
                           int* offset)
{
    CMidiEvents* list = ReadList();
    int count = list->m_iCount < 0 ? 0 : (list->m_iCount > kMidiEventCapacity ? kMidiEventCapacity : list->m_iCount);
    if (readPos < 0 || readPos >= count) return false;
    const MidiEvent& e = list->m_Events[readPos];
    if (data1) *data1 = e.data1;
    if (data2) *data2 = e.data2;
    if (kind) *kind = e.kind;
    if (flags) *flags = e.flags;
    if (status) *status = e.status;
    if (offset) *offset = e.offset;
    ++readPos;
    return true;
}

bool CMidiEvents::InsertEvent(int child, int pos, int offset, int data1, int data2, int status, int kind, int flags)
{
    CMidiEvents* list = (!m_bChild && child >= 0 && child < kMidiChildLists) ? m_pChildren[child] : nullptr;
    if (!list) {
        ++m_iDropped;
        return false;
    }
    int count = list->m_iCount < 0 ? 0 : list->m_iCount;
    if (count >= kMidiEventCapacity) {
        ++list->m_iDropped;
        return false;
    }
    if (pos < 0) pos = 0;
    if (pos > count) pos = count;
    // The ranges overlap, hence memmove. With 5 records and pos 2, records 2 to 4 move to 3 to 5;
    // the capacity check above guarantees the extra slot. Nothing sorts by offset, so the caller's
    // position decides the order.
    std::memmove(&list->m_Events[pos + 1], &list->m_Events[pos], sizeof(MidiEvent) * size_t(count - pos));
    MidiEvent& e = list->m_Events[pos];
    e.data1 = (uint8_t)data1;
    e.data2 = (int8_t)data2;
    e.kind = (int8_t)kind;
    e.flags = (uint8_t)flags;
    e.status = (uint8_t)status;
    e.offset = offset;
    list->m_iCount = count + 1;
    return true;
}

void CMidiEvents::CopyToChildList(int child, int n)
{
    if (m_bChild || child < 0 || child >= kMidiChildLists || !m_pChildren[child]) {
        ++m_iDropped;
        return;
    }
    // Read into a local copy first: the source may be the target child itself.
    MidiEvent copied[kMidiEventCapacity];
    int copiedCount = 0, dropped = 0;
    int pos = 0, s = 0;
    // Each pass either reads one event (the read position advances) or ends the block, so the
    // loop ends; the bound only guards against lists changed behind its back.
    for (int guard = 0; s < n && guard <= 17 * kMidiEventCapacity; ++guard) {
        int d = GetNextEventOffset(pos, s, n, true);
        if (d < 0) d = 0;
        // s is the reader's clock. It stays put for several events on the same sample and reaches
        // n when none is left in the block.
        s += d;
        if (s >= n) break;
        MidiEvent e;
        int off = 0;
        if (!GetEvent(pos, &e.data1, &e.data2, &e.kind, &e.flags, &e.status, &off)) break;
        // The record keeps its stored offset, even when the reader met it later because it was
        // already past.
        e.offset = off;
        if (copiedCount < kMidiEventCapacity)
            copied[copiedCount++] = e;
        else
            ++dropped;
    }
    CMidiEvents* target = m_pChildren[child];
    std::memcpy(target->m_Events, copied, sizeof(MidiEvent) * size_t(copiedCount));
    target->m_iCount = copiedCount;
    target->m_iDropped += dropped;
}

void CMidiEvents::CopyFrom(const CMidiEvents& other)
{
    if (&other == this) return;
    // The clamp keeps the copy inside both arrays. The tag mask, selection and dropped count
    // aren't taken over.
    int count = other.m_iCount < 0 ? 0 : (other.m_iCount > kMidiEventCapacity ? kMidiEventCapacity : other.m_iCount);
    std::memcpy(m_Events, other.m_Events, sizeof(MidiEvent) * size_t(count));
    m_iCount = count;
    if (m_bChild) return;
    for (int i = 0; i < kMidiChildLists; ++i)
        if (m_pChildren[i] && other.m_pChildren[i]) m_pChildren[i]->CopyFrom(*other.m_pChildren[i]);
}
