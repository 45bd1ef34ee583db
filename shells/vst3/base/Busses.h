/*
 * Models the busses that a component describes to its host. The base class keeps what both kinds
 * share and leaves the channel count to the subclass: an audio bus derives it from its
 * arrangement, an event bus is given a number. A bus doesn't store its media type or direction;
 * the list that owns it does, and getInfo takes both from its caller.
 */
#pragma once
// Audio and event busses of the component: name, type, flags, activation, and for audio
// busses the speaker arrangement.
#include "Vst3Interfaces.h"
#include <memory>
#include <vector>

namespace Steinberg {
namespace Vst {

class Bus {
public:
    Bus(const char* name, BusType busType, int32 flags);
    virtual ~Bus() = default;
    virtual int32 getChannelCount() const = 0;
    void getInfo(MediaType type, BusDirection dir, BusInfo& info) const;
    bool isActive() const { return m_active; }
    void setActive(bool state) { m_active = state; }
    BusType getBusType() const { return m_busType; }
    int32 getFlags() const { return m_flags; }
    const TChar* getName() const { return m_name; }

private:
    String128 m_name;
    BusType m_busType;
    int32 m_flags;
    bool m_active = false;   // hosts activate the busses they use
};

class AudioBus : public Bus {
public:
    AudioBus(const char* name, SpeakerArrangement arr, BusType busType, int32 flags)
        : Bus(name, busType, flags), m_arrangement(arr)
    {
    }
    int32 getChannelCount() const override { return SpeakerArr::getChannelCount(m_arrangement); }
    SpeakerArrangement getArrangement() const { return m_arrangement; }
    // The channel count follows at once, since it is computed from the arrangement on each call.
    void setArrangement(SpeakerArrangement arr) { m_arrangement = arr; }

private:
    SpeakerArrangement m_arrangement;
};

class EventBus : public Bus {
public:
    EventBus(const char* name, int32 channelCount, BusType busType, int32 flags)
        : Bus(name, busType, flags), m_channels(channelCount)
    {
    }
    int32 getChannelCount() const override { return m_channels; }

private:
    int32 m_channels;
};

// The busses of one media type and direction, in index order.
class BusList {
public:
    BusList(MediaType type, BusDirection dir) : m_type(type), m_dir(dir) {}
    MediaType getType() const { return m_type; }
    BusDirection getDirection() const { return m_dir; }
    int32 size() const { return (int32)m_busses.size(); }
    Bus* at(int32 index) const { return index >= 0 && index < size() ? m_busses[(size_t)index].get() : nullptr; }
    // The unchecked cast relies on callers adding nothing but AudioBus objects to a kAudio list; a
    // bad index stays null through it.
    AudioBus* audioAt(int32 index) const { return m_type == kAudio ? static_cast<AudioBus*>(at(index)) : nullptr; }
    template <class B>
    B* add(std::unique_ptr<B> bus)
    {
        // Taken before the move empties the argument. The pointer survives growth of the vector,
        // which moves only the owning pointers, and is valid until clear() or the list's end.
        B* p = bus.get();
        m_busses.push_back(std::move(bus));
        return p;
    }
    void clear() { m_busses.clear(); }

private:
    MediaType m_type;
    BusDirection m_dir;
    std::vector<std::unique_ptr<Bus>> m_busses;
};

}   // namespace Vst
}   // namespace Steinberg
