/*
 * Lets a host ask for any number of frames while the engine renders in blocks of kBlock. Process
 * answers with silence when nothing can be rendered, fades out through Flush when the engine is
 * busy or the call suspended, and otherwise enters Render, which passes audio through the FIFOs
 * and calls RenderBlock whenever the output runs short. Between calls the frames waiting in an
 * input FIFO and in the output FIFO add up to kBlock, which is the latency. Init must succeed
 * before anything is rendered.
 */
#include "KBlockLoop.h"

#include <cmath>
#include <cstring>

#include "KSynth_Interface.h"

namespace {

constexpr float kDefaultRate = 44100.0f;
constexpr float kDefaultTempo = 120.0f;
constexpr float kMaxRate = 1.0e7f;
constexpr float kMaxTempo = 1.0e6f;
// Events further ahead than this inside one host call are held at this offset.
constexpr int kMaxEventOffset = 1 << 20;

float SafeRate(float sr)
{
    // NaN, infinities and rates below 1 fall back to the default; only a finite rate above
    // kMaxRate is held at the limit.
    if (!std::isfinite(sr) || sr < 1.0f) return kDefaultRate;
    return sr > kMaxRate ? kMaxRate : sr;
}
float SafeTempo(float tempo)
{
    if (!std::isfinite(tempo) || tempo <= 1e-6f) return kDefaultTempo;
    return tempo > kMaxTempo ? kMaxTempo : tempo;
}

// Keeps every figure that reaches the engine finite and positive.
void Sanitise(KHostTiming* t)
{
    t->sampleRate = SafeRate(t->sampleRate);
    t->tempo = SafeTempo(t->tempo);
    // Relies on the rate and tempo cleaned just above. A step is a sixteenth note in samples:
    // 44100 * 60 / (120 * 4) = 5512.5.
    if (!std::isfinite(t->step) || t->step <= 0.0) t->step = double(t->sampleRate) * 60.0 / (double(t->tempo) * 4.0);
    if (!std::isfinite(t->songPosition)) t->songPosition = 0.0;
}

}   // namespace

KHostTiming Vst3Timing(double sampleRate, bool tempoValid, double tempo, bool projectTimeValid, double projectTimeMusic,
                       bool playing)
{
    KHostTiming t;
    t.sampleRate = SafeRate(float(sampleRate));
    t.tempo = SafeTempo(tempoValid ? float(tempo) : kDefaultTempo);
    t.step = double(t.sampleRate) * 60.0 / (double(t.tempo) * 4.0);
    t.songPosition = projectTimeValid && std::isfinite(projectTimeMusic) ? projectTimeMusic : 0.0;
    t.playing = playing;
    return t;
}

KHostTiming AudioUnitTiming(double sampleRate, bool haveTempo, bool tempoOk, double tempo, bool haveTransport,
                            bool transportOk, bool isPlaying)
{
    KHostTiming t;
    float sr = float(sampleRate);
    // A NaN rate fails both comparisons and so takes the default too.
    t.sampleRate = (sr >= 22050.0f && sr <= kMaxRate) ? sr : kDefaultRate;
    t.tempo = SafeTempo(haveTempo && tempoOk ? float(tempo) : kDefaultTempo);
    float step = t.sampleRate * 60.0f / (4.0f * t.tempo);
    t.step = step;
    t.songPosition = 0.0;
    // Counts as stopped only when the transport was asked, answered and said so; otherwise the
    // engine is told it is playing.
    t.playing = haveTransport ? (!transportOk || isPlaying) : true;
    return t;
}

KBlockLoop::KBlockLoop(KShellKind kind) : m_kind(kind) {}

KBlockLoop::~KBlockLoop()
{
    for (auto& f : m_in) f.Free();
    m_out.Free();
}

bool KBlockLoop::Init()
{
    // Cleared first, so a failed Init leaves Process answering with silence.
    m_bReady = false;
    for (auto& f : m_in)
        if (!f.Init(kBlock)) return false;
    if (!m_out.Init(kBlock)) return false;
    // Inputs start empty; the output starts with one block of silence.
    for (auto& f : m_in) f.Reset(0);
    m_bReady = true;
    return true;
}

bool KBlockLoop::AddMidiEvent(int data1, int data2, int offset, int status)
{
    if (offset < 0) offset = 0;
    if (offset > kMaxEventOffset) offset = kMaxEventOffset;
    // The stored time is one more than the offset, so an event at offset 0 waits in the ring with
    // time 1.
    return m_midi.Push(KMidiEvent{data1 & 0x7F, data2 & 0x7F, int64_t(offset) + 1, status & 0xFF});
}

void KBlockLoop::ZeroOutputs(const KProcessCall& call)
{
    if (call.frames <= 0) return;
    for (float* out : call.outputs)
        if (out) std::memset(out, 0, size_t(call.frames) * sizeof(float));
}

void KBlockLoop::Process(const KProcessCall& call, bool* silent)
{
    if (silent) *silent = false;
    if (call.frames <= 0) return;
    KSynth_Interface* engine = m_pEngine;
    // Only VST 3 must bring timing; an Audio Unit call without it renders with a default
    // KHostTiming.
    if (!engine || !m_bReady || (m_kind == kShellVst3 && !call.timing)) {
        // Nothing to render: the host must not hear what its buffers held before.
        ZeroOutputs(call);
        if (silent) *silent = true;
        return;
    }
    if (m_kind == kShellAudioUnit) engine->SetBlockLength(call.frames);
    if (m_kind == kShellVst3 && call.suspended) {
        Flush(call);
        return;
    }
    // Announce the render before asking whether the engine is busy. A loader raises the busy
    // counter before it waits for these flags to clear, so either it sees them set and waits,
    // or this call sees it busy and stays out: a patch is never swapped under a render.
    const bool processing = engine->SetProcessing(true);
    const bool guiLocked = engine->LockGUI(true);
    if (engine->IsBusy()) {
        // Each flag is dropped only if raising it here returned true, and in the reverse order.
        if (guiLocked) engine->LockGUI(false);
        if (processing) engine->SetProcessing(false);
        Flush(call);
        return;
    }
    Render(call, silent);
    if (guiLocked) engine->LockGUI(false);
    if (processing) engine->SetProcessing(false);
}

// Busy or suspended: fade out what the output FIFO still holds, then silence, and start over
// with one block of latency. The MIDI rings are kept, so their events arrive afterwards.
void KBlockLoop::Flush(const KProcessCall& call)
{
    const bool replace = m_kind == kShellAudioUnit || call.replace;
    // Clearing first leaves silence in the frames after the fade; when adding, the host's own
    // samples stay as they are.
    if (replace) ZeroOutputs(call);
    const int t = m_out.Fill();
    if (t == 0 || t > 2 * kBlock - 1) return;
    if (m_fFadeGain == 0.0f) m_fFadeGain = 1.0f;
    int w = call.frames < t ? call.frames : t;
    // Multiplying by this w times brings the gain from 1 to exp(-11), about 0.000017 or -95 dB,
    // however short the fade. With w = 64 the factor is about 0.842.
    const float factor = expf(-11.000016f / float(w));
    float* outL = call.outputs[0];
    float* outR = call.outputs[1];
    float left[kBlock], right[kBlock];
    while (w > 0) {
        const int n = w < kBlock ? w : kBlock;
        m_out.Read(left, right, n);
        float g = m_fFadeGain;
        for (int i = 0; i < n; ++i) {
            left[i] *= g;
            right[i] *= g;
            g *= factor;
        }
        m_fFadeGain = g;
        for (int i = 0; i < n; ++i) {
            if (outL) outL[i] = replace ? left[i] : outL[i] + left[i];
            if (outR) outR[i] = replace ? right[i] : outR[i] + right[i];
        }
        if (outL) outL += n;
        if (outR) outR += n;
        w -= n;
    }
    // Drops any tail the call was too short to take and restores the balance Render needs: kBlock
    // frames in the output, none in the inputs.
    m_out.Reset(kBlock);
    for (auto& f : m_in) f.Reset(0);
    m_fFadeGain = 0.0f;
}

void KBlockLoop::Render(const KProcessCall& call, bool* silent)
{
    KSynth_Interface* engine = m_pEngine;
    m_fFadeGain = 0.0f;
    KHostTiming timing = call.timing ? *call.timing : KHostTiming();
    Sanitise(&timing);
    // Four steps make a beat: at 5512.5 samples a step, a block covers kBlock / 22050 beats.
    const double beatsPerBlock = double(kBlock) / (4.0 * timing.step);
    if (m_kind == kShellVst3) engine->SetBlockLength(call.frames);

    // This call's events join the ones still waiting, timed from the start of the next engine
    // block: the input frames already waiting for that block come first.
    const int64_t waiting = m_in[0].Fill();
    KMidiEvent e;
    while (m_midi.Pop(&e)) {
        // With 10 input frames waiting, an event at offset 5 arrives as 6 and is stored as 16 +
        // kBlock; the shift in RenderBlock brings it to 16. The extra kBlock is there because that
        // shift comes before the delivery.
        e.time += waiting + kBlock;
        m_leftover.Push(e);   // a full ring drops and counts
    }
    // RenderBlock stops at the first event beyond its block, so one out of order would hold back
    // those behind it.
    m_leftover.SortByTime();

    const float* in[2 * kStreams] = {};
    for (int s = 0; s < kStreams; ++s) {
        m_bStreamUsed[s] = call.inputs && call.inputs[2 * s] && call.inputs[2 * s + 1];
        if (m_bStreamUsed[s]) {
            in[2 * s] = call.inputs[2 * s];
            in[2 * s + 1] = call.inputs[2 * s + 1];
        }
    }
    float* outL = call.outputs[0];
    float* outR = call.outputs[1];
    const bool add = m_kind == kShellVst3 && !call.replace;
    double songPosition = timing.songPosition;

    for (int left = call.frames; left > 0;) {
        const int n = left < kBlock ? left : kBlock;
        // Both streams take the same count, used or not, because RenderBlock reads a whole block
        // from each.
        for (int s = 0; s < kStreams; ++s) m_in[s].Write(in[2 * s], in[2 * s + 1], n);
        const int avail = m_out.Fill();
        // The input now holds kBlock - avail + n frames, so avail <= n also means a full input
        // block is ready. With avail equal to n the output would just suffice, but rendering now
        // keeps it from running empty between calls.
        if (avail <= n) {
            RenderBlock(timing, songPosition, beatsPerBlock, avail, silent);
            songPosition += beatsPerBlock;
        }
        m_out.Read(outL, outR, n, add);
        for (auto& p : in)
            if (p) p += n;
        if (outL) outL += n;
        if (outR) outR += n;
        left -= n;
    }
}

void KBlockLoop::RenderBlock(const KHostTiming& timing, double songPosition, double beatsPerBlock, int avail,
                             bool* silent)
{
    KSynth_Interface* engine = m_pEngine;
    const uint8_t playing = timing.playing ? 1 : 0;
    // The engine hears of the transport only when it changes, not on every block.
    if (playing != m_bLastPlaying) {
        if (playing)
            engine->TransportStart();
        else
            engine->TransportStop();
        m_bLastPlaying = playing;
    }
    engine->SetSampleRate(int(timing.sampleRate));
    engine->SetStepLength(float(timing.step));
    // The block starts with input left from earlier calls, kBlock - avail frames of it, so its
    // position lies that far before the host's. With avail equal to kBlock nothing was waiting and
    // the two agree.
    if (m_kind == kShellVst3)
        engine->SetSongPosition(songPosition + double(avail - kBlock) * beatsPerBlock / kBlock, beatsPerBlock);
    engine->SetTempo(int(timing.tempo));
    engine->SelectProgram(1);

    m_leftover.ShiftTimes(-kBlock);
    // Times up to kBlock - 1 belong to this block. An event at exactly kBlock stays queued and
    // reaches the next block at time 0 after its shift.
    for (const KMidiEvent* f = m_leftover.Front(); f && f->time <= kBlock - 1; f = m_leftover.Front()) {
        engine->QueueMidiEvent(uint8_t(f->data1), uint8_t(f->data2), int(f->time), int(f->status));
        m_leftover.Pop(nullptr);
    }

    alignas(64) float mainL[kBlock];
    alignas(64) float mainR[kBlock];
    alignas(64) float sideL[kBlock];
    alignas(64) float sideR[kBlock];
    m_in[0].Read(mainL, mainR, kBlock);
    m_in[1].Read(sideL, sideR, kBlock);
    if (m_kind == kShellVst3) {
        float* inputs[4] = {mainL, mainR, sideL, sideR};
        engine->SetInputs(inputs, kBlock, kStreams);
    } else if (m_bStreamUsed[0] || m_bStreamUsed[1]) {
        // An unused stream is passed as null here, whereas VST 3 passes all four buffers every
        // time.
        float* inputs[4] = {m_bStreamUsed[0] ? mainL : nullptr, m_bStreamUsed[0] ? mainR : nullptr,
                            m_bStreamUsed[1] ? sideL : nullptr, m_bStreamUsed[1] ? sideR : nullptr};
        engine->SetInputs(inputs, kBlock, kStreams);
    }
    // The main input buffers are reused for the output, so they no longer hold the input once the
    // engine has rendered.
    float* outputs[2] = {mainL, mainR};
    engine->Process(outputs, kBlock, 2);
    if (m_kind == kShellVst3 && silent) *silent = engine->IsOutputSilent();
    m_out.Write(mainL, mainR, kBlock);
}
