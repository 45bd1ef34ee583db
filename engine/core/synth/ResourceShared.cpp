#include "ResourceShared.h"

#include <mutex>

char g_szInstalledBanks[kMaxBanks][kBankNameSize];
int g_iInstalledBankCount = 0;
KLayoutEntry g_LayoutEntries[kLayoutEntries];

namespace {
// Engines register and leave on the threads that open and close their editors and destroy
// them, which a host may run side by side: the list is guarded. Callbacks run outside the lock.
std::mutex s_callbackLock;
CResourceInstanceCallback* s_callbacks[kMaxResourceCallbacks];
int s_callbackCount = 0;

bool IsListed(CResourceInstanceCallback* callback)
{
    std::lock_guard<std::mutex> guard(s_callbackLock);
    for (int k = 0; k < s_callbackCount; ++k)
        if (s_callbacks[k] == callback) return true;
    return false;
}
}   // namespace

bool AddResourceInstanceCallback(CResourceInstanceCallback* callback)
{
    if (!callback) return false;
    std::lock_guard<std::mutex> guard(s_callbackLock);
    for (int i = 0; i < s_callbackCount; ++i)
        if (s_callbacks[i] == callback) return true;
    if (s_callbackCount >= kMaxResourceCallbacks) return false;
    s_callbacks[s_callbackCount++] = callback;
    return true;
}

void RemoveResourceInstanceCallback(CResourceInstanceCallback* callback)
{
    std::lock_guard<std::mutex> guard(s_callbackLock);
    int k = 0;
    for (int i = 0; i < s_callbackCount; ++i)
        if (s_callbacks[i] != callback) s_callbacks[k++] = s_callbacks[i];
    s_callbackCount = k;
}

int ResourceInstanceCallbackCount()
{
    std::lock_guard<std::mutex> guard(s_callbackLock);
    return s_callbackCount;
}

// A callback may unregister itself (or another) while it runs: the walk uses a copy and
// skips callbacks that left the list meanwhile.
template <class Fn>
static void ForEachCallback(Fn fn)
{
    CResourceInstanceCallback* copy[kMaxResourceCallbacks];
    int n;
    {
        std::lock_guard<std::mutex> guard(s_callbackLock);
        n = s_callbackCount;
        for (int i = 0; i < n; ++i) copy[i] = s_callbacks[i];
    }
    for (int i = 0; i < n; ++i)
        if (IsListed(copy[i])) fn(copy[i]);
}

void NotifyResourcesLoaded(bool rescale)
{
    ForEachCallback([rescale](CResourceInstanceCallback* cb) { cb->OnResourcesLoaded(rescale); });
}

void NotifyResourcesReleased(bool rescale)
{
    ForEachCallback([rescale](CResourceInstanceCallback* cb) { cb->OnResourcesReleased(rescale); });
}
