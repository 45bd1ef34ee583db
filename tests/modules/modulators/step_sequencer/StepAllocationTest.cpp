// "Step" on the audio thread: choosing an empty pattern slot fills it from a container made on
// the main thread, so a block allocates nothing; loading and copying a module make the spares
// again for the slots that are still empty.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ModuleHarness.h"
#include "modules/modulators/Step.h"

namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
}   // namespace

void* CountedAllocation(size_t n)
{
    if (t_counting) ++t_allocations;
    return std::malloc(n ? n : 1);
}
#include "CountingNew.h"

namespace {

// Counts the allocations of its own blocks only.
class CountedStep : public CStep {
public:
    CSignalBuffer* GetData(int n) override
    {
        t_counting = true;
        CSignalBuffer* b = CStep::GetData(n);
        t_counting = false;
        return b;
    }
};

TEST(StepAllocation, ChoosingEmptySlotsAllocatesNothingInABlock)
{
    CountedStep* step = new CountedStep;
    testsupport::ModuleHarness h(step);
    h.Render(2);
    t_allocations = 0;
    for (int slot = 1; slot < CStep::kPatternSlots; slot++) {
        ASSERT_EQ(step->Pattern(slot), nullptr);
        h.Set("Pattern", (float)slot);
        h.Set("Steps", 5.0f);
        h.Render(2);
        ASSERT_NE(step->Pattern(slot), nullptr) << slot;
        const CEnvelopeContainer& p = *step->Pattern(slot);
        EXPECT_EQ(p.m_iCount, 64);
        EXPECT_EQ(p.m_Points[63][1], 1.0f);
        EXPECT_EQ(p.m_Points[64][0], 1.0f);
        EXPECT_EQ(p.m_iMarker2, 5);
    }
    EXPECT_EQ(t_allocations, 0);
}

TEST(StepAllocation, CopiedModuleKeepsSparesForItsEmptySlots)
{
    CStep source;
    CountedStep* step = new CountedStep;
    testsupport::ModuleHarness h(step);
    step->CopyParams(&source);
    h.Render(1);
    t_allocations = 0;
    h.Set("Pattern", 6.0f);
    h.Render(2);
    EXPECT_NE(step->Pattern(6), nullptr);
    EXPECT_EQ(t_allocations, 0);
}

}  // namespace
