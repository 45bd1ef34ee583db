// Every program of every built bank, loaded through the engine and played the way a host plays
// it, must render without allocating or freeing memory, taking a mutex or opening a file once
// it has rendered its first block. The C library's entry points are replaced here by counting
// forwarders; a call made on the rendering thread inside a counted block records its call
// stack, and every distinct stack is printed with the program and the kind of playing that hit
// it. Each kind of playing is one test, and every one of them asserts that nothing was called.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fstream>
#include <functional>
#include <map>
#include <pthread.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Box.h"
#include "EventControl.h"
#include "Instrument.h"
#include "KSynth.h"
#include "Machine.h"
#include "MsgBox.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "PatchMachine.h"
#include "PatchText.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "Tables.h"
#include "HostTiming.h"
#include "modules/controllers/Scope.h"
#include "ProgramEngine.h"
#include "UnisonVoices.h"
#include "VoicesAhead.h"

namespace {

// ---------------------------------------------------------------------------------------
// The counting hooks. They record into fixed tables only: no allocation inside a hook.

enum SiteKind { kAlloc, kFree, kLock, kFile };
const char* const kKindNames[] = {"allocation", "free", "mutex lock", "file open"};

constexpr int kMaxSites = 256;
constexpr int kFrames = 40;
constexpr int kContextSize = 96;

struct Site {
    int kind;
    int depth;
    void* frames[kFrames];
    long count;
    char context[kContextSize];   // program and playing of the first hit
    char phase[32];
};

Site g_sites[kMaxSites];
std::atomic<int> g_siteCount{0};
std::atomic<long> g_events{0};   // every counted call, also beyond the table
char g_context[kContextSize];   // written between blocks only
char g_phase[32];

thread_local bool t_counting = false;
thread_local bool t_inHook = false;

void Record(int kind)
{
    if (!t_counting || t_inHook) return;
    t_inHook = true;
    g_events.fetch_add(1, std::memory_order_relaxed);
    void* frames[kFrames];
    int depth = backtrace(frames, kFrames);
    const int skip = 2;   // Record and the hook
    int n = g_siteCount.load(std::memory_order_relaxed);
    for (int i = 0; i < n; i++) {
        Site& s = g_sites[i];
        if (s.kind != kind || s.depth != depth - skip || std::strcmp(s.phase, g_phase) != 0) continue;
        if (std::memcmp(s.frames, frames + skip, sizeof(void*) * size_t(depth - skip)) != 0) continue;
        s.count++;
        t_inHook = false;
        return;
    }
    if (n < kMaxSites) {
        Site& s = g_sites[n];
        s.kind = kind;
        s.depth = depth - skip;
        std::memcpy(s.frames, frames + skip, sizeof(void*) * size_t(depth - skip));
        s.count = 1;
        std::memcpy(s.context, g_context, kContextSize);
        std::memcpy(s.phase, g_phase, sizeof g_phase);
        g_siteCount.store(n + 1, std::memory_order_relaxed);
    }
    t_inHook = false;
}

template <class F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}   // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
    Record(kAlloc);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    Record(kAlloc);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    Record(kAlloc);
    return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n)
{
    Record(kAlloc);
    return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n)
{
    Record(kAlloc);
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n)
{
    Record(kAlloc);
    void* p = __libc_memalign(align, n);
    if (!p) return 12;   // ENOMEM
    *out = p;
    return 0;
}
void free(void* p)
{
    if (p) Record(kFree);
    __libc_free(p);
}
int pthread_mutex_lock(pthread_mutex_t* m)
{
    static auto next = Next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    Record(kLock);
    return next(m);
}
FILE* fopen(const char* path, const char* mode)
{
    static auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
    Record(kFile);
    return next(path, mode);
}
int open(const char* path, int flags, ...)
{
    static auto next = Next<int (*)(const char*, int, ...)>("open");
    Record(kFile);
    va_list ap;
    va_start(ap, flags);
    const int kCreate = 0100;   // O_CREAT on Linux (fcntl.h may wrap open itself)
    int mode = (flags & kCreate) ? va_arg(ap, int) : 0;
    va_end(ap);
    return next(path, flags, mode);
}
}   // extern "C"

namespace {

// ---------------------------------------------------------------------------------------
// The engine with the built banks.

constexpr int kBlock = 256;

struct Bank {
    std::string name;
    int programs = 0;
};

std::vector<Bank> InstalledBanks()
{
    std::vector<Bank> banks;
    std::string root = std::string(MERVANE_DATA_DIR) + "/Patches";
    if (DIR* d = opendir(root.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream index(root + "/" + e->d_name + "/index.txt");
            if (!index) continue;
            Bank b{e->d_name, 0};
            // Line k names program k; a bank ends at its last named program.
            std::string line;
            for (int k = 1; std::getline(index, line); k++)
                if (line.find_first_not_of(" \r") != std::string::npos) b.programs = k;
            banks.push_back(b);
        }
        closedir(d);
    }
    std::sort(banks.begin(), banks.end(), [](const Bank& a, const Bank& b) { return a.name < b.name; });
    return banks;
}

// Every parameter a user can link to a host slot: those of the selected module of every box,
// in sub-patches too.
void CollectParams(CInstrument* inst, std::vector<CParam*>& out, int depth = 0)
{
    if (!inst || depth > 4) return;
    static const int kOrder[kBoxCategories] = {0, 1, 2, 3, 4, 5};
    inst->ForEachBox(kOrder, [&](CBox* box) {
        CMachine* m = box->m_pMachine;
        if (!m) return;
        for (int i = 0; i < m->m_iParamCount; i++) {
            CParam* p = m->m_pParams[i];
            if (p && !(p->m_iFlags & kParamNoMenu) && p->m_fMax != p->m_fMin) out.push_back(p);
        }
        if (m->m_pszType && std::strcmp(m->m_pszType, "SubPatch") == 0) {
            auto* patch = static_cast<CPatchMachine*>(m);
            for (int s = 0; s < patch->GetSlotCount() && s < kSubPatchSlots; s++)
                if (CInstrumentBox* b = patch->GetSlotBox(s)) CollectParams(b->GetInstrument(), out, depth + 1);
        }
    });
}

struct Player {
    KSynth_Interface* e = nullptr;
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    std::vector<float> in = std::vector<float>(kBlock, 0.05f);
    int tempo = 120;
    int rate = 48000;
    double beat = 0.0;
    bool lastBlockRendered = false;

    // One host process call as the shells make it; `events` queues this block's MIDI and host
    // automation. Only what happens inside is counted.
    void Block(const std::function<void()>& events, bool count = true)
    {
        t_counting = count;
        e->SetProcessing(true);
        e->LockGUI(true);
        lastBlockRendered = !e->IsBusy();
        if (lastBlockRendered) {
            e->SetSampleRate(rate);
            e->SetStepLength(float(rate) * 60.0f / float(tempo) / 4.0f);
            const double perBlock = double(kBlock) / double(rate) * tempo / 60.0;
            e->SetSongPosition(beat, perBlock);
            beat += perBlock;
            e->SetBlockLength(kBlock);
            e->SetTempo(tempo);
            e->SelectProgram(1);
            if (events) events();
            float* inputs[4] = {in.data(), in.data(), in.data(), in.data()};   // two stereo pairs
            e->SetInputs(inputs, kBlock, 2);
            float* out[2] = {left.data(), right.data()};
            e->Process(out, kBlock, 2);
        }
        e->LockGUI(false);
        e->SetProcessing(false);
        t_counting = false;
    }
    void Note(int note, int velocity, int at) { e->QueueMidiEvent(uint8_t(note), uint8_t(velocity), at, 0x90); }
    void Off(int note, int at) { e->QueueMidiEvent(uint8_t(note), 0, at, 0x90); }
    void Cc(int cc, int value, int at) { e->QueueMidiEvent(uint8_t(cc), uint8_t(value), at, 0xB0); }
    void Bend(int value, int at) { e->QueueMidiEvent(uint8_t(value & 0x7F), uint8_t(value >> 7), at, 0xE0); }
    void AllOff()
    {
        Block([&] {
            for (int n = 0; n < 128; n++) Off(n, 0);
            Cc(64, 0, 0);
        });
    }
};

// ---------------------------------------------------------------------------------------
// The kinds of playing.

struct Phase {
    const char* name;
    std::function<void(Player&)> play;
};

void Sweep(Player& p, const std::vector<CParam*>& params)
{
    CInstrument* inst = p.e->GetInstrument();
    if (!inst) return;
    for (size_t from = 0; from < params.size(); from += kHostParameters) {
        size_t to = std::min(params.size(), from + kHostParameters);
        // Linking happens where the user links: between blocks, not counted.
        std::vector<float> kept;
        for (int s = 0; s < kHostParameters; s++) inst->m_Controls[s].Clear();
        for (size_t i = from; i < to; i++) {
            kept.push_back(params[i]->m_fValue);
            inst->m_Controls[i - from].AddControlLink(int(i - from), params[i]);
            PrepareVoicesAheadFor(params[i]);   // as the editor does where it links
        }
        const int steps = 16;
        for (int k = 0; k <= 2 * steps; k++) {
            float x = float(k <= steps ? k : 2 * steps - k) / float(steps);
            p.Block([&] {
                if (k % 4 == 0) p.Note(48 + k % 24, 100, 10);
                if (k % 4 == 2) p.Off(48 + (k - 2) % 24, 30);
                for (size_t i = from; i < to; i++) p.e->SetParameter(int(i - from), x);
            });
        }
        for (size_t i = from; i < to; i++) params[i]->SetValue(kept[i - from]);
        for (int s = 0; s < kHostParameters; s++) inst->m_Controls[s].Clear();
        for (size_t i = from; i < to; i++) params[i]->m_iAutomationIndex = -1;
        p.AllOff();
    }
}

std::vector<Phase> Phases(std::vector<CParam*>* params)
{
    return {
        {"mono",
         [](Player& p) {
             for (int k = 0; k < 24; k++)
                 p.Block([&] {
                     p.Note(40 + (k * 5) % 24, 100, 64);
                     if (k) p.Off(40 + ((k - 1) * 5) % 24, 80);   // legato
                 });
             p.AllOff();
         }},
        {"chords",
         [](Player& p) {
             for (int k = 0; k < 32; k++)
                 p.Block([&] {
                     int root = 48 + (k / 4) % 7;
                     if (k % 4 == 0)
                         for (int j : {0, 4, 7, 11}) p.Note(root + j, 90, 3 * j);
                     if (k % 4 == 3)
                         for (int j : {0, 4, 7, 11}) p.Off(root + j, 200);
                 });
             p.AllOff();
         }},
        {"staccato",
         [](Player& p) {
             for (int k = 0; k < 32; k++)
                 p.Block([&] {
                     p.Note(60 + k % 12, 127, 0);
                     p.Off(60 + k % 12, 40);
                     p.Note(72 - k % 12, 30, 128);
                     p.Off(72 - k % 12, 130);
                 });
             p.AllOff();
         }},
        {"all voices and more",
         [](Player& p) {
             for (int k = 0; k < 24; k++) p.Block([&] { p.Note(30 + 3 * k, 64 + k, k); });   // 24 held
             p.Block([&] {
                 for (int n = 0; n < 40; n++) p.Note(36 + n, 100, 2 * n);   // 40 at once
             });
             for (int k = 0; k < 8; k++) p.Block(nullptr);
             p.AllOff();
             for (int k = 0; k < 8; k++) p.Block(nullptr);
         }},
        {"pitch bend",
         [](Player& p) {
             p.Block([&] {
                 p.Note(52, 100, 0);
                 p.Note(59, 100, 0);
             });
             for (int k = 0; k <= 32; k++)
                 p.Block([&] {
                     int v = k <= 16 ? k * 1023 : (32 - k) * 1023;
                     p.Bend(v > 16383 ? 16383 : v, 0);
                     p.Bend(8192, 200);
                 });
             p.AllOff();
         }},
        {"controllers",
         [](Player& p) {
             p.Block([&] {
                 p.Note(57, 100, 0);
                 p.Note(64, 100, 0);
             });
             for (int cc = 0; cc < 128; cc++) {
                 if (cc == 64) continue;   // the sustain pedal has its own playing
                 p.Block([&] {
                     p.Cc(cc, 127, 0);
                     p.Cc(cc, 0, 100);
                     p.Cc(cc, 64, 200);
                     p.e->QueueMidiEvent(uint8_t(cc), 0, 150, 0xD0);   // channel pressure
                     p.e->QueueMidiEvent(57, uint8_t(cc), 160, 0xA0);   // key pressure
                 });
                 if (cc >= 120) p.Block([&] { p.Note(57, 100, 0); });
             }
             p.AllOff();
         }},
        {"sustain",
         [](Player& p) {
             for (int k = 0; k < 24; k++)
                 p.Block([&] {
                     if (k % 12 == 0) p.Cc(64, 127, 0);
                     p.Note(48 + k, 100, 20);
                     p.Off(48 + k, 120);
                     if (k % 12 == 10) p.Cc(64, 0, 200);
                 });
             p.AllOff();
         }},
        {"host automation", [params](Player& p) { Sweep(p, *params); }},
        {"transport and tempo",
         [](Player& p) {
             p.Block([&] { p.Note(60, 100, 0); });
             for (int k = 0; k < 24; k++) {
                 p.tempo = 60 + 15 * k;
                 if (k % 8 == 3) p.beat = 0.0;   // a jump back
                 p.Block([&] {
                     if (k % 6 == 0) p.e->TransportStart();
                     if (k % 6 == 4) p.e->TransportStop();
                 });
             }
             p.tempo = 120;
             p.AllOff();
         }},
    };
}

struct Results {
    std::map<std::string, long> events;   // by phase, every counted call
    std::map<std::string, long> calls;   // by phase, calls recorded with their stacks
    std::vector<std::string> problems;   // programs that failed to load
    bool ran = false;
};

// Function, file and line of every recorded return address, through addr2line on this
// program (falls back to the dynamic symbol table).
std::map<void*, std::string> Symbols()
{
    std::map<void*, std::string> names;
    std::vector<void*> addresses;
    for (int i = 0; i < g_siteCount.load(); i++)
        for (int f = 0; f < g_sites[i].depth; f++)
            if (!names.count(g_sites[i].frames[f])) {
                names[g_sites[i].frames[f]] = "";
                addresses.push_back(g_sites[i].frames[f]);
            }
    Dl_info self{};
    dladdr(reinterpret_cast<void*>(&Symbols), &self);
    std::string command = "addr2line -f -C -e /proc/" + std::to_string(getpid()) + "/exe";
    std::vector<void*> asked;
    for (void* a : addresses) {
        Dl_info info{};
        if (dladdr(a, &info) && info.dli_fbase == self.dli_fbase) {
            char offset[32];
            // A return address points after the call: ask for the call itself.
            std::snprintf(offset, sizeof offset, " 0x%lx",
                          (unsigned long)(static_cast<char*>(a) - static_cast<char*>(info.dli_fbase) - 1));
            command += offset;
            asked.push_back(a);
        } else {
            char** text = backtrace_symbols(&a, 1);
            names[a] = text ? text[0] : "?";
            std::free(text);
        }
    }
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char function[1024], place[1024];
        for (void* a : asked) {
            if (!std::fgets(function, sizeof function, pipe) || !std::fgets(place, sizeof place, pipe)) break;
            std::string f = function, l = place;
            f.erase(f.find_last_not_of("\n") + 1);
            l.erase(l.find_last_not_of("\n") + 1);
            size_t src = l.find("/engine/");
            if (src != std::string::npos) l = l.substr(src + 1);
            if (f.size() > 100) f = f.substr(0, 100) + "...";
            names[a] = f + "  " + l;
        }
        pclose(pipe);
    }
    return names;
}

void PrintSites(Results& results)
{
    std::map<void*, std::string> names = Symbols();
    long recorded = 0;
    for (int i = 0; i < g_siteCount.load(); i++) {
        const Site& s = g_sites[i];
        recorded += s.count;
        results.calls[s.phase] += s.count;
    }
    // Calls beyond the table have no stack: they are reported on their own.
    long total = 0;
    for (const auto& e : results.events) total += e.second;
    if (total > recorded) results.calls["(beyond the table)"] += total - recorded;
    int n = g_siteCount.load();
    for (int i = 0; i < n; i++) {
        const Site& s = g_sites[i];
        std::printf("--- %s, %ld call(s), playing \"%s\", first in %s\n", kKindNames[s.kind], s.count, s.phase,
                    s.context);
        for (int f = 0; f < s.depth && f < 22; f++) {
            const std::string& name = names[s.frames[f]];
            if (name.find("Player::Block") != std::string::npos) break;
            std::printf("    #%d %s\n", f, name.c_str());
        }
    }
}

Results& PlayEverything()
{
    static Results results;
    if (results.ran) return results;
    results.ran = true;
    {
        // The unwinder loads itself on its first use: not inside a counted block.
        void* warm[4];
        backtrace(warm, 4);
        char** names = backtrace_symbols(warm, 1);
        std::free(names);
    }
    std::vector<Bank> banks = InstalledBanks();
    if (banks.empty()) {
        results.problems.push_back("no banks under " + std::string(MERVANE_DATA_DIR));
        return results;
    }
    for (const Bank& bank : banks) {
        for (int program = 0; program < bank.programs; program++) {
            KSynth_Interface* e = KSynthCreate(nullptr, MERVANE_DATA_DIR);
            if (!e) {
                results.problems.push_back("no engine");
                return results;
            }
            e->SetBankName(0, bank.name.c_str());
            e->LoadPatchDir(0, bank.name.c_str());
            std::string label = bank.name + " #" + std::to_string(program);
            if (e->LoadProgram(0, program) != 1) {
                results.problems.push_back(label + " does not load");
                KSynthDestroy(e);
                continue;
            }
            const char* name = e->GetProgramName(program);
            if (name) label += std::string(" \"") + name + "\"";
            Player player;
            player.e = e;
            player.Block(nullptr, false);   // the warm-up block
            if (!player.lastBlockRendered) results.problems.push_back(label + " stays busy");
            std::vector<CParam*> params;
            CollectParams(e->GetInstrument(), params);
            for (const Phase& phase : Phases(&params)) {
                std::snprintf(g_context, sizeof g_context, "%s", label.c_str());
                std::snprintf(g_phase, sizeof g_phase, "%s", phase.name);
                long before = g_events.load();
                phase.play(player);
                results.events[phase.name] += g_events.load() - before;
            }
            KSynthDestroy(e);
        }
    }
    PrintSites(results);
    return results;
}

class Realtime : public ::testing::TestWithParam<int> {};

TEST_P(Realtime, PlayingAfterTheFirstBlockNeitherAllocatesNorLocksNorOpensFiles)
{
    // The hooks are in use: the engine's own allocations and this thread's mutexes reach them.
    long before = g_events.load();
    t_counting = true;
    void* volatile probe = std::malloc(24);
    t_counting = false;
    std::free(probe);
    ASSERT_GT(g_events.load(), before) << "the counting allocator is not in use";
    g_siteCount = 0;   // the probe is no finding

    const Results& r = PlayEverything();
    for (const std::string& problem : r.problems) ADD_FAILURE() << problem;
    std::vector<CParam*> none;
    const Phase phase = Phases(&none)[size_t(GetParam())];
    auto count = [&](const std::map<std::string, long>& m) { return m.count(phase.name) ? m.at(phase.name) : 0L; };
    EXPECT_EQ(count(r.events), 0) << "playing \"" << phase.name << "\": see the call stacks printed above";
    EXPECT_EQ(r.calls.count("(beyond the table)"), 0u) << "more distinct call stacks than the table holds";
}

// A sub-patch control driven by a modulation source that is silent at first: the inner
// parameter linked to that control starts following the control's signal only at the first
// block the source moves, long after the patch's first block.
TEST(RealtimeSubPatch, AControlThatStartsMovingLaterAllocatesNothing)
{
    ASSERT_TRUE(g_LookupTables.IsBuilt() || g_LookupTables.Build());
    CInstrumentBox holder;
    CInstrument* patch = holder.GetInstrument();
    CBox* gen = patch->AddBox("Generator");
    CBox* mod = patch->AddBox("Modulator");
    patch->AddBox("Output");
    ASSERT_TRUE(gen && mod);
    patch->ConnectByName("Output1", "Generator1", 1.0f);
    gen->SelectMachine(gen->FindMachine("SubPatch"));
    mod->SelectMachine(mod->FindMachine("LFO"));
    auto* sub = static_cast<CPatchMachine*>(gen->m_pMachine);
    ASSERT_STREQ(sub->m_pszType, "SubPatch");
    sub->UpdateSelectedPatch();
    CInstrument* inner = sub->GetSlotBox(0) ? sub->GetSlotBox(0)->GetInstrument() : nullptr;
    ASSERT_NE(inner, nullptr);
    auto find = [](CMachine* m, const char* name) -> CParam* {
        for (int i = 0; m && i < m->m_iParamCount; i++)
            if (m->m_pParams[i] && std::strcmp(m->m_pParams[i]->m_pszName, name) == 0) return m->m_pParams[i];
        return nullptr;
    };
    ASSERT_NE(inner->AddBox("Generator"), nullptr);   // something for the inner Output to pan
    inner->ConnectByName("Output1", "Generator1", 1.0f);
    CParam* pan = find(inner->GetOutputMachine(), "Pan");
    ASSERT_NE(pan, nullptr);
    ASSERT_TRUE(inner->m_Controls[3].AddControlLink(3, pan));
    CParam* control = sub->m_pControls[3];
    CMachine* lfo = mod->m_pMachine;
    ASSERT_TRUE(find(lfo, "Rate") && find(lfo, "Trigger"));
    find(lfo, "Rate")->SetValue(0.5f);
    find(lfo, "Trigger")->SetValue(0.0f);   // free running
    // The LFO renders for the first time once it is wired: wiring it makes its output buffer
    // ahead, on this thread (ResolveModulation below).
    for (int b = 0; b < 4; b++) patch->GetData(256);
    ASSERT_FALSE(pan->ControlOn()) << "the control already moves: the test would prove nothing";
    // The user wires the LFO to the control while the patch plays.
    ASSERT_TRUE(control->ToggleModSource("Modulator1"));
    control->m_fAmounts[0] = 1.0f;
    patch->ResolveModulation(gen);
    std::snprintf(g_phase, sizeof g_phase, "%s", "sub-patch control");
    std::snprintf(g_context, sizeof g_context, "%s", "a built sub-patch");
    const int sitesBefore = g_siteCount.load();
    const long before = g_events.load();
    for (int b = 0; b < 8; b++) {
        t_counting = true;
        patch->GetData(256);
        t_counting = false;
    }
    EXPECT_TRUE(pan->ControlOn());
    const long calls = g_events.load() - before;
    if (calls) {
        std::map<void*, std::string> names = Symbols();
        for (int i = sitesBefore; i < g_siteCount.load(); i++)
            for (int f = 0; f < g_sites[i].depth && f < 12; f++)
                std::printf("  %s #%d %s\n", kKindNames[g_sites[i].kind], f, names[g_sites[i].frames[f]].c_str());
    }
    EXPECT_EQ(calls, 0);
}

// A patch of two "Osc 1" boxes and the Output, rendered as the engine renders (inside the
// rendering thread's scope); the counted blocks report what reached the C library's entry points.
struct TwoOscPatch {
    CInstrumentBox holder;
    CInstrument* patch = holder.GetInstrument();
    CBox* gen[2] = {nullptr, nullptr};

    TwoOscPatch()
    {
        EXPECT_TRUE(g_LookupTables.IsBuilt() || g_LookupTables.Build());
        for (CBox*& g : gen) {
            g = patch->AddBox("Generator");
            EXPECT_NE(g, nullptr);
            if (g) g->SelectMachine(g->FindMachine("Osc 1"));
        }
        patch->AddBox("Output");
        patch->ConnectByName("Output1", "Generator1", 1.0f);
        // The second oscillator renders for the first time once it is wired: its output buffer
        // is made here, as the main thread makes those of a loaded program (VoicesAhead.h).
        if (gen[1] && gen[1]->m_pMachine) gen[1]->m_pMachine->MakeOutputBuffer();
    }
    void Blocks(int n, bool count)
    {
        for (int b = 0; b < n; b++) {
            KAudioThreadScope audioThread;
            t_counting = count;
            patch->GetData(256);
            t_counting = false;
        }
    }
    // Counted blocks; prints the stacks of what they called.
    long CountedBlocks(int n, const char* what)
    {
        std::snprintf(g_phase, sizeof g_phase, "%s", what);
        std::snprintf(g_context, sizeof g_context, "%s", "two oscillators");
        const int sitesBefore = g_siteCount.load();
        const long before = g_events.load();
        Blocks(n, true);
        const long calls = g_events.load() - before;
        if (calls) {
            std::map<void*, std::string> names = Symbols();
            for (int i = sitesBefore; i < g_siteCount.load(); i++)
                for (int f = 0; f < g_sites[i].depth && f < 12; f++)
                    std::printf("  %s #%d %s\n", kKindNames[g_sites[i].kind], f, names[g_sites[i].frames[f]].c_str());
        }
        return calls;
    }
};

// Wiring a second input into a box while the patch plays, changing an input's amount and
// taking the input away again: the box's mixing buffer is made where the wiring changes, so the
// render neither allocates nor frees.
TEST(RealtimeInputs, WiringChangesBetweenBlocksNeitherAllocateNorFreeInTheRender)
{
    TwoOscPatch p;
    p.Blocks(4, false);
    ASSERT_EQ(p.patch->ConnectByName("Output1", "Generator2", 1.0f), 1);
    EXPECT_EQ(p.CountedBlocks(8, "second input"), 0);
    ASSERT_EQ(p.patch->ConnectByName("Output1", "Generator2", 1.0f), 1);   // taken away again
    EXPECT_EQ(p.CountedBlocks(8, "one input again"), 0);
    ASSERT_EQ(p.patch->ConnectByName("Output1", "Generator1", 1.0f), 1);   // none
    ASSERT_EQ(p.patch->ConnectByName("Output1", "Generator1", 0.5f), 1);   // one, at half
    EXPECT_EQ(p.CountedBlocks(8, "one input at half"), 0);
}

// A "Scope" between an oscillator and the Output while the editor is attached, its traces sized
// on the main thread as its panel sizes them, and the host's rate changing between blocks: the
// render records into the storage the main thread made and neither allocates nor frees it, at
// the new rate before the main thread has sized the traces again (it records nothing then) and
// after (it takes the new storage and gives the old one back).
TEST(RealtimeScope, RateChangesWithTheEditorAttachedNeitherAllocateNorFreeInTheRender)
{
    TwoOscPatch p;
    CBox* box = p.patch->AddBox("Controller");
    ASSERT_NE(box, nullptr);
    box->SelectMachine(box->FindMachine("Scope"));
    auto* scope = dynamic_cast<CScope*>(box->m_pMachine);
    ASSERT_NE(scope, nullptr);
    ASSERT_EQ(p.patch->ConnectByName("Controller1", "Generator1", 1.0f), 1);
    ASSERT_EQ(p.patch->ConnectByName("Output1", "Generator1", 1.0f), 1);   // taken away
    ASSERT_EQ(p.patch->ConnectByName("Output1", "Controller1", 1.0f), 1);
    p.patch->m_bEditorAttached = 1;
    p.Blocks(4, false);   // the output buffers of the first blocks
    const int saved = g_iSampleRate;
    for (int rate : {44100, 48000, 96000, 22050, 44100}) {
        SCOPED_TRACE(rate);
        g_iSampleRate = rate;   // the render's rate word, as the host's rate reaches it
        EXPECT_EQ(p.CountedBlocks(4, "scope, rate changed"), 0);
        scope->PrepareTraces(rate);   // the panel's idle, on the main thread
        EXPECT_EQ(p.CountedBlocks(8, "scope, traces sized"), 0);
        const CScopeStore* store = scope->m_Stores.InUse();
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->Frames(), CScope::TraceSize(rate));
        EXPECT_GT(store->Published(), 0);
        EXPECT_GT(scope->m_aTraces[CScope::kTraceMix].m_lWritePos, 0);
    }
    g_iSampleRate = saved;
}

// A "Scope" that an oscillator feeds, with the editor attached, in a program loaded again and
// again as a host restores its state and played across changes of the host's rate, the panel's
// idle sizing the traces on the main thread after each: the scope wired to the Output, and one
// that reaches no output, which the render pulls by itself (CInstrument::UpdateScopes). Neither
// the first block after a load nor any other allocates, frees or locks in the render.
TEST(RealtimeScope, LoadsAndRateChangesWithTheEditorAttachedNeitherAllocateNorFreeInTheRender)
{
    const char* const kHead = "name Watched\nbox Generator Osc 1\nbox Generator Osc 1\nbox Controller Scope\n"
                              "box Output\nwire Generator1 -> Output1\nwire Generator2 -> Controller1\n";
    struct Case {
        const char* what;
        const char* wires;
    } const cases[] = {{"scope watching alone", ""}, {"scope into the output", "wire Controller1 -> Output1\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CInstrumentBox built;
        std::string error;
        ASSERT_TRUE(BuildPatchFromString(std::string(kHead) + c.wires, "watched.txt", &built, &error)) << error;
        CStorage image;
        image.WriteObject(&built);
        auto* e = static_cast<KSynth*>(KSynthCreate(nullptr, MERVANE_DATA_DIR));
        ASSERT_NE(e, nullptr);
        e->m_bResourcesReady = 1;   // the editor is open: every program activated is attached
        Player p;
        p.e = e;
        std::snprintf(g_phase, sizeof g_phase, "%s", c.what);
        std::snprintf(g_context, sizeof g_context, "%s", "a scope on an oscillator");
        const int sitesBefore = g_siteCount.load();
        long counted[4] = {};   // blocks that called the C library; allocations, frees, locks and opens
        int recording = 0;
        const int rates[] = {48000, 96000, 44100, 96000, 22050, 48000, 96000, 44100};
        for (int load = 0; load < 8; load++) {
            CStorage* state = e->NewStorage();
            e->FillStorage(state, image.m_pBuffer, int(image.m_nPos));
            if (CStorage* back = e->SetChunk(e->GetBank(), 1, state)) e->DeleteStorage(back);
            CInstrument* patch = e->GetInstrument();
            ASSERT_NE(patch, nullptr);
            ASSERT_TRUE(patch->m_bEditorAttached);
            CBox* box = patch->FindBox("Controller1");
            auto* scope = box ? dynamic_cast<CScope*>(box->m_pMachine) : nullptr;
            ASSERT_NE(scope, nullptr);
            for (int change = 0; change < 2; change++) {
                // The host's rate changes every other load; the panel's idle sizes the traces.
                p.rate = rates[(2 * load + change) % 8];
                e->SetSampleRate(p.rate);
                scope->PrepareTraces(p.rate);
                for (int b = 0; b < 6; b++) {
                    const long before = g_events.load();
                    p.Block([&] {
                        if (b == 0) p.Note(48 + load, 100, 0);
                    });
                    if (g_events.load() != before) counted[0]++;
                }
                const CScopeStore* store = scope->m_Stores.InUse();
                if (store && store->Frames() == CScope::TraceSize(p.rate) && store->Published() > 0) recording++;
            }
            p.AllOff();
        }
        for (int i = sitesBefore; i < g_siteCount.load(); i++)
            counted[g_sites[i].kind == kAlloc ? 1 : g_sites[i].kind == kFree ? 2 : 3] += g_sites[i].count;
        if (g_siteCount.load() > sitesBefore) {
            std::map<void*, std::string> names = Symbols();
            for (int i = sitesBefore; i < g_siteCount.load(); i++)
                for (int f = 0; f < g_sites[i].depth && f < 12; f++)
                    std::printf("  %s #%d %s\n", kKindNames[g_sites[i].kind], f, names[g_sites[i].frames[f]].c_str());
        }
        EXPECT_EQ(counted[1], 0) << "allocations in the render";
        EXPECT_EQ(counted[2], 0) << "frees in the render";
        EXPECT_EQ(counted[3], 0) << "locks or file opens in the render";
        EXPECT_EQ(counted[0], 0) << "blocks that called the C library's counted entry points";
        EXPECT_EQ(recording, 16) << "the scope recorded at every rate";
        KSynthDestroy(e);
    }
}

// A module whose output goes out of range is reported once; from the render the report waits in
// the debug queue (no lock, no allocation, no file) until the main thread writes it out.
TEST(RealtimeReports, ABrokenModuleIsReportedWithoutLockingTheRender)
{
    TwoOscPatch p;
    p.Blocks(4, false);
    DebugPrintShowQueued();
    CMachine* osc = p.gen[0]->m_pMachine;
    ASSERT_NE(osc, nullptr);
    ASSERT_STREQ(osc->m_pParams[0]->m_pszName, "Out");
    osc->m_pParams[0]->m_fValue = 1e9f;   // a stored level no knob reaches
    EXPECT_EQ(p.CountedBlocks(4, "broken module"), 0);
    EXPECT_EQ(osc->m_bBroken, 1);
    EXPECT_EQ(DebugPrintQueuedCount(), 1);
    EXPECT_EQ(DebugPrintShowQueued(), 1);
    EXPECT_EQ(DebugPrintQueuedCount(), 0);
}

// The "Unison" program's "Voices" on a host slot (or the patch's own without these lines).
const char* const kVoicesOnSlot = "control 0 Controller1 Voices\n";

// "Voices" down to one and held there for 2,000 blocks, past the time unused voice clones are
// kept, with the editor's idle running and without an editor. Moved by a host slot, the clones
// made ahead for it stay in their slots and the count takes them back when the slot moves it up
// again. Set in the patch (as the panel sets it), the surplus clones leave their slots and wait
// on the retired list: the idle deletes them, without it they wait for a load, an edit or the
// module's end. Neither costs the render an allocation or a free.
TEST(RealtimeVoices, VoicesDownForLongAndUpAgainNeitherAllocateNorFree)
{
    constexpr int kDown = 20, kUp = kDown + 2000, kEnd = kUp + 60;
    for (bool slot : {true, false})
        for (bool editor : {true, false}) {
            SCOPED_TRACE(std::string(slot ? "on a host slot" : "the patch's own") +
                         (editor ? ", with the editor's idle" : ", without an editor"));
            std::string error;
            KSynth_Interface* e = testsupport::EngineWithProgram(
                std::string(testsupport::kUnisonVoices) + (slot ? kVoicesOnSlot : ""), MERVANE_DATA_DIR, &error);
            ASSERT_NE(e, nullptr) << error;
            Player p;
            p.e = e;
            p.Block(nullptr, false);   // the warm-up block
            CInstrument* patch = e->GetInstrument();
            const testsupport::UnisonParts parts = testsupport::FindUnisonParts(patch);
            ASSERT_TRUE(parts.unison && parts.osc);
            ASSERT_NE(parts.voices, nullptr);
            CBox* osc = parts.osc;
            CParam* voices = parts.voices;
            auto at = [voices](float v) { return (v - voices->m_fMin) / (voices->m_fMax - voices->m_fMin); };
            std::snprintf(g_phase, sizeof g_phase, "%s", editor ? "voices down, up (idle)" : "voices down, up");
            std::snprintf(g_context, sizeof g_context, "%s", "a Unison");
            const int sitesBefore = g_siteCount.load();
            long counted[4] = {};
            bool retiredSeen = false;
            for (int b = 0; b < kEnd; b++) {
                const long before = g_events.load();
                p.Block([&] {
                    if (b == 0) {
                        p.Note(48, 100, 0);
                        p.Note(55, 90, 40);
                    }
                    if (slot)
                        p.e->SetParameter(0, at(b < kDown || b >= kUp ? 12.0f : 1.0f));
                    else if (b == kDown)
                        voices->SetValue(1.0f);   // up again would make new clones in the render
                });
                if (b == kDown) {
                    EXPECT_EQ(voices->m_fValue, 1.0f);
                }
                if (b == kUp && slot) {
                    EXPECT_EQ(voices->m_fValue, 12.0f);
                }
                if (g_events.load() != before) counted[0]++;
                retiredSeen = retiredSeen || osc->m_pMachine->m_pRetired.load();
                if (editor && b % 6 == 5) e->EditorIdle();   // the editor's timer, about every 30 ms
                if (b == kUp - 1) {
                    // The generator's clones beyond the count that were in use: kept on a slot,
                    // taken out of their slots otherwise, with the idle or without it.
                    const int kept = testsupport::KeptClones(osc->m_pMachine);
                    if (slot) {
                        EXPECT_GT(kept, 10);
                    } else {
                        EXPECT_EQ(kept, 0);
                    }
                }
            }
            for (int i = sitesBefore; i < g_siteCount.load(); i++)
                counted[1 + (g_sites[i].kind == kAlloc ? 0 : g_sites[i].kind == kFree ? 1 : 2)] += g_sites[i].count;
            if (counted[0]) {
                std::map<void*, std::string> names = Symbols();
                for (int i = sitesBefore; i < g_siteCount.load(); i++)
                    for (int f = 0; f < g_sites[i].depth && f < 12; f++)
                        std::printf("  %s #%d %s\n", kKindNames[g_sites[i].kind], f,
                                    names[g_sites[i].frames[f]].c_str());
            }
            EXPECT_EQ(counted[1], 0) << "allocations in the render";
            EXPECT_EQ(counted[2], 0) << "frees in the render";
            EXPECT_EQ(counted[3], 0) << "locks or file opens in the render";
            EXPECT_EQ(counted[0], 0) << "blocks that called the C library's counted entry points";
            EXPECT_EQ(retiredSeen, !slot) << "clones retired by the render";
            // With the idle the retired clones' memory is given back; without it they wait.
            if (editor) {
                e->EditorIdle();
                e->EditorIdle();
            }
            for (const char* name : {"Generator1", "Filter1", "Amplifier1"}) {
                CBox* box = patch->FindBox(name);
                ASSERT_TRUE(box && box->m_pMachine);
                const bool waiting = box->m_pMachine->m_pRetired.load() || box->m_pMachine->m_pTrimmedTaken;
                EXPECT_EQ(waiting, !slot && !editor) << name;
            }
            KSynthDestroy(e);
        }
}

std::string PhaseName(const ::testing::TestParamInfo<int>& info)
{
    std::vector<CParam*> none;
    std::string name = Phases(&none)[size_t(info.param)].name;
    for (char& c : name)
        if (c == ' ') c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, Realtime, ::testing::Range(0, 9), PhaseName);

}   // namespace
