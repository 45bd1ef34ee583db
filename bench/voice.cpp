// The classic voice through the whole engine: "Osc 1" -> "SVF" -> "Amplifier" under
// "NotePitch" in Poly16, "ADSR" on the level and "Decay" on the cutoff, rendered by
// KSynth::Process in 256-frame blocks at 48 kHz with 0, 1, 8 or 16 notes held (one second of
// warm-up first, so the envelopes sit at sustain and the Decay has run out, as with notes held
// for long). Time per iteration is one block. A held note costs the difference to the block
// with one note less; an idle voice slot costs (Poly16 with no note - Mono) / 15. The engine's
// fixed cost per block: BM_EmptyPatch (an Output box alone) and BM_Init (the factory "Init").
// BM_VariantPoly16 swaps one module of the classic voice for another one of the default
// programs' hot path: "Osc 2" for "Osc 1", a ladder ("Moog", "Moog2", "Acid") for "SVF", an
// "LFO" (4 Hz) for the "Decay" on the cutoff.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KSynth.h"
#include "ProgramEngine.h"

namespace {

constexpr int kFrames = 256;

const char* const kClassicVoice = R"(name Classic
box Generator Osc 1
box Filter SVF
box Amplifier Amplifier
box Controller NotePitch
box Modulator ADSR
box Modulator Decay
box Output
wire Generator1 -> Filter1
wire Filter1 -> Amplifier1
wire Amplifier1 -> Controller1
wire Controller1 -> Output1
set Controller1 Octave = 4
set Controller1 Mode = 7
set Filter1 Cutoff = 0.7
set Modulator1 A = 0.5
mod Modulator1 -> Amplifier1 Amp
mod Modulator2 -> Filter1 Cutoff = 0.5
)";

// The same voice with a single voice slot ("Mono"): with no note held, the Poly16 block costs
// this plus fifteen idle voice slots.
const std::string kClassicMono = std::string(kClassicVoice) + "set Controller1 Mode = 0\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The variants, by BM_VariantPoly16's first argument.
const std::string kVariants[] = {
    Replaced(kClassicVoice, "box Generator Osc 1", "box Generator Osc 2"),
    Replaced(kClassicVoice, "box Filter SVF", "box Filter Moog"),
    Replaced(kClassicVoice, "box Filter SVF", "box Filter Moog2"),
    Replaced(kClassicVoice, "box Filter SVF", "box Filter Acid"),
    Replaced(Replaced(kClassicVoice, "box Modulator Decay", "box Modulator LFO"), "mod Modulator2",
             "set Modulator2 Rate = 0.3\nmod Modulator2"),
};
const char* const kVariantNames[] = {"osc2", "moog", "moog2", "acid", "lfo"};

// An Output box alone: the engine's own cost per block.
const char* const kEmpty = "name Empty\nbox Output\n";

struct Engine {
    KSynth_Interface* e = nullptr;
    std::string data;
    std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);

    explicit Engine(const char* text)
    {
        char folder[] = "/tmp/bench_voice_XXXXXX";
        const char* path = mkdtemp(folder);
        data = path ? path : "/tmp";
        std::string error;
        e = testsupport::EngineWithProgram(text, data.c_str(), &error, "voice.txt");
    }
    ~Engine()
    {
        if (e) KSynthDestroy(e);
        std::string command = "rm -rf '" + data + "'";
        if (std::system(command.c_str()) != 0) {}
    }
    // Notes come as note-ons; a velocity of 0 releases them (the engine takes no 0x80 note-off:
    // the shells hand note-offs on as note-ons with velocity 0).
    void Block(int notes = 0, int velocity = 100)
    {
        float* out[2] = {left.data(), right.data()};
        e->SetSampleRate(48000);
        e->SetStepLength(6000.0f);
        e->SetSongPosition(0.0, 0.0);
        e->SetBlockLength(kFrames);
        e->SetTempo(120);
        e->SelectProgram(1);
        for (int k = 0; k < notes; k++) e->QueueMidiEvent(uint8_t(36 + 3 * k), uint8_t(velocity), 8 * k, 0x90);
        e->Process(out, kFrames, 2);
    }
};

// The measured block, kept out of line so that a profiler can count it alone.
__attribute__((noinline)) void MeasuredBlock(Engine& engine)
{
    engine.Block();
    benchmark::DoNotOptimize(engine.left.data());
}

void Run(benchmark::State& state, const char* text, int notes)
{
    Engine engine(text);
    if (!engine.e) {
        state.SkipWithError("cannot build the program");
        return;
    }
    engine.Block(notes);
    for (int b = 0; b < 200; b++) engine.Block();   // about a second: sustain reached, Decay run out
    for (auto _ : state) MeasuredBlock(engine);
}

void BM_EmptyPatch(benchmark::State& state)
{
    Run(state, kEmpty, 0);
}

// "Init" with no note held (its single voice slot idle) and with one note.
void BM_Init(benchmark::State& state)
{
    Run(state, testsupport::kInitProgram, int(state.range(0)));
}

void BM_ClassicMono(benchmark::State& state)
{
    Run(state, kClassicMono.c_str(), 0);
}

void BM_ClassicPoly16(benchmark::State& state)
{
    Run(state, kClassicVoice, int(state.range(0)));
}

// Sixteen notes played for about a second and released, then about forty seconds of silence
// (8000 blocks): the slots that sounded have settled and rest like those that never did.
void BM_ClassicPoly16Released(benchmark::State& state)
{
    Engine engine(kClassicVoice);
    if (!engine.e) {
        state.SkipWithError("cannot build the program");
        return;
    }
    engine.Block(16);
    for (int b = 0; b < 200; b++) engine.Block();
    engine.Block(16, 0);
    for (int b = 0; b < 8000; b++) engine.Block();
    for (auto _ : state) MeasuredBlock(engine);
}

// The same with no sustain and the notes held for two seconds: the amplifiers of the silent
// voices go to sleep before the release, and sleep on once it is over.
void BM_ClassicPoly16ReleasedAsleep(benchmark::State& state)
{
    const std::string text = std::string(kClassicVoice) + "set Modulator1 D = 0.05\nset Modulator1 S = 0\n";
    Engine engine(text.c_str());
    if (!engine.e) {
        state.SkipWithError("cannot build the program");
        return;
    }
    engine.Block(16);
    for (int b = 0; b < 400; b++) engine.Block();
    engine.Block(16, 0);
    for (int b = 0; b < 8000; b++) engine.Block();
    for (auto _ : state) MeasuredBlock(engine);
}

void BM_VariantPoly16(benchmark::State& state)
{
    state.SetLabel(kVariantNames[state.range(0)]);
    Run(state, kVariants[state.range(0)].c_str(), int(state.range(1)));
}

}   // namespace

BENCHMARK(BM_EmptyPatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Init)->Arg(0)->Arg(1)->ArgNames({"notes"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassicMono)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassicPoly16)->Arg(0)->Arg(1)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassicPoly16Released)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassicPoly16ReleasedAsleep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VariantPoly16)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 8, 16}})
    ->ArgNames({"variant", "notes"})
    ->Unit(benchmark::kMicrosecond);

namespace {

// The variants with a single voice slot: an idle slot of variant v costs
// (BM_VariantPoly16 v with no note - BM_VariantMono v) / 15.
void BM_VariantMono(benchmark::State& state)
{
    state.SetLabel(kVariantNames[state.range(0)]);
    const std::string mono = kVariants[state.range(0)] + "set Controller1 Mode = 0\n";
    Run(state, mono.c_str(), 0);
}

}   // namespace

BENCHMARK(BM_VariantMono)->DenseRange(0, 4)->ArgNames({"variant"})->Unit(benchmark::kMicrosecond);
