/*
 * Moves events through a power-of-two ring: Push and Pop advance their index under a mask, while
 * ShiftTimes and SortByTime work in place through At and leave both indices alone.
 */
#include "KMidiRing.h"

bool KMidiRing::Push(const KMidiEvent& e)
{
    if (Full()) {
        ++m_uDropped;
        return false;
    }
    m_events[m_iWrite] = e;
    m_iWrite = (m_iWrite + 1) & (kSize - 1);
    return true;
}

bool KMidiRing::Pop(KMidiEvent* e)
{
    if (Empty()) return false;
    if (e) *e = m_events[m_iRead];
    m_iRead = (m_iRead + 1) & (kSize - 1);
    return true;
}

void KMidiRing::ShiftTimes(int64_t delta)
{
    for (int i = 0, n = Count(); i < n; ++i) At(i).time += delta;
}

void KMidiRing::SortByTime()
{
    // Insertion sort: stable, and linear for the usual case of an almost ordered ring.
    const int n = Count();
    for (int i = 1; i < n; ++i) {
        KMidiEvent e = At(i);
        int j = i;
        // Strictly greater, so an event never passes another with the same time.
        while (j > 0 && At(j - 1).time > e.time) {
            At(j) = At(j - 1);
            --j;
        }
        At(j) = e;
    }
}
