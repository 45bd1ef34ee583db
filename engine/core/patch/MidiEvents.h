#pragma once
// The per-block list of MIDI events of a patch, with 16 child lists into which the voice
// allocators write the streams of the chains they pull.
#include <cstdint>

// One event record.
struct MidiEvent {
    uint8_t data1;   // note or controller number
    int8_t data2;   // velocity or value
    int8_t kind;   // -1 host note-on / status 0, -2 other host event; or the voice an allocator addressed
    uint8_t flags;   // bit 1 note event for a voice, bits 2 and 3 controller event for a voice
    uint8_t status;   // status byte, channel in the low nibble
    int32_t offset;   // sample offset in the block
};

static_assert(sizeof(MidiEvent) == 12, "event records are 12 bytes");

constexpr int kMidiEventCapacity = 1024;   // records per list
constexpr int kMidiChildLists = 16;   // child lists of a patch's list
// Kind bytes of host events.
constexpr int kMidiKindHostNote = -1;
constexpr int kMidiKindHostOther = -2;

class CMidiEvents {
public:
    // The patch's list: creates its 16 child lists (each a child without children).
    CMidiEvents();
    virtual ~CMidiEvents();
    // A list without children of its own, made as one (a child list: no child lists are made
    // and dropped for it); null when memory is short.
    static CMidiEvents* NewChildList();

    // Count 0, and for a list that is not a child the same for every child list.
    void Clear();
    // Samples from the current sample to the next unread event at or after the read position;
    // when none is left, the samples to the end of the block of n (n from sample 0). A list
    // that is not a child and has a tag mask takes the earliest of the children whose bits are
    // set (the lower child on a tie) and selects that child for the next GetEvent. With the
    // skip flag an event in the past is delayed to the next event at or after the current
    // sample (the end of the block when there is none).
    int GetNextEventOffset(int readPos, int current, int n, bool skip);
    // Whether a reader from the start finds no event in the block of n: the same answer and
    // the same selection as GetNextEventOffset (0, 0, n, true) >= n, looking only at the
    // children the tag mask reads.
    bool NoEventBefore(int n);
    // Reads the record at the read position of the selected child (with a tag mask) or of the
    // list itself, fills the outputs that are given and advances the position; false, with
    // the outputs unchanged, when the position is at the end.
    bool GetEvent(int& readPos, uint8_t* data1 = nullptr, int8_t* data2 = nullptr, int8_t* kind = nullptr,
                  uint8_t* flags = nullptr, uint8_t* status = nullptr, int* offset = nullptr);
    // Inserts one record into child list `child` at the position (clamped to 0..count), moving
    // the later records up. A full list (or a child that does not exist) drops the event,
    // counts it in that list's m_iDropped (the parent's for a bad child index) and returns false.
    bool InsertEvent(int child, int pos, int offset, int data1, int data2, int status, int kind, int flags);
    // Copies the events of the block, as a reader with the skip flag sees them, into child
    // list `child` from its start; the child's count becomes the number copied.
    void CopyToChildList(int child, int n);
    // Copies the other list's count and records, and for a list that is not a child also
    // those of each child list.
    void CopyFrom(const CMidiEvents& other);

    int m_iCount;   // events in the list
    MidiEvent m_Events[kMidiEventCapacity];   // the records
    uint8_t m_bChild;   // this list is a child list
    CMidiEvents* m_pChildren[kMidiChildLists];   // the child lists (owned; a child has none)
    int m_iSelectedChild;   // child of the earliest next event, -1 = the list itself
    int m_iTagMask;   // bit i: reads merge child i; 0 = the list itself
    int m_iDropped;   // events dropped because the list was full

private:
    struct ChildTag {};
    explicit CMidiEvents(ChildTag);
    CMidiEvents* ReadList();

    CMidiEvents(const CMidiEvents&) = delete;
    CMidiEvents& operator=(const CMidiEvents&) = delete;
};
