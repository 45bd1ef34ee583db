/*
 * Keeps the names and ids of units and program lists, taking UTF-8 from the plug-in and storing
 * UTF-16 for the host. A program list may also have a string-list parameter, created on demand,
 * whose entries must match the stored names in number and order; adding or renaming a program
 * therefore updates both.
 */
#include "Units.h"
#include "Vst3Strings.h"

namespace Steinberg {
namespace Vst {

Unit::Unit(const char* name, UnitID id, UnitID parentId, ProgramListID programListId)
{
    std::memset(&m_info, 0, sizeof m_info);
    m_info.id = id;
    m_info.parentUnitId = parentId;
    m_info.programListId = programListId;
    Utf8ToString128(name, m_info.name);
}

void Unit::setName(const char* name)
{
    Utf8ToString128(name, m_info.name);
}

ProgramList::ProgramList(const char* name, ProgramListID id, UnitID unitId) : m_id(id), m_unitId(unitId)
{
    Utf8ToString128(name, m_name);
}

ProgramList::~ProgramList()
{
    // Drops only the list's own reference; a container that was handed the parameter keeps it
    // alive.
    if (m_parameter) m_parameter->release();
}

void ProgramList::getInfo(ProgramListInfo& info) const
{
    info.id = m_id;
    CopyString128(info.name, m_name);
    info.programCount = (int32)m_names.size();
}

int32 ProgramList::addProgram(const char* name)
{
    String128 s;
    Utf8ToString128(name, s);
    m_names.emplace_back(s);
    // Before the first getParameter call there is nothing to update, as that call copies all names
    // collected so far.
    if (m_parameter) m_parameter->appendString(name);
    return (int32)m_names.size() - 1;
}

bool ProgramList::setProgramName(int32 index, const char* name)
{
    if (index < 0 || index >= (int32)m_names.size()) return false;
    String128 s;
    Utf8ToString128(name, s);
    m_names[(size_t)index] = s;
    if (m_parameter) m_parameter->replaceString(index, name);
    return true;
}

bool ProgramList::setProgramName(int32 index, const TChar* name)
{
    if (index < 0 || index >= (int32)m_names.size()) return false;
    // 127 characters plus the terminator fill a String128. The UTF-8 overload then does the
    // storing, so the parameter follows here too.
    std::string utf8 = Utf16ToUtf8(name, 127);
    return setProgramName(index, utf8.c_str());
}

bool ProgramList::getProgramName(int32 index, String128 name) const
{
    if (index < 0 || index >= (int32)m_names.size() || !name) return false;
    CopyString128(name, m_names[(size_t)index].c_str());
    return true;
}

Parameter* ProgramList::getParameter()
{
    if (!m_parameter) {
        std::string title = Utf16ToUtf8(m_name, 128);
        m_parameter = new StringListParameter(
            title.c_str(), (ParamID)m_id, nullptr,
            ParameterInfo::kCanAutomate | ParameterInfo::kIsList | ParameterInfo::kIsProgramChange, m_unitId);
        for (const std::u16string& n : m_names) m_parameter->appendString(Utf16ToUtf8(n.c_str()).c_str());
    }
    m_parameter->addRef();
    return m_parameter;
}

}   // namespace Vst
}   // namespace Steinberg
