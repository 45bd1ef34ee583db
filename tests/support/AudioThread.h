#pragma once
// The host's audio thread in the threaded tests: one host process call as the shells make it
// (ShellProcess), a thread that makes such calls without pause until it is stopped, counting
// its calls and its rendered blocks (AudioThread), such a thread playing a note cycle that
// counts its sounding blocks (SoundingThread), and the length of a stress run.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "KSynth.h"
#include "WaitFor.h"

namespace testsupport {

// The whole seconds the environment variable `variable` asks a stress run to last (1 to 3600),
// `fallback` when it is unset or out of that range.
inline int StressSeconds(const char* variable, int fallback)
{
    const char* s = std::getenv(variable);
    const int n = s ? std::atoi(s) : 0;
    return n > 0 && n <= 3600 ? n : fallback;
}

// What one process call saw: whether the patch window was there (the audio-busy word's answer)
// and whether the engine was free to render.
struct ShellCall {
    bool sawWindow = false;
    bool rendered = false;
    const float* left = nullptr;   // the block, the calling thread's own buffers
    const float* right = nullptr;
};

// A note played over and over: on at every block % period == 0, off at block % period == offAt.
// The off is sent as the shells hand every note-off to the engine: a note-on of velocity 0.
struct NoteCycle {
    int note;
    int period;
    int offAt;
};

// One host process call of block `block`: the processing flag, the audio-busy word, then the
// busy question; when the engine is free, program 1 selected, the note of `notes` queued at its
// blocks and a 256-frame stereo block rendered. The host's own work before the call (parameter
// changes) is the caller's.
inline ShellCall ShellProcess(KSynth* synth, int block, NoteCycle notes)
{
    static thread_local float left[256], right[256];
    float* out[2] = {left, right};
    ShellCall call;
    call.left = left;
    call.right = right;
    synth->SetProcessing(true);
    call.sawWindow = synth->LockGUI(true);
    if (!synth->IsBusy()) {
        synth->SelectProgram(1);
        if (block % notes.period == 0) synth->QueueMidiEvent(uint8_t(notes.note), 100, 0, 0x90);
        if (block % notes.period == notes.offAt) synth->QueueMidiEvent(uint8_t(notes.note), 0, 0, 0x90);
        synth->Process(out, 256, 2);
        call.rendered = true;
    }
    synth->LockGUI(false);
    synth->SetProcessing(false);
    return call;
}

// Calls `call(block)` on a thread of its own for blocks 0, 1, 2 ... until Stop() (the
// destructor stops it too); `call` answers whether it rendered the block.
class AudioThread {
public:
    template <class Fn>
    explicit AudioThread(Fn call)
        : m_thread([this, call]() mutable {
              for (int block = 0; !m_stop.load(); ++block) {
                  if (call(block)) m_rendered.fetch_add(1);
                  m_calls.fetch_add(1);
              }
          })
    {
    }
    ~AudioThread() { Stop(); }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    void Stop()
    {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
    }
    int Calls() const { return m_calls.load(); }
    int Rendered() const { return m_rendered.load(); }
    // Waits until `more` calls after this moment have ended; false when the wait's bound passed
    // first (the thread stopped).
    bool GoesOn(int more = 2) const
    {
        const int seen = Calls();
        return WaitFor([&] { return Calls() >= seen + more; });
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_calls{0}, m_rendered{0};
    std::thread m_thread;   // last: starts once the counters are there
};

// The host's audio thread playing `notes`: ShellProcess for blocks 0, 1, 2 ... until Stop(),
// counting the rendered blocks and those that sound (a left channel peak above 1e-3).
class SoundingThread {
public:
    SoundingThread(KSynth* synth, NoteCycle notes)
        : m_audio([this, synth, notes](int block) {
              const ShellCall call = ShellProcess(synth, block, notes);
              if (call.rendered) {
                  float peak = 0.0f;
                  for (int i = 0; i < 256; i++) peak = std::fmax(peak, std::fabs(call.left[i]));
                  if (peak > 1e-3f) m_sounding.fetch_add(1);
              }
              return call.rendered;
          })
    {
    }

    void Stop() { m_audio.Stop(); }
    int Rendered() const { return m_audio.Rendered(); }
    int Sounding() const { return m_sounding.load(); }
    bool GoesOn(int more = 2) const { return m_audio.GoesOn(more); }

private:
    std::atomic<int> m_sounding{0};
    AudioThread m_audio;   // last: starts once the counter is there
};

}   // namespace testsupport
