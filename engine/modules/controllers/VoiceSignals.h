#pragma once
// The per-voice signal buffers of the controllers that send each voice a signal of its own
// ("NotePitch", "Unison"): a voice coming into use takes a fresh buffer, one going out of use
// keeps it aside for the next time rather than freeing it on the audio thread.
#include <new>

#include "SignalBuffer.h"

namespace controllers {

// The buffer of a voice in use, set up afresh at the given oversampling: `current` when there
// is one, else the voice's spare (taken from it), else a new one (null when none can be made).
inline CSignalBuffer* FreshSignal(CSignalBuffer* current, CSignalBuffer*& spare, int oversampling)
{
    CSignalBuffer* b = current;
    if (!b) {
        b = spare;
        spare = nullptr;
    }
    if (!b) b = new (std::nothrow) CSignalBuffer;
    if (b) b->Init(kBlockFrames, true, oversampling);
    return b;
}

// The buffer of a voice out of use: kept as the voice's spare, or freed when it already has one;
// the voice's slot is cleared.
inline void RetireSignal(CSignalBuffer*& signal, CSignalBuffer*& spare)
{
    if (!spare)
        spare = signal;
    else
        delete signal;
    signal = nullptr;
}

}   // namespace controllers
