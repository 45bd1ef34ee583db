/*
 * Keeps two lists under one mutex: pairs of object and dependent, and updates waiting for
 * delivery. An immediate trigger copies the matching dependents under the lock and calls them
 * after letting it go; a deferred update is only queued, and deliverDeferredUpdates later sends it
 * through the same trigger. The mutex is not recursive, so a method must not call another locking
 * method, or a dependent, while it holds the lock.
 */
#include "UpdateHandler.h"

#include <algorithm>

namespace Steinberg {

tresult UpdateHandler::addDependent(FUnknown* object, IDependent* dependent)
{
    if (!object || !dependent) return kInvalidArgument;
    std::lock_guard<std::mutex> g(m_lock);
    for (const Entry& e : m_dependents)
        if (e.object == object && e.dependent == dependent) return kResultFalse;
    m_dependents.push_back({object, dependent});
    return kResultOk;
}

tresult UpdateHandler::removeDependent(FUnknown* object, IDependent* dependent)
{
    // A null object is a wildcard here: the dependent is dropped from all objects it was
    // registered for.
    if (!dependent) return kInvalidArgument;
    std::lock_guard<std::mutex> g(m_lock);
    size_t before = m_dependents.size();
    m_dependents.erase(
        std::remove_if(m_dependents.begin(), m_dependents.end(),
                       [&](const Entry& e) { return e.dependent == dependent && (!object || e.object == object); }),
        m_dependents.end());
    return m_dependents.size() != before ? kResultOk : kResultFalse;
}

tresult UpdateHandler::triggerUpdates(FUnknown* object, int32 message)
{
    if (!object) return kInvalidArgument;
    std::vector<IDependent*> targets;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const Entry& e : m_dependents)
            if (e.object == object) targets.push_back(e.dependent);
    }
    // Called without the lock, so that a dependent may add or remove dependents.
    for (IDependent* d : targets) d->update(object, message);
    return kResultOk;
}

tresult UpdateHandler::deferUpdates(FUnknown* object, int32 message)
{
    if (!object) return kInvalidArgument;
    std::lock_guard<std::mutex> g(m_lock);
    // An update already waiting is not queued twice, and the caller still gets kResultOk.
    for (const Pending& p : m_pending)
        if (p.object == object && p.message == message) return kResultOk;
    m_pending.push_back({object, message});
    return kResultOk;
}

void UpdateHandler::deliverDeferredUpdates(FUnknown* object)
{
    std::vector<Pending> todo;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Entries to keep move to the front and both groups stay in order. With (A,1), (B,1),
        // (A,2) queued and object A, (B,1) stays and (A,1), (A,2) go out; a null object keeps
        // nothing.
        auto split = std::stable_partition(m_pending.begin(), m_pending.end(),
                                           [&](const Pending& p) { return object && p.object != object; });
        todo.assign(split, m_pending.end());
        m_pending.erase(split, m_pending.end());
    }
    // The lock is released by now because triggerUpdates takes it. An update that a dependent
    // defers from here waits for the next delivery.
    for (const Pending& p : todo) triggerUpdates(p.object, p.message);
}

void UpdateHandler::cancelUpdates(FUnknown* object)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_pending.erase(
        std::remove_if(m_pending.begin(), m_pending.end(), [&](const Pending& p) { return p.object == object; }),
        m_pending.end());
}

size_t UpdateHandler::dependentCount(FUnknown* object) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return (size_t)std::count_if(m_dependents.begin(), m_dependents.end(),
                                 [&](const Entry& e) { return e.object == object; });
}

}   // namespace Steinberg
