/*
 * Holds the constant tables behind a parameter's value text and menu: display bits with their
 * units, two families of option lists, and the option switches. The option list tables are indexed
 * directly by kind, so their row order must follow the kind enums in ParamKinds.h. The lookups
 * check the kind and return a reference to a static list, falling back to an empty one, so a
 * caller neither frees the result nor tests it for null. Nothing here changes at run time.
 */
#include "ParamKinds.h"

// Row order matters for combined kinds: kDisplayMsMapped (0x2 | 0x10) meets the "Time" row before
// the "Mapped" row, so a scan from the top finds its unit "ms". A row missing from the list would
// still compile and leave a zero bit and null texts at the end.
const ParamDisplayKind kParamDisplayKinds[kParamDisplayKindCount] = {
    {kDisplayHz, "Hz", "Hz"},
    {kDisplayHzFine, "Hz fine", "Hz"},
    {kDisplayPitch, "Pitch", "cents"},
    {kDisplaySigned, "Signed", ""},
    {kDisplayRate, "Rate", "Hz"},
    {kDisplayMs, "Time", "ms"},
    {kDisplayMsSquared, "Time squared", "ms"},
    {kDisplayBeat, "Beat", "beat"},
    {kDisplayDb, "Level", "dB"},
    {kDisplayHzOff, "Hz or off", "Hz"},
    {kDisplayLevelOff, "Level or off", "dB"},
    {kDisplayHex, "Controller", ""},
    {kDisplayRatio, "Ratio", ":1"},
    {kDisplayDbFine, "Gain", "dB"},
    {kDisplayHzSweep, "Hz sweep", "Hz"},
    {kDisplaySpeed, "Speed", "x"},
    {kDisplayHzCorner, "Hz corner", "Hz"},
    {kDisplayNote, "Note", ""},
    {kDisplayCount, "Count", "$"},
    {kDisplayCountSplit, "Count split", "$"},
    {kDisplayFloat, "Number", ""},
    {kDisplayMapped, "Mapped", ""},
    {kDisplayPitchDb, "Pitch level", "dB"},
};

namespace {

const char* const kOctaves[] = {"2 Octaves", "4 Octaves", "8 Octaves", "12 Octaves"};
const char* const kSemitones[] = {"2 Semitones",  "4 Semitones",  "12 Semitones",
                                  "24 Semitones", "48 Semitones", "96 Semitones"};
const char* const kHeadroom[] = {"+6dB", "+12dB", "+24dB"};
// Shared by the first option kind 3 and the second option kind 2, so an edit here changes both
// menus and both counts.
const char* const kMultiplier[] = {"1", "2", "4", "8"};
const char* const kVoices[] = {"4", "8", "16", "32"};
const char* const kPortaMode[] = {"Fixed", "Auto"};
const char* const kCurve[] = {"Exponential", "Parabolic"};
const char* const kFilterQ[] = {"Fixed Q", "Analog Q"};
const char* const kTime[] = {"10 ms",   "50 ms",   "100 ms",  "200 ms",  "500 ms",
                             "1000 ms", "2000 ms", "5000 ms", "10000 ms"};
const char* const kKeys[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const char* const kLimit[] = {"Clamp", "Wrap", "Mirror", "Mute"};

// Each count is written by hand and must match its item array. The tuning row has no array: its 80
// items count from 420, so the last is 420 + 79 = 499. Titles containing a conversion are format
// strings and need a matching argument, a string for "%s" and an integer for "%d".
const ParamChoiceList kRangeLists[kRangeKindCount] = {
    {"Range", 4, kOctaves, nullptr},
    {"Range", 6, kSemitones, nullptr},
    {"Range", 3, kHeadroom, nullptr},
    {"Range", 4, kMultiplier, nullptr},
    {"Range", 4, kVoices, nullptr},
    {"Porta Mode", 2, kPortaMode, nullptr},
    {"Tuning", 2, kCurve, nullptr},
    {"Tuning", 2, kFilterQ, nullptr},
    {"Range", 9, kTime, nullptr},
    {"Base Key\t[%s]", 12, kKeys, nullptr},
    {"Tuning\t[%d Hz]", 80, nullptr, "%d Hz"},
    {"Limit", 4, kLimit, nullptr},
};
// The zero count keeps a loop over the items away from the null array.
const ParamChoiceList kRangeNone = {"Range", 0, nullptr, nullptr};

const char* const kSnap[] = {"None", "Cents", "Semitones", "Octaves"};
const char* const kModScale[] = {"25%", "50%", "100%", "200%"};
const char* const kScaleHeadroom[] = {"85% (-16.5dB)", "50% (-12.0dB)", "25% (-6.0dB)", " 0% (-0.0dB)"};
const char* const kDivider[] = {"/1", "/2", "/4", "/8", "/16", "/32", "/64", "/128"};
const char* const kOctave[] = {"1", "2", "3", "4", "5", "6", "7", "8"};
const char* const kDeclick[] = {"Fast", "Medium", "Normal", "Slow", "Smooth"};
const char* const kPercent[] = {"0%", "10%", "20%", "30%", "40%", "50%", "60%", "70%", "80%", "90%", "100%"};

// The "Note Min" row has no item array, so code walking the items must check for null and use the
// format, which takes a string and then an integer.
const ParamChoiceList kScaleLists[kScaleKindCount] = {
    {"Snap", 4, kSnap, nullptr},
    {"Mod.Scale", 4, kModScale, nullptr},
    {"Scale", 4, kMultiplier, nullptr},
    {"Headroom", 4, kScaleHeadroom, nullptr},
    {"Scale", 8, kDivider, nullptr},
    {"Base Octave\t[%1d]", 8, kOctave, nullptr},
    {"Declick Ramp", 5, kDeclick, nullptr},
    {"Note Min\t[%s%d]", 128, nullptr, "%s%d"},
    {"Mod Link", 11, kPercent, nullptr},
};
const ParamChoiceList kScaleNone = {"Snap", 0, nullptr, nullptr};

}   // namespace

const ParamChoiceList& RangeKindChoices(int kind)
{
    // The kind is signed, so both ends are tested; -1 would otherwise read before the table.
    return kind >= 0 && kind < kRangeKindCount ? kRangeLists[kind] : kRangeNone;
}

const ParamChoiceList& ScaleKindChoices(int kind)
{
    return kind >= 0 && kind < kScaleKindCount ? kScaleLists[kind] : kScaleNone;
}

int RangeKindItemCount(int kind, int limit)
{
    int all = RangeKindChoices(kind).count;
    switch (kind) {
    // Steps rather than a clamp: limits 0 and 3 both give 4, 5 gives 5, and 9 gives 6.
    case kRangeKindSemitones: return limit >= 6 ? 6 : (limit >= 5 ? 5 : 4);
    case kRangeKindMultiplier:
    case kRangeKindTime:
        // Without this test a limit of -1 would pass the next line unchanged and come back as a
        // negative count.
        if (limit < 0) return 0;
        // For the nine time items, limit 5 stops at "500 ms", while 0 and 12 both give 9, so the
        // count never runs past the array.
        return limit == 0 || limit > all ? all : limit;
    default: return all;
    }
}

// The last three rows with bit 0x80 exclude each other: a parameter offering two of them would
// toggle both with either switch.
const ParamOptionSwitch kParamOptionSwitches[kParamOptionSwitchCount] = {
    {kParamOfferPitchbend, kParamOptionPitchbend, "Enable Pitchbend"},
    {kParamOfferTempoSync, kParamOptionTempoSync, "Tempo Sync"},
    {kParamOfferAnalog, kParamOptionAnalogOff, "Analog"},
    {kParamOfferLinear, kParamOptionLinear, "Linear"},
    {kParamOfferPhaseInitOnly, kParamOptionPhaseInitOnly, "Phase Init Only"},
    {kParamOfferRandomPolyPhase, kParamOptionRandomPolyPhase, "Random Poly Phase"},
    {kParamOfferConstantPower, kParamOptionConstantPower, "Constant Power"},
    {kParamOfferAntiphase, kParamOptionAntiphase, "Antiphase"},
    {kParamOfferPhaseOffset, kParamOptionPhaseOffset, "Enable Phase Offset"},
    {kParamOfferAntiPhasing, kParamOptionAntiPhasing, "Anti Phasing"},
};
