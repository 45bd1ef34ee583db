#pragma once
// Units and program lists of the edit controller (what IUnitInfo reports).
#include "Parameters.h"

namespace Steinberg {
namespace Vst {

class Unit : public FObject {
public:
    // Name is UTF-8.
    Unit(const char* name, UnitID id, UnitID parentId = kNoParentUnitId,
         ProgramListID programListId = kNoProgramListId);
    const UnitInfo& getInfo() const { return m_info; }
    UnitID getID() const { return m_info.id; }
    void setName(const char* name);
    void setProgramListID(ProgramListID id) { m_info.programListId = id; }

private:
    UnitInfo m_info;
};

// A named list of programs belonging to a unit. Its program-change parameter, made by
// getParameter, lists the program names and follows every renaming.
class ProgramList : public FObject {
public:
    ProgramList(const char* name, ProgramListID id, UnitID unitId);
    ~ProgramList() override;

    ProgramListID getID() const { return m_id; }
    UnitID getUnitID() const { return m_unitId; }
    void getInfo(ProgramListInfo& info) const;
    int32 getCount() const { return (int32)m_names.size(); }

    // Appends a program (name in UTF-8); answers its index.
    int32 addProgram(const char* name);
    bool setProgramName(int32 index, const char* name);
    bool setProgramName(int32 index, const TChar* name);
    bool getProgramName(int32 index, String128 name) const;

    // The list's program-change parameter: id = the list id, title = the list name, one
    // entry per program, flags kCanAutomate | kIsList | kIsProgramChange. Made on the first
    // call; every call answers a new reference for the caller (to hand to a parameter container).
    Parameter* getParameter();

private:
    ProgramListID m_id;
    UnitID m_unitId;
    String128 m_name;
    std::vector<std::u16string> m_names;
    StringListParameter* m_parameter = nullptr;
};

}   // namespace Vst
}   // namespace Steinberg
