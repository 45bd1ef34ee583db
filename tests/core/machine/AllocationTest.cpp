// Once a patch's buffers and voices exist, rendering allocates nothing. This program replaces
// the global allocation functions to count what happens while a flag is up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "HostTiming.h"
#include "Probe.h"
#include "SignalBuffer.h"
#include "modules/effects/Reverb.h"

#if defined(__GNUC__) && !defined(__clang__)
// The replacements below pair operator new with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_frees{0};   // C++ deletes while counting

void* Counted(size_t n)
{
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
}   // namespace

void* operator new(size_t n)
{
    void* p = Counted(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n)
{
    void* p = Counted(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    return Counted(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept
{
    return Counted(n);
}
namespace {
void Freed(void* p)
{
    if (p && g_counting.load(std::memory_order_relaxed)) g_frees.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}
}   // namespace

void operator delete(void* p) noexcept
{
    Freed(p);
}
void operator delete[](void* p) noexcept
{
    Freed(p);
}
void operator delete(void* p, size_t) noexcept
{
    Freed(p);
}
void operator delete[](void* p, size_t) noexcept
{
    Freed(p);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MERVANE_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MERVANE_SANITIZED 1
#endif

#ifndef MERVANE_SANITIZED
// Plain malloc is counted too (aligned module blocks and anything else in C style); the
// sanitizer build keeps its own allocator and counts the C++ allocations only.
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n)
{
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
#endif

TEST(MachineAllocation, SteadyStateBlocksAllocateNothing)
{
    ProbePatch p;
    p.m_pPatch->m_bEditorAttached = 1;   // rotating output history on
    CProbe* lfo = p.Add(new CProbe(CProbe::kConstant, 0.5f));
    CProbe* src = p.Add(new CProbe(CProbe::kConstant, 0.3f));
    CProbe* other = p.Add(new CProbe(CProbe::kConstant, 0.2f));
    CProbe* amp = p.Add(new CProbe(CProbe::kPass));
    CProbe* out = p.Add(new CProbe(CProbe::kPass));
    out->m_iChannels = 2;
    out->m_bUseTwin = true;
    p.Connect(amp, src, 0.5f);   // mixing buffer
    p.Connect(amp, other, 1.0f);
    p.Connect(out, amp);
    src->m_pGain->m_iSourceCount = 1;
    src->m_pGain->SetModSource(0, p.BoxOf(lfo), 1.0f);
    amp->m_pOut->m_iSourceCount = 1;
    amp->m_pOut->SetModSource(0, p.BoxOf(lfo), -0.5f);

    const int voices = 6;
    CSignalBuffer pitch;
    pitch.Init(256, true, 1);
    auto block = [&](int b) {
        p.NextBlock();
        out->m_pOut->SetValue((b & 1) ? 0.5f : 0.9f);   // a moving output level
        amp->SetVoiceCount(voices - 1);
        for (int v = 0; v < voices; v++) {
            CMachine* m = v == 0 ? amp : amp->m_pVoices[v - 1];
            m->m_pPitchSignal = &pitch;
            m->m_bHasPitchSignal = 1;
            m->m_iVoiceNumber = v - 1;
            m->GetData(256);
        }
        out->GetData(256);
    };
    for (int b = 0; b < 10; b++) block(b);

    g_allocations = 0;
    g_counting = true;
    for (int b = 10; b < 110; b++) block(b);
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);

    // The counter itself works.
    g_counting = true;
    void* volatile probe = ::operator new(16);
    g_counting = false;
    ::operator delete(probe);
    EXPECT_GE(g_allocations.load(), 1);
    EXPECT_NE(out->m_pTwin, nullptr);
    EXPECT_EQ(src->m_iVoiceCount, voices - 1);
}

// A "Reverb" renders without allocating, also in the blocks that change its type (the new
// type's lines are placed in memory the module took when it was built) and in those where its
// modulation switch has the lines rebuilt.
TEST(MachineAllocation, ReverbTypeChangesAllocateNothing)
{
    const int savedRate = g_iSampleRate;
    g_iSampleRate = 48000;
    ProbePatch p;
    CProbe* src = p.Add(new CProbe(CProbe::kConstant, 0.3f));
    CReverb* reverb = new CReverb;
    reverb->m_pInstrument = p.m_pPatch;
    reverb->m_pInputs[0] = p.BoxOf(src);
    reverb->m_pFirstInput = reverb->m_pInputs[0];
    reverb->m_iInputCount = 1;
    reverb->m_iChannels = 2;
    for (int b = 0; b < 4; b++) {
        p.NextBlock();
        reverb->GetData(256);
    }

    bool sounded = false;
    g_allocations = 0;
    g_counting = true;
    for (int b = 0; b < 200; b++) {
        p.NextBlock();
        if (b % 10 == 0) reverb->m_pType->SetValue((float)((b / 10) % CReverb::kTypes));
        if (b % 25 == 0) reverb->m_pMod->SetValue((b / 25) % 2 ? 0.0f : 1.0f);
        if (b % 40 == 0) reverb->m_pStereo->SetValue((b / 40) % 2 ? 0.0f : 1.0f);
        CSignalBuffer* out = reverb->GetData(256);
        sounded = sounded || (out && !out->m_bSilent);
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_TRUE(sounded);
    delete reverb;
    g_iSampleRate = savedRate;
}

// A modulation source added to or removed from a master's parameter between blocks (the patch
// window does it under its edit lock) reaches the voice clones without the clones allocating or
// freeing anything on the rendering thread, and every voice follows the master's modulation.
TEST(MachineAllocation, SourceEditsBetweenBlocksAllocateNothingInTheVoices)
{
    ProbePatch p;
    CProbe* lfo = p.Add(new CProbe(CProbe::kConstant, 0.5f));
    CProbe* src = p.Add(new CProbe(CProbe::kConstant, 0.3f));
    CProbe* amp = p.Add(new CProbe(CProbe::kPass));
    p.Connect(amp, src);
    CBox* lfoBox = p.BoxOf(lfo);
    CParam* gain = amp->m_pGain;
    // What the canvas does: toggle the name, then resolve it to the box.
    auto add = [&] {
        ASSERT_TRUE(gain->ToggleModSource(lfoBox->m_szName));
        gain->SetModSource(0, lfoBox, -0.5f);
    };
    auto remove = [&] { ASSERT_TRUE(gain->ToggleModSource(lfoBox->m_szName)); };

    const int voices = 6;
    float first[voices] = {};
    auto block = [&] {
        p.NextBlock();
        amp->SetVoiceCount(voices - 1);
        for (int v = 0; v < voices; v++) {
            CMachine* m = v == 0 ? amp : amp->m_pVoices[v - 1];
            CSignalBuffer* out = m->GetData(256);
            first[v] = out ? out->m_pLeft[0] : -1.0f;
        }
    };
    // The voices and the modulator's clones exist, the source came and went once.
    for (int b = 0; b < 4; b++) block();
    add();
    for (int b = 0; b < 4; b++) block();
    remove();
    block();
    ASSERT_NEAR(first[0], 0.3f, 1e-6f);

    g_allocations = 0;
    g_frees = 0;
    int modulatedBlocks = 0;
    for (int round = 0; round < 6; round++) {
        const bool on = round % 2 == 0;
        on ? add() : remove();   // between blocks, not counted
        for (int b = 0; b < 3; b++) {
            g_counting = true;
            block();
            g_counting = false;
            SCOPED_TRACE(testing::Message() << "round " << round << " block " << b);
            if (on) {
                EXPECT_GT(std::fabs(first[0] - 0.3f), 0.01f);   // the source moves the gain
                modulatedBlocks++;
            } else {
                EXPECT_NEAR(first[0], 0.3f, 1e-6f);
            }
            for (int v = 1; v < voices; v++) EXPECT_EQ(first[v], first[0]) << "voice " << v;
        }
    }
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(g_frees.load(), 0);
    EXPECT_EQ(modulatedBlocks, 9);

    // A clone made while the master is modulated has its buffer from the start.
    add();
    for (int b = 0; b < 2; b++) block();
    amp->SetVoiceCount(voices);
    CMachine* late = amp->m_pVoices[voices - 1];
    ASSERT_NE(late, nullptr);
    EXPECT_NE(static_cast<CProbe*>(late)->m_pGain->m_pModBuffer, nullptr);
    remove();
    EXPECT_EQ(static_cast<CProbe*>(late)->m_pGain->m_pModBuffer, nullptr);
    EXPECT_EQ(static_cast<CProbe*>(amp->m_pVoices[0])->m_pGain->m_pModBuffer, nullptr);
}
