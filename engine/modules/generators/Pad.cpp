/*
 * Plays long precomputed tables, one per pitch band, that a background thread synthesizes from a
 * harmonic spectrum and two curves. The master posts a request through a three-slot mailbox when
 * spectrum or quality changes; the worker builds the bands and swaps each in atomically while the
 * audio thread plays what is there. Voice clones have no worker and read their master's tables. A
 * block reads tables between Enter and Leave, whose counters tell the worker when a replaced table
 * can be freed. GetData steps a 32.32 fixed-point position through the chosen table, interpolates,
 * fades and decimates to the output rate.
 */
#include "Pad.h"

#include "ModuleResources.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <ctime>
#include <new>

#include "FastMath.h"
#include "HostTiming.h"
#include "Memory.h"
#include "MidiEvents.h"
#include "PadSynth.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "Tables.h"

// Indexed by the quality number 0..3 that Quality returns and PadBandLayout takes.
const char* const g_pszPadQualityNames[kPadQualityCount] = {"Low", "Standard", "High", "Super"};

using namespace generators;

namespace {

constexpr int kVersion = 1;
// The interpolation reads four samples from the current position, so a position of N - 1 reaches
// index N + 2; without the repeated start it would run past the table.
constexpr int kGuard = 5;   // samples after a table's end repeating its start
// The longest internal render of a block: full oversampling with HQ doubling the rate once more.
constexpr int kScratchFrames = kBlockFrames * kOversampling * 2;
// One scratch buffer holds, in this order, the half-band filter's history, the internal render,
// and the half-band result that the 16-to-1 decimation then reads.
constexpr int kScratchFloats = KHalfband::kHistory + kScratchFrames + kBlockFrames * kOversampling;
// Scale of the 32.32 positions: table samples in the upper 32 bits, the fraction between two
// samples in the lower 32.
constexpr double kTwo32 = 4294967296.0;
constexpr size_t kStackBytes = 512 * 1024;

// "Freq" shows a pitch interval; "Precalc" offers "Low" .. "Super" in the editor.
constexpr ParamTableRow kParams[] = {
    Param(&CPad::m_pStart, "Start", nullptr, kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CPad::m_pBW, "BW", "Bandwidth", kParamMidiScale, 0.0f, 1.0f, 0.25f),
    Param(&CPad::m_pDetune, "Detune", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CPad::m_pFreq, "Freq", nullptr, kParamKnob | kParamRangeIndex | kParamPower | kParamOldFields, -1.0f, 1.0f,
          0.0f)
        .Display(kDisplayPitchMapped, 0.0f, 1200.0f),
    Param(&CPad::m_pWaveform, "Waveform", nullptr, kParamKindSwitch, 0.0f, 4.0f, 0.0f),
    Param(&CPad::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CPad::m_pMonics, "Monics", "Harmonics", kParamKindCode3, 0.0f, 1.0f, 0.5f),
    Param(&CPad::m_pStereo, "Stereo", nullptr, kParamKnob, 0.0f, 1.0f, 0.5f),
    Param(&CPad::m_pBWScale, "BWScale", "Bandwidth Scale", kParamMidiScale, 0.0f, 2.0f, 1.0f),
    Param(&CPad::m_pRamp, "Ramp", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CPad::m_pPrecalc, "Precalc", nullptr, kParamKindSwitch, 0.0f, 3.0f, 1.0f),
    Param(&CPad::m_pHQ, "HQ", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CPad::m_pHarmonic, "Harmonic", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CPad::m_pAddNoise, "AddNoise", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

// Infinities and NaN become 0, so one bad stored or received value cannot spread through a whole
// table or phase.
inline float Finite(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

// The harmonic count 2^(10 x value) within 1..1024.
int HarmonicsOf(const CParam* p)
{
    // A missing parameter or NaN counts as 0.5, which gives 2^5 = 32 harmonics; 1.0 gives 1024.
    // The lower limit of -4 truncates to 0 harmonics, which the last line raises to 1.
    float v = p ? p->m_fValue : 0.5f;
    if (!(v == v)) v = 0.5f;
    if (v > 1.0f) v = 1.0f;
    if (v < -4.0f) v = -4.0f;
    int h = (int)exp2f(10.0f * v);
    return h < 1 ? 1 : (h > kAdditiveHarmonics ? kAdditiveHarmonics : h);
}

}   // namespace

// Maps a quality, clamped to 0..3, to table length and band pitches, and returns the clamped
// value; null outputs are skipped. Lengths are powers of two because positions are wrapped with a
// mask of N - 1. Qualities 0 to 2 have 9 bands an octave apart, 73, 146, 292 Hz and so on up to
// 18688.
int PadBandLayout(int q, int* size, int* bands, float* bases)
{
    q = q < 0 ? 0 : (q > 3 ? 3 : q);
    const int N = q == 0 ? (1 << 16) : (q == 1 ? (1 << 17) : (1 << 19));
    const int count = q == 3 ? 18 : 9;
    if (size) *size = N;
    if (bands) *bands = count;
    if (bases) {
        float b = q == 3 ? 36.5f : 73.0f;
        for (int i = 0; i < count; ++i) {
            // Quality 3 puts a band between the octaves: b has already doubled when an odd entry
            // is reached, so the sequence runs 36.5, 54.75 (73 x 0.75), 73, 109.5, and ends at
            // 9344 and 14016.
            if (q == 3 && (i & 1)) {
                bases[i] = b * 0.75f;
            } else {
                bases[i] = b;
                b *= 2.0f;
            }
        }
    }
    return q;
}

// ---------------------------------------------------------------------------------------
// CPadWorker

CPadWorker::CPadWorker()
    : m_Thread(), m_bStarted(false), m_bSemaphore(false), m_bStop(false), m_iBack(0), m_iFront(2), m_iMailbox(1),
      m_uPosted(0), m_uDone(0), m_iPostedQuality(-1), m_uGaveUp(0), m_pCurrent(nullptr), m_uEnter(0), m_uExit(0),
      m_iRetired(0), m_pSynth(nullptr)
{
    std::memset(m_Slots, 0, sizeof m_Slots);
    std::memset(m_Retired, 0, sizeof m_Retired);
    std::memset(m_fProfile, 0, sizeof m_fProfile);
    std::memset(m_fCurve, 0, sizeof m_fCurve);
    // Without a semaphore the worker could not be woken, so Start refuses to run when this failed.
    m_bSemaphore = sem_init(&m_Wake, 0, 0) == 0;
}

// The thread must be joined first: after Stop nothing else touches the retired list, the current
// set or the synthesizer, so all of them can be freed without looking at the block counters.
CPadWorker::~CPadWorker()
{
    Stop();
    Collect(true);
    FreeSet(m_pCurrent.exchange(nullptr));
    delete m_pSynth;
    if (m_bSemaphore) sem_destroy(&m_Wake);
}

// Returns true when the thread runs, also if it already did. On false the caller drops the worker,
// and the module then renders silence.
bool CPadWorker::Start()
{
    if (m_bStarted) return true;
    if (!m_bSemaphore) return false;
    m_bStop.store(false);
    // Every box of the category holds a "Pad", so most workers only ever wait: a small stack.
    pthread_attr_t attr;
    // If the attributes cannot be initialized, the thread is still created, with the default stack
    // size.
    const bool sized = pthread_attr_init(&attr) == 0;
    if (sized) pthread_attr_setstacksize(&attr, kStackBytes);
    m_bStarted = pthread_create(&m_Thread, sized ? &attr : nullptr, &CPadWorker::ThreadMain, this) == 0;
    if (sized) pthread_attr_destroy(&attr);
    return m_bStarted;
}

void CPadWorker::Stop()
{
    if (!m_bStarted) return;
    // The flag is set before the post, so the woken thread is sure to see it; without the post it
    // could sleep on and the join would never return.
    m_bStop.store(true);
    sem_post(&m_Wake);
    pthread_join(m_Thread, nullptr);
    m_bStarted = false;
}

// Hands the filled slot to the worker without locking. Writer, mailbox and reader each own one of
// three slots, starting as 0, 1 and 2: the first Post leaves 0 in the mailbox and takes 1 to fill
// next. A request the worker has not fetched yet is simply replaced by the newer one.
void CPadWorker::Post()
{
    m_Slots[m_iBack].uGeneration = m_uPosted.load(std::memory_order_relaxed) + 1;
    // Must be read before the exchange below, which gives the slot away and makes m_iBack name
    // another one.
    m_iPostedQuality = m_Slots[m_iBack].iQuality;
    m_iBack = m_iMailbox.exchange(m_iBack | kNewBit, std::memory_order_acq_rel) & 3;
    m_uPosted.fetch_add(1, std::memory_order_release);
    if (m_bSemaphore) sem_post(&m_Wake);
}

// Blocks the calling render thread, polling every 250 microseconds, until ready() holds, the
// worker is idle or kPadOfflineWaitNs has passed. It returns at once without a running thread or a
// posted request, and for a request that has already timed out.
template <class Ready>
void CPadWorker::AwaitOffline(Ready ready)
{
    const uint64_t request = Posted();
    if (!m_bStarted || request == 0 || m_uGaveUp == request || ready()) return;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!Idle() && !ready()) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond difference may be negative and still adds up: from 1 s 900000000 ns to 2
        // s 100000000 ns gives 1000000000 - 800000000 = 200000000.
        const int64_t waited = (int64_t)(now.tv_sec - start.tv_sec) * 1000000000 + (now.tv_nsec - start.tv_nsec);
        if (waited >= kPadOfflineWaitNs) {
            m_uGaveUp = request;   // plays on as live; later blocks do not wait for it again
            return;
        }
        timespec t = {0, 250 * 1000};
        nanosleep(&t, nullptr);
    }
}

// A set of the requested quality becomes current with its first finished table, so this wait does
// not cover the other bands; AwaitTable does that for the one about to be played.
void CPadWorker::AwaitSet()
{
    AwaitOffline([this] {
        const KPadBandSet* set = m_pCurrent.load(std::memory_order_acquire);
        return set && set->iQuality == m_iPostedQuality;
    });
}

// Waits until the band's table stems from the latest request, which its build number shows. The
// caller must be between Enter and Leave, so that the set stays allocated even if the worker
// replaces it meanwhile.
void CPadWorker::AwaitTable(const KPadBandSet* set, int band)
{
    if (!set || band < 0 || band >= set->iBands || band >= kPadMaxBands) return;
    AwaitOffline([this, set, band] {
        // A set replaced meanwhile has nothing more coming: the next block enters the new one.
        return set->uBuilt[band].load(std::memory_order_acquire) >= Posted() ||
            m_pCurrent.load(std::memory_order_acquire) != set;
    });
}

void* CPadWorker::ThreadMain(void* self)
{
    static_cast<CPadWorker*>(self)->Run();
    return nullptr;
}

// Sleeps until a post, frees what it can, then works through requests until no newer one is
// waiting. Several posts may collapse into one request; the surplus wake-ups find nothing new and
// go back to sleep.
void CPadWorker::Run()
{
    while (!m_bStop.load()) {
        if (m_iRetired > 0) {
            // Tables wait for the audio thread's next block: look again shortly.
            timespec t;
            // sem_timedwait takes an absolute CLOCK_REALTIME deadline, and tv_nsec must stay below
            // one second: 998000000 + 5000000 carries into one second and 3000000 ns.
            clock_gettime(CLOCK_REALTIME, &t);
            t.tv_nsec += 5 * 1000 * 1000;
            if (t.tv_nsec >= 1000000000L) {
                t.tv_sec += 1;
                t.tv_nsec -= 1000000000L;
            }
            // A signal ends the wait early with EINTR, in which case it resumes; a timeout falls
            // through to Collect.
            while (sem_timedwait(&m_Wake, &t) != 0 && errno == EINTR) {}
        } else {
            while (sem_wait(&m_Wake) != 0 && errno == EINTR) {}
        }
        if (m_bStop.load()) break;
        Collect(false);
        while (NewerRequest() && !m_bStop.load()) {
            // Puts the slot just read back without the new-request bit, so the mailbox does not
            // look full again, and takes the posted one.
            m_iFront = m_iMailbox.exchange(m_iFront, std::memory_order_acq_rel) & 3;
            const KPadRequest& r = m_Slots[m_iFront];
            Process(r);
            // A request left for a newer one counts as done too: the newer one follows.
            uint64_t done = m_uDone.load(std::memory_order_relaxed);
            // Process reports no failure, so a request that ran out of memory is marked done as
            // well and nobody keeps waiting for it.
            if (r.uGeneration > done && !NewerRequest()) m_uDone.store(r.uGeneration, std::memory_order_release);
        }
    }
}

// Frees the set with its tables. The caller must be sure that no block can still read it; bands
// never built hold null, which delete[] accepts.
void CPadWorker::FreeSet(KPadBandSet* set)
{
    if (!set) return;
    for (int b = 0; b < kPadMaxBands; ++b) delete[] set->pTable[b].load();
    delete set;
}

// Queues a replaced table or set for freeing; the pointer must already have been swapped out.
// Blocks entered up to the stamp may still hold it: with m_uEnter at 12 and m_uExit at 11, the
// entry stays until m_uExit reaches 12.
void CPadWorker::Retire(float* table, KPadBandSet* set)
{
    if (!table && !set) return;
    const uint64_t stamp = m_uEnter.load();   // after the swap: blocks begun before it
    // A full list makes the worker wait for the audio thread to finish blocks; dropping the entry
    // would leak it and freeing it at once could pull a table from under a playing block.
    while (m_iRetired >= kRetireSlots) {
        Collect(false);
        if (m_iRetired < kRetireSlots) break;
        if (m_bStop.load()) {
            // Shutting down: the audio thread no longer plays this module.
            Collect(true);
            break;
        }
        timespec t = {0, 1000 * 1000};
        nanosleep(&t, nullptr);
    }
    m_Retired[m_iRetired++] = {table, set, stamp};
}

// Frees the entries whose stamp the finished blocks have reached, or every entry when all is set.
// Survivors move down in place; kept never exceeds i, so no unread entry is overwritten.
void CPadWorker::Collect(bool all)
{
    const uint64_t finished = m_uExit.load();
    int kept = 0;
    for (int i = 0; i < m_iRetired; ++i) {
        Retired& r = m_Retired[i];
        if (all || finished >= r.uStamp) {
            delete[] r.pTable;
            FreeSet(r.pSet);
        } else {
            m_Retired[kept++] = r;
        }
    }
    m_iRetired = kept;
}

// Builds all bands of one request. When the quality changes, the new set stays private until its
// first table is ready, so playback moves straight from old tables to new ones. Any allocation
// failure leaves the tables already published in use.
void CPadWorker::Process(const KPadRequest& req)
{
    int N = 0, bands = 0;
    float bases[kPadMaxBands];
    const int q = PadBandLayout(req.iQuality, &N, &bands, bases);

    // A new quality gets a band set of its own; the old one plays until the first new table.
    KPadBandSet* current = m_pCurrent.load();
    KPadBandSet* fresh = nullptr;
    KPadBandSet* target = current;
    if (!current || current->iQuality != q) {
        fresh = new (std::nothrow) KPadBandSet;
        if (!fresh) return;
        fresh->iQuality = q;
        fresh->iSize = N;
        fresh->iMask = N - 1;
        fresh->iBands = bands;
        for (int b = 0; b < kPadMaxBands; ++b) {
            fresh->fBase[b] = b < bands ? bases[b] : 0.0f;
            // Logarithms are kept with the set so that FindBand can compare pitch intervals
            // without recomputing them for every choice.
            fresh->fLogBase[b] = b < bands ? std::log(bases[b]) : 0.0f;
            fresh->pTable[b].store(nullptr, std::memory_order_relaxed);
            fresh->uBuilt[b].store(0, std::memory_order_relaxed);
        }
        target = fresh;
    }
    // The synthesizer is kept between requests and made anew only for another table length;
    // qualities 2 and 3 share 524288 samples and therefore also the synthesizer.
    if (!m_pSynth || m_pSynth->m_iSize != N) {
        delete m_pSynth;
        m_pSynth = new (std::nothrow) KPadSynth(N, kPadTableRate, 2 * kAdditiveHarmonics);
        if (m_pSynth && !m_pSynth->Ok()) {
            delete m_pSynth;
            m_pSynth = nullptr;
        }
        if (!m_pSynth) {
            FreeSet(fresh);
            return;
        }
    }
    m_pSynth->m_pCancel = &m_bStop;

    // The amplitudes: harmonics 1..1023 of the data, continued above the top one when the
    // data reach it, under the falling half of a Hamming window over the harmonics below the
    // last one that sounds.
    float* A = m_pSynth->m_pAmps;
    const int cap = m_pSynth->m_iCapacity;
    std::memset(A, 0, sizeof(float) * (size_t)cap);
    int c = 0;
    // Amplitude i belongs to harmonic i + 1, so A[0] stays zero. c ends as the index of the last
    // positive amplitude, or 0 when none is positive.
    for (int i = 0; i < kAdditiveHarmonics - 1; ++i) {
        const float a = Finite(req.fAmps[i]);
        A[i + 1] = a;
        if (a > 0.0f) c = i;
    }
    if (c == kAdditiveHarmonics - 2) {
        for (int j = kAdditiveHarmonics - 1; j < cap; ++j) A[j] = A[1021 + (j & 1)] * 1021.0f / (float)(j + 1);
        c = cap - 1;
    } else {
        // What lies above the last positive amplitude is zero or negative; this clears the
        // negative values.
        for (int j = c + 2; j < cap; ++j) A[j] = 0.0f;
    }
    if (c >= 1) {
        // The added pi turns the formula into 0.54 + 0.46 cos(pi j / (c + 1)): with c = 3, the
        // first three harmonics are scaled by 1, 0.865 and 0.54.
        const float pi = 3.14159265f;
        for (int j = 0; j < c && j + 1 < cap; ++j)
            A[j + 1] *= 0.54f - 0.46f * cosf(pi * (float)j / (float)(c + 1) + pi);
    }
    // The request carries both curves in one array: the first kPadCurvePoints values are the
    // profile, the next ones the second curve.
    for (int i = 0; i < kPadCurvePoints; ++i) {
        m_fProfile[i] = Finite(req.fCurves[i]);
        m_fCurve[i] = Finite(req.fCurves[kPadCurvePoints + i]);
    }
    const int nh = req.iHarmonics < kAdditiveHarmonics ? req.iHarmonics + 1 : kAdditiveHarmonics;

    // The recently used bands first, then the others upwards.
    int order[kPadMaxBands];
    // Bands in recent use are heard first after a change, so they go first. Entries of -1, repeats
    // and bands the new layout lacks are skipped: recent 4, 2, -1, -1 with 9 bands gives 4, 2, 0,
    // 1, 3, 5, 6, 7, 8.
    int jobs = 0;
    bool taken[kPadMaxBands] = {};
    for (int k = 0; k < 4; ++k) {
        const int b = req.iRecent[k];
        if (b >= 0 && b < bands && !taken[b]) {
            order[jobs++] = b;
            taken[b] = true;
        }
    }
    for (int b = 0; b < bands; ++b)
        if (!taken[b]) order[jobs++] = b;

    bool published = fresh == nullptr;
    for (int k = 0; k < jobs; ++k) {
        // Looked at before every table, because one build takes long and a newer request makes the
        // remaining ones pointless.
        if (m_bStop.load() || NewerRequest()) break;
        const int b = order[k];
        float* t = new (std::nothrow) float[(size_t)N + kGuard];
        // A band whose table cannot be allocated keeps its previous one; the other bands are still
        // tried.
        if (!t) continue;
        m_pSynth->Synthesize(nh, t, m_fProfile, m_fCurve, kPadCurvePoints, target->fBase[b], req.fBandwidth,
                             req.fExponent, req.bHarmonic != 0, req.bAddNoise != 0);
        for (int g = 0; g < kGuard; ++g) t[N + g] = t[g];
        if (m_bStop.load() || NewerRequest()) {   // built from stale settings: dropped
            delete[] t;
            break;
        }
        float* old = target->pTable[b].exchange(t);
        // Stored after the table with release order, so a reader that sees this build number also
        // finds the matching table.
        target->uBuilt[b].store(req.uGeneration, std::memory_order_release);
        if (!published) {
            // The set is only in the worker's hands until here: nothing to retire inside it.
            m_pCurrent.store(fresh);
            published = true;
            // The whole former set goes at once, tables included. Bands of the new set not built
            // yet are null, and GetData plays them as silence.
            Retire(nullptr, current);
        } else {
            Retire(old, nullptr);
        }
        Collect(false);
    }
    // No table was finished, so the new set was never visible to the audio thread and can be freed
    // directly.
    if (!published) FreeSet(fresh);
}

// ---------------------------------------------------------------------------------------
// CPad

CPad::CPad() : CPad(false) {}

CPad::CPad(bool voiceClone)
{
    Construct(voiceClone);
}

// Sets up a master or a voice clone. A clone gets its own filters, ramps and scratch buffers but
// no worker; a master whose worker cannot start stays usable and silent.
void CPad::Construct(bool voiceClone)
{
    m_DownLeft.Init();
    m_DownRight.Init();
    m_FirLeft.Reset();
    m_FirRight.Reset();
    m_StereoRamp.Init(1024);
    m_StartRamp.Init(64);
    m_pWorker = nullptr;
    m_pScratch[0] = m_pScratch[1] = nullptr;
    PostCreate();
    if (!ModuleResourcesDeferred()) MakeScratch();

    MakeParams(kParams);

    m_iRateFactor = 1;
    m_iTableRate = kPadTableRate;
    m_iLastQuality = -1;
    m_lPhase = 0;
    m_lReadOffset = 0;
    m_iBand = -1;
    m_iSetSize = 0;
    m_pData = nullptr;
    EditHarmonics(0);
    for (int i = 0; i < kPadCurvePoints; ++i) m_fCurves[kPadCurvePoints + i] = 0.5f;
    m_Data.ApplyPreset(0);
    m_iPreset = 0;
    m_iWaveform = 0;
    // Makes the master's first block post a build, as no table exists yet.
    m_bRebuild = 1;

    m_pszType = "Pad";
    m_pszCaption = "Pad";
    m_pszInfo = "";
    m_iFlags |= kMachineStereoChoice | kMachineGenerator;
    m_bSource = 1;
    m_iVersion = 1;
    m_bNoHistory = 1;
    CPad::Reset();

    // The master's worker starts here, on the main thread; clones use their master's.
    if (!voiceClone && ModuleResourcesDeferred()) {
        // Marks the heavy resources as absent; PrepareResources creates them later.
        m_bResourcesReleased = 1;
    } else if (!voiceClone) {
        m_pWorker = new (std::nothrow) CPadWorker;
        if (m_pWorker && !m_pWorker->Start()) {
            delete m_pWorker;
            m_pWorker = nullptr;
        }
    }
}

// Allocates the buffers that are missing and clears those already there, so it may be called
// again. After a failed allocation the pointer stays null, and GetData then outputs silence.
void CPad::MakeScratch()
{
    for (float*& s : m_pScratch) {
        if (!s) s = new (std::nothrow) float[kScratchFloats];
        if (s) std::memset(s, 0, sizeof(float) * kScratchFloats);
    }
}

// Must not run while this module or one of its clones is inside GetData: deleting the worker frees
// the tables they read.
void CPad::ReleaseResources()
{
    delete m_pWorker;   // joins within one table build; frees every table
    m_pWorker = nullptr;
    for (float*& s : m_pScratch) {
        delete[] s;
        s = nullptr;
    }
}

void CPad::PrepareResources()
{
    MakeScratch();
    if (m_pMaster || m_pWorker) return;   // a clone reads its master's worker
    m_pWorker = new (std::nothrow) CPadWorker;
    if (m_pWorker && !m_pWorker->Start()) {
        delete m_pWorker;
        m_pWorker = nullptr;
    }
    // The next block asks the new worker for the tables.
    m_iLastQuality = -1;
    // A new worker holds no tables, so the next block has to post a request even though no setting
    // changed.
    m_bRebuild = 1;
}

CPad::~CPad()
{
    delete m_pWorker;   // joins within one table build
    m_pWorker = nullptr;
    for (float*& s : m_pScratch) {
        delete[] s;
        s = nullptr;
    }
}

// Clones look the worker up through their master on every call and keep no pointer of their own,
// so releasing and remaking it leaves nothing stale behind. The result may be null.
CPadWorker* CPad::Worker() const
{
    if (m_pMaster && m_pMaster != this) {
        const CPad* m = dynamic_cast<const CPad*>(m_pMaster);
        return m ? m->m_pWorker : nullptr;
    }
    return m_pWorker;
}

CMachine* CPad::CreateVoice(CMachine* master, int voiceIndex)
{
    CPad* v = new CPad(true);
    if (v) v->InitVoice(master, voiceIndex);
    return v;
}

void CPad::InitVoice(CMachine* master, int voiceIndex)
{
    CMachine::InitVoice(master, voiceIndex);
    CPad* m = dynamic_cast<CPad*>(master);
    // The clone refers to the master's harmonic data instead of owning a copy, so the master has
    // to outlive it.
    if (m) m_pData = &m->m_Data;
}

// Clears the voice state but not the playing position. With m_bRetrigger set, the next
// recomputation in GetData latches the real frequency over the small placeholder. The recent bands
// are forgotten too, which is why GetData saves them around its own call.
void CPad::Reset()
{
    CMachine::Reset();
    m_iHeldNotes = 0;
    for (int& r : m_iRecent) r = -1;
    m_iDeclickDir = 0;
    m_fDeclickLevel = 0.0f;
    m_bRetrigger = 1;
    m_fLatched = 1e-6f;
    m_lReadOffset = 0;
}

void CPad::Save(CStorage* s)
{
    if (!s || !SaveHarmonicModule(*this, s, kVersion)) return;
    CMemBlock block(kPadSavedCurveBytes);
    if (block.m_pData) {
        // The saved block has a fixed size that may exceed the curves; zeroing keeps the remainder
        // defined.
        std::memset(block.m_pData, 0, kPadSavedCurveBytes);
        std::memcpy(block.m_pData, m_fCurves, sizeof m_fCurves);
    }
    s->WriteMemBlock(&block);
}

// A skipped load changes nothing here. A preset brings back the default curves, since only custom
// data carries curves of its own, and a failed read leaves the current curves alone.
void CPad::Load(CStorage* s)
{
    if (!s) return;
    const EHarmonicLoad loaded = LoadHarmonicModule(*this, s, kVersion);
    if (loaded == EHarmonicLoad::kSkipped) return;
    if (loaded == EHarmonicLoad::kPreset) {
        EditHarmonics(0);
        for (int i = 0; i < kPadCurvePoints; ++i) m_fCurves[kPadCurvePoints + i] = 0.5f;
    } else if (loaded == EHarmonicLoad::kCustom) {
        // A short block keeps the rest of the curves; a long one is cut (and reported).
        CMemBlock block(kPadSavedCurveBytes);
        if (block.m_pData) {
            std::memset(block.m_pData, 0, kPadSavedCurveBytes);
            std::memcpy(block.m_pData, m_fCurves, sizeof m_fCurves);
            s->ReadMemBlock(&block);
            if (!s->ReadFailed()) {
                float curves[2 * kPadCurvePoints];
                std::memcpy(curves, block.m_pData, sizeof curves);
                for (int i = 0; i < 2 * kPadCurvePoints; ++i) m_fCurves[i] = Finite(curves[i]);
            }
        }
    }
    // The stored "Precalc" selects one of the four qualities.
    if (m_pPrecalc) {
        const float v = m_pPrecalc->m_fValue;
        // The negated comparison also catches NaN, which becomes quality 0.
        if (!(v >= 0.0f)) m_pPrecalc->m_fValue = 0.0f;
        if (v > 3.0f) m_pPrecalc->m_fValue = 3.0f;
    }
    // Quality never returns -1, so the next block of the master sees a change and posts a build
    // with the loaded settings.
    m_iLastQuality = -1;
    CPad::Reset();
}

void CPad::CopyParams(CMachine* other)
{
    CMachine::CopyParams(other);
    CopyHarmonicData(*this, other);
}

void CPad::SetHarmonicPreset(int preset)
{
    // Clearing and phase shifting do not stand for a waveform, so none is recorded as selected.
    m_iWaveform = (preset == kAdditivePresetClear || preset == kAdditivePresetShiftPhases) ? -1 : preset;
    ApplyHarmonicPreset(*this, preset);
}

// Edits the profile, the first half of m_fCurves; the second curve is untouched. Negative codes
// modify what is there, 0 and 1 replace it. No rebuild is requested here, so the tables change
// only when something else asks for one.
void CPad::EditHarmonics(int code)
{
    float* x = m_fCurves;
    switch (code) {
    case -4: {
        float peak = 0.0f;
        for (int t = 0; t < kPadCurvePoints; ++t) peak = std::fabs(x[t]) > peak ? std::fabs(x[t]) : peak;
        // The floor keeps an all-zero curve at zero instead of dividing by zero.
        const float k = 1.0f / (peak > 1e-5f ? peak : 1e-5f);
        for (int t = 0; t < kPadCurvePoints; ++t) x[t] *= k;
        break;
    }
    case -3:
        // Mirrors the first half onto the second, which overwrites whatever was there.
        for (int t = 0; t < kPadCurvePoints / 2; ++t) x[kPadCurvePoints - 1 - t] = x[t];
        break;
    case -2:
        // Each pass averages three neighbours from a copy, so results do not feed into the same
        // pass. Points outside count as zero, so a flat curve of 1 drops to 2/3 at its ends in the
        // first pass.
        for (int pass = 0; pass < 4; ++pass) {
            float c[kPadCurvePoints];
            std::memcpy(c, x, sizeof c);
            for (int t = 0; t < kPadCurvePoints; ++t) {
                const float l = t > 0 ? c[t - 1] : 0.0f;
                const float r = t + 1 < kPadCurvePoints ? c[t + 1] : 0.0f;
                x[t] = (l + c[t] + r) / 3.0f;
            }
        }
        break;
    case -1:
        for (int t = 0; t < kPadCurvePoints; ++t) x[t] = 0.0f;
        break;
    case 0:
    case 1:
        for (int t = 0; t < kPadCurvePoints; ++t) {
            // The bell is centred on t = 64, where u is 0 and g is 1; at t = 72, u is 1 and g
            // about 0.37. Code 1 turns it into a rectangle where g exceeds 0.1, from t = 52 to 76.
            const float u = (float)(16 * t - 1024) / 128.0f;
            const float g = u * u <= 14.712806f ? std::exp(-u * u) : 0.0f;
            x[t] = code == 0 ? g : (g > 0.1f ? 1.0f : 0.0f);
        }
        break;
    default: break;
    }
}

// Truncates the value to 0..3: 2.7 gives 2, NaN and negatives give 0, and a missing parameter
// gives 1.
int CPad::Quality() const
{
    const float v = m_pPrecalc ? m_pPrecalc->m_fValue : 1.0f;
    if (!(v >= 0.0f)) return 0;
    return v >= 3.0f ? 3 : (int)v;
}

// Picks the band nearest in pitch interval, not in Hz: between 73 and 146 the border is their
// geometric mean, about 103.2, so 100 Hz takes the lower one. Ties keep the lower band. At 0 Hz
// the logarithm is minus infinity, no distance compares smaller, and band 0 stays.
int CPad::FindBand(const KPadBandSet* set, float hz)
{
    if (!set || set->iBands < 2) return 0;
    const float x = std::log(hz);
    int best = 0;
    float bestDistance = std::fabs(x - set->fLogBase[0]);
    for (int b = 1; b < set->iBands && b < kPadMaxBands; ++b) {
        const float d = std::fabs(x - set->fLogBase[b]);
        if (d < bestDistance) {
            bestDistance = d;
            best = b;
        }
    }
    return best;
}

int CPad::FindBand(float hz) const
{
    const CPadWorker* w = Worker();
    return FindBand(w ? w->Current() : nullptr, hz);
}

// Keeps the last four distinct bands, newest first, in the master's list, because clones choose
// bands but only the master posts requests. Adding 7 to 5, 3, -1, -1 gives 7, 5, 3, -1; a band
// already listed keeps its place.
void CPad::NoteRecentBand(int band)
{
    CPad* m = m_pMaster ? dynamic_cast<CPad*>(m_pMaster) : this;
    if (!m) m = this;
    int* r = m->m_iRecent;
    for (int k = 0; k < 4; ++k)
        if (r[k] == band) return;
    r[3] = r[2];
    r[2] = r[1];
    r[1] = r[0];
    r[0] = band;
}

// Copies every setting the build needs into the free slot, so the worker never reads parameters
// that may change under it. All fields have to be written, as a reused slot still holds an older
// request.
void CPad::RequestBuild(int quality)
{
    CPadWorker* w = m_pWorker;
    if (!w) return;
    KPadRequest& r = w->Slot();
    const CAdditiveData* d = m_pData ? m_pData : &m_Data;
    const int have = d->m_pValuesA ? (d->m_iCount < kAdditiveHarmonics ? d->m_iCount : kAdditiveHarmonics) : 0;
    for (int i = 0; i < kAdditiveHarmonics; ++i) r.fAmps[i] = i < have ? d->m_pValuesA[i] : 0.0f;
    std::memcpy(r.fCurves, m_fCurves, sizeof r.fCurves);
    const float bw = m_pBW->m_fValue;
    // The square gives finer control at small values: 0.25 becomes 0.0625 x 350 = 21.875.
    r.fBandwidth = bw * bw * 350.0f;
    r.fExponent = m_pBWScale->m_fValue;
    r.iHarmonics = HarmonicsOf(m_pMonics);
    r.iQuality = quality;
    for (int k = 0; k < 4; ++k) r.iRecent[k] = m_iRecent[k];
    r.bHarmonic = m_pHarmonic->m_fValue == 1.0f ? 1 : 0;
    r.bAddNoise = m_pAddNoise->m_fValue == 1.0f ? 1 : 0;
    w->Post();
}

// Renders one block: the master posts a build if needed, then the voice enters the current set,
// renders all internal samples and reduces them to the output rate. Once Enter has been called,
// every way out must call Leave, or the worker could never free a replaced table.
CSignalBuffer* CPad::GetData(int n)
{
    if (!m_bParamsMade) return nullptr;
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (m_bSkippedBlock > 0) {
        for (KRamp* r : {&m_StereoRamp, &m_StartRamp}) r->SetIdle();
    }
    if (!m_pData) m_pData = &m_Data;
    float* out = GetOutputBuffer(n);
    CSignalBuffer* o = m_pOutput;
    const bool hq = m_pHQ->m_fValue != 0.0f;
    m_StereoRamp.SetSteps(1024);

    // The master asks its worker for new tables when the spectrum or the quality changed.
    if (!m_pMaster) {
        bool rebuild = m_bRebuild != 0;
        m_bRebuild = 0;
        // The spectrum was edited, so it no longer matches a preset.
        if (m_pData->m_bChanged) {
            m_iPreset = -1;
            rebuild = true;
        }
        const int q = Quality();
        if (q != m_iLastQuality || rebuild) {
            if (q != m_iLastQuality) {
                int recent[4];
                for (int k = 0; k < 4; ++k) recent[k] = m_iRecent[k];
                Reset();
                for (int k = 0; k < 4; ++k) m_iRecent[k] = recent[k];   // still built first
                m_iLastQuality = q;
            }
            RequestBuild(q);
            m_pData->m_bChanged = 0;
        }
    }

    CPadWorker* w = Worker();
    // An offline render waits for the quality it asked for (a live one plays what is there).
    const bool offline = g_iOfflineRender != 0;
    // Waits before entering, so the block does not hold back the freeing of replaced tables
    // meanwhile.
    if (w && offline) w->AwaitSet();
    const KPadBandSet* set = w ? w->Enter() : nullptr;

    float detune = GetParamSignal(1, m_pDetune, n);
    float freq = GetParamSignal(2, m_pFreq, n);
    m_StereoRamp.SetTarget(GetParamSignal(0, m_pStereo, n));
    m_StartRamp.SetTarget(GetParamSignal(3, m_pStart, n));
    EvaluateOutputLevel(n);
    const float* modStereo = m_bParamModulated[0] ? m_pParamCursor[0] : nullptr;
    const float* modDetune = m_bParamModulated[1] ? m_pParamCursor[1] : nullptr;
    const float* modFreq = m_bParamModulated[2] ? m_pParamCursor[2] : nullptr;
    const float* modStart = m_bParamModulated[3] ? m_pParamCursor[3] : nullptr;
    const bool anyModulated = modStereo || modDetune || modFreq || modStart;

    const int frames = o && out ? (n < o->m_iCapacity ? (n < 0 ? 0 : n) : o->m_iCapacity) : 0;
    const bool stereo = o && o->m_iChannels == 2 && o->m_pRight && o->m_pRight != o->m_pLeft;
    float* outR = stereo ? o->m_pRight : nullptr;
    // Cleared ahead of the checks below, so that each early exit returns silence.
    if (out)
        for (int i = 0; i < frames; ++i) out[i] = 0.0f;
    if (outR)
        for (int i = 0; i < frames; ++i) outR[i] = 0.0f;

    if (!set || !out || frames <= 0 || !m_pScratch[0] || !m_pScratch[1]) {
        if (w) w->Leave();
        ApplyOutputGain(n);
        return EndProcess();
    }

    KFreqKnob freqKnob;
    freqKnob.Begin(m_pFreq);
    const int H2 = hq ? 2 : 1;
    m_iRateFactor = H2;
    const bool trigger = m_pTrigger->m_fValue == 1.0f;
    const bool ramp = m_pRamp->m_fValue == 1.0f;

    int factor = 1, factorLog2 = 0;
    GetSignalOversampling(&factor, &factorLog2);
    // A received oversampled signal switches the render to the full factor; otherwise there is one
    // sub-sample per frame.
    const int O = factor > 1 ? kOversampling : 1;
    const int e = factor > 1 ? kOversamplingLog2 : 0;
    const int total = frames * O;
    CMidiEvents* events = GetEvents();
    int countdown = (events ? EventDistance(events, m_iEventCursor, 0, frames) : frames) * O;

    int pitchShift, pitchLast, phaseShift, phaseLast;
    const float* pitch = ReceivedSignalView(m_bHasPitchSignal, m_pPitchSignal, pitchShift, pitchLast);
    const float* phaseSignal = ReceivedSignalView(m_bHasTriggerSignal, m_pTriggerSignal, phaseShift, phaseLast);
    const float defaultHz = (float)g_dNoteFreqTable[kDefaultPitchEntry];
    const float voicePhase = Finite(m_fVoiceContext[0]);
    const int sr = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    // The internal sample rate, on which the fade times depend. The fade-in lasts 1/40 s, which is
    // 1200 steps at 48000 Hz; the fade-out lasts 15 ms for a master without voices and 10 ms
    // otherwise.
    const float ri = (float)O * (float)sr * (float)H2;
    const float fadeIn = 40.0f / ri;
    const float fadeOut = 1.0f / ((!m_pMaster && m_iVoiceCount == 0 ? 0.015f : 0.01f) * ri);
    const float* expCurve = g_LookupTables.m_pExpCurve;

    // The published band set: a new size masks the phase into the new table.
    const int N = set->iSize;
    const uint64_t mask = (uint64_t)set->iMask;
    if (N != m_iSetSize) {
        // Wraps the whole part of the position into the new length and keeps the fraction:
        // position 70000 becomes 4464 in a table of 65536. The band number is dropped as it
        // belonged to the old layout.
        m_lPhase = (((m_lPhase >> 32) & mask) << 32) | (m_lPhase & 0xFFFFFFFFu);
        m_iSetSize = N;
        m_iBand = -1;
    }
    const float* table =
        m_iBand >= 0 && m_iBand < set->iBands ? set->pTable[m_iBand].load(std::memory_order_acquire) : nullptr;

    // Without oversampling and HQ the samples go straight into the output and the scratch buffers
    // stay unused.
    float* dl = (O == 1 && H2 == 1) ? out : m_pScratch[0] + KHalfband::kHistory;
    float* dr = !outR ? nullptr : ((O == 1 && H2 == 1) ? outR : m_pScratch[1] + KHalfband::kHistory);

    float lastP = 0.0f, lastQ = 0.0f;
    bool chosen = false;   // a band was chosen in this block
    float choiceValue = 0.0f;
    float detuneFactor = exp2a(detune * 0.083333336f);
    uint64_t phase = m_lPhase;
    int64_t step = 0;
    uint64_t readOffset = 0;
    uint64_t rightOffset = 0;
    float aa = 0.0f;
    int k = 0;   // internal samples written

    for (int j = 0; j < total; ++j) {
        const int i = j >> e;
        const float stereoBefore = m_StereoRamp.m_fValue;
        m_StereoRamp.Advance();
        m_StartRamp.Advance();
        // Pitch, step and offsets are recomputed only on marked samples or when the pitch or phase
        // input changes. The first sample of a block is always marked.
        bool marked = j == 0 || !KRamp::SameBits(stereoBefore, m_StereoRamp.m_fValue);

        ReadVoiceEvents(
            events, m_iEventCursor, m_iVoiceNumber, i, frames, O, total, countdown,
            [&](int8_t velocity, uint8_t flags) {
                if (velocity <= 0) {
                    // The limits here and below keep the count from overflowing when note-ons and
                    // note-offs never balance.
                    if (m_iHeldNotes > -0x40000000) --m_iHeldNotes;
                    return;
                }
                // With Ramp off, a note restarts at once. With Ramp on, a voice that is already
                // sounding fades out first and restarts at the bottom of the fade; at level zero
                // it only fades in.
                if (!(flags & 1) || m_iHeldNotes <= 0) {
                    if (!ramp) {
                        m_bRetrigger = 1;
                        if (trigger) {
                            float s = (float)N * m_StartRamp.m_fValue;
                            if (!(s >= 0.0f && s < 4.0e9f)) s = 0.0f;
                            // Start as a table position: 0.25 of 65536 samples is 16384, and 1.0
                            // wraps to 0 through the mask.
                            phase = ((uint64_t)s & mask) << 32;
                        }
                    } else {
                        m_iDeclickDir = m_fDeclickLevel <= 0.0f ? 1 : -1;
                    }
                }
                if (m_iHeldNotes < 0x40000000) ++m_iHeldNotes;
            },
            [&](int controller) {
                // Controller 123 is the MIDI "all notes off" message.
                if (controller == 123) Reset();
            });

        if (anyModulated && (j & (O - 1)) == 0) {
            if (modDetune) {
                detune = modDetune[i];
                detuneFactor = exp2a(detune * 0.083333336f);
            }
            if (modFreq) freq = modFreq[i];
            if (modStart) m_StartRamp.SetTarget(modStart[i]);
            // A modulated value replaces the ramp's current value directly, since the signal
            // already moves sample by sample.
            if (modStereo) m_StereoRamp.m_fValue = modStereo[i];
            marked = true;
        }

        const float p = pitch ? ReceivedSignalAt(pitch, pitchShift, pitchLast, j, e) : defaultHz;
        float q = voicePhase;
        if (phaseSignal) q += ReceivedSignalAt(phaseSignal, phaseShift, phaseLast, j, e);

        if (marked || !KRamp::SameBits(p, lastP) || !KRamp::SameBits(q, lastQ)) {
            lastP = p;
            lastQ = q;
            const float ratio = freqKnob.Ratio(m_pFreq, freq);
            // Cycles per internal sample: 440 Hz at 48000 Hz without oversampling or HQ gives
            // about 0.00917. NaN becomes 0 and the limits below keep the value finite for the
            // integer conversion of the step.
            float a = ratio * p * detuneFactor / ((float)O * (float)sr) / (float)H2;
            if (!(a == a)) a = 0.0f;
            if (a > 1.0e3f) a = 1.0e3f;
            if (a < -1.0e3f) a = -1.0e3f;
            // The band follows m_fLatched, not the running pitch. With Trigger or Ramp on it is
            // taken only at a restart, so a glide stays on one table; with both off it tracks the
            // pitch.
            if (m_bRetrigger) {
                m_fLatched = std::fabs(a);
                m_bRetrigger = 0;
            } else if (!ramp && !trigger) {
                m_fLatched = std::fabs(a);
            }
            // chosen starts false in each block, so the table pointer is always fetched anew; one
            // remembered from an earlier block might have been freed.
            if (!chosen || !KRamp::SameBits(m_fLatched, choiceValue)) {
                chosen = true;
                choiceValue = m_fLatched;
                const int band = FindBand(set, (float)sr * m_fLatched);
                if (band != m_iBand) {
                    NoteRecentBand(band);
                    m_iBand = band;
                }
                if (offline) w->AwaitTable(set, band);
                table = set->pTable[band].load(std::memory_order_acquire);
            }
            float st = (float)N * m_StereoRamp.m_fValue;
            if (!(st >= 0.0f && st < 4.0e9f)) st = 0.0f;
            rightOffset = (uint64_t)st;
            const double base = (double)set->fBase[m_iBand];
            // One cycle spans m_iTableRate / base table samples, so the step is that length times
            // the cycles per internal sample. A negative step runs backward through unsigned
            // wrap-around and the mask.
            const double stepF = (double)a * (double)m_iTableRate / base;
            step = (int64_t)(stepF * kTwo32);
            // Fades the output toward half the internal rate: 1 at a = 0, 0.707 at 0.25, 0 at 0.5
            // and beyond.
            aa = std::fabs(a) > 0.5f ? 0.0f : cosf(3.14159265f * a);
            // Only the fractional cycle counts, so -0.25 acts as 0.75. The range check turns
            // infinities, NaN and a fraction rounded up to 1.0 into 0.
            double qc = (double)q;
            qc -= std::floor(qc);
            if (!(qc >= 0.0 && qc < 1.0)) qc = 0.0;
            readOffset = (uint64_t)(int64_t)(qc * kTwo32 * (double)m_iTableRate / base);
        }

        // The phase offset is added for reading and taken off again after the inner loop, so a
        // changing phase input shifts the position without accumulating.
        phase += readOffset;
        for (int h = 0; h < H2; ++h) {
            const uint64_t pos = (phase >> 32) & mask;
            phase = (pos << 32) | (phase & 0xFFFFFFFFu);
            float L = 0.0f, R = 0.0f;
            if (table) {
                // The lower 32 bits divided by 2^32 give the fraction between two table samples.
                const float t = (float)(uint32_t)phase * 2.3283064e-10f;
                const float* y = table + pos;
                L = Hermite4(y[0], y[1], y[2], y[3], t) * aa;
                if (dr) {
                    // The right channel reads the same table further on: Stereo 0.5 puts it half a
                    // table away, 0 makes both channels equal.
                    const float* z = table + ((pos + rightOffset) & mask);
                    R = Hermite4(z[0], z[1], z[2], z[3], t) * aa;
                }
            }
            phase += (uint64_t)step;
            if (m_iDeclickDir == -1) {
                m_fDeclickLevel -= fadeOut;
                if (m_fDeclickLevel < 0.0f) {
                    // The new frequency is latched at the next recomputation, at the latest on the
                    // first sample of the next block.
                    m_bRetrigger = 1;
                    if (trigger) {
                        float s = (float)N * m_StartRamp.m_fValue;
                        if (!(s >= 0.0f && s < 4.0e9f)) s = 0.0f;
                        phase = ((uint64_t)s & mask) << 32;
                    }
                    m_iDeclickDir = 1;
                    m_fDeclickLevel = 0.0f;
                }
            } else if (m_iDeclickDir == 1) {
                m_fDeclickLevel += fadeIn;
                if (m_fDeclickLevel > 1.0f) {
                    m_iDeclickDir = 0;
                    m_fDeclickLevel = 1.0f;
                }
            }
            if (m_iDeclickDir != 0 && expCurve) {
                // The level becomes an index into the 8192-entry curve: 0.5 gives 4095. At full
                // level the direction is 0 and this step is skipped.
                int x = (int)(m_fDeclickLevel * 8191.0f);
                x = x < 0 ? 0 : (x > 8191 ? 8191 : x);
                L *= expCurve[x];
                R *= expCurve[x];
            }
            dl[k] = L;
            if (dr) dr[k] = R;
            ++k;
        }
        phase -= readOffset;
    }
    m_lPhase = phase;
    // Must stay behind the last table read; from here on the worker may free tables replaced
    // during the block.
    w->Leave();

    // Back to the sample rate.
    float* chans[2] = {out, outR};
    generators::KHalfband* firs[2] = {&m_FirLeft, &m_FirRight};
    KDownsampler* downs[2] = {&m_DownLeft, &m_DownRight};
    float* srcs[2] = {dl, dr};
    for (int c = 0; c < 2; ++c) {
        if (!chans[c] || (O == 1 && H2 == 1)) continue;
        float* src = srcs[c];
        int count = k;
        // HQ is undone first, two to one, then the oversampling: 64 frames with both are 2048
        // internal samples, then 1024, then 64.
        if (H2 == 2) {
            float* dst = O == 1 ? chans[c] : src + kScratchFrames;
            firs[c]->Decimate(src, count / 2, dst);
            src = dst;
            count /= 2;
        }
        if (O > 1) {
            int produced = 0;
            for (int s = 0; s < count; ++s) {
                float y;
                if (downs[c]->Put16(src[s], &y) && produced < frames) chans[c][produced++] = y;
            }
            // Frames for which the decimator delivered nothing become silence, as the output must
            // be filled completely.
            for (; produced < frames; ++produced) chans[c][produced] = 0.0f;
        }
    }

    ApplyOutputGain(n);
    return EndProcess();
}
