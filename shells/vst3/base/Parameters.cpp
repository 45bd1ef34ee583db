/*
 * Converts parameter values between normalised, plain and text forms, and keeps parameters in an
 * ordered list with an index by id. Numeric text is formatted from the plain value and parsed back
 * through it, so a subclass that overrides toPlain and toNormalized also changes what the base
 * text methods give. setNormalized stores the value first and then reports it through the update
 * handler, which the container hands to its parameters. The container owns one reference to each
 * parameter, and its index holds list positions that must stay in step with the list.
 */
#include "Parameters.h"
#include "Vst3Strings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Steinberg {
namespace Vst {

namespace {
// NaN fails both comparisons and comes back unchanged, so callers that must not pass it on test
// for it first.
ParamValue Clamp01(ParamValue v)
{
    return v < 0. ? 0. : v > 1. ? 1. : v;
}

bool EqualsAscii(const TChar* s, const char* ascii)
{
    // Compares without regard to ASCII case, ignoring blanks around the text.
    while (*s == ' ') ++s;
    int32 i = 0;
    for (; ascii[i]; ++i) {
        TChar a = s[i], b = (TChar)(unsigned char)ascii[i];
        if (a >= 'A' && a <= 'Z') a = (TChar)(a + 32);
        if (b >= 'A' && b <= 'Z') b = (TChar)(b + 32);
        // A text shorter than the word also ends here, because its terminator differs from the
        // next letter, so nothing past its end is read.
        if (a != b) return false;
    }
    while (s[i] == ' ') ++i;
    return s[i] == 0;
}
}   // namespace

Parameter::Parameter(const ParameterInfo& info) : m_info(info)
{
    // An infinite or NaN default becomes 0, while a finite one is clamped, so 1.5 becomes 1.
    m_info.defaultNormalizedValue =
        std::isfinite(info.defaultNormalizedValue) ? Clamp01(info.defaultNormalizedValue) : 0.;
    if (m_info.stepCount < 0) m_info.stepCount = 0;
    m_value = m_info.defaultNormalizedValue;
}

Parameter::Parameter(const char* title, ParamID id, const char* units, ParamValue defaultNormalized, int32 stepCount,
                     int32 flags, UnitID unitId, const char* shortTitle)
{
    std::memset(&m_info, 0, sizeof m_info);
    m_info.id = id;
    Utf8ToString128(title, m_info.title);
    Utf8ToString128(shortTitle, m_info.shortTitle);
    Utf8ToString128(units, m_info.units);
    m_info.stepCount = stepCount < 0 ? 0 : stepCount;
    m_info.defaultNormalizedValue = std::isfinite(defaultNormalized) ? Clamp01(defaultNormalized) : 0.;
    m_info.unitId = unitId;
    m_info.flags = flags;
    m_value = m_info.defaultNormalizedValue;
}

void Parameter::setTitle(const char* title)
{
    Utf8ToString128(title, m_info.title);
}

bool Parameter::setNormalized(ParamValue value)
{
    if (!storeNormalized(value)) return false;
    changed();
    return true;
}

bool Parameter::storeNormalized(ParamValue value)
{
    // This test has to come before the clamp, which lets NaN through. Infinities are accepted and
    // end up as 0 or 1.
    if (std::isnan(value)) return false;
    m_value = Clamp01(value);
    return true;
}

void Parameter::changed(int32 message)
{
    // Without a handler, as before the parameter joins a container, the change goes unreported.
    if (m_handler) m_handler->triggerUpdates(this, message);
}

void Parameter::plainToString(ParamValue plain, String128 string) const
{
    char buf[64];
    // Step values are rounded to the nearest whole number, halves upwards, so 2.5 is written as 3.
    if (m_info.stepCount > 0)
        std::snprintf(buf, sizeof buf, "%.0f", std::floor(plain + 0.5));
    else
        std::snprintf(buf, sizeof buf, "%.*f", m_precision, plain);
    Utf8ToString128(buf, string);
}

bool Parameter::parseNumber(const TChar* string, double& value)
{
    if (!string) return false;
    char buf[128];
    Utf16ToUtf8(string, buf, (int32)sizeof buf, 127);
    const char* p = buf;
    while (*p == ' ') ++p;
    if (!*p) return false;
    char* end = nullptr;
    double v = std::strtod(p, &end);
    // strtod leaves end at the start when it finds no number. After the blanks are skipped,
    // anything left over refuses the text, so "3.5 " is read but "3.5 dB" is not.
    if (end == p) return false;
    while (*end == ' ') ++end;
    if (*end) return false;
    // strtod also accepts words such as inf and nan, and gives infinity on overflow. The caller's
    // value stays untouched on each refusal.
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
}

void Parameter::toString(ParamValue valueNormalized, String128 string) const
{
    if (!string) return;
    ParamValue n = std::isnan(valueNormalized) ? 0. : Clamp01(valueNormalized);
    // A single step makes a switch, whose two texts fromString recognises again.
    if (m_info.stepCount == 1) {
        Utf8ToString128(n >= 0.5 ? "On" : "Off", string);
        return;
    }
    plainToString(toPlain(n), string);
}

bool Parameter::fromString(const TChar* string, ParamValue& valueNormalized) const
{
    if (!string) return false;
    if (m_info.stepCount == 1) {
        if (EqualsAscii(string, "on")) {
            valueNormalized = 1.;
            return true;
        }
        if (EqualsAscii(string, "off")) {
            valueNormalized = 0.;
            return true;
        }
    }
    // A switch also gets here when its text is neither word, so "1" is read as a number and gives
    // 1.
    double plain;
    if (!parseNumber(string, plain)) return false;
    valueNormalized = Clamp01(toNormalized(plain));
    return true;
}

ParamValue Parameter::toPlain(ParamValue valueNormalized) const
{
    ParamValue n = Clamp01(valueNormalized);
    // Rounds to the nearest step: with 4 steps, 0.3 becomes 1.2, then 1.7 with the half added, and
    // so step 1.
    if (m_info.stepCount > 0) return std::floor(n * m_info.stepCount + 0.5);
    return n;
}

ParamValue Parameter::toNormalized(ParamValue plainValue) const
{
    // The way back from a step: with 4 steps, plain 1 gives 0.25, and plain 9 is clamped to 1.
    if (m_info.stepCount > 0) return Clamp01(std::floor(plainValue + 0.5) / m_info.stepCount);
    return Clamp01(plainValue);
}

RangeParameter::RangeParameter(const char* title, ParamID id, const char* units, ParamValue minPlain,
                               ParamValue maxPlain, ParamValue defaultPlain, int32 stepCount, int32 flags,
                               UnitID unitId, const char* shortTitle)
    : Parameter(title, id, units, 0., stepCount, flags, unitId, shortTitle), m_min(minPlain), m_max(maxPlain)
{
    // The base constructor was given 0 because the default is a plain value, and converting it
    // needs m_min and m_max, which are set only after the base is built. For -60 to 0, a default
    // of -15 becomes 0.75.
    m_info.defaultNormalizedValue = toNormalized(defaultPlain);
    m_value = m_info.defaultNormalizedValue;
}

ParamValue RangeParameter::toPlain(ParamValue valueNormalized) const
{
    ParamValue n = Clamp01(valueNormalized);
    if (m_info.stepCount > 0) {
        // Steps divide the range evenly: for 0 to 10 with 4 steps, 0.3 rounds to step 1, which is
        // plain 2.5.
        double step = std::floor(n * m_info.stepCount + 0.5);
        return m_min + step * (m_max - m_min) / m_info.stepCount;
    }
    return m_min + n * (m_max - m_min);
}

ParamValue RangeParameter::toNormalized(ParamValue plainValue) const
{
    // Equal ends would divide by zero. A maximum below the minimum works: from 10 to 0, plain 4
    // gives -6 / -10 = 0.6.
    if (!(m_max != m_min) || !std::isfinite(plainValue)) return 0.;
    ParamValue n = Clamp01((plainValue - m_min) / (m_max - m_min));
    // Snaps to the nearest step, so for 0 to 10 with 4 steps, plain 3 gives 0.3 and then 0.25.
    if (m_info.stepCount > 0) n = std::floor(n * m_info.stepCount + 0.5) / m_info.stepCount;
    return n;
}

void RangeParameter::toString(ParamValue valueNormalized, String128 string) const
{
    if (!string) return;
    ParamValue n = std::isnan(valueNormalized) ? 0. : valueNormalized;
    char buf[64];
    ParamValue plain = toPlain(n);
    // A step can fall between whole numbers, so only whole results drop the decimals: 5 is written
    // as 5, but 2.5 as 2.5000 at the default precision.
    if (m_info.stepCount > 0 && std::floor(plain) == plain)
        std::snprintf(buf, sizeof buf, "%.0f", plain);
    else
        std::snprintf(buf, sizeof buf, "%.*f", m_precision, plain);
    Utf8ToString128(buf, string);
}

bool RangeParameter::fromString(const TChar* string, ParamValue& valueNormalized) const
{
    double plain;
    if (!parseNumber(string, plain)) return false;
    // Numbers outside the range are accepted and clamped, so 12 in a range of 0 to 10 gives 1.
    valueNormalized = toNormalized(plain);
    return true;
}

StringListParameter::StringListParameter(const char* title, ParamID id, const char* units, int32 flags, UnitID unitId,
                                         const char* shortTitle)
    : Parameter(title, id, units, 0., 0, flags | ParameterInfo::kIsList, unitId, shortTitle)
{
}

void StringListParameter::appendString(const char* text)
{
    String128 s;
    Utf8ToString128(text, s);
    m_strings.emplace_back(s);
    // Three entries make two steps, at 0, 0.5 and 1. Appending moves these positions but leaves
    // m_value alone, so a stored 1 then means the new last entry.
    m_info.stepCount = (int32)m_strings.size() - 1;
}

bool StringListParameter::replaceString(int32 index, const char* text)
{
    if (index < 0 || index >= (int32)m_strings.size()) return false;
    String128 s;
    Utf8ToString128(text, s);
    m_strings[(size_t)index] = s;
    return true;
}

ParamValue StringListParameter::toPlain(ParamValue valueNormalized) const
{
    if (m_info.stepCount <= 0) return 0.;
    return std::floor(Clamp01(valueNormalized) * m_info.stepCount + 0.5);
}

ParamValue StringListParameter::toNormalized(ParamValue plainValue) const
{
    // A list with one entry has no steps, so this avoids a division by zero and gives the first
    // entry.
    if (m_info.stepCount <= 0 || !std::isfinite(plainValue)) return 0.;
    return Clamp01(std::floor(plainValue + 0.5) / m_info.stepCount);
}

void StringListParameter::toString(ParamValue valueNormalized, String128 string) const
{
    if (!string) return;
    // NaN is replaced first because converting it to an integer is undefined.
    int32 index = (int32)toPlain(std::isnan(valueNormalized) ? 0. : valueNormalized);
    // An empty list also yields index 0, which this check turns into an empty text.
    if (index >= 0 && index < (int32)m_strings.size())
        CopyString128(string, m_strings[(size_t)index].c_str());
    else
        string[0] = 0;
}

bool StringListParameter::fromString(const TChar* string, ParamValue& valueNormalized) const
{
    if (!string) return false;
    for (size_t i = 0; i < m_strings.size(); ++i) {
        // The match is exact, with case and blanks counting, and the first of two equal entries
        // wins.
        if (m_strings[i] == std::u16string(string, (size_t)StrLen16(string, 127))) {
            valueNormalized = toNormalized((ParamValue)i);
            return true;
        }
    }
    return false;
}

Parameter* ParameterContainer::addParameter(Parameter* p)
{
    if (!p) return nullptr;
    if (m_index.count(p->getID())) {
        // If the caller held the only reference, this deletes p, so it must not be used after a
        // null answer.
        p->release();
        return nullptr;
    }
    // The size before the push is the position the new parameter will take.
    m_index[p->getID()] = m_list.size();
    m_list.push_back(p);
    p->setUpdateHandler(m_handler);
    return p;
}

Parameter* ParameterContainer::addParameter(const char* title, const char* units, int32 stepCount,
                                            ParamValue defaultNormalized, int32 flags, ParamID id, UnitID unitId,
                                            const char* shortTitle)
{
    return addParameter(new Parameter(title, id, units, defaultNormalized, stepCount, flags, unitId, shortTitle));
}

Parameter* ParameterContainer::getParameter(ParamID id) const
{
    // The pointer handed out is borrowed, with no reference added, so a caller who keeps it beyond
    // the parameter's removal needs addRef.
    auto it = m_index.find(id);
    return it == m_index.end() ? nullptr : m_list[it->second];
}

Parameter* ParameterContainer::getParameterByIndex(int32 index) const
{
    if (index < 0 || index >= (int32)m_list.size()) return nullptr;
    return m_list[(size_t)index];
}

bool ParameterContainer::removeParameter(ParamID id)
{
    auto it = m_index.find(id);
    if (it == m_index.end()) return false;
    // The position is copied because erasing the index entry invalidates the iterator.
    size_t at = it->second;
    Parameter* p = m_list[at];
    m_list.erase(m_list.begin() + (std::ptrdiff_t)at);
    m_index.erase(it);
    // Later parameters have moved down by one: after position 1 of four is removed, positions 2
    // and 3 become 1 and 2.
    for (auto& e : m_index)
        if (e.second > at) --e.second;
    // Someone else may still hold the parameter, and it must not go on reporting to this
    // container's handler.
    p->setUpdateHandler(nullptr);
    p->release();
    return true;
}

void ParameterContainer::removeAll()
{
    std::vector<Parameter*> old;
    // The list is emptied before the releases, so code run by a destructor finds an empty
    // container and not dying parameters.
    old.swap(m_list);
    m_index.clear();
    for (Parameter* p : old) {
        p->setUpdateHandler(nullptr);
        p->release();
    }
}

void ParameterContainer::setUpdateHandler(IUpdateHandler* handler)
{
    m_handler = handler;
    for (Parameter* p : m_list) p->setUpdateHandler(handler);
}

}   // namespace Vst
}   // namespace Steinberg
