// The "Compressor" and "Limiter" monitors as the panel's gain meter takes them: at the end of
// each block the module hands the block it finished over (the compressor's the part of its
// three-block rotation the panel reads, the limiter's its block), and the meter draws that
// copy, never the buffer the render writes next. Taking the meter's blocks changes no bit of
// what the module renders.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ModuleHarness.h"
#include "SignalBuffer.h"
#include "modules/effects-dynamics/Compressor.h"
#include "modules/effects-dynamics/DynamicsUtil.h"
#include "modules/effects-dynamics/Limiter.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

struct Case {
    const char* name;
    bool compressor;
    float link;   // the limiter's "Link"
};

// The module's monitor as the panel read it before the handover: the compressor's page the
// rotation gave the panel, the limiter's block; channels, length and every frame of the page.
std::string FinishedPage(CMachine* m)
{
    const CSignalBuffer* b = nullptr;
    const float* left = nullptr;
    const float* right = nullptr;
    if (auto* c = dynamic_cast<CCompressor*>(m)) {
        b = &c->m_Monitor;
        left = b->m_pHistory[0] + size_t(b->m_iReadBlock) * size_t(b->m_iCapacity);
    } else if (auto* l = dynamic_cast<CLimiter*>(m)) {
        b = &l->m_Monitor;
        left = b->m_pLeft;
        right = b->m_iChannels == 2 ? b->m_pRight : nullptr;
    }
    if (!b || !left) return "none";
    std::string s = std::to_string(b->m_iChannels) + " " + std::to_string(b->m_iLength) + " ";
    s.append(reinterpret_cast<const char*>(left), sizeof(float) * size_t(b->m_iCapacity));
    if (right) s.append(reinterpret_cast<const char*>(right), sizeof(float) * size_t(b->m_iCapacity));
    return s;
}

// The meter's copy in the same form.
std::string Shown(const CSignalBuffer* v)
{
    if (!v) return "none";
    std::string s = std::to_string(v->m_iChannels) + " " + std::to_string(v->m_iLength) + " ";
    s.append(reinterpret_cast<const char*>(v->m_pLeft), sizeof(float) * size_t(dynamics::kMonitorFrames));
    if (v->m_iChannels == 2)
        s.append(reinterpret_cast<const char*>(v->m_pRight), sizeof(float) * size_t(dynamics::kMonitorFrames));
    return s;
}

CDisplayHandover& HandoverOf(CMachine* m)
{
    if (auto* c = dynamic_cast<CCompressor*>(m)) return c->m_MonitorHandover;
    return static_cast<CLimiter*>(m)->m_MonitorHandover;
}

// A loud two-channel input whose level moves, with "Monitor" on and quick times, so that the
// gain moves inside every block.
std::unique_ptr<ModuleHarness> Rig(const Case& c)
{
    CMachine* module = nullptr;
    if (c.compressor)
        module = new CCompressor;
    else
        module = new CLimiter;
    auto h = std::make_unique<ModuleHarness>(module);
    h->Module()->m_iChannels = 2;
    h->SetInput(Signal::Sine(90.0, 0.9f), Signal::Sine(130.0, 0.5f));
    h->Set("Monitor", 1.0f);
    h->Set("Attack", 0.01f);
    h->Set("Release", 0.02f);
    if (c.compressor) {
        h->Set("Mode", 0.0f);
        h->Set("Thres", 0.6f);
    } else {
        h->Set("Link", c.link);
        h->Set("Thres", 0.9f);
    }
    return h;
}

}   // namespace

TEST(MonitorHandover, TheMeterDrawsTheFinishedBlockAndTheRenderIsUnchanged)
{
    const Case cases[] = {{"Compressor", true, 0.0f}, {"Limiter", false, 0.0f}, {"Limiter linked", false, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = Rig(c);
        auto plain = Rig(c);
        CDisplayHandover& handover = HandoverOf(shown->Module());
        CSignalBuffer* view = handover.Take(dynamics::kMonitorFrames);   // as the meter first shows it
        ASSERT_NE(view, nullptr);
        bool moved = false;
        std::string before;
        for (int block = 0; block < 24; block++) {
            shown->Render(1);
            plain->Render(1);
            const std::string finished = FinishedPage(shown->Module());
            if (block % 3 == 2) {
                // The render went on without a take: the meter keeps the copy it took.
                EXPECT_EQ(Shown(view), before) << block;
                continue;
            }
            EXPECT_EQ(handover.Take(dynamics::kMonitorFrames), view);
            ASSERT_EQ(Shown(view), finished) << block;
            moved = moved || (!before.empty() && before != finished);
            before = finished;
        }
        EXPECT_TRUE(moved) << "the gain stood still";
        EXPECT_EQ(view->m_iChannels, c.compressor || c.link == 1.0f ? 1 : 2);
        // Nobody took the plain module's monitor, and it rendered the same bits.
        EXPECT_EQ(HandoverOf(plain->Module()).Snapshot(), nullptr);
        ASSERT_EQ(shown->Left().size(), plain->Left().size());
        EXPECT_EQ(0, std::memcmp(shown->Left().data(), plain->Left().data(), sizeof(float) * shown->Left().size()));
        EXPECT_EQ(0, std::memcmp(shown->Right().data(), plain->Right().data(), sizeof(float) * shown->Right().size()));
    }
}
