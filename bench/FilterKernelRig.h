#pragma once
// What the filter-kernel benchmarks share: a kernel on the left channel and its clone on the
// right, fed two fixed sines in 256-frame blocks as the filter module renders them, with an
// optional per-sample cutoff sweep (new every block, as an LFO would deliver it), flush-to-zero
// set as the engine renders; the block loop reports "per_frame" (time per stereo frame).
#include "modules/filters/kernels/FilterCode.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kKernelBlock = 256;

struct KernelRig {
    std::vector<float> left, right, outL, outR, mod;
    KFilterSignal in, out, cm;
    KFilterParam cutoff, reso, kybd;
    std::unique_ptr<FilterCode> clone;
    FilterCode* k[2];
    unsigned savedCsr;

    // The kernel (set to its mode already) with the given type, the cutoff at 0.6 and the
    // resonance at 0.7 on the exponential map.
    KernelRig(FilterCode& kernel, int type)
        : left(kKernelBlock), right(kKernelBlock), outL(kKernelBlock), outR(kKernelBlock), mod(kKernelBlock * 2)
    {
        savedCsr = _mm_getcsr();
        _mm_setcsr(savedCsr | 0x8040);   // flush-to-zero and denormals-are-zero, as the engine renders
        for (int i = 0; i < kKernelBlock; ++i) {
            left[i] = std::sin(0.05f * (float)i);
            right[i] = std::sin(0.031f * (float)i);
        }
        in.m_pLeft = left.data();
        in.m_pRight = right.data();
        in.m_iChannels = 2;
        out.m_pLeft = outL.data();
        out.m_pRight = outR.data();
        out.m_iChannels = 2;
        cm.m_pLeft = mod.data();
        cm.m_pRight = mod.data() + kKernelBlock;
        cm.m_iChannels = 2;
        cutoff.m_fValue = cutoff.m_fValue2 = 0.6f;
        reso.m_fValue = reso.m_fValue2 = 0.7f;
        clone.reset(kernel.Clone());
        k[0] = &kernel;
        k[1] = clone.get();
        for (FilterCode* f : k) {
            f->m_pCutoffParam = &cutoff;
            f->m_pResoParam = &reso;
            f->m_pKybdParam = &kybd;
            f->m_iType = (uint8_t)type;
            f->m_iMapMode = 1;
            f->m_iResoOption = 1;
        }
    }
    ~KernelRig()
    {
        in.m_pLeft = in.m_pRight = out.m_pLeft = out.m_pRight = cm.m_pLeft = cm.m_pRight = nullptr;
        _mm_setcsr(savedCsr);
    }

    // Renders blocks until the benchmark stops; "Sat" and "Drive" as the kernel's fourth and
    // fifth values.
    void Run(benchmark::State& state, bool modulated, float sat, float drive)
    {
        float phase = 0.0f;
        for (auto _ : state) {
            if (modulated) {
                for (int i = 0; i < kKernelBlock; ++i) {
                    phase += 0.0007f;
                    mod[i] = mod[kKernelBlock + i] = 0.2f * std::sin(phase);
                }
            }
            for (int ch = 0; ch < 2; ++ch) {
                const KFilterSignal* m = modulated ? &cm : nullptr;
                k[ch]->ProcessDrive(ch, &in, &out, kKernelBlock, m, modulated ? mod[0] : 0.0f, 0.0f, 0.0f, sat, drive,
                                    nullptr, nullptr, nullptr, nullptr, nullptr);
            }
            benchmark::DoNotOptimize(outL.data());
            benchmark::DoNotOptimize(outR.data());
            benchmark::ClobberMemory();
        }
        state.counters["per_frame"] = benchmark::Counter((double)state.iterations() * kKernelBlock,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
};

}   // namespace
