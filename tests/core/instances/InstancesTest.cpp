// Several engines of the built library in one process, as a host with several plug-in
// instances runs them: each engine is created on its own main thread, which registers the
// banks, loads programs, restores and saves host state in a loop, while the engine renders on
// its own audio thread at its own sample rate and tempo. Every engine must play the note at
// its own rate (A4 = 440 Hz measured in its own output), whatever the others do. Bounded in
// iterations and time; under ThreadSanitizer every report fails the run.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KSynth_Interface.h"
#include "QuietHost.h"
#include "Storage.h"
#include "TestSupport.h"
#include "WaitFor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 256;
constexpr int kNote = 69;   // A4
constexpr double kNoteHz = 440.0;
constexpr size_t kWindow = 4096;   // frames measured per segment
constexpr int kMinSegments = 3;   // measured per instance at least
const char* const kBank = "Velmora Bass";

struct Library {
    void* handle = nullptr;
    CreateSynthProc create = nullptr;
    DestroySynthProc destroy = nullptr;
    Library()
    {
        handle = dlopen(MERVANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        create = reinterpret_cast<CreateSynthProc>(dlsym(handle, "CreateSynth"));
        destroy = reinterpret_cast<DestroySynthProc>(dlsym(handle, "DestroySynth"));
    }
};

Library& Lib()
{
    static Library lib;
    return lib;
}

// Host services of one instance; the engine calls them on its main thread only.
class Services : public testsupport::QuietHost {
public:
    int reports = 0;
    void ForceProgramChange(int32_t, int32_t) override { ++reports; }
};

struct InstanceSetup {
    int rate;
    int tempo;
};

// What one instance saw; written by its own threads, read after they are joined.
struct InstanceResult {
    bool created = false;
    int loads = 0, restores = 0, saves = 0, emptySaves = 0;
    int blocks = 0, busyBlocks = 0;
    std::vector<double> pitches;   // one per measured segment
    std::atomic<int> measured{0};   // segments measured so far, read by the main thread
};

std::string SaveState(KSynth_Interface* e)
{
    CStorage* storage = e->NewStorage();
    std::string image;
    if (storage && e->GetChunk(e->GetBank(), e->GetProgram(), storage))
        image.assign(reinterpret_cast<const char*>(storage->m_pBuffer), size_t(storage->m_nPos));
    e->DeleteStorage(storage);
    return image;
}

void RestoreState(KSynth_Interface* e, const std::string& image, int program)
{
    CStorage* storage = e->NewStorage();
    if (!storage) return;
    e->FillStorage(storage, image.data(), int(image.size()));
    CStorage* back = e->SetChunk(e->GetBank(), program, storage);
    if (back) e->DeleteStorage(back);
}

// The audio thread of one instance: one host process call per 256-frame block, as the shells
// make it. The note is started whenever a new patch (or a silent one) appears; every run of
// 4096 + 256 frames rendered from one patch gives one pitch measurement.
void Render(KSynth_Interface* e, const InstanceSetup& setup, const std::atomic<bool>& stop, int maxBlocks,
            InstanceResult& result)
{
    float left[kFrames], right[kFrames];
    float* out[2] = {left, right};
    std::vector<float> segment;
    segment.reserve(kWindow + 2 * kFrames);
    const double beatsPerBlock = double(kFrames) * setup.tempo / (60.0 * setup.rate);
    const float stepLength = float(setup.rate) * 60.0f / float(setup.tempo * 4);
    double songPosition = 0.0;
    void* lastPatch = nullptr;
    bool startNote = true;
    for (int b = 0; b < maxBlocks && !stop.load(std::memory_order_relaxed); ++b) {
        e->SetProcessing(true);
        e->LockGUI(true);
        if (e->IsBusy()) {
            e->LockGUI(false);
            e->SetProcessing(false);
            ++result.busyBlocks;
            segment.clear();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            continue;
        }
        e->SetSampleRate(setup.rate);
        e->SetStepLength(stepLength);
        e->SetSongPosition(songPosition, beatsPerBlock);
        e->SetBlockLength(kFrames);
        e->SetTempo(setup.tempo);
        void* patch = e->SelectProgram(1);
        if (patch != lastPatch) {
            lastPatch = patch;
            startNote = true;
        }
        if (startNote) {
            e->QueueMidiEvent(kNote, 100, 0, 0x90);
            segment.clear();
        }
        e->Process(out, kFrames, 2);
        e->LockGUI(false);
        e->SetProcessing(false);
        songPosition += beatsPerBlock;
        ++result.blocks;
        std::this_thread::yield();   // an audio thread waits for its next call
        const bool sounding = testsupport::Peak(left, kFrames) > 1e-3;
        if (!sounding) {
            // A patch loaded between two blocks at the address of an old one, or no patch yet.
            startNote = true;
            segment.clear();
            continue;
        }
        if (startNote) {
            startNote = false;
            continue;   // the onset block is not measured
        }
        segment.insert(segment.end(), left, left + kFrames);
        if (segment.size() >= kWindow) {
            result.pitches.push_back(testsupport::DominantFrequency(segment.data(), kWindow, setup.rate));
            result.measured.fetch_add(1, std::memory_order_relaxed);
            segment.clear();
        }
    }
}

// The main thread of one instance: created here, banks registered, its audio thread started;
// then programs are loaded and state restored and saved in turn (at least one round, then until
// the deadline); at the end the audio thread is given the time it needs to measure a few segments.
void RunInstance(int index, const InstanceSetup& setup, const std::string& data, int iterations, int maxBlocks,
                 Clock::time_point deadline, InstanceResult& result)
{
    Services services;
    KSynth_Interface* e = Lib().create(&services, data.c_str());
    if (!e) return;
    services.synth = e;
    result.created = true;
    e->SetHostName("instances test");
    e->SetBankName(0, kBank);
    e->SetBankName(1, "Velmora Effect");
    e->SetBankName(2, "Factory");
    e->LoadPatchDir(0, kBank);
    e->LoadProgram(0, 0);
    const std::string image = SaveState(e);

    std::atomic<bool> stop{false};
    std::thread audio(Render, e, std::cref(setup), std::cref(stop), maxBlocks, std::ref(result));
    for (int i = 0; i < iterations && (i < 4 || Clock::now() < deadline); ++i) {
        switch ((i + index) % 4) {
        case 0:
            e->LoadProgram(0, (i / 4) % 2);   // "Saw Voice", "Saw Lowpass"
            ++result.loads;
            break;
        case 1:
        case 3: {
            const std::string saved = SaveState(e);
            ++result.saves;
            if (saved.empty()) ++result.emptySaves;
            break;
        }
        case 2:
            RestoreState(e, image, 0);
            ++result.restores;
            break;
        }
        // Hosts save and load between audio callbacks, not in a tight loop: leave the audio
        // thread room to render whole segments.
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    testsupport::WaitFor([&] { return result.measured.load(std::memory_order_relaxed) >= kMinSegments; });
    stop.store(true, std::memory_order_relaxed);
    audio.join();
    Lib().destroy(e);
}

TEST(Instances, EachRendersAtItsOwnRateWhileOthersLoadRestoreAndSave)
{
    ASSERT_NE(Lib().create, nullptr) << MERVANE_LIBRARY << ": " << dlerror();
    testsupport::TempDir data;
    std::filesystem::copy(MERVANE_DATA_DIR, data.path(), std::filesystem::copy_options::recursive);
    ASSERT_TRUE(std::filesystem::exists(data.file("Patches/Velmora Bass/index.txt")));

    const InstanceSetup setups[] = {{44100, 120}, {96000, 90}, {48000, 140}};
    constexpr int kInstances = 3;
    // Bounded: at most this many operations and blocks per instance, operations for about three
    // seconds after the start and then rendering until a few segments were measured.
    constexpr int kIterations = 200;
    constexpr int kMaxBlocks = 20000;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(3);

    InstanceResult results[kInstances];
    std::vector<std::thread> mains;
    for (int i = 0; i < kInstances; ++i)
        mains.emplace_back(RunInstance, i, std::cref(setups[i]), std::cref(data.path()), kIterations, kMaxBlocks,
                           deadline, std::ref(results[i]));
    for (std::thread& t : mains) t.join();

    for (int i = 0; i < kInstances; ++i) {
        const InstanceResult& r = results[i];
        SCOPED_TRACE(std::to_string(setups[i].rate) + " Hz, " + std::to_string(setups[i].tempo) + " BPM");
        ASSERT_TRUE(r.created);
        EXPECT_GT(r.loads, 0);
        EXPECT_GT(r.restores, 0);
        EXPECT_GT(r.saves, 0);
        EXPECT_EQ(r.emptySaves, 0);
        EXPECT_GT(r.blocks, 0);
        ASSERT_GE(r.pitches.size(), size_t(kMinSegments)) << r.blocks << " blocks, " << r.busyBlocks << " busy";
        int wrong = 0;
        std::string heard;
        for (double hz : r.pitches)
            if (std::fabs(hz - kNoteHz) > kNoteHz * 0.01) {
                ++wrong;
                if (wrong <= 8) heard += " " + std::to_string(int(std::lround(hz))) + " Hz";
            }
        EXPECT_EQ(wrong, 0) << "segments off pitch out of " << r.pitches.size() << ":" << heard;
        std::printf("%d Hz: %d blocks (%d busy), %zu segments, %d loads, %d restores, %d saves\n", setups[i].rate,
                    r.blocks, r.busyBlocks, r.pitches.size(), r.loads, r.restores, r.saves);
    }
}

}   // namespace
