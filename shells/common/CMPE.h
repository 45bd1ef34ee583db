#pragma once
// The shells' filter of controller messages: it follows the registered-parameter protocol
// (controllers 101/100 select, 6 and 38 enter data) and turns two of its messages into
// engine settings instead of passing them on:
//   RPN 0 (pitch-bend sensitivity) on MIDI channel 2, the first member channel of a lower
//   MPE zone, sets the engine's MPE pitch-bend range in semitones;
//   RPN 6 (MPE configuration) on MIDI channel 1, the zone's manager channel, switches MPE on
//   with 1..15 member channels, or off with 0.
// Selecting a non-registered parameter (controllers 99/98) or the RPN null (127/127) leaves
// no RPN selected, so that data meant for an NRPN never changes either setting.
// A mix-in base of both plug-in classes; audio thread only.
#include <cstdint>

#include "ShellKind.h"

class KSynth_Interface;

class CMPE {
public:
    enum : uint16_t { kRpnPitchBendRange = 0, kRpnMpeConfiguration = 6, kRpnNone = 0x7F7F };

    explicit CMPE(KShellKind kind) : m_kind(kind) {}

    // msg: status (0xB0 + channel), controller number, value. channel: 0..15.
    // Returns true when the message is consumed and must not reach the engine.
    bool ProcessRPN(const uint8_t msg[3], int channel, KSynth_Interface* engine);

    uint16_t SelectedRPN() const { return m_wSelectedRPN; }
    bool MPEEnabled() const { return m_bMPEEnabled != 0; }

private:
    bool ProcessVst3(int k, int v, int channel, KSynth_Interface* engine);
    bool ProcessAudioUnit(int k, int v, int channel, KSynth_Interface* engine);

    uint16_t m_wSelectedRPN = 0;   // high byte: controller 101, low byte: controller 100
    uint8_t m_bMPEEnabled = 0;   // last MPE configuration consumed (VST 3 shell only)
    KShellKind m_kind;
};
