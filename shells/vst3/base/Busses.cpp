/*
 * Implements what both kinds of bus share: the name is converted once at construction, and getInfo
 * starts from zeroed memory and asks the subclass for the channel count.
 */
#include "Busses.h"
#include "Vst3Strings.h"

namespace Steinberg {
namespace Vst {

Bus::Bus(const char* name, BusType busType, int32 flags) : m_busType(busType), m_flags(flags)
{
    Utf8ToString128(name, m_name);
}

void Bus::getInfo(MediaType type, BusDirection dir, BusInfo& info) const
{
    std::memset(&info, 0, sizeof info);
    info.mediaType = type;
    info.direction = dir;
    info.channelCount = getChannelCount();
    CopyString128(info.name, m_name);
    info.busType = m_busType;
    info.flags = (uint32)m_flags;
}

}   // namespace Vst
}   // namespace Steinberg
