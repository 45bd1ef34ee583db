#pragma once
// Change notification between the plug-in's objects. An object that changes (a parameter
// whose value is set) reports itself to its update handler, which tells the dependents
// registered for that object at once (triggerUpdates) or later (deferUpdates).
#include "Vst3Interfaces.h"
#include <mutex>
#include <vector>

namespace Steinberg {

class IDependent {
public:
    enum ChangeMessage : int32 { kWillChange = 0, kChanged = 1, kWillDestroy = 2, kDestroyed = 3 };
    virtual void update(FUnknown* changedUnknown, int32 message) = 0;

protected:
    ~IDependent() = default;
};

class IUpdateHandler {
public:
    virtual tresult addDependent(FUnknown* object, IDependent* dependent) = 0;
    virtual tresult removeDependent(FUnknown* object, IDependent* dependent) = 0;
    virtual tresult triggerUpdates(FUnknown* object, int32 message) = 0;
    virtual tresult deferUpdates(FUnknown* object, int32 message) = 0;

protected:
    ~IUpdateHandler() = default;
};

// Keeps dependents per object (not owned, not reference-counted) and a queue of deferred
// updates, delivered by deliverDeferredUpdates on the thread that calls it.
class UpdateHandler : public IUpdateHandler {
public:
    UpdateHandler() = default;
    virtual ~UpdateHandler() = default;
    UpdateHandler(const UpdateHandler&) = delete;
    UpdateHandler& operator=(const UpdateHandler&) = delete;

    tresult addDependent(FUnknown* object, IDependent* dependent) override;
    tresult removeDependent(FUnknown* object, IDependent* dependent) override;
    tresult triggerUpdates(FUnknown* object, int32 message) override;
    tresult deferUpdates(FUnknown* object, int32 message) override;

    // Delivers the deferred updates (of one object, or of all when object is null).
    void deliverDeferredUpdates(FUnknown* object = nullptr);
    // Forgets the deferred updates of an object (before it goes away).
    void cancelUpdates(FUnknown* object);
    size_t dependentCount(FUnknown* object) const;

private:
    struct Entry {
        FUnknown* object;
        IDependent* dependent;
    };
    struct Pending {
        FUnknown* object;
        int32 message;
    };
    mutable std::mutex m_lock;
    std::vector<Entry> m_dependents;
    std::vector<Pending> m_pending;
};

}   // namespace Steinberg
