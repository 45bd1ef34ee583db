#pragma once
// MIDI events on their way from the host to the engine, and the ring that holds them.
// Audio thread only: intake and delivery both run inside the host's process calls.
#include <cstdint>

// One MIDI channel message. time is the event's sample offset inside its host call plus 1;
// in the leftover ring it is counted from the start of the next engine block, plus 256.
struct KMidiEvent {
    int64_t data1;
    int64_t data2;
    int64_t time;
    int64_t status;   // status byte, channel in the low four bits
};

// A ring of 1024 entries that holds at most 1023 undelivered events. It never overwrites
// one: when it is full, further events are dropped and counted.
class KMidiRing {
public:
    enum { kSize = 1024, kCapacity = kSize - 1 };

    bool Push(const KMidiEvent& e);
    bool Pop(KMidiEvent* e);
    const KMidiEvent* Front() const { return Empty() ? nullptr : &m_events[m_iRead]; }
    int Count() const { return (m_iWrite - m_iRead) & (kSize - 1); }
    bool Empty() const { return m_iRead == m_iWrite; }
    bool Full() const { return Count() == kCapacity; }
    void Clear() { m_iRead = m_iWrite = 0; }

    // The i-th undelivered event (0 is the next to read); i must be below Count().
    KMidiEvent& At(int i) { return m_events[(m_iRead + i) & (kSize - 1)]; }

    // Adds delta to the time of every undelivered event.
    void ShiftTimes(int64_t delta);
    // Orders the undelivered events by time; equal times keep their order.
    void SortByTime();

    // Events refused because the ring was full, since construction.
    uint32_t Dropped() const { return m_uDropped; }
    void CountDrop() { ++m_uDropped; }

private:
    KMidiEvent m_events[kSize] = {};
    int32_t m_iRead = 0;
    int32_t m_iWrite = 0;
    uint32_t m_uDropped = 0;
};
