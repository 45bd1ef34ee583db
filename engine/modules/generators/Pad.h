#pragma once
// CPad: "Pad", a generator of the "Generator" category that plays long, seamlessly looping
// wavetables built with the PADsynth method (KPadSynth): every harmonic of a spectrum
// (CAdditiveData, edited like the "Additive" module's) is spread over a band of frequencies by
// a bandwidth profile, every bin gets a random phase, and one inverse FFT of up to 2^19 points
// gives a table that sounds like an ensemble. The module keeps 9 or 18 tables, the bands, at
// base frequencies an octave (or a fifth and a fourth) apart, plays the band nearest to the
// note transposed by its playback speed, restarts on note-ons at "Start" with an optional
// declick fade, reads the right channel at the "Stereo" offset, and renders at the sample
// rate, at twice it ("HQ", halfband FIR) or at 16 times it (KDownsampler) when the received
// signals are oversampled.
//
// Threads. The tables are built on a worker thread of the master (CPadWorker), started when the
// master is created and joined by its destructor, both on the main thread. The audio thread
// never waits and never allocates for it: a rebuild is a snapshot of everything the build
// reads (harmonic amplitudes, curves, settings, quality, the recently used bands) copied into
// a preallocated slot of a three-slot mailbox, and the worker is woken by a semaphore post.
// The worker allocates the tables (a whole band set when the quality changes), builds the
// recently used bands first and publishes each finished table with an atomic pointer store;
// the audio thread loads the pointers (acquire) and plays the old table, or silence, until
// then. A replaced table or band set is freed only after every block of the module (master and
// clones) that began before the swap has ended; a newer request drops a build in progress
// after its current table; the destructor's join waits for one table build at most.
//
// Offline renders (g_iOfflineRender): a host that renders faster than real time would finish
// before the worker is heard, so there the block that needs a table waits for it: for the
// band set of the quality last asked for, and for the band it plays to be built from the last
// request. The wait polls, ends when the worker has nothing left to do, and gives up after
// kPadOfflineWaitNs for a request, which then plays on as a live render would. A live render
// never waits.
#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

#include "Additive.h"
#include "Downsampler.h"
#include "GeneratorUtil.h"
#include "Machine.h"
#include "Ramp.h"

class KPadSynth;

constexpr int kPadMaxBands = 18;
constexpr int kPadCurvePoints = 128;
constexpr int kPadTableRate = 44100;   // the tables are built for this rate
constexpr int kPadSavedCurveBytes = 1034;   // the curves' block: 256 floats and 10 spare bytes
constexpr int kPadQualityCount = 4;   // "Low", "Standard", "High", "Super"
constexpr int64_t kPadOfflineWaitNs = 4000000000;   // longest wait of an offline render for a request
extern const char* const g_pszPadQualityNames[kPadQualityCount];

// The band layout of a quality (0..3, other values clamped): table size, band count and the
// bands' base frequencies. Returns the clamped quality.
int PadBandLayout(int quality, int* size, int* bands, float* bases);

// One quality's bands as the worker publishes them.
struct KPadBandSet {
    int iQuality;
    int iSize;   // N
    int iMask;   // N - 1
    int iBands;   // 9 or 18
    float fBase[kPadMaxBands];
    float fLogBase[kPadMaxBands];
    std::atomic<float*> pTable[kPadMaxBands];   // N + 5 samples each, null until built
    std::atomic<uint64_t> uBuilt[kPadMaxBands];   // the request a table was built from (0 none)
};

// What one rebuild reads, copied by the audio thread.
struct KPadRequest {
    float fAmps[kAdditiveHarmonics];   // the amplitudes of the data in use
    float fCurves[2 * kPadCurvePoints];   // bandwidth profile, frequency curve
    float fBandwidth;   // cents
    float fExponent;
    int iHarmonics;   // H, 1..1024
    int iQuality;   // 0..3
    int iRecent[4];   // recently used bands, most recent first (-1 empty)
    uint8_t bHarmonic, bAddNoise;
    uint64_t uGeneration;
};

class CPadWorker {
public:
    CPadWorker();
    ~CPadWorker();   // stops and joins the thread; frees every table

    bool Start();   // main thread
    void Stop();   // main thread: the thread ends after the table in progress

    // Audio thread: the request slot to fill, then Post to hand it over and wake the worker.
    KPadRequest& Slot() { return m_Slots[m_iBack]; }
    void Post();

    // Readers (audio thread): a block of the master or a clone that reads the tables is
    // bracketed by Enter and Leave.
    const KPadBandSet* Enter()
    {
        m_uEnter.fetch_add(1);
        return m_pCurrent.load();
    }
    void Leave() { m_uExit.fetch_add(1); }

    // The band set now published (any thread; for display and tests).
    const KPadBandSet* Current() const { return m_pCurrent.load(std::memory_order_acquire); }
    // Every posted request has been built (or dropped for a newer one).
    bool Idle() const { return m_uDone.load(std::memory_order_acquire) == m_uPosted.load(std::memory_order_acquire); }
    uint64_t Posted() const { return m_uPosted.load(std::memory_order_acquire); }
    bool Running() const { return m_bStarted; }

    // Offline renders only (audio thread): wait until the band set of the quality last posted
    // is published, or until `band` of `set` (the set a block entered) holds a table of the last
    // request. Each returns at once when that holds, when the worker has nothing left to build
    // or when an earlier wait for the same request gave up.
    void AwaitSet();
    void AwaitTable(const KPadBandSet* set, int band);

private:
    static void* ThreadMain(void* self);
    void Run();
    void Process(const KPadRequest& request);
    bool NewerRequest() const { return (m_iMailbox.load(std::memory_order_acquire) & kNewBit) != 0; }
    void Retire(float* table, KPadBandSet* set);
    void Collect(bool all);
    static void FreeSet(KPadBandSet* set);
    template <class Ready>
    void AwaitOffline(Ready ready);

    static constexpr int kNewBit = 4;
    static constexpr int kRetireSlots = 64;

    pthread_t m_Thread;
    bool m_bStarted;
    bool m_bSemaphore;
    sem_t m_Wake;
    std::atomic<bool> m_bStop;

    KPadRequest m_Slots[3];
    int m_iBack;   // the audio thread's slot
    int m_iFront;   // the worker's slot
    std::atomic<int> m_iMailbox;   // the slot handed over, with kNewBit while unread
    std::atomic<uint64_t> m_uPosted;
    std::atomic<uint64_t> m_uDone;
    int m_iPostedQuality;   // the quality of the last request (audio thread)
    uint64_t m_uGaveUp;   // the request an offline wait gave up on (audio thread)

    std::atomic<KPadBandSet*> m_pCurrent;
    std::atomic<uint64_t> m_uEnter;
    std::atomic<uint64_t> m_uExit;

    struct Retired {
        float* pTable;
        KPadBandSet* pSet;
        uint64_t uStamp;   // freed once this many reader blocks have ended
    };
    Retired m_Retired[kRetireSlots];
    int m_iRetired;

    KPadSynth* m_pSynth;   // the worker's, for the current table size
    float m_fProfile[kPadCurvePoints];
    float m_fCurve[kPadCurvePoints];

    CPadWorker(const CPadWorker&) = delete;
    CPadWorker& operator=(const CPadWorker&) = delete;
};

class CPad : public CMachine {
public:
    CPad();
    ~CPad() override;

    void Save(CStorage* storage) override;
    void Load(CStorage* storage) override;
    void Reset() override;
    // The scratch blocks, and the master's table worker: started (the next block asks for
    // tables) and stopped, which frees its tables; a clone reads its master's worker.
    void PrepareResources() override;
    void ReleaseResources() override;
    void CopyParams(CMachine* other) override;
    void InitVoice(CMachine* master, int voiceIndex) override;
    CMachine* CreateVoice(CMachine* master, int voiceIndex) override;
    CSignalBuffer* GetData(int n) override;

    // Applies a preset to the own data as "Additive" does and requests a rebuild.
    void SetHarmonicPreset(int preset);
    // Edits the bandwidth profile: -4 normalise, -3 mirror, -2 smooth, -1 clear, 0 Gaussian,
    // 1 rectangle; other codes do nothing.
    void EditHarmonics(int code);
    // The band whose base is nearest in log frequency to hz (the lower one on a tie), in the
    // band set now published; 0 without one.
    int FindBand(float hz) const;
    static int FindBand(const KPadBandSet* set, float hz);
    // The "Precalc" value as a quality 0..3.
    int Quality() const;
    // The master's worker (a clone's master's); null when it could not be made.
    CPadWorker* Worker() const;

    KDownsampler m_DownLeft, m_DownRight;
    generators::KHalfband m_FirLeft, m_FirRight;
    int m_iRateFactor;   // 2 with "HQ", else 1
    int m_iPreset;   // 0..4 a preset, negative custom
    int m_iLastQuality;   // -1: set up and rebuild at the next block
    int m_iHeldNotes;
    int m_iDeclickDir;   // 0 idle, 1 fading in, -1 fading out
    float m_fDeclickLevel;
    uint8_t m_bRetrigger;
    int m_iTableRate;
    int m_iRecent[4];
    int m_iWaveform;   // the editor's waveform choice
    uint64_t m_lPhase;   // upper 32 bits the table position, lower 32 its fraction
    int64_t m_lReadOffset;
    float m_fCurves[2 * kPadCurvePoints];   // bandwidth profile, frequency curve
    uint8_t m_bRebuild;
    float m_fLatched;   // the latched playback increment
    int m_iBand;   // the band playing (-1 none)
    int m_iSetSize;   // the table size the phase was last masked with

    CParam* m_pStart;
    CParam* m_pBW;
    CParam* m_pDetune;
    CParam* m_pFreq;
    CParam* m_pWaveform;
    CParam* m_pTrigger;
    CParam* m_pMonics;
    CParam* m_pStereo;
    CParam* m_pBWScale;
    CParam* m_pRamp;
    CParam* m_pPrecalc;
    CParam* m_pHQ;
    CParam* m_pHarmonic;
    CParam* m_pAddNoise;

    KRamp m_StereoRamp;   // 1024 steps
    KRamp m_StartRamp;   // 64 steps
    CAdditiveData m_Data;
    CAdditiveData* m_pData;   // the data in use (a clone's points at its master's)

private:
    explicit CPad(bool voiceClone);
    void Construct(bool voiceClone);
    void RequestBuild(int quality);
    void NoteRecentBand(int band);

    CPadWorker* m_pWorker;   // the master's
    float* m_pScratch[2];   // internal-rate samples of a block per channel
    // Makes the two scratch blocks where missing and clears them.
    void MakeScratch();
};
