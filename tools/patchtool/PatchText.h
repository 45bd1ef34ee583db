#pragma once
// Builds a patch from a small text description, through the engine's own graph operations.
//
// One directive per line; "#" starts a comment; blank lines are ignored. Boxes are named as
// the patch names them: the category word and its number ("Generator1", "Output1").
//
//   name <text>                      patch name (also the program name in a bank)
//   author <text>
//   description <text>               (repeatable: lines are joined with a line break)
//   box <Category> [<module type>]   adds a box ("Generator", "Filter", "Controller",
//                                    "Amplifier", "Effect", "Modulator" or "Output") and
//                                    selects the module type (row 0 when none is given)
//   at <box> <x> <y>                 position in grid cells
//   stereo <box> | mono <box>        channel count of the box and its module
//   disable <box> | enable <box>
//   wire <source> -> <target> [<amount>]         audio connection (amount 1 by default)
//   set <box> <parameter> = <value>             value of a parameter (by short name; where
//                                               several share the name, <name>[<k>] is the
//                                               k-th of them, counted from 1 in saved order)
//   power <box> <parameter> = <index>           level/option index of a parameter
//   mod <source> -> <target> <parameter> [= <depth>]   modulation source of a parameter
//   pattern <box> <16 entries>                  bit pattern of a "BitShuffle" module: entry j
//                                               (0..15, or -1 for no bit) feeds bit j
//   control <slot> <box> <parameter>            links automation slot 0..127 to a parameter
//   control-name <slot> <text>                  custom name of an automation slot
//   control-range <slot> <lo> <hi>              part of the targets' travel the slot covers
//   slots <box> <count>                         slots of a sub-patch module (1..8)
//   begin <box> <slot> [<name>]                 the lines up to the matching "end" describe
//   end                                         the patch in that slot of a sub-patch module
//   sample <box> <file.wav> [root <N>] [keys <lo>-<hi>]
//                                    loads a WAV file into the next entry of a sample player's
//                                    list (the first replaces its empty entry); the file is
//                                    looked up in the sample folder, else beside the description
//   import-sfz <box> <file.sfz>      replaces a sample player's list by the regions of an SFZ
//   import-sf2 <box> <file.sf2>      instrument or the samples of a SoundFont 2 bank (found as
//                                    "sample" files are); "sample" lines after it append
#include <string>

class CInstrumentBox;
class CMachine;
class CParam;

// A module's parameter by short name; "<name>[<k>]" is the k-th parameter of that name in the
// saved order (k from 1: "Freq[3]" is the "Freq" of the third band of a "Parametric"). Null
// when there is none.
CParam* FindPatchParam(CMachine* module, const std::string& name);

// The folder "sample" files are looked up in first ("" = only beside the description).
void SetSampleFolder(const std::string& folder);

// Reads a description file and builds its patch into the box. False with a message (file and
// line) in error when the description is wrong.
bool BuildPatchFromText(const std::string& path, CInstrumentBox* box, std::string* error);
bool BuildPatchFromString(const std::string& text, const std::string& source, CInstrumentBox* box, std::string* error);

// One "set" or "power" line given apart from a description (patchtool build's --set and
// --power): the parameter of the named box in the top patch, "PARAM=VALUE" split at the last
// "=". Checked as the description's lines are; false with a message naming the setting.
bool ApplyPatchSetting(CInstrumentBox* box, const std::string& verb, const std::string& boxName,
                       const std::string& assignment, std::string* error);
