// The ladder kernels ("Moog", "Moog2", "Acid") of several voices side by side: running the
// deferred steady rests of many kernels together gives every output bit and block peak of each
// kernel run alone, block after block (so the states they carry on match too). Each kernel's
// cutoff moves up to a sample of its own in every block, so the rests start at different
// samples; rows mix modes and types, leave a kernel without input, or saturate one (which then
// runs its rest at once).
#include "FilterKernelRig.h"
#include "TestSupport.h"
#include "modules/filters/kernels/Filter303.h"
#include "modules/filters/kernels/MoogFilter.h"
#include "modules/filters/kernels/MoogFilter2.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace filtertest;

namespace {

struct Row {
    int modeStep;   // kernel f runs mode (f x modeStep) modulo the class's mode count
    int type;
    int kernels;
    bool firstWithoutInput;
    int saturated;   // the kernel with Sat 0.3, or -1
};

struct Ladder {
    const char* name;
    int modes;
    std::function<FilterCode*(int mode)> make;
    void (*runRests)(FilterCode* const*, int);
};

void CheckSideBySide(const Ladder& ladder, const Row& row)
{
    SCOPED_TRACE(testing::Message() << ladder.name << " modes x" << row.modeStep << " type " << row.type << " kernels "
                                    << row.kernels << " saturated " << row.saturated);
    const int count = row.kernels, blocks = 8;
    const size_t n = 256 * blocks;
    std::vector<std::unique_ptr<FilterCode>> alone, together;
    std::vector<std::vector<float>> x(count), mod(count), yAlone(count, std::vector<float>(n)),
        yTogether(count, std::vector<float>(n));
    std::vector<CParam> cutoff(count), reso(count), kybd(count);
    for (int f = 0; f < count; ++f) {
        const int mode = (f * row.modeStep) % ladder.modes;
        alone.emplace_back(ladder.make(mode));
        together.emplace_back(ladder.make(mode));
        x[f] = Sine(97.0 * (f + 1), n, 0.8);
        mod[f].resize(n);
        const size_t stop = size_t(13 + 41 * f) % 256;
        // Steps below the smallest glide, so that the cutoff holds still from `stop` on.
        for (size_t i = 0; i < n; ++i) mod[f][i] = (i % 256) < stop ? 0.00002f * float(i % 9) : 0.0f;
        cutoff[f].m_fValue = cutoff[f].m_fValue2 = 0.35f + 0.03f * f;
        reso[f].m_fValue = reso[f].m_fValue2 = 0.05f * (f % 16);
    }
    int sharedBlocks = 0;
    for (int b = 0; b < blocks; ++b) {
        const size_t pos = size_t(b) * 256;
        std::vector<CSignalBuffer> in(count), cm(count), outA(count), outB(count);
        std::vector<FilterCode*> rests;
        for (int f = 0; f < count; ++f) {
            const bool input = !(row.firstWithoutInput && f == 0);
            const float sat = f == row.saturated ? 0.3f : 0.0f;
            in[f].m_pLeft = in[f].m_pRight = x[f].data() + pos;
            cm[f].m_pLeft = cm[f].m_pRight = mod[f].data() + pos;
            outA[f].m_pLeft = outA[f].m_pRight = yAlone[f].data() + pos;
            outB[f].m_pLeft = outB[f].m_pRight = yTogether[f].data() + pos;
            for (int side = 0; side < 2; ++side) {
                FilterCode& k = side == 0 ? *alone[f] : *together[f];
                k.m_pCutoffParam = &cutoff[f];
                k.m_pResoParam = &reso[f];
                k.m_pKybdParam = &kybd[f];
                k.m_iType = (uint8_t)row.type;
                k.m_iMapMode = 1;
                k.m_iResoOption = 1;
                k.m_bDeferRest = side == 1;
                CSignalBuffer& out = side == 0 ? outA[f] : outB[f];
                out.m_uBlockPeak[0] = out.m_uBlockPeak[1] = 0;
                k.ProcessDrive(0, input ? &in[f] : nullptr, &out, 256, &cm[f], cm[f].m_pLeft[0], 0.0f, 0.0f, sat, 0.2f,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
                k.m_bDeferRest = 0;
            }
            EXPECT_FALSE(alone[f]->m_bHasRest);
            if (together[f]->m_bHasRest) rests.push_back(together[f].get());
        }
        if (rests.size() > 1) ++sharedBlocks;
        ladder.runRests(rests.data(), (int)rests.size());
        for (int f = 0; f < count; ++f) {
            SCOPED_TRACE(testing::Message() << "block " << b << " kernel " << f);
            EXPECT_EQ(0, std::memcmp(yAlone[f].data() + pos, yTogether[f].data() + pos, 256 * sizeof(float)));
            EXPECT_EQ(outA[f].m_uBlockPeak[0], outB[f].m_uBlockPeak[0]);
            EXPECT_FALSE(together[f]->m_bHasRest);
        }
    }
    // The rows with several kernels did run rests side by side.
    if (count > 1) {
        EXPECT_GT(sharedBlocks, blocks / 2);
    }
    for (int f = row.firstWithoutInput ? 1 : 0; f < count; ++f)
        EXPECT_GT(testsupport::Peak(yAlone[f].data(), n), 1e-3) << f;
}

template <class K>
FilterCode* Make(int mode)
{
    K* k = new K;
    k->SetMode(mode);
    return k;
}

TEST(LadderLanes, SteadyRestsSideBySideMatchOneKernelAtATime)
{
    const Ladder ladders[] = {
        {"Moog", 4, &Make<MoogFilter>, &MoogFilter::RunSteadyRests},
        {"Moog2", 4, &Make<MoogFilter2>, &MoogFilter2::RunSteadyRests},
        {"Acid", 2, &Make<Filter303<K303Filter2>>, &Filter303<K303Filter2>::RunSteadyRests},
    };
    // One to seventeen kernels: a lone one, groups that fill their lanes or leave some empty, more
    // kernels than one group holds; modes alike or mixed.
    const Row rows[] = {{0, 0, 1, false, -1}, {0, 0, 2, false, -1}, {0, 1, 3, true, -1}, {1, 0, 5, false, 2},
                        {0, 1, 9, false, -1}, {1, 1, 8, false, -1}, {0, 0, 17, true, 4}, {3, 0, 16, false, -1}};
    for (const Ladder& ladder : ladders)
        for (const Row& row : rows) CheckSideBySide(ladder, row);
}

}   // namespace
