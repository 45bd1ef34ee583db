// A stand-in for the engine library that the plug-in loads at run time. It writes down what
// the plug-in asks of it (FakeEngineJournal.h), reports program loads and state restores
// back to the plug-in as the engine does, keeps its patch as a small byte image, and renders
// a cosine at the frequency of every held note (level = parameter 0) on top of its main input.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FakeEngineJournal.h"
#include "KServer_Interface.h"
#include "FakeEngineBase.h"
#include "Storage.h"

namespace {

// One journal exists per loaded copy of the library. Every engine writes to it, and
// FakeEngineJournalOf hands out its address.
FakeEngineJournal g_journal;

// Exactly eight bytes with no terminating zero, so it has to be compared and written with an
// explicit length, never as a C string.
const char kMagic[8] = {'F', 'A', 'K', 'E', 'P', 'T', 'C', 'H'};

// The attribute lets the compiler check the arguments against the format: argument 1 is the
// format, and the values start at 2. It sits on a separate declaration because GCC does not accept
// it there on a definition.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...)
{
    // vsnprintf cuts longer text to 511 characters plus the terminator, so a very long path or
    // name shows up shortened in the journal.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Calls that change the patch follow one pattern: log the call, replace the values, then Report to
// the shell. Sound takes another path: QueueMidiEvent and SetInputs collect material for the next
// block, and Process consumes it and clears it.
class FakeEngine final : public FakeEngineBase {
public:
    FakeEngine(KServer_Interface* server, const char* dataPath) : m_server(server)
    {
        Log(Format("Create %s", dataPath ? dataPath : ""));
        ++g_journal.liveEngines;
        g_journal.server = server;
        // These values alone do not count as a patch. m_havePatch stays false until LoadProgram or
        // SetChunk runs, and GetChunk returns 0 until then.
        for (float& p : m_params) p = 0.5f;
    }
    ~FakeEngine()
    {
        Log(Format("Blocks %ld sounding %ld events %ld", m_blocks, m_soundingBlocks, m_eventsSeen));
        Log("Destroy");
        --g_journal.liveEngines;
        // Cleared only if it still points to this engine's shell. When a second engine with
        // another shell was made later, the journal must go on pointing to that one.
        if (g_journal.server == m_server) g_journal.server = nullptr;
    }

    // Calls also go to the file named by TESSIVO_FAKE_LOG, for tests that run the plug-in in
    // another program.
    void Log(const std::string& s)
    {
        // The mutex is not recursive, so Log must not be called by code that already holds it.
        // Callers build their text before this point.
        std::lock_guard<std::mutex> hold(g_journal.lock);
        g_journal.calls.push_back(s);
        if (const char* path = std::getenv("TESSIVO_FAKE_LOG")) {
            // Append mode keeps the lines of earlier engines, and closing after each line means
            // the text is in the file even if the host program ends abruptly.
            if (FILE* f = std::fopen(path, "a")) {
                std::fprintf(f, "%s\n", s.c_str());
                std::fclose(f);
            }
        }
    }

    // Reports a new patch to the shell as the engine does after a load or a restore; the
    // program only when one was loaded (-1: an empty slot).
    void Report(int program)
    {
        if (!m_server) return;
        // The shell hears the program first, then all 128 values, then the display update. Callers
        // must finish changing the engine's state before this, since the shell may read it back
        // during these calls.
        if (program >= 0) m_server->ForceProgramChange(program, program);
        for (int i = 0; i < kFakeParams; ++i) m_server->PerformEdit(i, m_params[i]);
        m_server->UpdateDisplay();
    }

    bool IsBusy() override { return g_journal.busy; }
    // Entry 2 separates two groups; entries from 100 on are empty slots.
    const char* GetProgramName(int index) override
    {
        if (index == 2) return "-";
        if (index >= 100 || index < 0) return "<free>";
        // The text lives in one member buffer, so a returned name is overwritten by the next call
        // that formats one. Callers must copy it to keep it.
        std::snprintf(m_name, sizeof m_name, "B%d P%03d", m_bank, index);
        return m_name;
    }
    void LoadPatchDir(int index, const char* name) override
    {
        Log(Format("LoadPatchDir %d %s", index, name ? name : "(null)"));
        m_bank = index;
    }
    int GetBank() override { return m_bank; }
    void Suspend() override { Log("Suspend"); }
    void Resume() override { Log("Resume"); }
    // A voice that is already sounding keeps its old phase step. The new rate takes effect at the
    // next note on.
    void SetSampleRate(int rate) override { m_rate = rate > 0 ? rate : 44100; }
    int LoadProgram(int bank, int program) override
    {
        Log(Format("LoadProgram %d %d", bank, program));
        for (float& p : m_params) p = 0.5f;
        // Gives neighbouring programs different levels: program 5 gets 0.55 and program 8 is back
        // at 0.3. Adding 8 before the second remainder keeps a negative program in range, so -1
        // gives 7 and a level of 0.65.
        m_params[0] = 0.3f + 0.05f * float(((program % 8) + 8) % 8);
        m_patchName = Format("B%d P%03d", bank, program);
        m_havePatch = true;
        // Slots from 100 on are empty: the engine makes an empty patch and reports no program.
        const bool loaded = program < 100;
        Report(loaded ? program : -1);
        return loaded ? 1 : 0;
    }
    void SetBankUpdate(int index, const char* text) override { Log(Format("SetBankUpdate %d %s", index, text)); }
    CStorage* NewStorage() override
    {
        Log("NewStorage");
        ++g_journal.liveStorages;
        return new CStorage();
    }
    void DeleteStorage(CStorage* s) override
    {
        if (!s) return;
        Log("DeleteStorage");
        --g_journal.liveStorages;
        delete s;
    }
    void FillStorage(CStorage* s, const void* data, int size) override
    {
        Log(Format("FillStorage %d", size));
        if (s && size >= 0) s->SetBuffer(data, unsigned(size));
    }
    CStorage* SetChunk(int bank, int program, CStorage* s) override
    {
        Log(Format("SetChunk %d %d %u", bank, program, s ? s->m_nSize : 0u));
        // The return value tells who owns the storage: the same pointer means the caller still has
        // to free it, null means the engine took it. With keepChunk set, the patch is left
        // untouched and nothing is reported.
        if (!s || g_journal.keepChunk) return s;
        const unsigned char* p = s->m_pBuffer;
        const unsigned size = s->m_nSize;
        // Defaults come first, so an image that is too short or lacks the magic still gives a
        // defined patch with values of 0.5 and no name.
        for (float& v : m_params) v = 0.5f;
        m_patchName.clear();
        if (size >= 8 + 4 * kFakeParams && std::memcmp(p, kMagic, 8) == 0) {
            for (int i = 0; i < kFakeParams; ++i) {
                // Assembling the bytes by shifts makes the image independent of the machine's byte
                // order. Bytes 00 00 80 3E become 0x3E800000, which memcpy turns into 0.25.
                uint32_t u = uint32_t(p[8 + 4 * i]) | uint32_t(p[9 + 4 * i]) << 8 | uint32_t(p[10 + 4 * i]) << 16 |
                    uint32_t(p[11 + 4 * i]) << 24;
                std::memcpy(&m_params[i], &u, 4);
            }
            // The name has no length field; it is whatever follows the first 520 bytes. An image
            // of 532 bytes therefore holds a 12-character name.
            m_patchName.assign(reinterpret_cast<const char*>(p) + 8 + 4 * kFakeParams, size - 8 - 4 * kFakeParams);
        }
        m_havePatch = true;
        m_bank = bank;
        // The storage is freed here and not through DeleteStorage, so the count has to drop here
        // too, or the fixture would see a leaked block.
        --g_journal.liveStorages;
        delete s;
        Report(program);
        return nullptr;
    }
    int GetChunk(int bank, int program, CStorage* s) override
    {
        Log(Format("GetChunk %d %d", bank, program));
        if (!s || !m_havePatch || g_journal.refuseChunk) return 0;
        s->WriteBytes(kMagic, 8);
        for (int i = 0; i < kFakeParams; ++i) {
            uint32_t u;
            std::memcpy(&u, &m_params[i], 4);
            const unsigned char b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
            s->WriteBytes(b, 4);
        }
        s->WriteBytes(m_patchName.data(), m_patchName.size());
        return 1;
    }
    void QueueMidiEvent(uint8_t d1, uint8_t d2, int time, int status) override
    {
        {
            std::lock_guard<std::mutex> hold(g_journal.lock);
            // The block number is the count of blocks rendered so far, which is the index of the
            // block that will play this event.
            g_journal.midi.push_back({g_journal.blocks, d1, d2, time, status});
        }
        // When the queue is full the event is not played, though it is still in the journal and in
        // the count.
        if (m_eventCount < 1023) m_events[m_eventCount++] = {d1, d2, time, status};
        ++m_eventsSeen;
    }
    void SetInputs(float** ch, int frames, int streams) override
    {
        for (int c = 0; c < 2; ++c) {
            // The null test on the channel comes after the stream test, so the array is not read
            // when there are no streams.
            m_haveInput[c] = streams > 0 && ch[c] != nullptr;
            if (m_haveInput[c]) std::memcpy(m_input[c], ch[c], sizeof(float) * size_t(frames < 256 ? frames : 256));
        }
    }
    bool Process(float** out, int frames, int channels) override
    {
        // Returns before anything is consumed: the queued events and the input stay in place for
        // the next call.
        if (frames > 256) return false;
        int next = 0;
        float peak = 0.0f;
        const double level = m_params[0];
        // Events are taken in queue order before their frame is rendered. One with an earlier time
        // that was queued later waits for those ahead of it: times 11 and 1 both take effect at
        // frame 10.
        for (int i = 0; i < frames; ++i) {
            while (next < m_eventCount && Frame(m_events[next].time) <= i) Apply(m_events[next++]);
            double tone = 0.0;
            for (Voice& v : m_voices) {
                if (v.pitch < 0) continue;
                tone += std::sin(v.phase);
                v.phase += v.step;
                // One subtraction is enough while a step is below a full turn. At 44100 Hz pitch
                // 127 advances about 1.79 radians per frame.
                if (v.phase > 2.0 * M_PI) v.phase -= 2.0 * M_PI;
            }
            for (int c = 0; c < channels && c < 2; ++c) {
                float x = float(level * tone) + (m_haveInput[c] ? m_input[c][i] : 0.0f);
                out[c][i] = x;
                peak = std::fabs(x) > peak ? std::fabs(x) : peak;
            }
        }
        while (next < m_eventCount) Apply(m_events[next++]);
        // The loop just above has applied events timed past the last frame, so a late note off
        // still ends its voice before the queue is emptied.
        m_eventCount = 0;
        m_haveInput[0] = m_haveInput[1] = false;
        m_silent = peak == 0.0f;
        ++g_journal.blocks;
        ++m_blocks;
        if (!m_silent) ++m_soundingBlocks;
        return true;
    }
    bool IsOutputSilent() override { return m_silent; }
    void GetParameterName(int index, char* b) override { std::snprintf(b, 64, "%s", index == 0 ? "Level" : "-"); }
    void SetParameter(int index, float value) override
    {
        Log(Format("SetParameter %d %g", index, double(value)));
        if (index >= 0 && index < kFakeParams) m_params[index] = value;
    }
    float GetParameter(int index) override { return index >= 0 && index < kFakeParams ? m_params[index] : 0.0f; }
    void SetHostName(const char* name) override { Log(Format("SetHostName %s", name)); }
    void SetHostVersion(const char* version) override { Log(Format("SetHostVersion %s", version)); }
    void SetBankName(int index, const char* name) override { Log(Format("SetBankName %d %s", index, name)); }

private:
    struct Event {
        int data1, data2, time, status;
    };
    struct Voice {
        int pitch = -1;
        double phase = 0.0, step = 0.0;
    };
    // An event's time is its frame in the block plus 1.
    static int Frame(int time) { return time > 0 ? time - 1 : 0; }
    void Apply(const Event& e)
    {
        // The low four bits, the MIDI channel, are dropped: the same pitch on two channels shares
        // one voice.
        const int type = e.status & 0xF0;
        if (type == 0x90 && e.data2 > 0) {
            Voice* slot = nullptr;
            // A voice already playing this pitch wins over a free one, so a repeated note restarts
            // its voice. With all 16 voices taken by other pitches the new note is dropped.
            for (Voice& v : m_voices)
                if (v.pitch == e.data1 || (!slot && v.pitch < 0)) slot = &v;
            if (!slot) return;
            slot->pitch = e.data1;
            slot->phase = 0.5 * M_PI;   // a cosine: the note's first sample is its full level
            // Equal temperament around pitch 69 at 440 Hz: pitch 81 gives 880 Hz.
            slot->step = 2.0 * M_PI * 440.0 * std::pow(2.0, (e.data1 - 69) / 12.0) / m_rate;
        } else if (type == 0x80 || type == 0x90) {
            for (Voice& v : m_voices)
                if (v.pitch == e.data1) v.pitch = -1;
        }
    }

    KServer_Interface* m_server;
    float m_params[kFakeParams];
    std::string m_patchName;
    bool m_havePatch = false;
    int m_bank = 0;
    int m_rate = 44100;
    char m_name[64] = {0};
    Event m_events[1023];
    int m_eventCount = 0;
    Voice m_voices[16];
    float m_input[2][256] = {};
    bool m_haveInput[2] = {false, false};
    bool m_silent = true;
    long m_blocks = 0, m_soundingBlocks = 0, m_eventsSeen = 0;
};

}   // namespace

extern "C" {

MERVANE_EXPORT KSynth_Interface* CreateSynth(KServer_Interface* server, const char* dataPath)
{
    return new FakeEngine(server, dataPath);
}

MERVANE_EXPORT void DestroySynth(KSynth_Interface* synth)
{
    // The cast goes down to the concrete class, so the pointer must come from CreateSynth.
    // Deleting null does nothing.
    delete static_cast<FakeEngine*>(synth);
}

MERVANE_EXPORT FakeEngineJournal* FakeEngineJournalOf()
{
    return &g_journal;
}
}
