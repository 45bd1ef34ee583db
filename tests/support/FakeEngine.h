#pragma once
// The one stand-in for the engine that the tests of the shells, the plug-ins and the host tool
// run on: every operation of KSynth_Interface, written down in a call journal, with a choice of
// behaviour (FakeEngineOptions). Built into the test programs (a test makes one and drives a
// shell with it) and into the small engine libraries that tests load at run time
// (fake_engine_library() in tests/CMakeLists.txt, fake_engine/FakeEngineLibrary.cpp).
//
// Without options it answers as an engine with no patch, no editor and no sound would: its main
// input passed through, program 0, bend range 48. Storage blocks are the engine's own CStorage,
// so whoever builds it links mervane_engine.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KServer_Interface.h"
#include "KSynth_Interface.h"
#include "Storage.h"

struct FakeMidi {
    int block;   // index of the Process call the event was queued for
    int data1, data2, time, status;
};

// Groups of calls the journal writes down as text, one line each, "Name arg arg ...".
enum : unsigned {
    kFakeBlockCalls =
        1u << 0,   // IsBusy, SetProcessing 1, LockGUI 1, SetBlockLength, SelectProgram, SetInputs, Process
    kFakeTransportCalls = 1u << 1,   // TransportStart, TransportStop
    kFakeMidiCalls = 1u << 2,   // QueueMidiEvent 60 100 1 0x90 frame=257
    kFakeSettingCalls =
        1u << 3,   // SetSampleRate 48000, SetTempo 120 (on a change), SetMPE 1 0 15, SetMPEPitchBendRange 12
    // Create <data folder>, Destroy live-storages=0, Suspend, Resume, LoadPatchDir 1 Drums,
    // SetBankName 0 Drums, SetBankUpdate 0 list, LoadProgram 1 0, SetParameter 2 0.25,
    // NewStorage, FillStorage 532 <FNV-1a of the bytes>, SetChunk 1 7 532, GetChunk 1 7,
    // DeleteStorage, SetHostName X, SetHostVersion 1.0.
    kFakePatchCalls = 1u << 4,
    kFakeAllCalls = 0xFFu,
};

// What the engine was asked. Hosts call the engine from their main and audio threads at once,
// so the text lines and MIDI events are written under the lock; tests read when no call runs.
struct FakeEngineJournal {
    std::mutex lock;
    unsigned groups = kFakeAllCalls;   // which calls go into `calls` (set by the engine's options)
    std::string file;   // when set, every line of `calls` is appended to this file as well

    std::vector<std::string> calls;
    std::vector<FakeMidi> midi;
    std::vector<double> songPositions;
    std::vector<std::pair<int, std::string>> bankNames;   // SetBankName
    std::vector<std::pair<int, std::string>> patchDirs;   // LoadPatchDir
    std::vector<std::pair<int, int>> programs;   // LoadProgram
    std::vector<int> pitchBendRanges;
    struct Mpe {
        bool on;
        int value, members;
    };
    std::vector<Mpe> mpe;
    std::vector<int> blockLengths;
    int blocks = 0;   // Process calls
    int inputsCalls = 0;
    bool processing = false;
    int guiLock = 0;
    int sampleRate = 0, tempo = 0;
    int offline = -1;   // the last SetOfflineRender (-1 before any; not in `calls`)
    float stepLength = 0.0f;
    int liveEngines = 0;
    int liveStorages = 0;
    // Reads of program names: GetProgramName calls, and CopyProgramNames calls (one each).
    std::atomic<int> programNameReads{0};
    std::atomic<int> programListReads{0};
    KServer_Interface* server = nullptr;   // the shell of the engine made last

    // Knobs of the engine's behaviour.
    bool busy = false;
    bool keepChunk = false;   // SetChunk hands the storage back at once instead of taking it over
    bool refuseChunk = false;   // GetChunk writes nothing
    bool silentOutput = false;   // what IsOutputSilent says unless the engine measures its output

    void Reset()
    {
        calls.clear();
        midi.clear();
        blocks = 0;
        busy = false;
        keepChunk = false;
        refuseChunk = false;
        programNameReads = 0;
        programListReads = 0;
    }
    void Write(unsigned group, const std::string& line)
    {
        if (!(groups & group)) return;
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(line);
        if (!file.empty()) {
            if (FILE* f = std::fopen(file.c_str(), "a")) {
                std::fprintf(f, "%s\n", line.c_str());
                std::fclose(f);
            }
        }
    }
    // Number of calls that begin with prefix.
    int Count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& c : calls) n += c.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    bool Has(const std::string& call) const
    {
        for (const std::string& c : calls)
            if (c == call) return true;
        return false;
    }
    // The last call that begins with prefix ("" when none).
    std::string Last(const std::string& prefix) const
    {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->compare(0, prefix.size(), prefix) == 0) return *it;
        return std::string();
    }
};

// The engine libraries export FakeEngineJournalOf(): a test that opens the same library file
// as the plug-in sees the journal of the plug-in's engines.
typedef FakeEngineJournal* (*FakeEngineJournalProc)();

// The patch image of GetChunk and SetChunk: "FAKEPTCH", then kFakeParams little-endian floats
// (the parameter values), then the patch's name as text.
constexpr int kFakeParams = 128;

enum class FakeNotes {
    kNone,   // notes make no sound
    // A cosine at each held note's pitch (16 voices), level = parameter 0; an event's time is
    // its frame in the block plus 1, events left at the end of a block still apply.
    kChord,
    // One voice: a cosine at the pitch of the last note on, amplitude velocity / 127 x 0.5,
    // from the frame equal to the event's time; controller 119 with value n makes the next n
    // samples of the left channel NaN.
    kLastNote,
};

enum class FakePrograms {
    kNone,   // LoadProgram succeeds and reports nothing; no patch to store
    // The parameters of a program (parameter 0 = 0.3 + 0.05 x (program mod 8), the rest 0.5)
    // and of a restored patch image are reported; slots from 100 on are empty (the patch is
    // reported without a program, load fails); entry 2 of the program list separates groups.
    kPatch,
    // Program and state loads report parameter i as i / 127; program 99 stands for a damaged
    // file (not loaded, not reported); stored data beginning with "KEEP" is reported and handed
    // back, data beginning with "BAD!" is no patch (not reported).
    kRamp,
};

struct FakeEngineOptions {
    float toneLevel = 0.0f;   // > 0: add a 1 kHz sine at 48 kHz of this level to every block
    FakeNotes notes = FakeNotes::kNone;
    FakePrograms programs = FakePrograms::kNone;
    bool sideChainToOutput = false;   // add the side-chain input to the output
    bool measureSilence = false;   // IsOutputSilent: the last block was all zero
    bool chatter = false;   // print a line on standard output when made
    const char* version = "fake";
    // The groups of calls the journal writes down; by default those of the block loop.
    unsigned calls = kFakeBlockCalls | kFakeTransportCalls;
    std::string logFile;   // made empty when the engine is made; the journal's lines go there too
};

class FakeEngine : public KSynth_Interface {
public:
    // journal: a shared one (the libraries'), or null for one of the engine's own.
    explicit FakeEngine(KServer_Interface* srv = nullptr, const char* path = "", FakeEngineOptions o = {},
                        FakeEngineJournal* journal = nullptr)
        : server(srv), dataPath(path ? path : ""), options(o), m_journal(journal ? journal : &m_own)
    {
        J().groups = options.calls;
        if (!options.logFile.empty()) {
            if (FILE* f = std::fopen(options.logFile.c_str(), "w")) std::fclose(f);
            J().file = options.logFile;
        }
        Log(kFakePatchCalls, "Create %s", dataPath.c_str());
        ++J().liveEngines;
        J().server = server;
        for (float& p : m_params) p = 0.5f;
        if (options.chatter) std::printf("fake engine: hello\n");   // which a host must not take for output
    }
    virtual ~FakeEngine()
    {
        Log(kFakePatchCalls, "Blocks %ld sounding %ld events %ld", m_blocks, m_soundingBlocks, m_eventsSeen);
        Log(kFakePatchCalls, "Destroy live-storages=%zu", m_storages.size());
        for (CStorage* s : m_storages) delete s;   // a leak stays counted in liveStorages
        --J().liveEngines;
        if (J().server == server) J().server = nullptr;
        if (destroyedFlag) *destroyedFlag = 1;
    }

    FakeEngineJournal& J() { return *m_journal; }

    KServer_Interface* server;
    std::string dataPath;
    FakeEngineOptions options;
    int* destroyedFlag = nullptr;
    // The input of the last SetInputs: main then side chain.
    float lastInput[4][256] = {};
    bool haveInput[4] = {};

    void Log(unsigned group, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        if (!(J().groups & group)) return;
        char line[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        J().Write(group, line);
    }

    void SetGUI(KGUI*) override {}
    KGUI* GetGUI() override { return nullptr; }
    void Init(const char*) override {}
    void SetOfflineRender(bool offline) override { J().offline = offline ? 1 : 0; }
    void CheckForUpdate(int) override {}
    bool IsBusy() override
    {
        Log(kFakeBlockCalls, "IsBusy");
        return J().busy;
    }
    void SetBusy(bool) override {}
    void SetEditorFlags(uint32_t) override {}
    uint32_t GetEditorFlags() override { return 0; }
    bool SetProcessing(bool on) override
    {
        Log(kFakeBlockCalls, "SetProcessing %d", on ? 1 : 0);
        J().processing = on;
        return true;
    }
    bool LockGUI(bool on) override
    {
        Log(kFakeBlockCalls, "LockGUI %d", on ? 1 : 0);
        J().guiLock += on ? 1 : -1;
        return true;
    }
    void SetSharedInt(int) override {}
    int GetSharedInt() override { return 0; }
    void Shutdown() override {}
    void OpenEditor(void*, uint32_t, uint8_t, int, int) override {}
    int GetInstances(KSynth**) override { return 1; }
    void CloseEditor() override {}
    bool IsEditorOpen() override { return false; }
    void GetVersion(char* b) override { std::snprintf(b, 40, "%s", options.version); }
    void SetWindowSize(int, int) override {}
    void GetWindowSize(int* w, int* h) override { *w = *h = 0; }
    void EditorIdle() override {}
    const char* GetProgramName(int index) override
    {
        J().programNameReads.fetch_add(1);
        static thread_local char name[64];
        NameOf(index, name, sizeof name);
        return name;
    }
    // Entry index of the list: "-" (a separator) at 2, "B<bank> P<index>" below 100 with
    // FakePrograms::kPatch, else "<free>"; the list has 1024 entries.
    void NameOf(int index, char* out, size_t size)
    {
        if (options.programs != FakePrograms::kPatch || index >= 100 || index < 0) {
            std::snprintf(out, size, "%s", "<free>");
        } else if (index == 2) {
            std::snprintf(out, size, "%s", "-");
        } else {
            std::lock_guard<std::recursive_mutex> hold(m_patchLock);
            std::snprintf(out, size, "B%d P%03d", m_bank, index);
        }
    }
    void SetProgramName(int, const char*) override {}
    void LoadPatchDir(int index, const char* name) override
    {
        Log(kFakePatchCalls, "LoadPatchDir %d %s", index, name ? name : "(null)");
        std::lock_guard<std::recursive_mutex> hold(m_patchLock);
        J().patchDirs.emplace_back(index, name ? name : "");
        m_bank = index;
    }
    int GetBank() override
    {
        std::lock_guard<std::recursive_mutex> hold(m_patchLock);
        return m_bank;
    }
    void Reset() override {}
    void Suspend() override { Log(kFakePatchCalls, "Suspend"); }
    void Resume() override { Log(kFakePatchCalls, "Resume"); }
    void TransportStart() override { Log(kFakeTransportCalls, "TransportStart"); }
    void TransportStop() override { Log(kFakeTransportCalls, "TransportStop"); }
    void SetSampleRate(int rate) override
    {
        if (rate != J().sampleRate) Log(kFakeSettingCalls, "SetSampleRate %d", rate);
        J().sampleRate = rate;
        m_rate = rate > 0 ? rate : 44100;
    }
    void SetStepLength(float s) override { J().stepLength = s; }
    void SetSongPosition(double p, double) override { J().songPositions.push_back(p); }
    void SetBlockLength(int n) override
    {
        Log(kFakeBlockCalls, "SetBlockLength %d", n);
        J().blockLengths.push_back(n);
    }
    void SetTempo(int t) override
    {
        if (t != J().tempo) Log(kFakeSettingCalls, "SetTempo %d", t);
        J().tempo = t;
    }
    CInstrument* SelectProgram(int) override
    {
        Log(kFakeBlockCalls, "SelectProgram");
        return nullptr;
    }
    int LoadProgram(int bank, int program) override
    {
        Log(kFakePatchCalls, "LoadProgram %d %d", bank, program);
        // Hosts load and save on several threads: the patch changes under the lock, as the
        // engine's does under its engine lock, and is reported from inside it.
        std::lock_guard<std::recursive_mutex> hold(m_patchLock);
        J().programs.emplace_back(bank, program);
        if (options.programs == FakePrograms::kRamp) {
            if (program == 99) return 0;
            m_program = program;
            ReportRamp(program);
            return 1;
        }
        if (options.programs != FakePrograms::kPatch) {
            m_program = program;
            return 1;
        }
        for (float& p : m_params) p = 0.5f;
        m_params[0] = 0.3f + 0.05f * float(((program % 8) + 8) % 8);
        m_patchName = Format("B%d P%03d", bank, program);
        m_havePatch = true;
        const bool loaded = program < 100;
        m_program = loaded ? program : -1;
        Report(loaded ? program : -1);
        return loaded ? 1 : 0;
    }
    void SetMPE(bool on, int v, int m) override
    {
        Log(kFakeSettingCalls, "SetMPE %d %d %d", on ? 1 : 0, v, m);
        J().mpe.push_back({on, v, m});
    }
    bool GetMPE() override { return !J().mpe.empty() && J().mpe.back().on; }
    void SetMPEPitchBendRange(int s) override
    {
        Log(kFakeSettingCalls, "SetMPEPitchBendRange %d", s);
        J().pitchBendRanges.push_back(s);
    }
    int GetMPEPitchBendRange() override { return J().pitchBendRanges.empty() ? 48 : J().pitchBendRanges.back(); }
    void SetBankUpdate(int index, const char* text) override
    {
        Log(kFakePatchCalls, "SetBankUpdate %d %s", index, text);
    }
    CStorage* NewStorage() override
    {
        Log(kFakePatchCalls, "NewStorage");
        std::lock_guard<std::recursive_mutex> hold(m_patchLock);
        CStorage* s = new CStorage();
        m_storages.insert(s);
        ++J().liveStorages;
        return s;
    }
    void DeleteStorage(CStorage* s) override
    {
        if (!s) return;
        std::lock_guard<std::recursive_mutex> hold(m_patchLock);
        if (!m_storages.erase(s)) {
            Log(kFakePatchCalls, "DeleteStorage unknown");
            return;
        }
        Log(kFakePatchCalls, "DeleteStorage");
        --J().liveStorages;
        delete s;
    }
    void FillStorage(CStorage* s, const void* data, int size) override
    {
        std::lock_guard<std::recursive_mutex> hold(m_patchLock);
        if (!m_storages.count(s) || size < 0) {
            Log(kFakePatchCalls, "FillStorage bad");
            return;
        }
        s->SetBuffer(data, unsigned(size));
        Log(kFakePatchCalls, "FillStorage %d %08x", size, Fnv(s->m_pBuffer, s->m_nSize));
    }
    CStorage* SetChunk(int bank, int program, CStorage* s) override
    {
        Log(kFakePatchCalls, "SetChunk %d %d %u", bank, program, s ? s->m_nSize : 0u);
        std::lock_guard<std::recursive_mutex> hold(m_patchLock);
        if (!s || !m_storages.count(s) || J().keepChunk) return s;
        const unsigned char* p = s->m_pBuffer;
        const unsigned size = s->m_nSize;
        const bool keep = size >= 4 && std::memcmp(p, "KEEP", 4) == 0;
        const bool bad = size >= 4 && std::memcmp(p, "BAD!", 4) == 0;
        if (options.programs == FakePrograms::kPatch) {
            for (float& v : m_params) v = 0.5f;
            m_patchName.clear();
            if (size >= 8 + 4 * kFakeParams && std::memcmp(p, kMagic, 8) == 0) {
                for (int i = 0; i < kFakeParams; ++i) {
                    uint32_t u = uint32_t(p[8 + 4 * i]) | uint32_t(p[9 + 4 * i]) << 8 | uint32_t(p[10 + 4 * i]) << 16 |
                        uint32_t(p[11 + 4 * i]) << 24;
                    std::memcpy(&m_params[i], &u, 4);
                }
                m_patchName.assign(reinterpret_cast<const char*>(p) + 8 + 4 * kFakeParams, size - 8 - 4 * kFakeParams);
            }
            m_havePatch = true;
            m_bank = bank;
            m_program = program;
            Report(program);
        } else if (options.programs == FakePrograms::kRamp) {
            if (!bad) ReportRamp(program);
            if (keep) return s;
        }
        DeleteStorage(s);
        return nullptr;
    }
    int GetChunk(int bank, int program, CStorage* s) override
    {
        Log(kFakePatchCalls, "GetChunk %d %d", bank, program);
        std::lock_guard<std::recursive_mutex> hold(m_patchLock);
        if (options.programs != FakePrograms::kPatch || !s || !m_havePatch || J().refuseChunk) return 0;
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
        Log(kFakeMidiCalls, "QueueMidiEvent %d %d %d 0x%02X frame=%lld", d1, d2, time, status,
            (long long)m_blocks * 256 + time);
        {
            std::lock_guard<std::mutex> hold(J().lock);
            J().midi.push_back({J().blocks, d1, d2, time, status});
        }
        if (m_eventCount < 1023) m_events[m_eventCount++] = {d1, d2, time, status};
        ++m_eventsSeen;
    }
    void SetInputs(float** ch, int frames, int streams) override
    {
        Log(kFakeBlockCalls, "SetInputs");
        ++J().inputsCalls;
        for (int c = 0; c < 4; ++c) {
            if (c >= 2 * streams) {
                haveInput[c] = false;
                continue;
            }
            haveInput[c] = ch[c] != nullptr;
            if (ch[c])
                std::memcpy(lastInput[c], ch[c], sizeof(float) * size_t(frames < 256 ? frames : 256));
            else
                std::memset(lastInput[c], 0, sizeof lastInput[c]);
        }
    }
    bool ProcessAccumulate(float**, int, int) override { return true; }
    bool Process(float** out, int frames, int channels) override
    {
        Log(kFakeBlockCalls, "Process");
        if (frames > 256) return false;
        int next = 0;
        float peak = 0.0f;
        const double level = m_params[0];
        for (int i = 0; i < frames; ++i) {
            while (next < m_eventCount && EventFrame(m_events[next].time) <= i) Apply(m_events[next++]);
            double notes = 0.0;
            if (options.notes == FakeNotes::kChord) {
                for (Voice& v : m_voices) {
                    if (v.pitch < 0) continue;
                    notes += std::sin(v.phase);
                    v.phase += v.step;
                    if (v.phase > 2.0 * M_PI) v.phase -= 2.0 * M_PI;
                }
                notes *= level;
            } else if (options.notes == FakeNotes::kLastNote && m_voices[0].pitch >= 0) {
                Voice& v = m_voices[0];
                notes = v.amp * std::cos(v.phase);
                v.phase = std::fmod(v.phase + v.step, 2.0 * M_PI);
            }
            float tone = 0.0f;
            if (options.toneLevel > 0.0f)
                tone = options.toneLevel * float(std::sin(2.0 * M_PI * 1000.0 * double(m_toneFrame + i) / 48000.0));
            for (int c = 0; c < channels && c < 2; ++c) {
                float x = float(notes);
                if (haveInput[c]) x += lastInput[c][i];
                if (options.sideChainToOutput && haveInput[c + 2]) x += lastInput[c + 2][i];
                x += tone;
                if (c == 0 && m_nanLeft > 0) {
                    x = std::nanf("");
                    --m_nanLeft;
                }
                out[c][i] = x;
                peak = std::fabs(x) > peak ? std::fabs(x) : peak;
            }
        }
        if (options.notes == FakeNotes::kChord)
            while (next < m_eventCount) Apply(m_events[next++]);
        m_eventCount = 0;
        m_toneFrame += frames;
        haveInput[0] = haveInput[1] = haveInput[2] = haveInput[3] = false;
        m_silent = peak == 0.0f;
        ++J().blocks;
        ++m_blocks;
        if (!m_silent) ++m_soundingBlocks;
        return true;
    }
    bool IsOutputSilent() override { return options.measureSilence ? m_silent : J().silentOutput; }
    void GetParameterName(int index, char* b) override
    {
        if (options.programs == FakePrograms::kPatch)
            std::snprintf(b, 64, "%s", index == 0 ? "Level" : "-");
        else
            b[0] = 0;
    }
    void GetParameterDisplay(int, char* b) override { b[0] = 0; }
    void GetParameterLabel(int, char* b) override { b[0] = 0; }
    int GetProgram() override
    {
        std::lock_guard<std::recursive_mutex> hold(m_patchLock);
        return m_program;
    }
    CInstrument* GetInstrument() override { return nullptr; }
    void SetParameter(int index, float value) override
    {
        Log(kFakePatchCalls, "SetParameter %d %g", index, double(value));
        std::lock_guard<std::recursive_mutex> hold(m_patchLock);
        if (index >= 0 && index < kFakeParams) m_params[index] = value;
    }
    float GetParameter(int index) override
    {
        if (options.programs != FakePrograms::kPatch) return 0.0f;
        std::lock_guard<std::recursive_mutex> hold(m_patchLock);
        return index >= 0 && index < kFakeParams ? m_params[index] : 0.0f;
    }
    bool ToggleDisplayFlag() override { return false; }
    bool ReadHostParameters(int first, int count, KHostParameter* out) override
    {
        if (!out || first < 0 || count < 0 || first > kFakeParams || count > kFakeParams - first) return false;
        for (int i = 0; i < count; ++i) {
            char name[256] = {0};
            GetParameterName(first + i, name);
            // The name cut to the entry's size, terminated.
            const size_t length = std::min(std::strlen(name), sizeof out[i].name - 1);
            std::memcpy(out[i].name, name, length);
            out[i].name[length] = 0;
            out[i].value = GetParameter(first + i);
        }
        return true;
    }
    uint32_t GetStoredWindowSize() override { return 0; }
    bool GetRetina() override { return false; }
    int TakeEditCount() override { return 0; }
    void SetHostName(const char* name) override { Log(kFakePatchCalls, "SetHostName %s", name); }
    void SetHostVersion(const char* version) override { Log(kFakePatchCalls, "SetHostVersion %s", version); }
    int GetCurrentChunk(CStorage* s, int* bank, int* program) override
    {
        std::lock_guard<std::recursive_mutex> hold(m_patchLock);
        if (!GetChunk(m_bank, m_program, s)) return 0;
        if (bank) *bank = m_bank;
        if (program) *program = m_program;
        return 1;
    }
    void SetBankName(int index, const char* name) override
    {
        Log(kFakePatchCalls, "SetBankName %d %s", index, name);
        J().bankNames.emplace_back(index, name ? name : "");
    }
    int CopyProgramNames(char* out, int count, int size) override
    {
        J().programListReads.fetch_add(1);
        if (!out || count < 1 || size < 1) return 0;
        std::lock_guard<std::recursive_mutex> hold(m_patchLock);
        int written = 0;
        for (int k = 0; k < 1024 && written < count; ++k) {
            char name[64];
            NameOf(k, name, sizeof name);
            if (std::strcmp(name, "-") == 0) continue;
            std::snprintf(out + size_t(written) * size_t(size), size_t(size), "%s", name);
            ++written;
        }
        return written;
    }
    int OnKeyDown(int, int, int) override { return 0; }
    int OnKeyUp(int, int, int) override { return 0; }
    int OnMouseWheel(int, int, long, long) override { return 0; }
    void OnMouseLeave() override {}
    void* GetParentWindow() override { return nullptr; }
    void* GetWindowUserData() override { return nullptr; }
    uint32_t GetEditorKind() override { return 0; }
    KGUI* GetGUIForward() override { return nullptr; }
    int CallWindowCallback(uint8_t, long) override { return 1; }

private:
    static constexpr char kMagic[8] = {'F', 'A', 'K', 'E', 'P', 'T', 'C', 'H'};
    struct Event {
        int data1, data2, time, status;
    };
    struct Voice {
        int pitch = -1;
        double phase = 0.0, step = 0.0, amp = 0.0;
    };

    static std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)))
    {
        char buf[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        return buf;
    }
    static uint32_t Fnv(const unsigned char* p, size_t n)
    {
        uint32_t h = 2166136261u;
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
        return h;
    }
    // Reports a new patch to the shell as the engine does after a load or a restore; the
    // program only when one was loaded (-1: an empty slot).
    void Report(int program)
    {
        if (!server) return;
        if (program >= 0) server->ForceProgramChange(program, program);
        for (int i = 0; i < kFakeParams; ++i) server->PerformEdit(i, m_params[i]);
        server->UpdateDisplay();
    }
    void ReportRamp(int program)
    {
        if (!server) return;
        server->ForceProgramChange(program, program);
        for (int i = 0; i < kFakeParams; ++i) server->PerformEdit(i, float(i) / 127.0f);
        server->UpdateDisplay();
    }
    int EventFrame(int time) const
    {
        if (options.notes == FakeNotes::kChord) return time > 0 ? time - 1 : 0;
        return time;
    }
    void Apply(const Event& e)
    {
        const int type = e.status & 0xF0;
        if (options.notes == FakeNotes::kChord) {
            if (type == 0x90 && e.data2 > 0) {
                Voice* slot = nullptr;
                for (Voice& v : m_voices)
                    if (v.pitch == e.data1 || (!slot && v.pitch < 0)) slot = &v;
                if (!slot) return;
                slot->pitch = e.data1;
                slot->phase = 0.5 * M_PI;   // a cosine: the note's first sample is its full level
                slot->step = 2.0 * M_PI * 440.0 * std::pow(2.0, (e.data1 - 69) / 12.0) / m_rate;
            } else if (type == 0x80 || type == 0x90) {
                for (Voice& v : m_voices)
                    if (v.pitch == e.data1) v.pitch = -1;
            }
        } else if (options.notes == FakeNotes::kLastNote) {
            Voice& v = m_voices[0];
            if (type == 0x90 && e.data2 > 0) {
                v.pitch = e.data1;
                const double freq = 440.0 * std::pow(2.0, (e.data1 - 69) / 12.0);
                v.step = 2.0 * M_PI * freq / double(m_rate);
                v.amp = e.data2 / 127.0 * 0.5;
                v.phase = 0.0;
            } else if ((type == 0x90 || type == 0x80) && e.data1 == v.pitch) {
                v.pitch = -1;
            } else if (type == 0xB0 && e.data1 == 119) {
                m_nanLeft = e.data2;
            }
        }
    }

    FakeEngineJournal m_own;
    FakeEngineJournal* m_journal;
    std::set<CStorage*> m_storages;
    // The patch, its bank and program and the storages, under m_patchLock.
    std::recursive_mutex m_patchLock;
    float m_params[kFakeParams];
    std::string m_patchName;
    bool m_havePatch = false;
    int m_bank = 0;
    int m_program = 0;
    int m_rate = 44100;
    Event m_events[1023];
    int m_eventCount = 0;
    Voice m_voices[16];
    long m_toneFrame = 0;
    int m_nanLeft = 0;
    bool m_silent = true;
    long m_blocks = 0, m_soundingBlocks = 0, m_eventsSeen = 0;
};
