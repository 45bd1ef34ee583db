// A host changes the sample rate with its plug-in deactivated (VST 3 setActive false, set-up at
// the new rate, setActive true; the engine's Suspend and Resume reset every module): a note
// held across the change goes on at its pitch, measured from the rendered output, and a note
// begun after it sounds at its own.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KSynth.h"
#include "ProgramEngine.h"
#include "TestSupport.h"

namespace {

constexpr int kFrames = 256;

// The frequency of a periodic signal from its rising zero crossings (interpolated), its mean
// taken out.
double MeasuredHz(const std::vector<float>& x, double rate)
{
    double mean = 0.0;
    for (float v : x) mean += v;
    mean /= double(x.size());
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        const double a = x[i - 1] - mean, b = x[i] - mean;
        if (a < 0.0 && b >= 0.0) {
            const double t = double(i - 1) + a / (a - b);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings >= 2 ? double(crossings - 1) * rate / (last - first) : 0.0;
}

double Cents(double hz, double reference)
{
    return 1200.0 * std::log2(hz / reference);
}

struct Player {
    KSynth_Interface* e = nullptr;
    int rate = 44100;
    std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);

    // `seconds` of blocks as a shell renders them, the left channel collected; a note-on (or,
    // velocity 0, off) queued at the first block when `note` is given.
    std::vector<float> Play(double seconds, int note = -1, int velocity = 100)
    {
        std::vector<float> out;
        const int blocks = int(seconds * rate / kFrames);
        for (int k = 0; k < blocks; ++k) {
            e->SetProcessing(true);
            e->LockGUI(true);
            EXPECT_FALSE(e->IsBusy());
            e->SetSampleRate(rate);
            e->SetStepLength(float(rate) / 8.0f);
            e->SetBlockLength(kFrames);
            e->SetTempo(120);
            e->SelectProgram(1);
            if (k == 0 && note >= 0) e->QueueMidiEvent(uint8_t(note), uint8_t(velocity), 1, 0x90);
            float* o[2] = {left.data(), right.data()};
            e->Process(o, kFrames, 2);
            e->LockGUI(false);
            e->SetProcessing(false);
            out.insert(out.end(), left.begin(), left.end());
        }
        return out;
    }
    // The host's rate change: deactivated, set up at the new rate, activated again.
    void ChangeRate(int to)
    {
        e->Suspend();
        rate = to;
        e->SetSampleRate(to);
        e->Resume();
    }
};

std::vector<float> Tail(const std::vector<float>& x, double seconds, int rate)
{
    const size_t n = std::min(x.size(), size_t(seconds * rate));
    return std::vector<float>(x.end() - long(n), x.end());
}

}   // namespace

TEST(RateChange, AHeldNoteKeepsItsPitchAcrossTheChangeAndANewNotePlaysAtItsOwn)
{
    testsupport::TempDir data;
    std::string error;
    Player p;
    p.e = testsupport::EngineWithProgram(testsupport::kInitProgram, data.path().c_str(), &error);
    ASSERT_NE(p.e, nullptr) << error;
    // Note 45 is 55 Hz, note 57 110 Hz.
    const std::vector<float> before = p.Play(0.5, 45);
    const double held = MeasuredHz(Tail(before, 0.35, p.rate), p.rate);
    EXPECT_NEAR(Cents(held, 55.0), 0.0, 3.0) << held << " Hz before the change";
    for (int to : {48000, 96000, 44100}) {
        SCOPED_TRACE(to);
        p.ChangeRate(to);
        const std::vector<float> after = p.Play(0.5);
        const double hz = MeasuredHz(Tail(after, 0.35, p.rate), p.rate);
        EXPECT_NEAR(Cents(hz, held), 0.0, 3.0) << hz << " Hz after the change, " << held << " Hz before";
        EXPECT_GT(testsupport::Rms(Tail(after, 0.35, p.rate)), 0.05) << "the voice sounds on";
    }
    const std::vector<float> next = p.Play(0.5, 57);
    EXPECT_NEAR(Cents(MeasuredHz(Tail(next, 0.35, p.rate), p.rate), 110.0), 0.0, 3.0);
    KSynthDestroy(p.e);
}
