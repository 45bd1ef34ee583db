#pragma once
// The kinds a parameter row names, in one place: the display kinds that turn a value into
// text (the bits are CParam's, see Param.h; here the combinations the modules use), the two
// option lists the parameter menu offers (the first option kind, m_iRangeKind, with its
// choice m_iRangeIndex; the second option kind, m_iUnits, with its choice m_iPower) and the
// option switches (an offer bit in the flags word, a bit of the option byte m_iFlags2).
// The texts are the menu's own.
#include "Param.h"

// ---------------------------------------------------------------------------------------
// Display kinds the modules use beyond the single bits of Param.h.
enum : int {
    kDisplayDbMapped = kDisplayDb | kDisplayMapped,   // dB of the mapped value
    kDisplayFloatMapped = kDisplayFloat | kDisplayMapped,   // "%3.3f" of the mapped value
    kDisplayMsMapped = kDisplayMs | kDisplayMapped,   // display min + range x value, in ms
    kDisplayMsSquaredMapped = kDisplayMsSquared | kDisplayMapped,   // value^2 x display range, in ms
    kDisplayPitchMapped = kDisplayPitch | kDisplayMapped,   // cents, semitones or octaves
    kDisplayPercent = kDisplayCount | kDisplayMapped,   // "%d$" of value x display max
    kDisplayRateMapped = kDisplayRate | kDisplayMapped,   // the tempo-aware rate text
    kDisplaySpeedMapped = kDisplaySpeed | kDisplayMapped,   // "1/4x" ... "32.0x"
    kDisplayHzOffMapped = kDisplayHzOff | kDisplayMapped,   // "OFF" below 0.06, else Hz
    kDisplayLevelOffMapped = kDisplayLevelOff | kDisplayMapped,   // dB, "OFF" at the top
};

// One display bit and the unit its text carries, in the order the value text tests them.
struct ParamDisplayKind {
    int bit;
    const char* name;
    const char* unit;
};
constexpr int kParamDisplayKindCount = 23;
extern const ParamDisplayKind kParamDisplayKinds[kParamDisplayKindCount];

// ---------------------------------------------------------------------------------------
// First option kinds (m_iRangeKind): the range list of the parameter menu (flag kParamRangeIndex).
enum : int {
    kRangeKindOctaves = 0,   // "2 Octaves" ... "12 Octaves"
    kRangeKindSemitones = 1,   // "2 Semitones" ... "96 Semitones"
    kRangeKindHeadroom = 2,   // "+6dB", "+12dB", "+24dB"
    kRangeKindMultiplier = 3,   // "1", "2", "4", "8"
    kRangeKindVoices = 4,   // "4", "8", "16", "32"
    kRangeKindPortaMode = 5,   // "Fixed", "Auto"
    kRangeKindCurve = 6,   // "Exponential", "Parabolic"
    kRangeKindFilterQ = 7,   // "Fixed Q", "Analog Q"
    kRangeKindTime = 8,   // "10 ms" ... "10000 ms"
    kRangeKindBaseKey = 9,   // "C" ... "B"
    kRangeKindTuning = 10,   // "420 Hz" ... "499 Hz"
    kRangeKindLimit = 11,   // "Clamp", "Wrap", "Mirror", "Mute"
    kRangeKindCount = 12,
};

// Second option kinds (m_iUnits): the scale list of the parameter menu (flag kParamPower).
enum : int {
    kScaleKindSnap = 0,   // "None", "Cents", "Semitones", "Octaves"
    kScaleKindModScale = 1,   // "25%" ... "200%"
    kScaleKindMultiplier = 2,   // "1", "2", "4", "8"
    kScaleKindHeadroom = 3,   // "85% (-16.5dB)" ... " 0% (-0.0dB)"
    kScaleKindDivider = 4,   // "/1" ... "/128"
    kScaleKindBaseOctave = 5,   // "1" ... "8"
    kScaleKindDeclick = 6,   // "Fast", "Medium", "Normal", "Slow", "Smooth"
    kScaleKindNoteRange = 7,   // "Note Min" and "Note Max" (low and high byte of the choice)
    kScaleKindModLink = 8,   // a curve (high byte) and "0%" ... "100%" (low byte)
    kScaleKindCount = 9,
};

// An option list: the submenu's title and its items. A list whose items are generated has
// no item array but an item format ("%d Hz" counting from 420; note names with octaves).
struct ParamChoiceList {
    const char* title;
    int count;
    const char* const* items;
    const char* format;
};

// The list of a first or second option kind; an unknown kind gives an empty list titled
// like the menu's fallback ("Range" or "Snap").
const ParamChoiceList& RangeKindChoices(int kind);
const ParamChoiceList& ScaleKindChoices(int kind);
// Items of a first option list the menu offers under a range limit (m_iRangeLimit): kinds 3
// and 8 the first limit items (all for 0, none below 0); kind 1 four, plus "48 Semitones" from
// limit 5 and "96 Semitones" from limit 6; the other kinds all.
int RangeKindItemCount(int kind, int limit);

// ---------------------------------------------------------------------------------------
// Option switches: the flags-word bit that offers the switch and the option byte bit it
// toggles, in the menu's order. "Analog" is checked while its bit is clear; "Constant Power"
// reads "Power Gain" on a parameter named "Amp"; three switches share the bit 0x80.
enum : int {
    kParamOptionPitchbend = 0x01,
    kParamOptionTempoSync = 0x02,
    kParamOptionAnalogOff = 0x04,
    kParamOptionLinear = 0x08,
    kParamOptionPhaseInitOnly = 0x10,
    kParamOptionRandomPolyPhase = 0x20,
    kParamOptionConstantPower = 0x40,
    kParamOptionAntiphase = 0x80,
    kParamOptionPhaseOffset = 0x80,
    kParamOptionAntiPhasing = 0x80,
};

struct ParamOptionSwitch {
    unsigned offer;   // bit of the flags word
    int bit;   // bit of the option byte
    const char* label;
};
constexpr int kParamOptionSwitchCount = 10;
extern const ParamOptionSwitch kParamOptionSwitches[kParamOptionSwitchCount];
