#pragma once
// "Pad" on the voice rig, with helpers that let the worker thread finish what the rendered
// blocks asked of it.
#include <chrono>
#include <thread>
#include <vector>

#include "Measure.h"
#include "VoiceRig.h"
#include "modules/generators/Pad.h"

namespace pad_test {

constexpr double kRate = 44100.0;
constexpr int kBlock = testsupport::ModuleHarness::kBlock;

// List indices of the parameters.
enum {
    kOut,
    kStart,
    kBW,
    kDetune,
    kFreq,
    kWaveform,
    kTrigger,
    kMonics,
    kStereo,
    kBWScale,
    kRamp,
    kPrecalc,
    kHQ,
    kHarmonic,
    kAddNoise
};

struct PadRig : testsupport::VoiceRig<CPad> {
    explicit PadRig(int oversampling = 1, float hz = 440.0f) : VoiceRig(oversampling, 0, hz) { osc->m_iChannels = 2; }

    // Waits until the worker built everything asked of it (false after the time limit).
    bool WaitIdle(double seconds = 120.0)
    {
        CPadWorker* w = osc->Worker();
        if (!w) return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!w->Idle()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // One block, so that the master posts its request, then the wait.
    bool Settle(double seconds = 120.0)
    {
        NextBlock();
        Pull(0);
        return WaitIdle(seconds);
    }
    // Blocks of both channels of voice 0.
    void RenderStereo(int blocks, std::vector<float>& left, std::vector<float>& right)
    {
        for (int b = 0; b < blocks; ++b) {
            NextBlock();
            const float* l = Pull(0);
            if (!l) return;
            const float* r = osc->m_pOutput->m_pRight;
            left.insert(left.end(), l, l + kBlock);
            right.insert(right.end(), r, r + kBlock);
        }
    }
    const KPadBandSet* Set() const { return osc->Worker() ? osc->Worker()->Current() : nullptr; }
};

}   // namespace pad_test
