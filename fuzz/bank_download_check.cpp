// The check of a downloaded bank archive on arbitrary bytes, done in steps: the verdict is the
// same whatever the share of work per step, no step runs away with the budget, and a bank
// name the service may not offer never passes.
#include "UpdateService.h"

#include <cstdint>
#include <cstdlib>

static KBankArchiveCheck::State Run(const uint8_t* data, size_t size, const char* bank, size_t budget)
{
    KBankArchiveCheck check;
    KBankArchiveCheck::State state = check.Begin(data, size, bank);
    // Each step does at least a little, and the work is bounded by the bytes the archive
    // may unpack to.
    for (long steps = 0; state == KBankArchiveCheck::kRunning; ++steps) {
        if (steps > 100000000L) std::abort();
        state = check.Step(budget);
    }
    return state;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const KBankArchiveCheck::State whole = Run(data, size, "B", SIZE_MAX / 2);
    if (Run(data, size, "B", 1) != whole) std::abort();
    if (Run(data, size, "B", 70000) != whole) std::abort();
    if (UpdateBankArchiveValid(data, size, "B") != (whole == KBankArchiveCheck::kPassed)) std::abort();
    if (Run(data, size, "../B", 1) != KBankArchiveCheck::kFailed) std::abort();
    return 0;
}
