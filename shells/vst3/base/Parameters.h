#pragma once
// Parameters of the edit controller: normalised values 0 … 1, their text forms, plain
// values, flags and unit ids, and the container that holds them by id.
#include "FObject.h"
#include "UpdateHandler.h"
#include <string>
#include <unordered_map>
#include <vector>

namespace Steinberg {
namespace Vst {

class Parameter : public FObject {
public:
    explicit Parameter(const ParameterInfo& info);
    // Title, units and short title are UTF-8.
    Parameter(const char* title, ParamID id, const char* units = nullptr, ParamValue defaultNormalized = 0.,
              int32 stepCount = 0, int32 flags = ParameterInfo::kCanAutomate, UnitID unitId = kRootUnitId,
              const char* shortTitle = nullptr);

    const ParameterInfo& getInfo() const { return m_info; }
    ParameterInfo& getInfo() { return m_info; }
    ParamID getID() const { return m_info.id; }
    void setTitle(const char* title);
    void setUnitID(UnitID id) { m_info.unitId = id; }
    UnitID getUnitID() const { return m_info.unitId; }
    int32 getPrecision() const { return m_precision; }
    void setPrecision(int32 digits) { m_precision = digits < 0 ? 0 : digits > 12 ? 12 : digits; }

    ParamValue getNormalized() const { return m_value; }
    // Stores the value clamped to 0 … 1 and reports
    // the change to the update handler, also when the value is the same. A value that is not
    // a number is refused (false) and changes nothing.
    virtual bool setNormalized(ParamValue value);
    // Stores the value clamped to 0 … 1 and tells nobody (false for a value that is not a
    // number, which changes nothing). The update handler is left as it is, so that a change
    // another thread reports meanwhile still reaches it.
    bool storeNormalized(ParamValue value);

    // Text of a normalised value; and the normalised value of a text (false when the text
    // does not name a value). Every text this gives reads back to a value that gives the
    // same text again.
    virtual void toString(ParamValue valueNormalized, String128 string) const;
    virtual bool fromString(const TChar* string, ParamValue& valueNormalized) const;
    virtual ParamValue toPlain(ParamValue valueNormalized) const;
    virtual ParamValue toNormalized(ParamValue plainValue) const;

    // The handler told about every value change (set by the container holding the parameter).
    void setUpdateHandler(IUpdateHandler* handler) { m_handler = handler; }
    IUpdateHandler* getUpdateHandler() const { return m_handler; }
    void changed(int32 message = IDependent::kChanged);

protected:
    // Plain value as text with the precision (integers for step parameters).
    void plainToString(ParamValue plain, String128 string) const;
    static bool parseNumber(const TChar* string, double& value);

    ParameterInfo m_info;
    ParamValue m_value;
    int32 m_precision = 4;
    IUpdateHandler* m_handler = nullptr;
};

// A parameter with a plain range min … max (and steps when stepCount > 0).
class RangeParameter : public Parameter {
public:
    RangeParameter(const char* title, ParamID id, const char* units, ParamValue minPlain, ParamValue maxPlain,
                   ParamValue defaultPlain, int32 stepCount = 0, int32 flags = ParameterInfo::kCanAutomate,
                   UnitID unitId = kRootUnitId, const char* shortTitle = nullptr);
    ParamValue getMin() const { return m_min; }
    ParamValue getMax() const { return m_max; }
    void toString(ParamValue valueNormalized, String128 string) const override;
    bool fromString(const TChar* string, ParamValue& valueNormalized) const override;
    ParamValue toPlain(ParamValue valueNormalized) const override;
    ParamValue toNormalized(ParamValue plainValue) const override;

private:
    ParamValue m_min, m_max;
};

// A list parameter: one step per entry, each entry's text its name.
class StringListParameter : public Parameter {
public:
    StringListParameter(const char* title, ParamID id, const char* units = nullptr,
                        int32 flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsList, UnitID unitId = kRootUnitId,
                        const char* shortTitle = nullptr);
    void appendString(const char* text);
    bool replaceString(int32 index, const char* text);
    int32 getStringCount() const { return (int32)m_strings.size(); }
    void toString(ParamValue valueNormalized, String128 string) const override;
    bool fromString(const TChar* string, ParamValue& valueNormalized) const override;
    ParamValue toPlain(ParamValue valueNormalized) const override;
    ParamValue toNormalized(ParamValue plainValue) const override;

private:
    std::vector<std::u16string> m_strings;
};

// The parameters of a controller, in the order added, found by id.
class ParameterContainer {
public:
    ParameterContainer() = default;
    ~ParameterContainer() { removeAll(); }
    ParameterContainer(const ParameterContainer&) = delete;
    ParameterContainer& operator=(const ParameterContainer&) = delete;

    // Takes over the caller's reference. Answers the parameter, or null (and releases it)
    // when the parameter is null or its id is taken already.
    Parameter* addParameter(Parameter* p);
    Parameter* addParameter(const char* title, const char* units, int32 stepCount, ParamValue defaultNormalized,
                            int32 flags, ParamID id, UnitID unitId = kRootUnitId, const char* shortTitle = nullptr);
    Parameter* getParameter(ParamID id) const;
    Parameter* getParameterByIndex(int32 index) const;
    int32 getParameterCount() const { return (int32)m_list.size(); }
    bool removeParameter(ParamID id);
    void removeAll();
    void reserve(int32 n)
    {
        m_list.reserve((size_t)n);
        m_index.reserve((size_t)n);
    }
    // The update handler of every parameter held now and added later (null: none).
    void setUpdateHandler(IUpdateHandler* handler);

private:
    std::vector<Parameter*> m_list;
    std::unordered_map<ParamID, size_t> m_index;
    IUpdateHandler* m_handler = nullptr;
};

}   // namespace Vst
}   // namespace Steinberg
