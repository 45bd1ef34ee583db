// A stand-in engine library for the host tool's tests. It plays one voice: a cosine at the
// pitch of the last note on (440 Hz for note 69, amplitude velocity / 127 x 0.5), starting at
// the event's position in its block and stopping at the note off, added to the main and
// side-chain input it was handed. Controller 119 with value n makes the next n samples of the
// left channel NaN. Every call the tests look at goes, one line each, to "engine-calls.txt"
// in the data folder; program loads and state loads are reported to the host services as the
// engine reports them.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "KServer_Interface.h"
#include "FakeEngineBase.h"

namespace {

struct FakeStorage {
    std::vector<unsigned char> bytes;
};

uint32_t Fnv(const unsigned char* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

class HostFake final : public FakeEngineBase {
public:
    HostFake(KServer_Interface* server, const char* dataPath) : m_server(server)
    {
        const std::string log = std::string(dataPath ? dataPath : ".") + "/engine-calls.txt";
        m_log = std::fopen(log.c_str(), "w");
        Log("CreateSynth(%s)", dataPath ? dataPath : "");
        // Engine chatter on standard output, which the host's JSON must not pick up.
        std::printf("fake engine: hello\n");
    }
    void Destroy()
    {
        Log("DestroySynth live-storages=%zu", m_storages.size());
        for (FakeStorage* s : m_storages) delete s;
        if (m_log) std::fclose(m_log);
    }

    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!m_log) return;
        va_list args;
        va_start(args, format);
        std::vfprintf(m_log, format, args);
        va_end(args);
        std::fputc('\n', m_log);
    }

    void Report(int program)
    {
        if (!m_server) return;
        m_server->ForceProgramChange(program, program);
        for (int i = 0; i < 128; ++i) m_server->PerformEdit(i, float(i) / 127.0f);
        m_server->UpdateDisplay();
    }

    void GetVersion(char* b) override { std::strcpy(b, "fake-1"); }
    void LoadPatchDir(int i, const char* n) override { Log("LoadPatchDir(%d, %s)", i, n); }
    void TransportStart() override { Log("TransportStart"); }
    void TransportStop() override { Log("TransportStop"); }
    void SetSampleRate(int r) override
    {
        if (r != m_rate) Log("SetSampleRate(%d)", r);
        m_rate = r;
    }
    void SetTempo(int t) override
    {
        if (t != m_tempo) Log("SetTempo(%d)", t);
        m_tempo = t;
    }
    // Program 99 stands for one whose file is damaged: not loaded, not reported.
    int LoadProgram(int b, int p) override
    {
        Log("LoadProgram(%d, %d)", b, p);
        if (p == 99) return 0;
        Report(p);
        return 1;
    }
    void SetMPE(bool on, int v, int m) override { Log("SetMPE(%d, %d, %d)", on ? 1 : 0, v, m); }
    void SetMPEPitchBendRange(int s) override { Log("SetMPEPitchBendRange(%d)", s); }
    CStorage* NewStorage() override
    {
        FakeStorage* s = new FakeStorage;
        m_storages.insert(s);
        Log("NewStorage");
        return reinterpret_cast<CStorage*>(s);
    }
    void DeleteStorage(CStorage* storage) override
    {
        FakeStorage* s = reinterpret_cast<FakeStorage*>(storage);
        if (!s) return;
        if (!m_storages.erase(s)) {
            Log("DeleteStorage(unknown)");
            return;
        }
        Log("DeleteStorage");
        delete s;
    }
    void FillStorage(CStorage* storage, const void* data, int size) override
    {
        FakeStorage* s = reinterpret_cast<FakeStorage*>(storage);
        if (!m_storages.count(s) || size < 0) {
            Log("FillStorage(bad)");
            return;
        }
        s->bytes.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
        Log("FillStorage(%d, %08x)", size, Fnv(s->bytes.data(), s->bytes.size()));
    }
    // Data beginning with "KEEP" is handed back; anything else is taken over and freed. Data
    // beginning with "BAD!" is not a patch: nothing is loaded or reported.
    CStorage* SetChunk(int bank, int program, CStorage* storage) override
    {
        FakeStorage* s = reinterpret_cast<FakeStorage*>(storage);
        Log("SetChunk(%d, %d)", bank, program);
        if (!m_storages.count(s)) return storage;
        const bool keep = s->bytes.size() >= 4 && std::memcmp(s->bytes.data(), "KEEP", 4) == 0;
        if (s->bytes.size() < 4 || std::memcmp(s->bytes.data(), "BAD!", 4) != 0) Report(program);
        if (keep) return storage;
        DeleteStorage(storage);
        return nullptr;
    }
    void QueueMidiEvent(uint8_t d1, uint8_t d2, int time, int status) override
    {
        Log("QueueMidiEvent(%d, %d, %d, 0x%02X) frame=%lld", d1, d2, time, status, (long long)m_blocks * 256 + time);
        if (m_count < 1023) m_events[m_count++] = {d1, d2, time, status};
    }
    void SetInputs(float** ch, int frames, int streams) override
    {
        for (int c = 0; c < 4; ++c) {
            m_haveInput[c] = c < 2 * streams && ch[c] != nullptr;
            if (m_haveInput[c]) std::memcpy(m_input[c], ch[c], sizeof(float) * size_t(frames < 256 ? frames : 256));
        }
    }
    bool Process(float** out, int frames, int channels) override
    {
        int next = 0;
        for (int i = 0; i < frames && i < 256; ++i) {
            for (; next < m_count && m_events[next].time <= i; ++next) Apply(m_events[next]);
            const double tone = m_amp > 0.0 ? m_amp * std::cos(m_phase) : 0.0;
            if (m_amp > 0.0)
                m_phase = std::fmod(m_phase + 2.0 * M_PI * m_freq / double(m_rate > 0 ? m_rate : 44100), 2.0 * M_PI);
            float left = float(tone), right = float(tone);
            for (int c = 0; c < 4; c += 2) {
                if (m_haveInput[c]) left += m_input[c][i];
                if (m_haveInput[c + 1]) right += m_input[c + 1][i];
            }
            if (m_nanLeft > 0) {
                left = std::nanf("");
                --m_nanLeft;
            }
            out[0][i] = left;
            if (channels > 1) out[1][i] = right;
        }
        m_count = 0;
        m_haveInput[0] = m_haveInput[1] = m_haveInput[2] = m_haveInput[3] = false;
        ++m_blocks;
        return true;
    }
    void SetHostName(const char* n) override { Log("SetHostName(%s)", n); }
    void SetBankName(int i, const char* n) override { Log("SetBankName(%d, %s)", i, n); }

private:
    struct Event {
        int d1, d2, time, status;
    };
    void Apply(const Event& e)
    {
        const int kind = e.status & 0xF0;
        if (kind == 0x90 && e.d2 > 0) {
            m_note = e.d1;
            m_freq = 440.0 * std::pow(2.0, (e.d1 - 69) / 12.0);
            m_amp = e.d2 / 127.0 * 0.5;
            m_phase = 0.0;
        } else if ((kind == 0x90 || kind == 0x80) && e.d1 == m_note) {
            m_amp = 0.0;
        } else if (kind == 0xB0 && e.d1 == 119) {
            m_nanLeft = e.d2;
        }
    }

    KServer_Interface* m_server;
    FILE* m_log = nullptr;
    std::set<FakeStorage*> m_storages;
    Event m_events[1023];
    int m_count = 0;
    long long m_blocks = 0;
    float m_input[4][256] = {};
    bool m_haveInput[4] = {};
    int m_rate = 0, m_tempo = 0;
    int m_note = -1;
    double m_freq = 0.0, m_amp = 0.0, m_phase = 0.0;
    int m_nanLeft = 0;
};

}   // namespace

extern "C" {

MERVANE_EXPORT KSynth_Interface* CreateSynth(KServer_Interface* server, const char* dataPath)
{
    return new HostFake(server, dataPath);
}

MERVANE_EXPORT void DestroySynth(KSynth_Interface* synth)
{
    HostFake* fake = static_cast<HostFake*>(synth);
    fake->Destroy();
    delete fake;
}
}
