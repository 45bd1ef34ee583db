// The saved parameter list of every built module type, pinned row by row: short name, long
// name, flag word, range and default, in the order a patch stores them. Stored patches match
// parameters by position, so a reordered, renamed or re-ranged parameter silently loads old
// patches into the wrong knobs.
//
// Two witnesses per module, both against the rows written here:
//  - the module's parameter list, walked field by field;
//  - the bytes the module's own Save writes, read back by a small reader of the chunk layout
//    below (never through CParam::Load): each parameter chunk must carry the value planted in
//    that row's parameter and the optional-field bits its flag word implies, in row order.
//
// Each module is created the way a box creates it: from its registry row, looked up by type
// name and category ("Output" is not in the registry; its box creates it).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Machine.h"
#include "MachineRegistry.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "Storage.h"

namespace {

// One parameter. `init` is the flag word the parameter is created with; `added` the bits its
// module sets afterwards. Creation adds 0x1000000 to a word with 0x800000. A null long name
// means none was given, so the short name stands in.
struct Row {
    // Compared as exact text with the parameter's short name and also used by FindByName to pick
    // the parameter to plant a value in. It need not be unique within a module: repeated names are
    // paired by their order of occurrence.
    const char* name;
    // ListMatchesTheRows replaces a null with the short name before comparing, so kOut expects
    // "Out" as both names. Rows that repeat the short name here, such as "Cutoff", expect exactly
    // what a null would.
    const char* longName;
    // Some tables write this word in decimal and others in hex; the tests see no difference. 17 is
    // 0x11, 24 is 0x18, 81 is 0x51 and 88 is 0x58.
    unsigned init;
    // The split between this and init is for the reader only, because both tests work on the
    // combined word from Flags(). Moving a bit from one field to the other changes no result.
    unsigned added;
    // Rows are brace-initialised in declaration order, so the last three numbers are minimum,
    // maximum and default. The list test compares them with exact float equality, so a literal
    // must round to the same float as the module's own value; this is why 0.33333334f and 105.0f /
    // 127.0f are spelled out.
    float min, max, def;

    // Gives the flag word a finished parameter should hold. For the resonant "Cutoff", 0x804011 |
    // 0xc0 is 0x8040d1, and as 0x800000 is set the result is 0x18040d1. The LFO "Rate" is written
    // as 0x1804011 and already has the extra bit, so the OR leaves it unchanged.
    unsigned Flags() const
    {
        unsigned f = init | added;
        if (f & 0x800000u) f |= 0x1000000u;
        return f;
    }
};

// How a module's saved data begins: with its module word, or with its curve (a point list)
// before the module word.
enum class Lead { kModuleWord, kCurve };

// Describes how to create a module, how to get past the start of its saved bytes, and what
// parameters to expect. Make uses type and category, the save test uses lead, and both
// parameterised tests walk rows.
struct Module {
    // Not a unique key by itself: "SubPatch" has two entries that differ in category, so registry
    // lookups and test names must take the category into account.
    const char* type;
    // A null sends Make down the box path instead of the registry. Code that compares or prints
    // the category has to test for null first, because strcmp and std::string both need a real
    // string.
    const char* category;   // null: not in the registry (the Output box's module)
    // Read only by SavedChunksFollowTheRows. With kModuleWord on a module that saves a curve
    // first, the reader would take the curve's first two words for the module word and the
    // parameter count.
    Lead lead;
    // The index of a row is both the parameter's index in m_pParams and the place of its chunk in
    // the saved data, so rows may not be sorted or regrouped. The size is the exact parameter
    // count expected.
    std::vector<Row> rows;
};

// The output level every module creates first; modulators widen it to -1..1.
const Row kOut{"Out", nullptr, 0x31, 0, 0, 1, 1};
// Shared by the modulators whose output level has no further bits. ADSR writes its own "Out" row
// instead, because its module adds 0x40, which also puts a range index in the saved chunk.
const Row kOutBipolar{"Out", nullptr, 0x31, 0, -1, 1, 1};

// The eight resonant filters share one list; only the number of kernels ("Mode") differs.
std::vector<Row> ResonantRows(float modeMax)
{
    // modeMax is the top of the "Mode" range, not a count: 3 allows the positions 0 to 3 and 1
    // allows 0 and 1. Six table entries pass 3, while Acid and MS20 pass 1. A change to any other
    // row here changes what is expected of all eight filters.
    return {
        {"Out", "Out", 0x31, 0, 0, 1, 1},
        {"Cutoff", "Cutoff", 0x804011, 0xc0, 0, 1, 1},
        {"Reso", "Resonance", 0x804011, 0x40, 0, 1, 0},
        {"Kybd", "Kybd Trk", 0x800011, 0xc0, -2, 2, 0},
        {"Mode", "Mode", 0x4, 0, 0, modeMax, 0},
        {"Type", "Type", 0x4, 0, 0, 10, 0},
        {"Mod", "Modulation Depth", 0x804051, 0, 0, 1, 0.5f},
        {"Sat", "Saturation", 0x800011, 0, 0, 1, 0},
        {"Drive", "Drive", 0x800011, 0, 0, 1, 0},
        {"Sat/Mod", "Sat/Mod", 0x4, 0, 0, 1, 0},
    };
}

// Expected by both Comb and Allpass, so a parameter added to one of them alone needs a separate
// list. "Freq" shows how flags become saved size: 0x800011 | 0x40 gains 0x1000000, which announces
// a range index and a second value, giving a chunk of 24 + 8 = 32 bytes. "KybdTrk" with flag 8
// announces nothing and stays at 24.
std::vector<Row> DelayLineRows()
{
    return {
        kOut,
        {"Freq", nullptr, 0x800011, 0x40, 0, 1, 1},
        {"Fback", "Feedback", 0x800011, 0, 0, 1, 0},
        {"Damp", "Damp", 0x800011, 0, 0, 1, 0},
        {"Mode", "Mode", 0x4, 0, 0, 1, 0},
        {"Polarity", "Polarity", 0x800011, 0, -1, 1, 1},
        {"KybdTrk", "Keyboard Tracking", 8, 0, 0, 1, 0},
        {"Scale", "Freq Scale", 0x800011, 0, -1, 1, 0},
    };
}

// Used for both SubPatch entries, the generator and the effect. It comes to 13 rows: the output
// level, eight knobs and four switches or choices, so "Control" is at index 9 and "Adv" at index
// 12.
std::vector<Row> SubPatchRows()
{
    std::vector<Row> rows{kOut};
    // The eight knobs carry the same name and range, so only their place tells them apart.
    // FindByName pairs the k-th row with the module's k-th parameter of that name, and the values
    // planted by position then show whether the chunks come out in the same order.
    for (int i = 0; i < 8; i++) rows.push_back({" ", "", 0x800011, 0, 0, 1, 0});
    rows.push_back({"Control", nullptr, 4, 0, 0, 1, 1});
    // Minimum and maximum are both 0 in a new module, so there is no span to spread a test value
    // over. Planted returns the minimum, and the save test expects 0 in this chunk.
    rows.push_back({"Patch", nullptr, 4, 0, 0, 0, 0});   // the panel widens it to the slot count
    rows.push_back({"Edit", nullptr, 4, 0, 0, 1, 0});
    rows.push_back({"Adv", nullptr, 4, 0, 0, 1, 0});
    return rows;
}

// Produces 12 rows: the output level, ten band gains at indices 1 to 10, and the preset choice at
// index 11.
std::vector<Row> Eq10Rows()
{
    // The trailing space in "3 ", and the one in "125Hz " below, are part of the expected text.
    // Names are compared exactly, so trimming them here would make the list test fail. Row keeps
    // only the pointers, which is fine for string literals because they live as long as the
    // program.
    static const char* const shortNames[] = {"1", "2", "3 ", "4", "5", "6", "7", "8", "9", "10"};
    // Runs parallel to shortNames: entry i of each makes one row, so i = 4 pairs "5" with "500Hz".
    // Both arrays must keep ten entries to match the loop below.
    static const char* const longNames[] = {"31Hz", "62Hz", "125Hz ", "250Hz", "500Hz",
                                            "1kHz", "2kHz", "4kHz",   "8kHz",  "16kHz"};
    std::vector<Row> rows{kOut};
    for (int i = 0; i < 10; i++) rows.push_back({shortNames[i], longNames[i], 0x31, 0, 0, 2, 1});
    // The 0x04 in this word gives kind code 2 in the saved word. The 0x200 is not among the bits
    // SavedBits translates, so only the list test, which compares the whole flag word, checks it.
    rows.push_back({"presets", "presets", 0x204, 0, 0, 2, 0});
    return rows;
}

// Three bands of seven (told apart by their place only), then the module's own.
std::vector<Row> MultiCompRows()
{
    // The list comes to 33 rows: the output level, 3 x 7 band rows at indices 1 to 21, and eleven
    // module-wide rows from index 22 to 32.
    std::vector<Row> rows{kOut};
    // Band b starts at index 1 + 7 * b, that is 1, 8 and 15. The names repeat in each band:
    // "Ratio" sits at 3, 10 and 17, and for row 17 FindByName counts two earlier uses and takes
    // the module's third "Ratio".
    for (int b = 0; b < 3; b++) {
        rows.push_back({"Attack", nullptr, 0x11, 0x40, 0, 1, 0.05f});
        rows.push_back({"Release", nullptr, 0x11, 0x40, 0, 1, 0.3f});
        rows.push_back({"Ratio", nullptr, 0x11, 0, 0, 1, 0.5f});
        rows.push_back({"Thres", "Threshold", 0x11, 0, 0, 1, 0.5f});
        rows.push_back({"Knee", nullptr, 0x11, 0, 0, 1, 0.5f});
        rows.push_back({"MakeUp", "Makeup Gain", 0x11, 0, 0, 1, 0});
        rows.push_back({"Toggle", nullptr, 0x4, 0, 0, 2, 0});
    }
    // From here on each name occurs once in the list, so these rows are found by name alone. The
    // three rows "Low", "Mid" and "High" follow the last band's "Toggle" directly, and inserting a
    // band row above would shift all of them in stored patches.
    rows.push_back({"Low", nullptr, 0x11, 0, -1, 1, 0});
    rows.push_back({"Mid", nullptr, 0x11, 0, -1, 1, 0});
    rows.push_back({"High", nullptr, 0x11, 0, -1, 1, 0});
    rows.push_back({"Gain", "Final Gain", 0x11, 0, -1, 1, 0});
    rows.push_back({"Freq1", nullptr, 0x11, 0x40, 0, 1, 0.5f});
    rows.push_back({"Freq2", nullptr, 0x11, 0x40, 0, 1, 0.5f});
    rows.push_back({"Amount", nullptr, 0x11, 0, 0, 1, 1});
    rows.push_back({"Mode", nullptr, 0x4, 0, 0, 1, 1});
    rows.push_back({"Band", nullptr, 0x4, 0, 0, 2, 0});
    rows.push_back({"Solo", nullptr, 0x4, 0, 0, 1, 0});
    rows.push_back({"Link", "Stereo Link", 0x4, 0, 0, 1, 0});
    return rows;
}

// Four bands of six parameters (band 0 starts as "Lowpass"), then the editor's band choice
// (also named "Order") and its "GainMod" switch.
std::vector<Row> ParametricRows()
{
    // The list comes to 27 rows: the output level, 4 x 6 band rows at indices 1 to 24, then the
    // two editor rows at 25 and 26.
    std::vector<Row> rows{kOut};
    for (int b = 0; b < 4; b++) {
        // The default is the one value that differs between bands: 1 for band 0 at index 1, and 0
        // for the bands starting at 7, 13 and 19. The list test also expects a new module's
        // current value to equal it.
        rows.push_back({"Type", "Type", 0x4, 0, 0, 8, b == 0 ? 1.0f : 0.0f});
        rows.push_back({"Freq", "Freq", 0x800011, 0x80, 0, 1, 1});
        rows.push_back({"Reso", "Resonance", 0x800011, 0, 0, 1, 0});
        rows.push_back({"Gain", "Gain", 0x800011, 0, -1, 1, 0});
        rows.push_back({"Order", "Order", 0x800011, 0, 0, 1, 0});
        // One of the larger chunks: 0x804051 holds 0x40, 0x4000 and 0x800000, so the saved data
        // has a range index, MIDI amounts and a second value after the flags word. That is 24 + 12
        // = 36 bytes.
        rows.push_back({"Mod", "Modulation Depth", 0x804051, 0, 0, 1, 0.5f});
    }
    // The fifth "Order" in the list, after those at indices 5, 11, 17 and 23. It differs from them
    // in kind and range (0x4, 0 to 4), so a module that placed it ahead of a band's "Order" would
    // fail on flags as well as on position.
    rows.push_back({"Order", "Order", 0x4, 0, 0, 4, 0});
    rows.push_back({"GainMod", "GainMod", 0x4, 0, 0, 1, 0});
    return rows;
}

// The table is built on the first call and kept until the program ends, so the references handed
// out by Entry and held by the tests stay valid. A test's parameter is an index into this vector.
// The order of the modules has no meaning for the checks, but the order of the rows inside each
// one does.
const std::vector<Module>& Modules()
{
    static const std::vector<Module> modules = {
        // ---- Modulators
        {"LFO",
         "Modulator",
         Lead::kModuleWord,
         {
             kOutBipolar,
             {"Rate", nullptr, 0x1804011, 0, 0, 1, 0},
             {"Amount", nullptr, 0x1804011, 0, 0, 2, 0.2f},
             {"Fade", nullptr, 0x1800011, 0, 0, 1, 0},
             {"Phase", nullptr, 0x1800011, 0x110000, 0, 1, 0},
             {"Waveform", nullptr, 4, 0, 0, 5, 0},
             {"Sync", nullptr, 4, 0, 0, 1, 0},
             {"Trigger", nullptr, 4, 0, 0, 1, 1},
             {"Bipolar", nullptr, 4, 0, 0, 1, 1},
             {"Inv", "Invert", 4, 0, 0, 1, 0},
             {"Kybd", "Kybd Trk", 0x1800011, 0xc0, -2, 2, 0},
             {"Kybd.Mode", nullptr, 4, 0, 0, 1, 1},
         }},
        {"ADSR",
         "Modulator",
         Lead::kModuleWord,
         {
             {"Out", nullptr, 0x31, 0x40, -1, 1, 1},
             {"A", "Attack", 0x1801011, 0xc0, 0, 2, 0},
             {"D", "Decay", 0x1800011, 0x40, 0, 2, 0.25f},
             {"S", "Sustain", 0x1804011, 0, 0, 1, 0.5f},
             {"R", "Release", 0x1800011, 0x40, 0, 2, 0.25f},
             {"Bipolar", nullptr, 4, 0, 0, 1, 0},
             {"Delay", nullptr, 1, 0, 0, 1, 0},
             {"Amount", nullptr, 1, 0, -1, 1, 0.5f},
             {"Trigger", nullptr, 4, 0, 0, 1, 1},
             {"Curve", nullptr, 4, 0, 0, 3, 1},
             {"Inv", "Invert", 4, 0, 0, 1, 0},
             {"Clk", "Click", 4, 0, 0, 1, 0},
         }},
        {"Envelope",
         "Modulator",
         Lead::kCurve,
         {
             kOutBipolar,
             {"Amp", nullptr, 0x11, 0, 0, 1, 1},
             {"Duration", nullptr, 0x11, 0x880, 0, 1, 0.25f},
             {"Slope", nullptr, 0x11, 0, -1, 1, 0},
             {"Sustain", nullptr, 4, 0, 0, 1, 1},
             {"Bipolar", nullptr, 4, 0, 0, 1, 0},
             {"Trigger", nullptr, 4, 0, 0, 1, 1},
             {"Offset", nullptr, 0x11, 0, 0, 1, 0},
             {"Inv", "Invert", 4, 0, 0, 1, 0},
             {"Clk", "Click", 4, 0, 0, 1, 0},
             {"Curve", nullptr, 4, 0, 0, 4, 1},
         }},
        {"Step",
         "Modulator",
         Lead::kCurve,
         {
             kOutBipolar,
             {"Amp", nullptr, 0x11, 0, 0, 1, 1},
             {"Steptime", nullptr, 0x11, 0, -1, 1, 0},
             {"Slope", nullptr, 0x11, 0, -1, 1, 0},
             {"Loop", nullptr, 4, 0, 0, 1, 1},
             {"Bipolar", nullptr, 4, 0, 0, 1, 0},
             {"Trigger", nullptr, 4, 0, 0, 1, 1},
             {"Steps", nullptr, 8, 0, 1, 32, 8},
             {"Inv", "Invert", 4, 0, 0, 1, 0},
             {"Snap", nullptr, 4, 0, 0, 1, 0},
             {"Smooth", nullptr, 4, 0, 0, 1, 0},
             {"Tempo", nullptr, 4, 0, 0, 11, 2},
             {"Clk", "Click", 4, 0, 0, 1, 0},
             {"Pattern", nullptr, 4, 0, 0, 7, 0},
         }},
        {"HFO",
         "Modulator",
         Lead::kModuleWord,
         {
             kOutBipolar,
             {"Rate", nullptr, 0x1800011, 0, 0, 1, 0},
             {"Amount", nullptr, 0x1800011, 0, 0, 2, 1},
             {"Fade", nullptr, 0x1800011, 0, 0, 1, 0},
             {"Phase", nullptr, 0x1800011, 0x10000, 0, 1, 0},
             {"Waveform", nullptr, 4, 0, 0, 4, 0},
             {"FM", nullptr, 4, 0, 0, 1, 0},
             {"Trigger", nullptr, 4, 0, 0, 1, 1},
             {"Bipolar", nullptr, 4, 0, 0, 1, 1},
             {"Snap", nullptr, 4, 0, 0, 1, 0},
             {"Ratio", nullptr, 0x1800011, 0x80, -1, 1, 0},
         }},
        {"Decay",
         "Modulator",
         Lead::kModuleWord,
         {
             kOutBipolar,
             {"Decay", nullptr, 0x1800011, 0, 0, 1, 0.25f},
             {"Amount", nullptr, 0x1800011, 0, 0, 2, 2},
             {"Delay", nullptr, 0x1800011, 0, 0, 1, 0},
             {"Waveform", nullptr, 4, 0, 0, 4, 0},
             {"Trigger", nullptr, 4, 0, 0, 1, 1},
             {"Loop", nullptr, 0x1800011, 0, 0, 1, 0},
             {"Sync", nullptr, 4, 0, 0, 1, 1},
             {"Bipolar", nullptr, 4, 0, 0, 1, 0},
             {"Inv", "Invert", 4, 0, 0, 1, 0},
         }},
        {"MidiTrig",
         "Modulator",
         Lead::kModuleWord,
         {
             kOutBipolar,
             {"Note", "Note scale", 17, 0, 0, 1, 1},
             {"Velocity", "Velocity scale", 17, 0, 0, 1, 1},
             {"Amount", nullptr, 17, 0, 0, 1, 1},
             {"Mix", "Mix (Note/Velo)", 17, 0, 0, 1, 1},
             {"Bipolar", nullptr, 4, 0, 0, 1, 0},
             {"Trigger", nullptr, 4, 0, 0, 1, 1},
             {"Ramp", nullptr, 4, 0, 0, 1, 1},
             {"Inv", "Invert", 4, 0, 0, 1, 0},
         }},
        {"MidiData",
         "Modulator",
         Lead::kModuleWord,
         {
             kOutBipolar,
             {"Control", "Control", 1, 0, 0, 1, 0},
             {"Value", nullptr, 17, 0, 0, 1, 0.5f},
             {"Type", "Type", 4, 0, 0, 4, 4},
             {"Bipolar", nullptr, 4, 0, 0, 1, 1},
             {"MidiLearn", "Midi Learn", 4, 0, 0, 1, 0},
             {"Bias", nullptr, 17, 0, -1, 1, 0},
             {"Smooth", nullptr, 17, 0, 0, 1, 0},
             {"Inv", "Invert", 4, 0, 0, 1, 0},
             {"Delta", nullptr, 4, 0, 0, 1, 0},
         }},
        {"EnvFollow",
         "Modulator",
         Lead::kModuleWord,
         {
             kOutBipolar,
             {"Attack", nullptr, 0x1800011, 0x40, 0, 1, 0},
             {"Release", nullptr, 0x1800011, 0x40, 0, 1, 0.2f},
             {"Bipolar", nullptr, 4, 0, 0, 1, 0},
             {"Inv", "Invert", 4, 0, 0, 1, 0},
             {"Mode", nullptr, 4, 0, 0, 1, 0},
             {"Scale", nullptr, 0x1800011, 0, 0, 2, 1},
             {"Smooth", nullptr, 0x1800011, 0, 0, 1, 0},
         }},
        {"S&H",
         "Modulator",
         Lead::kModuleWord,
         {
             kOutBipolar,
             {"Rate", nullptr, 0x1800011, 0, 0, 1, 0.25f},
             {"Curve", nullptr, 0x1800011, 0, -1, 1, -1},
             {"Phase", nullptr, 0x1800011, 0, -1, 1, 0},
             {"Amount", nullptr, 0x1800011, 0, 0, 1, 1},
             {"Trigger", nullptr, 4, 0, 0, 1, 0},
             {"Sync", nullptr, 4, 0, 0, 1, 0},
             {"Slew", nullptr, 4, 0, 0, 3, 2},
         }},
        {"Shaper",
         "Modulator",
         Lead::kCurve,
         {
             kOutBipolar,
             {"Slope", nullptr, 0x1800011, 0, -1, 1, 0},
             {"Bias", nullptr, 0x1800011, 0, -1, 1, 0},
             {"Smooth", nullptr, 0x1800011, 0, 0, 1, 0},
             {"Amount", nullptr, 0x1800011, 0, 0, 1, 1},
             {"Bipolar", nullptr, 4, 0, 0, 1, 1},
             {"Mode", nullptr, 4, 0, 0, 3, 2},
             {"Unity Gain", nullptr, 4, 0, 0, 1, 0},
         }},
        {"Control",
         "Modulator",
         Lead::kModuleWord,
         {
             kOutBipolar,
             {"Scale", nullptr, 17, 0, 0, 2, 1},
             {"Polarity", nullptr, 17, 0, -1, 1, 1},
             {"Bias", nullptr, 17, 0, -1, 1, 0},
             {"Smooth", nullptr, 17, 0, 0, 1, 0},
             {"Bipolar", nullptr, 4, 0, 0, 1, 0},
             {"Signal", nullptr, 4, 0, 0, 4, 0},
         }},
        {"Clock",
         "Modulator",
         Lead::kModuleWord,
         {
             kOutBipolar,
             {"Rate", nullptr, 0x1800011, 0, 0, 2, 1},
             {"Amp", nullptr, 0x1800011, 0, 0, 2, 1},
             {"Phase", nullptr, 0x1800011, 0x100000, -1, 1, 0},
             {"Bias", nullptr, 0x1800011, 0, -1, 1, 0},
             {"Bipolar", nullptr, 4, 0, 0, 1, 1},
             {"Mode", nullptr, 4, 0, 0, 3, 0},
             {"Free Run", nullptr, 4, 0, 0, 1, 1},
         }},

        // ---- Filters
        {"SVF", "Filter", Lead::kModuleWord, ResonantRows(3)},
        {"SVF2", "Filter", Lead::kModuleWord, ResonantRows(3)},
        {"SKF", "Filter", Lead::kModuleWord, ResonantRows(3)},
        {"Zolzer", "Filter", Lead::kModuleWord, ResonantRows(3)},
        {"Moog", "Filter", Lead::kModuleWord, ResonantRows(3)},
        {"Moog2", "Filter", Lead::kModuleWord, ResonantRows(3)},
        {"Acid", "Filter", Lead::kModuleWord, ResonantRows(1)},
        {"MS20", "Filter", Lead::kModuleWord, ResonantRows(1)},
        {"Comb", "Filter", Lead::kModuleWord, DelayLineRows()},
        {"Allpass", "Filter", Lead::kModuleWord, DelayLineRows()},
        {"Formant",
         "Filter",
         Lead::kModuleWord,
         {
             kOut,
             {"Vowel1", "Vowel 1", 0x800011, 0, 0, 1, 0},
             {"Vowel2", "Vowel 2", 0x800011, 0, 0, 1, 0},
             {"Blend", "Blend", 0x800011, 0, 0, 1, 0},
             {"Mode", "Mode", 0x4, 0, 0, 1, 0},
             {"Type", "Type", 0x4, 0, 0, 10, 0},
             {"Amount", "Amount", 0x800011, 0, 0, 1, 1},
             // The formant's own "Type" has no effect on the sound. Its range runs from 0 up to
             // 16: created from 16 down to 0, host automation divided by a negative span.
             {"Type", nullptr, 8, 0, 0, 16, 1},
         }},
        {"Shelving",
         "Filter",
         Lead::kModuleWord,
         {
             kOut,
             {"LP", "Lowpass", 0x800011, 0x40, 0, 1, 1},
             {"LP Gain", nullptr, 0x800011, 0, 0, 1, 1},
             {"HP", "Highpass", 0x800011, 0x40, 0, 1, 0},
             {"HP Gain", nullptr, 0x800011, 0, 0, 1, 1},
             {"Mode", "Mode", 0x4, 0, 0, 1, 0},
         }},
        {"Delay",
         "Effect",
         Lead::kModuleWord,
         {
             kOut,
             {"Delay", nullptr, 0x800011, 0, 0, 1, 0.375f},
             {"Fine", nullptr, 0x800011, 0x40, -1, 1, 0},
             {"Fback", "Feedback", 0x800011, 0, 0, 1, 0.25f},
             {"Stereo", nullptr, 0x11, 0, -1, 1, -1},
             {"Tap", nullptr, 0x800011, 0, 0, 1, 1},
             {"PingPong", nullptr, 0x800011, 0, -1, 1, 1},
             {"LP", "Lowpass", 0x800011, 0x40, 0, 1, 1},
             {"HP", "Highpass", 0x800011, 0x40, 0, 1, 0},
             {"DryOut", nullptr, 0x4, 0, 0, 1, 1},
             {"Filter", nullptr, 0x4, 0, 0, 1, 1},
             {"Antiphase", nullptr, 0x4, 0, 0, 1, 1},
         }},
        {"Reverb",
         "Effect",
         Lead::kModuleWord,
         {
             kOut,
             {"Decay", nullptr, 0x11, 0, 0, 1, 0.2f},
             {"Wet", nullptr, 0x11, 0, 0, 1, 0.09f},
             {"Dry", nullptr, 0x11, 0, 0, 1, 1},
             {"Reverb Type", nullptr, 0x4, 0, 0, 7, 0},
             {"Pre", "Predelay", 0x11, 0, 0, 1, 0},
             {"Fback", "Feedback", 0x11, 0, 0, 1, 0},
             {"Damp", nullptr, 0x11, 0, 0, 1, 0},
             {"Pan", nullptr, 0x11, 0, -1, 1, 0},
             {"LP", "Lowpass", 0x11, 0x40, 0, 1, 1},
             {"HP", "Highpass", 0x11, 0x40, 0, 1, 0},
             {"LP Gain", nullptr, 0x11, 0, 0, 1, 1},
             {"HP Gain", nullptr, 0x11, 0, 0, 1, 1},
             {"Size", nullptr, 0x1, 0, 0, 1, 1},
             {"Filter", nullptr, 0x4, 0, 0, 1, 1},
             {"Sync", nullptr, 0x4, 0, 0, 1, 0},
             {"Early", "Early", 0x31, 0, 0, 1, 1},
             {"Mod", nullptr, 0x4, 0, 0, 1, 1},
             {"Stereo", nullptr, 0x4, 0, 0, 1, 1},
         }},
        {"Chorus",
         "Effect",
         Lead::kModuleWord,
         {
             kOut,
             {"LDelay", "Left Delay", 0x11, 0, -1, 1, 0},
             {"RDelay", "Right Delay", 0x11, 0, -1, 1, 0},
             {"Fback", "Feedback", 0x11, 0, 0, 1, 0},
             {"Amount", nullptr, 0x11, 0x20000, 0, 1, 0.5f},
             {"Type", nullptr, 0x4, 0, 0, 7, 0},
             {"Series", nullptr, 0x4, 0, 0, 1, 0},
             {"Depth", nullptr, 0x11, 0x40, 0, 1, 0.5f},
             {"Spread", nullptr, 0x11, 0, 0, 1, 0},
             {"AntiPhase", nullptr, 0x4, 0, 0, 1, 1},
             {"LP", "Lowpass", 0x11, 0x40, 0, 1, 1},
             {"HP", "Highpass", 0x11, 0x40, 0, 1, 0},
             {"Flt FB", "Filter Feedback", 0x4, 0, 0, 1, 0},
             {"Neg FB", nullptr, 0x4, 0, 0, 1, 0},
             {"Phase", "Phase Offset", 0x21, 0, 0, 1, 0.5f},
             {"Rate", "LFO Rate", 0x11, 0, 0, 1, 0.16f},
             {"Amp", "LFO Amp", 0x11, 0, 0, 2, 1},
             {"Waveform", nullptr, 0x4, 0, 0, 5, 1},
             {"Adv", nullptr, 0x4, 0, 0, 1, 0},
             {"XFeed", "Crossfeed", 0x11, 0, 0, 1, 0},
             {"Width", "Stereo Width", 0x11, 0, 0, 2, 1},
             {"Flt CH", "Filter Chorus", 0x4, 0, 0, 1, 0},
             {"FBD", "Feedback Delay", 0x21, 0, 0, 1, 0.5f},
         }},
        {"Phaser",
         "Effect",
         Lead::kModuleWord,
         {
             kOut,
             {"LDelay", nullptr, 0x11, 0, -1, 1, 0},
             {"RDelay", nullptr, 0x11, 0, -1, 1, 0},
             {"Fback", "Feedback", 0x800011, 0, 0, 1, 0.7f},
             {"Amount", nullptr, 0x800011, 0, 0, 1, 1},
             {"Type", nullptr, 0x4, 0, 0, 7, 1},
             {"AntiPhase", nullptr, 0x4, 0, 0, 1, 1},
             {"Neg FBack", nullptr, 0x4, 0, 0, 1, 0},
         }},
        {"PitchShift",
         "Effect",
         Lead::kModuleWord,
         {
             kOut,
             {"Shift", nullptr, 0x11, 0, 0, 2, 1},
             {"Amount", nullptr, 0x11, 0, 0, 1, 1},
             {"Type", nullptr, 8, 0, 0, 0, 0},
             {"Fback", "Feedback", 0x11, 0, 0, 1, 0},
             {"Depth", nullptr, 0x11, 0, 0, 1, 1},
         }},
        {"Repeater",
         "Effect",
         Lead::kModuleWord,
         {
             kOut,
             {"Interval", nullptr, 0x11, 0, 0, 1, 0.5f},
             {"Repeat", nullptr, 0x11, 0, 0, 1, 1},
             {"Delta", nullptr, 0x11, 0, -2, 2, 0},
             {"Amount", nullptr, 0x11, 0, 0, 1, 1},
             {"Sync", nullptr, 0x4, 0, 0, 1, 1},
             {"Snap", nullptr, 0x4, 0, 0, 1, 0},
         }},
        {"EQ3",
         "Filter",
         Lead::kModuleWord,
         {
             kOut,
             {"Low", "Low Gain", 0x800011, 0, 0, 2, 1},
             {"Mid", "Mid Gain", 0x800011, 0, 0, 2, 1},
             {"Hi", "High Gain", 0x800011, 0, 0, 2, 1},
             {"Amount", "Amount", 0x800011, 0, 0, 1, 1},
             {"Freq1", "Freq1", 0x800011, 0x40, 0, 1, 0.5f},
             {"Freq2", "Freq2", 0x800011, 0x40, 0, 1, 0.5f},
             {"FreqLoMid", "FreqLoMid", 0x4, 0, 0, 1, 0},
             {"mode", "mode", 0x4, 0, 0, 1, 0},
         }},
        {"EQ10", "Filter", Lead::kModuleWord, Eq10Rows()},
        {"Parametric", "Filter", Lead::kModuleWord, ParametricRows()},
        {"EQ31",
         "Filter",
         Lead::kModuleWord,
         {
             kOut,
             {"presets", "presets", 0x4, 0, 0, 2, 0},
             {"Gain", "Gain", 0x11, 0, 0, 2, 1},
             {"Amount", "Amount", 0x11, 0, 0, 1, 1},
             {"Range", "Range", 0x8, 0, 0, 3, 0},
             {"Scale", "Scale", 0x1, 0, 0, 2, 1},
             {"BW", "Bandwidth", 0x1, 0, 0, 2, 1},
             {"Mode", "Mode", 0x208, 0, 0, 4, 1},
         }},

        // ---- Generators
        {"Osc 1",
         "Generator",
         Lead::kModuleWord,
         {
             kOut,
             {"PW", "Pulse Width", 0x11, 0, -1, 1, 0},
             {"Phase", "Phase", 0x8011, 0x10000, 0, 1, 0},
             {"Detune", nullptr, 0x11, 0, -1, 1, 0},
             {"Freq", nullptr, 0x1D1, 0, -1, 1, 0},
             {"Waveform", nullptr, 4, 0, 0, 4, 0},
             {"Trigger", nullptr, 4, 0, 0, 1, 0},
         }},
        {"Osc 2",
         "Generator",
         Lead::kModuleWord,
         {
             kOut,
             {"PW", "Pulse Width", 0x11, 0, -1, 1, 0},
             {"Phase", "Phase", 0x8011, 0x10000, 0, 1, 0},
             {"Tune", "Tune", 0x11, 0, -1, 1, 0},
             {"Freq", nullptr, 0x1D1, 0, -1, 1, 0},
             {"Mix", "Osc Mix", 0x11, 0, -1, 1, 0},
             {"Tune2", "Tune2", 0x11, 0, -1, 1, 0},
             {"Freq2", nullptr, 0x1D1, 0, 0, 1, 0},
             {"Ringmod", nullptr, 0x11, 0, 0, 1, 0},
             {"Waveform", nullptr, 4, 0, 0, 4, 0},
             {"Waveform2", nullptr, 4, 0, 0, 4, 0},
             {"Trigger", nullptr, 4, 0, 0, 1, 0},
             {"HardSync", nullptr, 4, 0, 0, 1, 0},
         }},
        {"Sampler",
         "Generator",
         Lead::kModuleWord,
         {
             kOut,
             {"Start", nullptr, 0x11, 0, 0, 1, 0},
             {"Freq", nullptr, 0x1D1, 0, -1, 1, 0},
             {"Loop", nullptr, 4, 0, 0, 3, 0},
             {"Trigger", nullptr, 4, 0, 0, 1, 1},
             {"Length", nullptr, 0x11, 0, 0, 1, 1},
             {"Delta", nullptr, 0x811, 0, -1, 1, 0},
             {"Zoom", nullptr, 0x1, 0, 0, 1, 0},
             {"Scale", nullptr, 0x1, 0, -1, 1, 0},
             {"Pos", "Position", 0x11, 0, 0, 1, 0},
             {"Sample", "Sample Index", 0x18, 0, 1, 1.001f, 1},
             {"SmpTrig", "Sample Trigger", 4, 0, 0, 1, 0},
             {"Multi", "Multisample", 4, 0, 0, 1, 0},
             {"Ramp", nullptr, 4, 0, 0, 1, 1},
             {"HQ", nullptr, 4, 0, 0, 1, 0},
         }},
        {"Granular",
         "Generator",
         Lead::kModuleWord,
         {
             kOut,
             {"Size", "Grain Size", 0x11, 0, 0, 1, 0.5f},
             {"Rate", "Grain Rate", 0x11, 0, 0, 1, 0.5f},
             {"Shape", "Grain Shape", 0x11, 0, 0, 1, 1},
             {"Speed", nullptr, 0x11, 0, 0, 2, 1},
             {"Freq", nullptr, 0xD1, 0, -1, 1, 0},
             {"Mode", nullptr, 4, 0, 0, 1, 0},
             {"Trigger", nullptr, 4, 0, 0, 1, 1},
             {"Zoom", nullptr, 0x1, 0, 0, 1, 0},
             {"Scale", nullptr, 0x1, 0, -1, 1, 0},
             {"Pos", "Grain Position", 0x11, 0, 0, 1, 0},
             {"Sample", "Sample Index", 0x8, 0, 0, 0.001f, 0},
             {"SmpTrig", "Sample Trigger", 4, 0, 0, 1, 0},
             {"Multi", "Multisample", 4, 0, 0, 1, 0},
             {"Pan", nullptr, 0x11, 0, -1, 1, 0},
             {"Freq", "Grain Freq", 0xD1, 0, -1, 1, 0},
             {"HQ", nullptr, 4, 0, 0, 1, 0},
             {"Sync", nullptr, 4, 0, 0, 1, 0},
             {"Stereo", "Stereo Spread", 0x11, 0, -1, 1, 0},
             {"Pos", nullptr, 4, 0, 0, 1, 1},
             {"Freq", nullptr, 4, 0, 0, 1, 0},
             {"Size", nullptr, 4, 0, 0, 1, 0},
             {"Pan", nullptr, 4, 0, 0, 1, 0},
         }},
        {"Noise",
         "Generator",
         Lead::kModuleWord,
         {
             kOut,
             {"Amp", "Amp", 0x11, 0, 0, 2, 1},
             {"Seed", "Seed", 0x11, 0, 0, 1, 0},
             {"LP", "Lowpass", 0x11, 0x40, 0, 1, 1},
             {"HP", "Highpass", 0x11, 0x40, 0, 1, 0},
             {"Waveform", nullptr, 4, 0, 0, 3, 1},
             {"Trig", "Trigger", 4, 0, 0, 1, 0},
             {"Filter", nullptr, 4, 0, 0, 1, 1},
             {"Cycle", nullptr, 4, 0, 0, 1, 0},
         }},
        {"Additive",
         "Generator",
         Lead::kModuleWord,
         {
             kOut,
             {"Monics", "Harmonics", 0x1, 0, 0, 1, 1},
             {"Init", "Phase Init", 0x11, 0, 0, 1, 0},
             {"Freq", nullptr, 0x1D1, 0, -1, 1, 0},
             {"Detune", nullptr, 0x11, 0, -1, 1, 0},
             {"Trigger", nullptr, 4, 0, 0, 1, 1},
             {"Phase", nullptr, 0x11, 0, -1, 1, 0},
             {"Scale", "Scale", 0x1, 0, 0, 2, 1},
             {"Gibbs", nullptr, 0x1, 0, 0, 1, 0},
             {"Waveform", nullptr, 4, 0, 0, 64, 0},
             {"Offset", "Phase Offset", 0x1, 0, -1, 1, 0},
         }},
        {"Pad",
         "Generator",
         Lead::kModuleWord,
         {
             kOut,
             {"Start", nullptr, 0x11, 0, 0, 1, 0},
             {"BW", "Bandwidth", 0x1, 0, 0, 1, 0.25f},
             {"Detune", nullptr, 0x11, 0, -1, 1, 0},
             {"Freq", nullptr, 0x1D1, 0, -1, 1, 0},
             {"Waveform", nullptr, 4, 0, 0, 4, 0},
             {"Trigger", nullptr, 4, 0, 0, 1, 1},
             {"Monics", "Harmonics", 0x8, 0, 0, 1, 0.5f},
             {"Stereo", nullptr, 0x11, 0, 0, 1, 0.5f},
             {"BWScale", "Bandwidth Scale", 0x1, 0, 0, 2, 1},
             {"Ramp", nullptr, 4, 0, 0, 1, 1},
             {"Precalc", nullptr, 4, 0, 0, 3, 1},
             {"HQ", nullptr, 4, 0, 0, 1, 0},
             {"Harmonic", nullptr, 4, 0, 0, 1, 1},
             {"AddNoise", nullptr, 4, 0, 0, 1, 0},
         }},
        {"Input",
         "Generator",
         Lead::kModuleWord,
         {
             kOut,
             {"Stream", nullptr, 4, 0, 0, 1, 0},
             {"Mode", nullptr, 4, 0, 0, 3, 0},
             {"Volume", nullptr, 0x51, 0, -1, 1, 0},
             {"Pan", nullptr, 17, 0, -1, 1, 0},
         }},

        // ---- Controllers and amplifiers
        {"NotePitch",
         "Controller",
         Lead::kModuleWord,
         {
             kOut,
             {"Note", "Basenote", 24, 0xC0, -12, 12, 0},
             {"Octave", "Basenote", 24, 0, 0, 9, 3},
             {"Tune", nullptr, 0x451, 0x80080, -1, 1, 0},
             {"Porta", "Portamento", 0x51, 0x80, 0, 2, 0},
             {"Trigger", nullptr, 4, 0, 0, 1, 1},
             {"Mode", nullptr, 4, 0, 0, 8, 0},
         }},
        {"Amplifier",
         "Amplifier",
         Lead::kModuleWord,
         {
             kOut,
             {"Amp", nullptr, 0x804011, 0x20000 | 0x80, 0, 1, 0.5f},
             {"Velocity", nullptr, 0x800011, 0, 0, 1, 1},
             {"Pan", nullptr, 0x11, 0, -1, 1, 0},
             {"Mod", "Amp Mod", 0x804051, 0, 0, 1, 0.5f},
             {"Trigger", nullptr, 4, 0, 0, 1, 1},
             {"Gate", nullptr, 4, 0, 0, 1, 1},
             {"Declick", nullptr, 4, 0, 0, 1, 1},
             {"Panorama", nullptr, 4, 0, 0, 1, 0},
             {"Punch", nullptr, 0x11, 0x40, -1, 1, 0},
             {"Punch Mode", nullptr, 4, 0, 0, 1, 0},
         }},
        {"Mixer",
         "Amplifier",
         Lead::kModuleWord,
         {
             kOut,
             {"Amp", nullptr, 0x11, 0, 0, 1, 0.5f},
             {"Mix", nullptr, 0x11, 0, -1, 1, 0},
             {"Pan", nullptr, 0x11, 0, -1, 1, 0},
             {"Mod", "Mix Mod", 0x4051, 0, 0, 1, 0.5f},
             {"Mix Type", nullptr, 4, 0, 0, 5, 0},
         }},
        {"Distortion",
         "Effect",
         Lead::kModuleWord,
         {
             kOut,
             {"Drive", nullptr, 0x800011, 0, 0, 1, 0},
             {"Amount", nullptr, 0x800011, 0, 0, 1, 1},
             {"Bits", nullptr, 0x800011, 0x40000, 0, 1, 1},
             {"Rate", nullptr, 0x800011, 0x40000, 0, 1, 1},
             {"DistType", nullptr, 4, 0, 0, 8, 0},
             {"HQ", nullptr, 4, 0, 0, 1, 0},
         }},
        {"Folder",
         "Effect",
         Lead::kModuleWord,
         {
             kOut,
             {"Folds", nullptr, 0x800011, 0, 0, 1, 0},
             {"Symmetry", nullptr, 0x800011, 0x40000, -1, 1, 0},
             {"Amount", nullptr, 0x800011, 0, 0, 1, 1},
             {"FBack", nullptr, 0x800011, 0, -1, 1, 0},
             {"Type", nullptr, 4, 0, 0, 3, 0},
             {"HQ", nullptr, 4, 0, 0, 1, 0},
             {"mode", nullptr, 4, 0, 0, 1, 0},
         }},
        {"SoftClip",
         "Effect",
         Lead::kModuleWord,
         {
             kOut,
             {"Drive", nullptr, 0x11, 0, 0, 2, 1},
             {"Thres", "Threshold", 0x11, 0, 0, 1, 1},
             {"Soft", nullptr, 0x11, 0, 0, 1, 0.5f},
             {"Noise", nullptr, 0x11, 0x40, 0, 1, 0},
             {"AutoGain", nullptr, 4, 0, 0, 1, 1},
             {"Diff", nullptr, 4, 0, 0, 1, 0},
             {"HQ", nullptr, 4, 0, 0, 1, 0},
             {"Dist", "Distortion", 0x11, 0, 0, 1, 1},
             {"Bits", nullptr, 0x11, 0x40000, 0, 1, 0.5f},
             {"Bias", nullptr, 0x11, 0, -1, 1, 0},
             {"Amount", nullptr, 0x11, 0, 0, 1, 1},
             {"Dist", "Distortion", 4, 0, 0, 1, 0},
         }},
        {"BitShuffle",
         "Effect",
         Lead::kModuleWord,
         {
             kOut,
             {"Bits", nullptr, 0x11, 0, 0, 1, 0.5f},
             {"Amount", nullptr, 0x11, 0, 0, 1, 1},
             {"Gain", nullptr, 0x11, 0, 0, 2, 1},
             {"Dither", nullptr, 0x11, 0, 0, 1, 0},
         }},
        {"Stereo",
         "Amplifier",
         Lead::kModuleWord,
         {
             kOut,
             {"Left", nullptr, 0x11, 0, 0, 1, 0.5f},
             {"Right", nullptr, 0x11, 0, 0, 1, 0.5f},
             {"Mod", "Left/Right Mod", 0x4051, 0, 0, 1, 0.5f},
             {"Pan", nullptr, 0x11, 0, -1, 1, 0},
             {"Stereo Invert", nullptr, 4, 0, 0, 1, 0},
             {"AntiPhase", nullptr, 4, 0, 0, 1, 0},
             {"Pan Law", nullptr, 4, 0, 0, 3, 0},
         }},
        {"FM",
         "Controller",
         Lead::kModuleWord,
         {
             kOut,
             {"Ratio", "C/M Ratio", 0x11, 0, -1, 1, 0},
             {"Freq", "ModFreq", 0x20d1, 0, -1, 1, 0},
             {"ModIndex", "ModIndex", 0x4051, 0, 0, 1, 0},
             {"Phase", "ModPhase", 0x11, 0, 0, 1, 0.5f},
             {"Trig", "Trigger", 4, 0, 0, 1, 1},
             {"Harm", "Harmonic", 4, 0, 0, 1, 1},
             {"Wave", "Waveform", 4, 0, 0, 4, 4},
             {"AA", "Antialiasing", 4, 0, 0, 1, 1},
             {"DC", "DC Block", 4, 0, 0, 1, 0},
             {"Adv", nullptr, 4, 0, 0, 1, 0},
             {"ExtMod", nullptr, 0x11, 0, -1, 1, 0},
             {"ExtMix", nullptr, 0x11, 0, 0, 1, 0},
             {"Polar", "Polarity", 0x11, 0, 0, 1, 0},
             {"Feedback", nullptr, 0x11, 0, -1, 1, 0},
             {"Mode", nullptr, 4, 0, 0, 5, 0},
             {"TZ", "FM Through-Zero", 4, 0, 0, 1, 1},
             {"Ini", "Phase Init", 4, 0, 0, 1, 0},
             {"ExS", "Exp Sync", 4, 0, 0, 1, 1},
             {"HQ", "HQ", 4, 0, 0, 1, 0},
             {"PMF", "PM Feedback", 4, 0, 0, 1, 1},
         }},
        {"Frequency",
         "Controller",
         Lead::kModuleWord,
         {
             kOut,
             {"Freq", "Freq.", 0x11, 0, 0, 1, 0.5f},
             {"Fine", "Freq.", 0x11, 0, -1, 1, 0},
             {"Scale", "Note scale", 0x11, 0, -1, 1, 0},
             {"Porta", "Portamento", 0x51, 0x80, 0, 1, 0},
             {"Trigger", nullptr, 4, 0, 0, 1, 1},
             {"Snap", nullptr, 4, 0, 0, 1, 0},
             {"HQ", "HQ", 4, 0, 0, 1, 0},
             {"Neg", "Negate", 4, 0, 0, 1, 0},
         }},
        {"Phase",
         "Controller",
         Lead::kModuleWord,
         {
             kOut,
             {"Phase", nullptr, 0x51, 0, -1, 1, 0},
             {"Fine", nullptr, 0x11, 0, -1, 1, 0},
             {"Polarity", nullptr, 0x11, 0, -1, 1, 1},
             {"Mod", "Phase Mod", 0x4051, 0, 0, 1, 0.5f},
             {"HQ", "HQ", 4, 0, 0, 1, 0},
             {"Neg", "Negate", 4, 0, 0, 1, 0},
         }},
        {"Scope",
         "Controller",
         Lead::kModuleWord,
         {
             kOut,
             {"Amp", nullptr, 1, 0, 0, 2, 1},
             {"Range", nullptr, 1, 0, 0, 2, 1},
             {"Offset", nullptr, 1, 0, -1, 1, 0},
             {"Phase", nullptr, 1, 0, -1, 1, 0},
             {"Mode", nullptr, 4, 0, 0, 3, 0},
             {"Sync", nullptr, 4, 0, 0, 4, 0},
             {"Overlay Input", nullptr, 4, 0, 0, 1, 0},
             {"Freeze", nullptr, 4, 0, 0, 1, 0},
             {"Mute", nullptr, 4, 0, 0, 1, 0},
             {"Overlay Control", nullptr, 4, 0, 0, 1, 0},
             {"Control", nullptr, 4, 0, 0, 3, 0},
         }},
        {"Keyboard",
         "Controller",
         Lead::kModuleWord,
         {
             kOut,
             {"Pitchb", "Pitchbend", 0x11, 0, -1, 1, 0},
             {"Modw", "Modwheel", 0x11, 0, 0, 1, 0},
         }},
        {"Unison",
         "Controller",
         Lead::kModuleWord,
         {
             kOut,
             {"Detune", nullptr, 0x11, 0x200040, 0, 1, 0.5f},
             {"Vol", "Volume Spread", 0x11, 0x20040, 0, 1, 1},
             {"Stereo", "Stereo Spread", 0x11, 0x20000, 0, 1, 0.5f},
             {"Voices", nullptr, 8, 0x20000, 1, 16, 1},
             {"Mode", nullptr, 4, 0, 0, 3, 0},
             {"Phase", "Phase Spread", 0x11, 0x40, -1, 1, 0},
             {"Adv", nullptr, 4, 0, 0, 1, 0},
             {"AntiP.LFO", "AntiPhase LFO", 4, 0, 0, 1, 1},
             {"AntiPhase", "AntiPhase", 4, 0, 0, 1, 1},
             {"Kybd", "Kybd Trk", 0x11, 0xc0, 0, 1, 0.5f},
             {"Spread", nullptr, 0x11, 0, -1, 1, 0},
             {"Lfo", "Lfo Phase", 0x11, 0x100000, -1, 1, 0},
             {"Spread", "", 4, 0, 0, 1, 1},
             {"Oct", "", 4, 0, 0, 3, 0},
             {"Chord", "", 4, 0, 0, 3, 0},
             {"Mix", nullptr, 0x31, 0, 0, 1, 1},
             {"Monitor", nullptr, 4, 0, 0, 1, 0},
             {"Invert", nullptr, 4, 0, 0, 1, 0},
         }},
        {"Pattern",
         "Controller",
         Lead::kModuleWord,
         {
             kOut,
             {"Note", "Basenote", 24, 0x40, -12, 12, 0},
             {"Octave", "Basenote", 24, 0, 0, 9, 3},
             {"Porta", nullptr, 81, 0x80, 0, 1, 0},
             {"Steps", nullptr, 8, 0x10, 1, 32, 16},
             {"Trigger", nullptr, 4, 0, 0, 1, 1},
             {"Tempo", nullptr, 4, 0, 0, 11, 2},
             {"Oct", "Oct Range", 4, 0, 0, 3, 1},
             {"Pattern", nullptr, 4, 0, 0, 7, 0},
             {"Loop", nullptr, 4, 0, 0, 1, 1},
             {"Hold", nullptr, 4, 0, 0, 1, 0},
             {"Mode", nullptr, 4, 0, 0, 6, 0},
             {"Legato", nullptr, 4, 0, 0, 1, 0},
             {"Arp", nullptr, 4, 0, 0, 7, 0},
             {"AutoTrans", nullptr, 4, 0, 0, 1, 0},
             {"Sustain", nullptr, 4, 0, 0, 1, 0},
             {"Min", "Min Note", 88, 0, 0, 255, 0},
             {"Max", "Max Note", 88, 0, 0, 255, 255},
             {"Range", nullptr, 4, 0, 0, 1, 0},
             {"Velocity", nullptr, 17, 0, 0, 1, 1},
             {"Step", "Steptime", 17, 0, 0, 1, 1},
         }},
        {"Inverter",
         "Amplifier",
         Lead::kModuleWord,
         {
             kOut,
             {"Amp", nullptr, 0x11, 0, 0, 2, 1},
             {"Polarity", nullptr, 0x11, 0, -1, 1, 1},
             {"Mod", "Modulation Depth", 0x4051, 0, 0, 1, 0.5f},
             {"Offset", "DC Offset", 0x11, 0, -1, 1, 0},
         }},
        {"Mid/Side",
         "Amplifier",
         Lead::kModuleWord,
         {
             kOut,
             {"Mid", nullptr, 0x11, 0, 0, 2, 1},
             {"Side", nullptr, 0x11, 0, 0, 2, 1},
             {"Polarity", nullptr, 0x11, 0, -1, 1, 1},
             {"Pan", nullptr, 0x11, 0, -1, 1, 0},
             {"Mode", nullptr, 4, 0, 0, 4, 0},
             {"Type", nullptr, 4, 0, 0, 1, 0},
         }},

        // ---- Dynamics effects
        {"Compressor",
         "Effect",
         Lead::kModuleWord,
         {
             kOut,
             {"Attack", nullptr, 0x11, 0x40, 0, 1, 0.1f},
             {"Release", nullptr, 0x11, 0x40, 0, 1, 0.3f},
             {"Ratio", nullptr, 0x11, 0, 0, 1, 0.2f},
             {"Thres", "Threshold", 0x11, 0, 0, 1, 0.33333334f},
             {"Knee", nullptr, 0x11, 0, 0, 1, 0.6f},
             {"Gain", nullptr, 0x11, 0, 0, 1, 0},
             {"Sidechain", nullptr, 0x11, 0, -1, 1, 0},
             {"Mix", nullptr, 0x11, 0, 0, 1, 0},
             {"Mode", nullptr, 0x4, 0, 0, 1, 1},
             {"Monitor", nullptr, 0x4, 0, 0, 1, 0},
         }},
        {"MultiComp", "Effect", Lead::kModuleWord, MultiCompRows()},
        {"Limiter",
         "Effect",
         Lead::kModuleWord,
         {
             kOut,
             {"Attack", nullptr, 0x11, 0x40, 0, 1, 0.1f},
             {"Release", nullptr, 0x11, 0x40, 0, 1, 0.5f},
             {"Thres", "Threshold", 0x11, 0, 0, 1, 105.0f / 127.0f},
             {"Knee", nullptr, 0x11, 0, 0, 1, 0.5f},
             {"Monitor", nullptr, 0x4, 0, 0, 1, 0},
             {"Link", "Stereo Link", 0x4, 0, 0, 1, 0},
         }},
        {"Boost",
         "Effect",
         Lead::kModuleWord,
         {
             kOut,
             {"Boost", "Boost Amount", 0x800011, 0, 0, 1, 1},
             {"Tune", nullptr, 0x800011, 0, 0, 1, 0.5f},
             {"Low", "Low Freq", 0x800011, 0x40, 0, 1, 0.5f},
             {"High", "High Freq", 0x800011, 0x40, 0, 1, 0.5f},
             {"Mode", nullptr, 0x4, 0, 0, 1, 0},
             {"Analog", nullptr, 0x4, 0, 0, 1, 1},
             {"Type", nullptr, 0x4, 0, 0, 1, 1},
         }},
        {"PanSpread",
         "Effect",
         Lead::kModuleWord,
         {
             kOut,
             {"Low", "Low Spread", 0x11, 0, 0, 2, 1},
             {"Hi", "Hi Spread", 0x11, 0, 0, 2, 1},
             {"Freq", "Freq.", 0x11, 0, 0, 1, 0.5f},
             {"Amount", nullptr, 0x11, 0, 0, 1, 1},
             {"Mode", nullptr, 0x4, 0, 0, 2, 0},
         }},
        {"Maximizer",
         "Effect",
         Lead::kModuleWord,
         {
             kOut,
             {"Amount", nullptr, 0x800011, 0, 0, 1, 1},
             {"LowC", "Low Contour", 0x800011, 0, 0, 1, 0},
             {"Process", nullptr, 0x800011, 0, 0, 1, 0},
             {"Peak", "Peak Detector", 0x800011, 0, 0, 1, 0},
         }},
        // ---- Patch-level modules. Their own lists follow the output level that every module
        // creates first (which they save like any other module).
        {"SubPatch", "Generator", Lead::kModuleWord, SubPatchRows()},
        {"SubPatch", "Effect", Lead::kModuleWord, SubPatchRows()},
        {"Output",
         nullptr,
         Lead::kModuleWord,
         {
             kOut,
             {"Volume", nullptr, 81, 0x80, -1, 1, 0},
             {"Pan", nullptr, 17, 0, -1, 1, 0},
             {"DC", "DCRem.", 1, 0, 0, 1, 0},
             {"Clip", nullptr, 1, 0, 0, 1, 1},
         }},
    };
    return modules;
}

// The module of a table entry, made as its box makes it. The box (for "Output") is kept alive
// with it.
struct Made {
    // Holds a module created from the registry and frees it together with Made. It stays empty on
    // the box path, so Made never itself deletes a module that it got from a box.
    std::unique_ptr<CMachine> owned;
    // Set only for an entry with a null category. The module pointer is read out of this box, so
    // the box has to live as long as the module is in use.
    std::unique_ptr<COutputBox> box;
    // A plain view of the module, whichever holder is in use. Null means that the registry had no
    // matching row, which is why the tests assert on it before anything else. Moving Made out of
    // Make moves the holders but not the objects, so the pointer stays valid.
    CMachine* module = nullptr;
};

// Reports failure through a null module instead of failing the test itself, so each caller can
// assert with its own description of the entry.
Made Make(const Module& m)
{
    Made made;
    // Has to come before the registry lookup, since a null category names no registry row. The
    // module is then the one the box's constructor made, not one created here.
    if (!m.category) {
        made.box = std::make_unique<COutputBox>();
        made.module = made.box->m_pMachine;
        return made;
    }
    // Looks up by both keys because a type name may be registered under more than one category.
    // "SubPatch" with "Generator" and "SubPatch" with "Effect" must lead to different rows.
    int row = MachineRegistry.Find(m.type, m.category);
    // A negative row means not found. Returning the empty Made here keeps that number from being
    // used as a registry index.
    if (row < 0) return made;
    made.owned.reset(MachineRegistry.Get(row)->CreateMachine());
    made.module = made.owned.get();
    return made;
}

// ---------------------------------------------------------------------------------------
// A reader of saved bytes, written from the storage layout: little-endian 4-byte words; an
// object is a 4-byte length that counts itself, then its data. A parameter's data: float
// format version, float value, int automation slot, int source count, per source a string and
// a float, the flags word, then the optional fields the flags word announces (range index,
// power, MIDI amounts as ints, the second value as a float).

class ByteReader {
public:
    // Keeps a pointer to the bytes and makes no copy, so the buffer must outlive the reader and
    // must not be written to or reallocated while it is in use.
    ByteReader(const unsigned char* data, size_t size) : m_Data(data), m_Size(size) {}

    // Reads the next word, or returns false and leaves both the output and the position as they
    // were. The bytes are combined by shifts, lowest first, so the result does not depend on the
    // byte order of the host: 01 02 00 00 reads as 0x201, or 513.
    bool U32(uint32_t* out)
    {
        // A word that ends exactly at the end of the data is accepted. With 8 bytes, a read at
        // position 4 succeeds and one at position 5 fails.
        if (m_Pos + 4 > m_Size) return false;
        *out = uint32_t(m_Data[m_Pos]) | uint32_t(m_Data[m_Pos + 1]) << 8 | uint32_t(m_Data[m_Pos + 2]) << 16 |
            uint32_t(m_Data[m_Pos + 3]) << 24;
        m_Pos += 4;
        return true;
    }
    // Reads the word through U32, so the bounds check and byte order are the same, then
    // reinterprets its bits: 0x3F800000 becomes 1.0.
    bool F32(float* out)
    {
        uint32_t bits;
        if (!U32(&bits)) return false;
        // Copies the bit pattern. An assignment would convert the integer's numeric value to a
        // float instead, and reading it through a float pointer would break the aliasing rules.
        std::memcpy(out, &bits, 4);
        return true;
    }
    // Moves past n bytes or, if fewer remain, returns false without moving. Skipping 0 bytes, or
    // exactly up to the end, succeeds.
    bool Skip(size_t n)
    {
        if (m_Pos + n > m_Size) return false;
        m_Pos += n;
        return true;
    }
    // The save test notes this at the start of a chunk and uses it again after the fixed fields to
    // work out how much of the chunk is left.
    size_t Pos() const { return m_Pos; }

private:
    const unsigned char* m_Data;
    size_t m_Size;
    // Offset of the next unread byte. It grows only after a bounds check has passed, so it never
    // exceeds m_Size.
    size_t m_Pos = 0;
};

// A curve stored ahead of the module word: version, two markers, point count, mode, scale
// mask, then four floats per point.
bool SkipCurve(ByteReader& r)
{
    uint32_t version, marker1, marker2, count, mode, mask;
    // All six words must be read to reach the points, although only count is used afterwards. The
    // || chain stops at the first short read, so count is used below only when every word was
    // present.
    if (!r.U32(&version) || !r.U32(&marker1) || !r.U32(&marker2) || !r.U32(&count) || !r.U32(&mode) || !r.U32(&mask))
        return false;
    // The limit of 100 turns a misplaced read into a failure, since a word that is not really a
    // point count is likely to be far larger. Each point takes four 4-byte floats, so a curve of 3
    // points occupies 24 + 48 = 72 bytes. A curve without points passes and skips nothing further.
    return count <= 100 && r.Skip(size_t(count) * 16);
}

// The fixed part of a chunk: six 4-byte fields, 24 bytes in all, declared in the order they are
// read. The optional fields are not stored here, as the test checks only their total size.
struct SavedParam {
    // Counts its own 4 bytes, so the next chunk begins at this chunk's start plus length, not at
    // the end of this word plus length.
    uint32_t length = 0;
    float version = 0, value = 0;
    // Signed, because the value expected from a new module is -1. It is read through the unsigned
    // reader, which keeps the same bits.
    int32_t automation = 0;
    // The per-source strings and floats would stand between this count and the flags word. The
    // reader does not parse them: it relies on a new module having no sources, and the test
    // expects 0 here.
    uint32_t sources = 0;
    uint32_t word = 0;
};

// The bits of the saved flags word that follow from a flag word: kind code (bits 16-17),
// split (20), stereo (21), range index (22), power (23), MIDI amounts (30).
uint32_t SavedBits(unsigned flags)
{
    // The kinds are tested from the highest code down, so when several bits are set the first
    // match wins. 0x18 and 0x208 give 3, 0x204 gives 2 and 0x11 gives 1. A word with none of the
    // three bits gives 0.
    uint32_t kind = (flags & 0x08) ? 3 : (flags & 0x04) ? 2 : (flags & 0x01) ? 1 : 0;
    uint32_t w = kind << 16;
    // The saved word places these bits differently from the flag word, so each is translated by
    // itself. For "Cutoff", 0x18040d1 sets kind 1 and bits 20, 21, 22, 23 and 30, which makes
    // 0x40F10000.
    if (flags & 0x1000000) w |= 1u << 20;
    if (flags & 0x800000) w |= 1u << 21;
    if (flags & 0x40) w |= 1u << 22;
    if (flags & 0x80) w |= 1u << 23;
    if (flags & 0x4000) w |= 1u << 30;
    return w;
}
// Covers exactly the bits that SavedBits can produce; the test ignores whatever else the saved
// word holds. A bit added to SavedBits must be added here too, or rows that set it will fail the
// comparison.
constexpr uint32_t kSavedBitsMask = (3u << 16) | (1u << 20) | (1u << 21) | (1u << 22) | (1u << 23) | (1u << 30);

// Optional fields after the flags word, in bytes.
size_t OptionalBytes(uint32_t word)
{
    // Takes the saved word, not the flag word, so the bit numbers are those of SavedBits. The
    // "Cutoff" word 0x40F10000 has all four optional fields and gives 16, for a chunk of 40 bytes.
    size_t n = 0;
    if (word & (1u << 22)) n += 4;
    if (word & (1u << 23)) n += 4;
    if (word & (1u << 30)) n += 4;
    // Split and stereo share a single field, the second value, so the two bits are tested
    // together. Counting them separately would add 8 bytes for a stereo parameter, whose flag word
    // always brings the split bit along.
    if (word & ((1u << 20) | (1u << 21))) n += 4;
    return n;
}

// A value planted in parameter i before saving, distinct per position and within the range.
float Planted(const Row& row, size_t i, size_t count)
{
    // Catches ranges with no span, such as PitchShift "Type" and SubPatch "Patch", where minimum
    // and maximum are both 0.
    if (!(row.max > row.min)) return row.min;
    // The fraction (i + 1) / (count + 1) lies strictly between 0 and 1, so the value never falls
    // on either end of the range. For Inverter's "Amp", row 1 of 5 with range 0 to 2, it is 2 * 2
    // / 6, about 0.667. Switches and choices get such fractional values as well, and the test
    // expects them back unrounded.
    return row.min + (row.max - row.min) * float(i + 1) / float(count + 1);
}

// The parameter of the module that row i names: with a name used by earlier rows too, the
// module's parameter of that name whose occurrence count matches.
CParam* FindByName(CMachine* mod, const std::vector<Row>& rows, size_t i)
{
    // Counts how many earlier rows use the same name, which is the number of matching parameters
    // to pass over. For Granular's "Freq" at row 20, rows 5 and 15 come first, so the count is 2
    // and the third "Freq" is returned.
    int occurrence = 0;
    for (size_t j = 0; j < i; j++)
        if (std::strcmp(rows[j].name, rows[i].name) == 0) occurrence++;
    for (int k = 0; k < mod->m_iParamCount; k++) {
        CParam* p = mod->m_pParams[k];
        // The order of the conditions matters: null entries and null names are ruled out before
        // strcmp, and the decrement comes last so that it runs only on a name match. With a count
        // of 2 the first two matches lower it to 0 and the third one returns.
        if (p && p->m_pszName && std::strcmp(p->m_pszName, rows[i].name) == 0 && occurrence-- == 0) return p;
    }
    // Reached when the module has no parameter of that name, or fewer of them than the rows use.
    // The caller asserts on the null and reports the row's name.
    return nullptr;
}

std::string Describe(const Module& m)
{
    // Gives "ADSR (Modulator)" for a registry entry and plain "Output" for one without a category,
    // which must not reach std::string as a null pointer.
    return std::string(m.type) + (m.category ? std::string(" (") + m.category + ")" : std::string());
}

// The test parameter is an index into Modules(), and Entry turns it into the table entry. Every
// TEST_P on this fixture therefore runs once for each module in the table.
class ParamTable : public ::testing::TestWithParam<size_t> {
protected:
    const Module& Entry() const { return Modules()[GetParam()]; }
};

// The list the module builds matches the rows, field by field and in order.
TEST_P(ParamTable, ListMatchesTheRows)
{
    const Module& m = Entry();
    Made made = Make(m);
    // Stops this module's test when creation failed, because the next lines dereference the
    // pointer.
    ASSERT_NE(made.module, nullptr) << Describe(m);
    CMachine* mod = made.module;
    // An ASSERT rather than an EXPECT, as the loop below indexes m_pParams by row: a module with
    // fewer parameters than rows would be read past its end.
    ASSERT_EQ(mod->m_iParamCount, int(m.rows.size())) << Describe(m);
    for (size_t i = 0; i < m.rows.size(); i++) {
        const Row& row = m.rows[i];
        const CParam* p = mod->m_pParams[i];
        ASSERT_NE(p, nullptr) << Describe(m) << " parameter " << i;
        // Attaches module, index and name to each failure reported in this pass. Without it, the
        // comparisons below would not say which of the many rows they belong to.
        SCOPED_TRACE(Describe(m) + " parameter " + std::to_string(i) + " \"" + row.name + "\"");
        ASSERT_NE(p->m_pszName, nullptr);
        EXPECT_STREQ(p->m_pszName, row.name);
        ASSERT_NE(p->m_pszLongName, nullptr);
        EXPECT_STREQ(p->m_pszLongName, row.longName ? row.longName : row.name);
        // Compares the whole flag word, including bits that never show in the saved data, so this
        // is the stricter of the two flag checks. The message prints both words in hex to make a
        // differing bit easy to spot.
        EXPECT_EQ(p->m_iFlags, row.Flags()) << std::hex << "0x" << p->m_iFlags << " != 0x" << row.Flags();
        EXPECT_EQ(p->m_fMin, row.min);
        EXPECT_EQ(p->m_fMax, row.max);
        EXPECT_EQ(p->m_fDefault, row.def);
        // Load or setup code that touches a value after creation would show here, since the
        // current value must still equal the row's default exactly.
        EXPECT_EQ(p->m_fValue, row.def) << "a new module starts at its defaults";
    }
}

// The module's own Save writes one parameter chunk per row, in row order: each holds the value
// planted in that row's parameter and the optional fields its flag word announces.
TEST_P(ParamTable, SavedChunksFollowTheRows)
{
    const Module& m = Entry();
    Made made = Make(m);
    ASSERT_NE(made.module, nullptr) << Describe(m);
    CMachine* mod = made.module;
    const size_t n = m.rows.size();
    // Together with the name search below, this equal count means that the module has no
    // parameters beyond those listed. It also keeps Planted's divisor, n + 1, the same for
    // planting and checking.
    ASSERT_EQ(mod->m_iParamCount, int(n)) << Describe(m);
    // Planted by name (a repeated name: its k-th parameter for the row's k-th use), so that the
    // saved position of each named parameter is checked, whatever order the list holds.
    for (size_t i = 0; i < n; i++) {
        // Searching by name rather than taking m_pParams[i] is what gives this test its force. If
        // the module swapped two parameters with different names, each planted value would follow
        // its name and turn up in the wrong chunk.
        CParam* p = FindByName(mod, m.rows, i);
        ASSERT_NE(p, nullptr) << Describe(m) << " has no parameter \"" << m.rows[i].name << "\"";
        // Defaults would not do, because many rows share 0 or 1 and a swapped pair could go
        // unnoticed. The same Planted call is repeated when checking, so the expected float is
        // identical bit for bit.
        p->SetValue(Planted(m.rows[i], i, n));
    }

    CStorage s;
    mod->Save(&s);
    ASSERT_FALSE(s.m_bError) << Describe(m);
    // The size given is the storage position after saving, so the reader ends where the written
    // data ends and a missing chunk shows up as a failed read. The reader points into s, which
    // stays in scope until the test returns.
    ByteReader r(s.m_pBuffer, size_t(s.m_nPos));
    // Must run before the module word is read, because a curve stands in front of it. ASSERT is
    // needed: after a failed skip the position is somewhere inside the curve and nothing read
    // later would mean anything.
    if (m.lead == Lead::kCurve) {
        ASSERT_TRUE(SkipCurve(r)) << Describe(m);
    }
    uint32_t moduleWord = 0, count = 0;
    // The module word is read only to step over it and its value is not checked. The count that
    // follows it is compared with the number of rows before any chunk is read.
    ASSERT_TRUE(r.U32(&moduleWord) && r.U32(&count)) << Describe(m);
    ASSERT_EQ(count, n) << Describe(m);

    for (size_t i = 0; i < n; i++) {
        const Row& row = m.rows[i];
        SCOPED_TRACE(Describe(m) + " saved parameter " + std::to_string(i) + " \"" + row.name + "\"");
        // Taken before the length word is read, since the length counts that word too.
        const size_t start = r.Pos();
        SavedParam p;
        // Reads the six fixed fields in storage order; && stops at the first one that runs out of
        // data. The cast is allowed because int32_t and uint32_t are the signed and unsigned forms
        // of the same type.
        ASSERT_TRUE(r.U32(&p.length) && r.F32(&p.version) && r.F32(&p.value) &&
                    r.U32(reinterpret_cast<uint32_t*>(&p.automation)) && r.U32(&p.sources) && r.U32(&p.word));
        EXPECT_EQ(p.version, 1.7f);
        // Ties position to identity: chunk i must hold the value planted in the parameter that row
        // i names, whatever the order of the module's list.
        EXPECT_EQ(p.value, Planted(row, i, n));
        EXPECT_EQ(p.automation, -1);
        EXPECT_EQ(p.sources, 0u);
        // Only the masked bits are compared, as the rows say nothing about the rest of the saved
        // word.
        EXPECT_EQ(p.word & kSavedBitsMask, SavedBits(row.Flags())) << std::hex << "0x" << p.word;
        // The expected length comes from the word just read, so it checks that the chunk agrees
        // with itself, while the line above checks the word against the row. The 24 is the six
        // fixed fields. It is an ASSERT because the skip below relies on a length of at least 24.
        ASSERT_EQ(size_t(p.length), 24 + OptionalBytes(p.word)) << "chunk length";
        // The position is now start + 24, so this passes over just the optional fields: a 40-byte
        // chunk skips 16 bytes, a 24-byte chunk none. Their contents are not compared. The
        // position then stands on the next chunk's length word.
        ASSERT_TRUE(r.Skip(start + p.length - r.Pos()));
    }
}

// GoogleTest requires parameterised test names to be unique and made of letters, digits and
// underscores, which type names do not guarantee.
std::string ModuleName(const ::testing::TestParamInfo<size_t>& info)
{
    const Module& m = Modules()[info.param];
    std::string name;
    // Each other character becomes an underscore: "S&H" gives S_H, "Osc 1" gives Osc_1 and
    // "Mid/Side" gives Mid_Side. The cast to unsigned char is needed because isalnum is undefined
    // for negative values, which a plain char may hold.
    for (const char* c = m.type; *c; c++) name += (std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
    // Gives SubPatch_Generator and SubPatch_Effect, as the type alone would name two tests alike.
    // Another type listed under two categories would need the same treatment.
    if (m.category && std::strcmp(m.type, "SubPatch") == 0) name += std::string("_") + m.category;
    return name;
}

// The range excludes its end, so the indices run from 0 to size - 1. A module added to the table
// is picked up without any change here.
INSTANTIATE_TEST_SUITE_P(Modules, ParamTable, ::testing::Range<size_t>(0, Modules().size()), ModuleName);

// Every module type in the registry with parameters beyond "Out" has a table here; the
// instrument bank saves its program slots, not a parameter list.
TEST(ParamTables, EveryBuiltModuleTypeHasATable)
{
    // Works in the opposite direction to the tests above: those start from the table and need a
    // module for each entry, while this starts from the registry and needs a table for each
    // module.
    for (int row = 0; row < MachineRegistry.GetCount(); row++) {
        CMachineProxyBase* proxy = MachineRegistry.Get(row);
        // An instance is needed because the parameter count is read from the module and not from
        // its registry row. It is freed at the end of each pass.
        std::unique_ptr<CMachine> m(proxy->CreateMachine());
        ASSERT_NE(m, nullptr) << row;
        // A count of 1 is the output level alone, and 0 is a module without a list; neither needs
        // a table.
        if (m->m_iParamCount <= 1) continue;
        bool found = false;
        // Matches on type and category together, so one SubPatch table does not stand in for the
        // other. The null test comes first to keep the "Output" entry away from strcmp.
        for (const Module& t : Modules())
            if (t.category && std::strcmp(t.type, proxy->GetName()) == 0 &&
                std::strcmp(t.category, proxy->GetCategory()) == 0)
                found = true;
        // An EXPECT, so the loop goes on and one run names every registered module that lacks a
        // table.
        EXPECT_TRUE(found) << "no parameter table for \"" << proxy->GetName() << "\" (" << proxy->GetCategory() << ")";
    }
}

}   // namespace
