#pragma once
// What the engine object shares with the skin resource manager until the window toolkit
// exists: the callbacks through which the manager tells registered engines that skin
// resources were loaded or are about to be released, the table of installed bank names the
// shells register, and the layout entries that a negative "WindowScale" setting selects.
// Main threads only: the callback list is guarded (a host may open, close and destroy engines
// on several threads), and the engines write the bank table under their instance lock.
#include "KSynth_Interface.h"

class CResourceInstanceCallback {
public:
    virtual void OnResourcesLoaded(bool rescale) = 0;   // after a skin was loaded
    virtual void OnResourcesReleased(bool rescale) = 0;   // before a skin is released

protected:
    ~CResourceInstanceCallback() = default;
};

constexpr int kMaxResourceCallbacks = 128;

// Appends a callback (once); false when the list is full.
bool AddResourceInstanceCallback(CResourceInstanceCallback* callback);
// Removes every registration of the callback.
void RemoveResourceInstanceCallback(CResourceInstanceCallback* callback);
int ResourceInstanceCallbackCount();
// Calls OnResourcesLoaded / OnResourcesReleased of every registered callback, in order.
void NotifyResourcesLoaded(bool rescale);
void NotifyResourcesReleased(bool rescale);

// The installed banks: kMaxBanks names of kBankNameSize bytes and the number in use.
extern char g_szInstalledBanks[kMaxBanks][kBankNameSize];
extern int g_iInstalledBankCount;

// Window layouts: entry k is chosen by "WindowScale" = -k; an entry that is defined scales
// the default window size by its factor.
struct KLayoutEntry {
    bool defined;
    float factor;
};
constexpr int kLayoutEntries = 16;
extern KLayoutEntry g_LayoutEntries[kLayoutEntries];
