#pragma once
// A recording stand-in for the engine: it implements every operation of KSynth_Interface,
// writes down what the shell asked of it, and renders a block by passing its main input
// through (plus a tone while a test asks for one). Built into the test program and into the
// fake engine libraries that the binding tests load.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../support/FakeEngineBase.h"

struct FakeEvent {
    int block;   // index of the Process call the event was queued for
    int data1, data2, time, status;
};

class FakeSynth : public FakeEngineBase {
public:
    FakeSynth(KServer_Interface* srv = nullptr, const char* path = "") : server(srv), dataPath(path ? path : "") {}
    virtual ~FakeSynth()
    {
        if (destroyedFlag) *destroyedFlag = 1;
    }

    // What the shell did, in order (only the calls a test looks at).
    std::vector<std::string> calls;
    std::vector<FakeEvent> events;
    std::vector<double> songPositions;
    std::vector<std::pair<int, std::string>> bankNames;
    std::vector<std::pair<int, std::string>> patchDirs;
    std::vector<std::pair<int, int>> programs;
    std::vector<int> pitchBendRanges;
    struct Mpe {
        bool on;
        int value, members;
    };
    std::vector<Mpe> mpe;
    std::vector<int> blockLengths;
    int blocks = 0;   // Process calls
    int inputsCalls = 0;
    bool busy = false;
    bool processing = false;
    int guiLock = 0;
    bool silentOutput = false;
    float toneLevel = 0.0f;   // > 0: add a 1 kHz tone at 48 kHz to every block
    long toneFrame = 0;
    int sampleRate = 0, tempo = 0;
    float stepLength = 0;
    int* destroyedFlag = nullptr;
    KServer_Interface* server;
    std::string dataPath;
    float lastInput[4][256] = {};
    bool haveInput[4] = {};

    void Log(const char* s) { calls.push_back(s); }

    bool IsBusy() override
    {
        Log("IsBusy");
        return busy;
    }
    bool SetProcessing(bool on) override
    {
        Log(on ? "SetProcessing(1)" : "SetProcessing(0)");
        processing = on;
        return true;
    }
    bool LockGUI(bool on) override
    {
        Log(on ? "LockGUI(1)" : "LockGUI(0)");
        guiLock += on ? 1 : -1;
        return true;
    }
    void GetVersion(char* b) override { std::strcpy(b, "fake"); }
    void LoadPatchDir(int i, const char* n) override { patchDirs.emplace_back(i, n); }
    int GetBank() override { return patchDirs.empty() ? 0 : patchDirs.back().first; }
    void TransportStart() override { Log("TransportStart"); }
    void TransportStop() override { Log("TransportStop"); }
    void SetSampleRate(int r) override { sampleRate = r; }
    void SetStepLength(float s) override { stepLength = s; }
    void SetSongPosition(double p, double) override { songPositions.push_back(p); }
    void SetBlockLength(int n) override
    {
        Log("SetBlockLength");
        blockLengths.push_back(n);
    }
    void SetTempo(int t) override { tempo = t; }
    CInstrument* SelectProgram(int) override
    {
        Log("SelectProgram");
        return nullptr;
    }
    int LoadProgram(int b, int p) override
    {
        programs.emplace_back(b, p);
        return 1;
    }
    void SetMPE(bool on, int v, int m) override { mpe.push_back({on, v, m}); }
    bool GetMPE() override { return !mpe.empty() && mpe.back().on; }
    void SetMPEPitchBendRange(int s) override { pitchBendRanges.push_back(s); }
    int GetMPEPitchBendRange() override { return pitchBendRanges.empty() ? 48 : pitchBendRanges.back(); }
    void QueueMidiEvent(uint8_t d1, uint8_t d2, int time, int status) override
    {
        events.push_back({blocks, d1, d2, time, status});
    }
    void SetInputs(float** ch, int frames, int streams) override
    {
        Log("SetInputs");
        ++inputsCalls;
        for (int c = 0; c < 2 * streams && c < 4; ++c) {
            haveInput[c] = ch[c] != nullptr;
            if (ch[c])
                std::memcpy(lastInput[c], ch[c], sizeof(float) * size_t(frames < 256 ? frames : 256));
            else
                std::memset(lastInput[c], 0, sizeof lastInput[c]);
        }
    }
    bool Process(float** out, int frames, int channels) override
    {
        Log("Process");
        for (int i = 0; i < frames; ++i) {
            float tone = 0.0f;
            if (toneLevel > 0.0f)
                tone = toneLevel * float(std::sin(2.0 * M_PI * 1000.0 * double(toneFrame + i) / 48000.0));
            out[0][i] = (haveInput[0] ? lastInput[0][i] : 0.0f) + tone;
            if (channels > 1) out[1][i] = (haveInput[1] ? lastInput[1][i] : 0.0f) + tone;
        }
        toneFrame += frames;
        haveInput[0] = haveInput[1] = false;
        ++blocks;
        return true;
    }
    bool IsOutputSilent() override { return silentOutput; }
    void SetBankName(int i, const char* n) override { bankNames.emplace_back(i, n); }
};
