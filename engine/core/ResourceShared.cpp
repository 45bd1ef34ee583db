/*
 * Defines the shared bank and layout tables and keeps a fixed-size list of callbacks told when
 * resources are loaded or released. Both notifications go through one walk, which calls the
 * callbacks in the order they registered. The list stores bare pointers, so an object must be
 * removed before it is destroyed.
 */
#include "ResourceShared.h"

char g_szInstalledBanks[kMaxBanks][kBankNameSize];
int g_iInstalledBankCount = 0;
KLayoutEntry g_LayoutEntries[kLayoutEntries];

namespace {
CResourceInstanceCallback* s_callbacks[kMaxResourceCallbacks];
int s_callbackCount = 0;
}  // namespace

bool AddResourceInstanceCallback(CResourceInstanceCallback* callback) {
    if (!callback) return false;
    for (int i = 0; i < s_callbackCount; ++i)
        if (s_callbacks[i] == callback) return true;
    // The duplicate test comes first, so a callback already listed still gets true when the list
    // is full.
    if (s_callbackCount >= kMaxResourceCallbacks) return false;
    s_callbacks[s_callbackCount++] = callback;
    return true;
}

void RemoveResourceInstanceCallback(CResourceInstanceCallback* callback) {
    int k = 0;
    for (int i = 0; i < s_callbackCount; ++i)
        if (s_callbacks[i] != callback) s_callbacks[k++] = s_callbacks[i];
    s_callbackCount = k;
}

int ResourceInstanceCallbackCount() { return s_callbackCount; }

// A callback may unregister itself (or another) while it runs: the walk uses a copy and
// skips callbacks that left the list meanwhile.
template <class Fn>
static void ForEachCallback(Fn fn) {
    CResourceInstanceCallback* copy[kMaxResourceCallbacks];
    const int n = s_callbackCount;
    for (int i = 0; i < n; ++i) copy[i] = s_callbacks[i];
    for (int i = 0; i < n; ++i) {
        bool listed = false;
        // Checked against the live list before each call; a callback added during the walk waits
        // for the next notification.
        for (int k = 0; k < s_callbackCount && !listed; ++k) listed = s_callbacks[k] == copy[i];
        if (listed) fn(copy[i]);
    }
}

void NotifyResourcesLoaded(bool rescale) {
    ForEachCallback([rescale](CResourceInstanceCallback* cb) { cb->OnResourcesLoaded(rescale); });
}

void NotifyResourcesReleased(bool rescale) {
    ForEachCallback([rescale](CResourceInstanceCallback* cb) { cb->OnResourcesReleased(rescale); });
}
