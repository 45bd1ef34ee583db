#pragma once
// CKeyboard, the "Keyboard" module (category "Controller"): a MIDI source in a chain. It passes
// its input's audio unchanged and, while the patch is shown in the editor, writes in the same
// block a MIDI stream for the modules it pulls: the block's note events meant for it (host notes,
// or the notes of its own voice from an allocator downstream), the notes played on its panel's
// on-screen keyboard, and pitch-bend and modulation-wheel messages made from "Pitchbend" and
// "Modwheel" (one of each per 16 samples while their smoothers move). The modules above read
// that stream from its child list of the patch's event list, as from a voice allocator's. It
// keeps the notes held at present (at most 15) for the panel. Without an editor it is a plain
// pass-through and writes nothing.
//
// Rendering runs on the audio thread. The panel, on the main thread, is the one writer of the
// key ring (QueueKey); it reads the held notes only as the render publishes them (PublishHeld),
// never the held lists or the clone list the render changes.
#include <atomic>
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"
#include "RelaxedWord.h"

class CParam;
class CSignalBuffer;

constexpr int kKeyboardRingSize = 32;   // on-screen key commands between two reads
constexpr int kKeyboardHeldMax = 15;   // notes the held list keeps
constexpr int kKeyboardTick = 16;   // samples between two controller messages

class CKeyboard : public TModule<CKeyboard> {
public:
    CKeyboard();

    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    // The panel's side of the key ring (one writer): a command is a note in bits 0-7 and a
    // velocity in bits 8 and up; 256 or more presses the note with velocity entry >> 8, less
    // releases note entry & 0xFF. The entry is stored before the write index moves on; room is
    // not checked, so 32 commands between two reads meet the read index and are lost.
    void QueueKey(int entry);
    static int KeyPress(int note, int velocity) { return (note & 0xFF) | (velocity << 8); }
    static int KeyRelease(int note) { return note & 0xFF; }

    // Copies the held notes 0..127 with their velocities into the master's shown words: at the
    // end of each block of the master and of each voice clone, and at a reset. The master also
    // publishes the clones in use in its block; a clone back in use shows nothing until its own
    // block has ended. Relaxed stores only: no lock, no allocation.
    void PublishHeld();

    CSignalBuffer* m_pLastInput;   // what the last pull of the input returned (not owned)
    CParam* m_pPitchbend;   // slot 0, -1..1
    CParam* m_pModwheel;   // slot 1, 0..1
    KRamp m_PitchbendRamp;   // 64 steps, one per 16 samples
    KRamp m_ModwheelRamp;

    // The notes held at present in the order pressed (the first m_iHeldCount), and the velocity
    // of the last press of each note.
    int m_aHeldNotes[32];
    uint8_t m_aHeldVelocity[128];
    int m_iHeldCount;

    // What the panel shows of the held notes, kept by the master: slot 0 its own, slot k + 1
    // that of clone k, each entry a note in bits 0-7 and its velocity in bits 8-15, the first
    // m_aShownCount[slot] (at most 15) in the order pressed; m_iShownVoices the clones in use
    // in the master's last block.
    RelaxedWord<uint16_t> m_aShownHeld[kMaxVoices + 1][kKeyboardHeldMax];
    RelaxedWord<uint8_t> m_aShownCount[kMaxVoices + 1];
    RelaxedWord<int> m_iShownVoices;

    // The ring of on-screen key commands: written by the panel, read here, one per sample.
    std::atomic<int> m_aKeyQueue[kKeyboardRingSize];
    std::atomic<int> m_iKeyRead;
    std::atomic<int> m_iKeyWrite;

    // Events seen over all blocks in which this module ran (compared with the patch's total).
    int64_t m_lEventTotal;
    uint8_t m_bPassedInput;   // this block returned the input's own block (no editor)

private:
    void AddHeld(int note, int velocity);
    void RemoveHeld(int note);
};
