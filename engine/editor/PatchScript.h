#pragma once
// The patch script reader: a small text that lists modules, parameter values and connections.
//
//   n:Type            module number n (0-255) holds a new box of module Type ("output": the
//                     Output box) and becomes the current module
//   Name:value        sets a parameter of the current module ("stereo": its stereo mode)
//   ->m[:amount]      the current module feeds module m's audio input (gain amount / 127)
//   ->m:Name[:amount] the current module modulates parameter Name of module m (depth / 64)
//
// Lines end with LF; CR is ignored. The reader does not touch a patch itself: it hands module
// definitions and parameter settings to a sink as it meets them, asks the sink for a target's
// parameter index, and returns the connections as items to apply afterwards, in file order.
// Every message (a misplaced ">", an unknown module type, a module number out of range or
// without a box, too many connections) goes to the sink, and the line concerned is skipped.
#include <cstddef>
#include <cstdint>

constexpr int kScriptModules = 256;   // module numbers 0..255
constexpr int kScriptItems = 256;   // connection lines
constexpr int kScriptTokenSize = 128;   // bytes of a token, terminator included
constexpr int kScriptAudioInput = 255;   // the parameter index of an audio connection
constexpr int kScriptNoAmount = 255;   // the amount of a line that gives none

// A connection item: bits 0-7 the source module, 8-15 the target module, 16-23 the target's
// parameter index (255: the audio input), 24-31 the amount (255: none given; the low 8 bits of
// a given amount).
inline uint32_t ScriptItem(int source, int target, int param, int amount)
{
    return (uint32_t(source) & 255) | (uint32_t(target) & 255) << 8 | (uint32_t(param) & 255) << 16 |
           (uint32_t(amount) & 255) << 24;
}
inline int ScriptItemSource(uint32_t item) { return int(item & 255); }
inline int ScriptItemTarget(uint32_t item) { return int(item >> 8 & 255); }
inline int ScriptItemParam(uint32_t item) { return int(item >> 16 & 255); }
inline int ScriptItemAmount(uint32_t item) { return int(item >> 24 & 255); }

class CPatchScriptSink {
public:
    virtual ~CPatchScriptSink() {}
    // Module n gets a box of the type (case ignored; "output" the Output box). False when no
    // box was made (unknown type or a full category; the sink reports it).
    virtual bool DefineModule(int n, const char* type, int line) = 0;
    // Whether module n (0..255) holds a box.
    virtual bool HasModule(int n) = 0;
    // Parameter `name` (trimmed) of module n set to the value ("stereo": the stereo mode).
    virtual void SetParameter(int n, const char* name, int value) = 0;
    // Index of the parameter of module n's selected module called `name` (trimmed, case
    // ignored, the last match), or kScriptAudioInput when it has none.
    virtual int FindParameter(int n, const char* name) = 0;
    virtual void Message(const char* text) = 0;
};

// Reads the script; the connection items go to `items` (room for kScriptItems), their count
// to *count.
void ReadPatchScript(const char* text, size_t size, CPatchScriptSink* sink, uint32_t* items, int* count);

// Skips leading white space and cuts trailing white space in place; the start.
char* TrimSpaces(char* text);
