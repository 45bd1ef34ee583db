#pragma once
// A module declares its parameters once, as a table of rows in the order they are saved:
//
//     constexpr ParamTableRow kParams[] = {
//         //     field                  name    long name  flags                     min   max   default
//         Param(&CMyFilter::m_pCutoff, "Cutoff", nullptr, kParamKnob,                0.0f, 1.0f, 1.0f)
//             .Display(kDisplayHz, 20.0f, 22000.0f),
//         Param(&CMyFilter::m_pMode,   "Mode",   nullptr, kParamKindSwitch,          0.0f, 3.0f, 0.0f),
//     };
//     ...
//     MakeParams(kParams);    // in the constructor: creates, sets up and appends each row
//
// A row gives what CParam::Init takes (short name, long name or null, flags by their named
// bits, range, default) and, through the chained setters, the display kind and range, the two
// option kinds with their choices (ParamKinds.h), the option byte, MIDI event reaction,
// clamping, a depth link to another parameter of the module, and the few rarer fields. Every
// field a row does not set keeps CParam::Init's default.
//
// A row marked Existing() takes the parameter its field already holds (made by a base class:
// the base's "Out", a filter's "Mode" and "Type") and sets it up in place; it is appended unless
// it is already listed ("Out" stays the first saved parameter).
#include <cstddef>
#include <cstdint>

#include "Machine.h"
#include "Param.h"
#include "ParamKinds.h"

using ParamField = CParam* CMachine::*;

struct ParamTableRow {
    ParamField field;   // the module's pointer that receives the parameter (may be null)
    const char* name;
    const char* longName;   // null: the short name
    unsigned flags;   // m_iFlags, the final word (kParamStereo comes with kParamSplit)
    float min, max, def;
    int display;   // m_iDisplay (kDisplay...)
    float displayMin, displayMax;
    int rangeKind;   // first option kind (kRangeKind...)
    int rangeIndex;   // its choice
    int rangeLimit;   // entries of its list the menu offers (0 = all)
    int units;   // second option kind (kScaleKind...)
    int power;   // its choice
    int options;   // option byte m_iFlags2 (kParamOption...)
    uint8_t eventBits;   // bit 0: follows the MIDI events of the block (m_iEventBits)
    uint8_t clamp;   // modulated values are clamped to the range
    uint8_t converts;   // the owning module converts frequency values (m_pMachine)
    ParamField depth;   // a parameter of the module that scales this one's modulation depth
    float rangeScale;
    const char* text;   // the value text of display kind -1
    uint8_t existing;   // the field already holds the parameter: set it up, do not make one

    // This row with one field set. (Defined before the setters that use it: clang evaluates
    // the constant rows below only with a member template it has already seen defined.)
    template <class T>
    constexpr ParamTableRow With(T ParamTableRow::*f, T value) const
    {
        ParamTableRow r = *this;
        r.*f = value;
        return r;
    }

    constexpr ParamTableRow Display(int kind, float lo = -1.0f, float hi = -1.0f) const
    {
        return With(&ParamTableRow::display, kind).With(&ParamTableRow::displayMin, lo).With(&ParamTableRow::displayMax, hi);
    }
    constexpr ParamTableRow Range(int kind, int index = 0, int limit = 0) const
    {
        return With(&ParamTableRow::rangeKind, kind)
            .With(&ParamTableRow::rangeIndex, index)
            .With(&ParamTableRow::rangeLimit, limit);
    }
    constexpr ParamTableRow Scale(int kind, int choice = 0) const
    {
        return With(&ParamTableRow::units, kind).With(&ParamTableRow::power, choice);
    }
    constexpr ParamTableRow Options(int bits) const { return With(&ParamTableRow::options, bits); }
    constexpr ParamTableRow Events(uint8_t bits = 1) const { return With(&ParamTableRow::eventBits, bits); }
    constexpr ParamTableRow NoClamp() const { return With(&ParamTableRow::clamp, uint8_t(0)); }
    constexpr ParamTableRow Converts() const { return With(&ParamTableRow::converts, uint8_t(1)); }
    template <class M>
    constexpr ParamTableRow DepthFrom(CParam* M::*link) const
    {
        return With(&ParamTableRow::depth, static_cast<ParamField>(link));
    }
    constexpr ParamTableRow RangeScale(float scale) const { return With(&ParamTableRow::rangeScale, scale); }
    constexpr ParamTableRow Text(const char* t) const { return With(&ParamTableRow::text, t); }
    constexpr ParamTableRow Existing() const { return With(&ParamTableRow::existing, uint8_t(1)); }

};

// A row with CParam::Init's defaults for everything but the given fields.
template <class M>
constexpr ParamTableRow Param(CParam* M::*field, const char* name, const char* longName, unsigned flags, float min,
                              float max, float def)
{
    return ParamTableRow{field ? static_cast<ParamField>(field) : nullptr,
                         name,
                         longName,
                         flags,
                         min,
                         max,
                         def,
                         kDisplayNone,
                         -1.0f,
                         -1.0f,
                         0,
                         0,
                         0,
                         0,
                         0,
                         0,
                         0,
                         1,
                         0,
                         nullptr,
                         1.0f,
                         nullptr,
                         0};
}

// A row whose parameter is kept by the caller (MakeParam's result) rather than in a field.
constexpr ParamTableRow Param(std::nullptr_t, const char* name, const char* longName, unsigned flags, float min,
                              float max, float def)
{
    return Param(static_cast<ParamField>(nullptr), name, longName, flags, min, max, def);
}
