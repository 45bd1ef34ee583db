#pragma once
// What the stand-in engine library (FakeEngine.cpp) writes down about the plug-in's calls,
// shared by the library and the tests that load it. The library exports FakeEngineJournalOf();
// a test opens the same library file (the plug-in loads it through a symbolic link from the
// data folder), so both see one journal.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class KServer_Interface;

struct FakeMidi {
    int block;   // index of the engine block the event was queued for
    int data1, data2, time, status;
};

// Hosts call the engine from their main and audio threads at once (parameters arrive on both),
// so the engine writes under the lock; tests read when no call is running.
struct FakeEngineJournal {
    std::mutex lock;
    // Calls in order, as text: "LoadPatchDir 1 Velmora Effect", "LoadProgram 1 0",
    // "SetChunk 1 7 532", "SetParameter 2 0.25", "SetHostName ...", "SetBankName 0 ...",
    // "Create", "Destroy", "Suspend", "Resume", "NewStorage", "FillStorage 532", "GetChunk 1 7",
    // "DeleteStorage".
    std::vector<std::string> calls;
    std::vector<FakeMidi> midi;
    int liveEngines = 0;
    int liveStorages = 0;
    int blocks = 0;
    KServer_Interface* server = nullptr;   // the shell of the engine made last

    // Knobs of the engine's behaviour.
    bool busy = false;
    bool keepChunk = false;   // SetChunk hands the storage back instead of taking it over
    bool refuseChunk = false;   // GetChunk writes nothing

    void Reset()
    {
        calls.clear();
        midi.clear();
        blocks = 0;
        busy = false;
        keepChunk = false;
        refuseChunk = false;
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

// The library's export FakeEngineJournalOf.
typedef FakeEngineJournal* (*FakeEngineJournalProc)();

// The engine's patch image: "FAKEPTCH", then 128 little-endian floats (the parameter values),
// then the patch's name as text. Level of each note's cosine = parameter 0.
constexpr int kFakeParams = 128;
