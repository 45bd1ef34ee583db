/*
 * Keeps the list of sample records a sampler machine plays, and loads, records, edits, saves and
 * copies them. A player without a master owns the records; its voice clones hold the same pointers
 * and follow the owner's list. Changes run between LockSamples and UnlockSamples, while GetData
 * enters through EnterRender and returns a silent block if a change is under way. Loads, imports
 * and edits prepare their data before taking the lock and then swap it in. When entries change,
 * UpdateSamples rebuilds the key map and hands the entries on to the clones.
 */
#include "SampleList.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "EngineLock.h"
#include "HostTiming.h"
#include "KFile.h"
#include "KWavFile.h"
#include "MsgBox.h"
#include "Param.h"
#include "Platform.h"
#include "SignalBuffer.h"
#include "Storage.h"

namespace {

// Limits a key to 0 ... 127, so that it can index the key map: 200 becomes 127, -5 becomes 0.
inline int8_t ClampKey(int v)
{
    return (int8_t)(v < 0 ? 0 : (v > 127 ? 127 : v));
}

// Cuts a longer name to fit and always ends it with a zero byte; a null source gives an empty
// name.
void CopyName(char* to, const char* from)
{
    std::snprintf(to, kSampleNameSize, "%s", from ? from : "");
}

// The block that takes `values` converted 32-bit floats of the data at raw: null when that is
// more than a sample may hold, the data is missing or there is no memory.
CMemBlock* NewFloatBlock(const unsigned char* raw, size_t values)
{
    // Four bytes per value whatever the source format is, since both converters write floats. A
    // null source passes only together with a count of 0.
    if (values * 4 > kMaxSampleBytes || (!raw && values)) return nullptr;
    CMemBlock* block = new (std::nothrow) CMemBlock;
    if (!block) return nullptr;
    if (!block->Alloc((unsigned)(values * 4))) {
        delete block;
        return nullptr;
    }
    return block;
}

// A record's format, and its key range the whole keyboard (0 ... 119).
void SetFormat(CSampleInfo* r, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t frames)
{
    // Velocity range, loop and root key are not touched here; MakeWavRecord sets velocity and loop
    // itself after this call.
    r->m_nSampleRate = rate;
    r->m_nBits = bits;
    r->m_nChannels = channels;
    r->m_nFrames = frames;
    r->m_nKeyLow = 0;
    r->m_nKeyHigh = 119;
}

// What the stream records of a sample player before its bytes, as CMachine's own Save and
// Load do: its type, version and parameter count, and one more module.
void EnterStorage(CStorage* s, const CSamplePlayer* m)
{
    s->m_pszMachine = m->m_pszType;
    s->m_iVersion = m->m_iVersion;
    s->m_iParamCount = m->m_iParamCount;
    s->m_iParamIndex = -1;
    s->m_iMachineCount++;
}

}   // namespace

// Scales 32-bit integers by 1 / 2^31, so -2147483648 becomes -1.0 and 1073741824 becomes 0.5. The
// caller owns the returned block and has to expect null.
CMemBlock* ConvertInt32SampleToFloat(const unsigned char* raw, unsigned channels, uint32_t frames)
{
    const size_t values = (size_t)frames * channels;
    CMemBlock* block = NewFloatBlock(raw, values);
    if (!block) return nullptr;
    float* out = (float*)block->m_pData;
    for (size_t i = 0; i < values; ++i) {
        int32_t v;
        // Copied bytewise because the raw data carries no promise of alignment for a 32-bit read.
        std::memcpy(&v, raw + 4 * i, 4);
        out[i] = (float)v * (1.0f / 2147483648.0f);
    }
    return block;
}

// Here 32 bits means data that is float already and is copied as it is; 32-bit integers must go
// through ConvertInt32SampleToFloat instead. A 16-bit value is divided by 32768, so 16384 becomes
// 0.5 and -32768 becomes -1.0. Other widths give null, as does a failed allocation.
CMemBlock* ConvertSampleToFloat(const unsigned char* raw, unsigned bits, unsigned channels, uint32_t frames)
{
    if (bits != 16 && bits != 24 && bits != 32) return nullptr;
    const size_t values = (size_t)frames * channels;
    CMemBlock* block = NewFloatBlock(raw, values);
    if (!block) return nullptr;
    float* out = (float*)block->m_pData;
    if (bits == 16) {
        for (size_t i = 0; i < values; ++i) {
            int16_t v;
            std::memcpy(&v, raw + 2 * i, 2);
            out[i] = (float)v * (1.0f / 32768.0f);
        }
    } else if (bits == 24) {
        for (size_t i = 0; i < values; ++i) out[i] = Sample24ToFloat(raw + 3 * i);
    } else if (values) {
        std::memcpy(out, raw, values * 4);
    }
    return block;
}

// ---------------------------------------------------------------------------------------
// The player base.

CSamplePlayer::CSamplePlayer(bool floatData, bool zeroBasedIndex)
    : m_nSamples(0), m_nSelected(0), m_nSampleLock(0), m_nRendering(0), m_nRecordState(-1), m_nRecordSample(0),
      m_nRecordPos(0), m_bInputReceived(0), m_bHasStereo(0), m_pSample(nullptr), m_pRecordInput(nullptr),
      m_bFloatData(floatData), m_bZeroBased(zeroBasedIndex)
{
    // Entries from the count on must be null at all times: DeleteRecords and TakeEntriesOf walk
    // only the listed entries and rely on it.
    for (int i = 0; i < kMaxSamples; ++i) m_pSamples[i] = nullptr;
    std::memset(m_KeyCount, 0, sizeof m_KeyCount);
    std::memset(m_KeyMap, 0, sizeof m_KeyMap);
    for (RelaxedWord<int>& k : m_iShownKeys) k = -1;
    m_iShownVoices = 0;
    // The player can do without this buffer when memory is short: FeedRecordInput and
    // RenderRecording both test it for null.
    m_pRecordInput = new (std::nothrow) CSignalBuffer;
    if (m_pRecordInput) {
        m_pRecordInput->Init(kRecordInputFrames, false, 1);
        m_pRecordInput->SetChannels(2);
    }
}

// A clone's entries point at records of its master, so only a player without a master deletes
// them; otherwise they would be freed twice.
CSamplePlayer::~CSamplePlayer()
{
    if (!m_pMaster) DeleteRecords();
    delete m_pRecordInput;
    m_pRecordInput = nullptr;
}

// The count held to 0 ... kMaxSamples, so that loops over m_pSamples stay inside the array even
// with a count out of range.
int CSamplePlayer::ListedEntries() const
{
    return m_nSamples < 0 ? 0 : (m_nSamples > kMaxSamples ? kMaxSamples : m_nSamples);
}

// Empties the list without touching the lock or the key map. A clone merely forgets the pointers,
// while an owner deletes the records.
void CSamplePlayer::LetGoOfRecords()
{
    if (!m_pMaster) {
        DeleteRecords();
        return;
    }
    const int used = ListedEntries();
    for (int i = 0; i < used; ++i) m_pSamples[i] = nullptr;
    m_nSamples = 0;
}

void CSamplePlayer::DeleteRecords()
{
    // The entries from the count on are null: only the listed ones hold records.
    const int used = ListedEntries();
    for (int i = 0; i < used; ++i) {
        delete m_pSamples[i];
        m_pSamples[i] = nullptr;
    }
    m_nSamples = 0;
}

// The player whose m_nSampleLock and m_nRendering words guard the list: the master for a clone,
// the player itself otherwise.
CSamplePlayer* CSamplePlayer::ListOwner()
{
    return m_pMaster && m_pMaster != this ? static_cast<CSamplePlayer*>(m_pMaster) : this;
}

// Slot 0 of m_iShownKeys belongs to the player with voice index -1, slot v + 1 to clone v, which
// writes into its master's array. When the voice count grows from 2 to 4, slots 3 and 4 are set to
// -1. When it shrinks, m_iShownVoices follows, so those slots are reset the next time it grows.
void CSamplePlayer::PublishHeldKey(int word)
{
    if (m_iVoiceIndex == -1) {
        m_iShownKeys[0] = word;
        const int voices = m_iVoiceCount < 0 ? 0 : m_iVoiceCount > kMaxVoices ? kMaxVoices : m_iVoiceCount;
        // A clone back in use shows no key until its own block has ended.
        for (int v = m_iShownVoices; v < voices; v++) m_iShownKeys[v + 1] = -1;
        m_iShownVoices = voices;
    } else if (m_iVoiceIndex >= 0 && m_iVoiceIndex < kMaxVoices && m_pMaster && m_pMaster != this &&
               m_pMaster->m_iVoiceIndex == -1) {
        static_cast<CSamplePlayer*>(m_pMaster)->m_iShownKeys[m_iVoiceIndex + 1] = word;
    }
}

// Shuts out rendering in three steps: wait until no other change holds the list, raise the busy
// word, then wait until the blocks already inside have left. The word does not nest: a second call
// by a thread that has raised it would wait for itself, and so would a call made between
// EnterRender and LeaveRender. Each call needs its UnlockSamples.
void CSamplePlayer::LockSamples()
{
    // The engine lock before the busy word (a save reads the records under it); a caller that
    // holds the patch-edit scope or the engine lock already takes it again without waiting.
    // Never on a rendering thread: the editor may hold the lock while it waits for the block.
    if (!MsgBoxOnAudioThread()) EngineLockTake();
    CSamplePlayer* owner = ListOwner();
    while (owner->m_nSampleLock.load() != 0) KSleepMs(1);
    // Raised before the wait on m_nRendering. EnterRender counts itself first and looks at this
    // word second, so a block either sees the change and backs out or is waited for. Only the
    // owner raises the word; a clone just waits.
    if (owner == this) m_nSampleLock.fetch_add(1);
    // A block that began before the word went up may still read the list: let it finish.
    while (owner->m_nRendering.load() != 0) KSleepMs(1);
}

// Undoes LockSamples in reverse order, the busy word before the engine lock. It must run on the
// thread that locked, as the same tests decide what is given back.
void CSamplePlayer::UnlockSamples()
{
    if (ListOwner() == this) m_nSampleLock.fetch_sub(1);
    if (!MsgBoxOnAudioThread()) EngineLockRelease();
}

// The count goes up before the lock word is read; the other way round, a change could start
// between the two steps and miss this block. On false the count is already taken back, so
// LeaveRender belongs only after a true result.
bool CSamplePlayer::EnterRender()
{
    CSamplePlayer* owner = ListOwner();
    owner->m_nRendering.fetch_add(1);
    if (owner->m_nSampleLock.load() != 0) {
        owner->m_nRendering.fetch_sub(1);
        return false;
    }
    return true;
}

void CSamplePlayer::LeaveRender()
{
    ListOwner()->m_nRendering.fetch_sub(1);
}

void CSamplePlayer::SetSampleRange()
{
    if (!m_pSample) return;
    const float n = (float)(m_nSamples > 0 ? m_nSamples : 1);
    if (m_bZeroBased) {
        // 0 to n - 1, widened a little so that a single sample still has a range.
        m_pSample->m_fMin = 0.0f;
        m_pSample->m_fMax = n - 1.0f + 0.001f;
        m_pSample->m_fCentre = m_pSample->m_fMax * 0.5f;
        m_pSample->m_fHalfRange = m_pSample->m_fMax * 0.5f;
    } else {
        m_pSample->m_fMin = 1.0f;
        m_pSample->m_fMax = n + 0.001f;
        m_pSample->m_fCentre = n * 0.5f + 0.5005f;
        m_pSample->m_fHalfRange = n * 0.5f - 0.4995f;
    }
}

// Lists for every key the indexes of the records that cover it, in list order, which KeyMapSample
// relies on to let the earlier record win. With record 0 on keys 0 ... 60 and record 1 on 50 ...
// 127, key 55 holds 0 and 1. Only the counts are cleared, because entries past a count are not
// read. A record whose low key lies above its high key enters no list.
void CSamplePlayer::BuildKeyMap()
{
    std::memset(m_KeyCount, 0, sizeof m_KeyCount);
    const int count = m_nSamples < kMaxSamples ? m_nSamples : kMaxSamples;
    for (int i = 0; i < count; ++i) {
        const CSampleInfo* r = m_pSamples[i];
        if (!r) continue;
        const int lo = ClampKey(r->m_nKeyLow), hi = ClampKey(r->m_nKeyHigh);
        for (int k = lo; k <= hi; ++k) {
            // A key keeps the first kKeyMapDepth records that cover it; further ones are left out
            // of the map.
            if (m_KeyCount[k] < kKeyMapDepth) m_KeyMap[k][m_KeyCount[k]++] = (uint16_t)i;
        }
    }
}

// Brings everything derived from the list up to date, so it has to follow each change of the
// entries, inside the sample lock when rendering may be running.
void CSamplePlayer::UpdateSamples()
{
    OnListChanged();
    m_bInputReceived = 0;
    // Any list update ends a recording, which is why BeginRecording sets its state only after
    // calling this.
    m_nRecordState = -1;
    if (m_nSamples < 0) m_nSamples = 0;
    if (m_nSamples > kMaxSamples) m_nSamples = kMaxSamples;
    BuildKeyMap();
    m_bHasStereo = 0;
    for (int i = 0; i < m_nSamples; ++i)
        if (m_pSamples[i] && m_pSamples[i]->m_nChannels == 2) m_bHasStereo = 1;
    // A clone stops here, so the recursion below goes one level deep.
    if (m_pMaster) return;
    for (int v = 0; v < kMaxVoices; ++v) {
        CSamplePlayer* clone = static_cast<CSamplePlayer*>(m_pVoices[v]);
        if (!clone || clone == this) continue;
        // The clones receive the pointers and not copies, so they have to be updated before the
        // lock is released; otherwise they would keep pointers to deleted records.
        clone->TakeEntriesOf(*this);
        clone->UpdateSamples();
    }
}

// Shares the master's records by pointer. The cast is unchecked, so the master has to be a
// CSamplePlayer.
void CSamplePlayer::CopySamplesFrom(CMachine* master)
{
    if (!master || master == this) return;
    TakeEntriesOf(*static_cast<CSamplePlayer*>(master));
    UpdateSamples();
}

// Walks as far as the longer of the two lists: going from 5 entries to a master's 3 copies 0 ... 2
// and sets 3 and 4 to null. Nothing is deleted, since these pointers are shared.
void CSamplePlayer::TakeEntriesOf(const CSamplePlayer& master)
{
    // Entries past both counts are null already and stay so.
    const int had = ListedEntries();
    m_nSamples = master.m_nSamples;
    const int used = ListedEntries(), walk = had > used ? had : used;
    for (int i = 0; i < walk; ++i) m_pSamples[i] = i < used ? master.m_pSamples[i] : nullptr;
}

// Lets a clone catch up at the start of its block. The comparison ends at the first entry that
// differs, and the list is taken over only then, as UpdateSamples rebuilds the whole key map.
void CSamplePlayer::FollowMasterList()
{
    CSamplePlayer* m = ListOwner();
    if (m == this) return;
    bool same = m->m_nSamples == m_nSamples;
    for (int i = 0; same && i < m_nSamples && i < kMaxSamples; ++i)
        same = CSampleInfo::IsSameSample(m_pSamples[i], m->m_pSamples[i]);
    if (!same) CopySamplesFrom(m);
}

// Keeps the list from being empty by giving it one blank record. Entry 0 is overwritten without a
// delete, so the callers empty the list first. Without memory the entry stays null and the count
// is 0.
void CSamplePlayer::SetOneEmptyEntry()
{
    m_pSamples[0] = new (std::nothrow) CSampleInfo;
    m_nSamples = m_pSamples[0] ? 1 : 0;
    m_nSelected = 0;
}

// Appends a blank record and selects it. The record is allocated before the lock is taken, so
// running out of memory leaves the list as it was.
bool CSamplePlayer::AddSample()
{
    if (m_nSamples >= kMaxSamples) return false;   // the list is full
    CSampleInfo* r = new (std::nothrow) CSampleInfo;
    if (!r) return false;
    LockSamples();
    m_pSamples[m_nSamples] = r;
    // The old count is the new record's index: with 3 records, 3 is selected and the count becomes
    // 4.
    m_nSelected = m_nSamples++;
    SetSampleRange();
    UpdateSamples();
    UnlockSamples();
    return true;
}

// Deletes the selected record, closes the gap and selects the one before it. From A, B, C, D with
// C selected, D moves to index 2, entry 3 becomes null and B is selected. Removing the last record
// leaves one blank record in its place.
void CSamplePlayer::RemoveSample()
{
    LockSamples();
    if (m_nSelected >= 0 && m_nSelected < m_nSamples) {
        delete m_pSamples[m_nSelected];
        for (int i = m_nSelected; i + 1 < m_nSamples; ++i) m_pSamples[i] = m_pSamples[i + 1];
        --m_nSamples;
        // After the shift this entry still repeats the pointer of its neighbour; left in place, it
        // would break the rule that entries past the count are null.
        m_pSamples[m_nSamples] = nullptr;
    }
    if (m_nSelected > 0) --m_nSelected;
    if (m_nSamples <= 0) SetOneEmptyEntry();
    // Catches a selection that was beyond the list from the start: 5 with three records becomes 4
    // above and 2 here.
    if (m_nSelected >= m_nSamples) m_nSelected = m_nSamples > 0 ? m_nSamples - 1 : 0;
    SetSampleRange();
    UpdateSamples();
    UnlockSamples();
}

void CSamplePlayer::ClearSamples()
{
    LockSamples();
    EmptyList();
    UnlockSamples();
}

// Expects the caller to hold the sample lock, as ClearSamples does. A clone drops the shared
// pointers and stays empty, while an owner deletes its records and gets a blank one.
void CSamplePlayer::EmptyList()
{
    OnListCleared();
    if (m_pMaster && m_pMaster != this) {
        const int used = ListedEntries();
        for (int i = 0; i < used; ++i) m_pSamples[i] = nullptr;   // the master's records
        m_nSamples = 0;
        m_nSelected = 0;
    } else {
        DeleteRecords();
        SetOneEmptyEntry();
    }
    UpdateSamples();
    Reset();
    SetSampleRange();
    BuildKeyMap();
}

namespace {

// The caller's install scope, entered for as long as this lives.
class InstallScopeHeld {
public:
    // A null scope is allowed and does nothing. Objects of this class are declared just before
    // LockSamples, so Enter runs before the lock is taken and Leave, from the destructor, after it
    // is released.
    explicit InstallScopeHeld(CSampleInstallScope* scope) : m_pScope(scope)
    {
        if (m_pScope) m_pScope->Enter();
    }
    ~InstallScopeHeld()
    {
        if (m_pScope) m_pScope->Leave();
    }
    // A copy would call Leave a second time for a single Enter, so copying is ruled out.
    InstallScopeHeld(const InstallScopeHeld&) = delete;
    InstallScopeHeld& operator=(const InstallScopeHeld&) = delete;

private:
    CSampleInstallScope* m_pScope;
};

}   // namespace

// Reads the whole file and passes its bytes on; the path also becomes the record's name.
bool CSamplePlayer::LoadSample(int index, const char* path, CSampleInstallScope* scope)
{
    // KFile reads regular files only (never waits on a FIFO or device) and bounds their size.
    KFile file;
    if (!path || !file.Open(path)) {
        MsgBox(0, "Unable to read Wavefile");
        return false;
    }
    return LoadSampleImage(index, file.GetBuffer(), (size_t)file.GetLength(), path, scope);
}

// A refused index returns false without a message, unlike the failures inside ReadWavImage. With 3
// records the valid indexes are 0 ... 3, and 3 appends.
bool CSamplePlayer::LoadSampleImage(int index, const void* image, size_t size, const char* name,
                                    CSampleInstallScope* scope)
{
    // Entries are loaded inside the list or appended right after it, never beyond 512.
    if (index < 0 || index > m_nSamples || index >= kMaxSamples) return false;
    return ReadWavImage(index, image, size, name, scope);
}

// Turns a parsed WAV into a record that the caller owns. The out pointer stays null unless the
// result is kWavRecordOk. The byte count is filled in before memory is requested, so the caller
// can name the size in its message when that fails.
EWavRecordResult MakeWavRecord(const KWavFile& wav, bool floatData, CSampleInfo** out, size_t* bytesOut)
{
    *out = nullptr;
    if (bytesOut) *bytesOut = 0;
    const unsigned bits = (unsigned)wav.GetBits();
    // Without a format chunk (no WAV file at all, or random bytes) nothing is known of it.
    if (bits == 0) return kWavRecordFormat;
    const unsigned channels = (unsigned)wav.GetChannels();
    if (channels != 1 && channels != 2) return kWavRecordChannels;
    if (bits != 16 && bits != 24 && bits != 32) return kWavRecordBits;
    // 32-bit data is float (format 3) or integer (format 1, also through an extensible format
    // chunk); any other format is refused.
    const int format = bits == 32 ? wav.GetSampleFormat() : 0;
    if (bits == 32 && format != 1 && format != 3) return kWavRecordFormat;
    const bool integer32 = bits == 32 && format == 1;
    // The division drops an incomplete last frame: 24-bit stereo has 6 bytes per frame, so 1000
    // bytes of data give 166 frames and the last 4 bytes are ignored.
    const size_t fileFrameBytes = (size_t)bits / 8 * channels;
    const size_t frames = wav.GetData() ? (size_t)wav.GetDataSize() / fileFrameBytes : 0;
    if (frames == 0) return kWavRecordEmpty;
    // Only 16-bit data in a player without float data stays at 2 bytes per value. 24-bit data is
    // widened to floats, so 100 stereo frames take 800 bytes here against 600 in the file.
    const unsigned valueBytes = (floatData || bits != 16) ? 4u : 2u;
    const size_t bytes = frames * channels * valueBytes;
    if (bytesOut) *bytesOut = bytes;
    const unsigned char* src = wav.GetData();

    CMemBlock* block = nullptr;
    // Data above the limit leaves the block null and is reported below as kWavRecordMemory, just
    // like a failed allocation.
    if (bytes <= kMaxSampleBytes) {
        if (integer32) {
            block = ConvertInt32SampleToFloat(src, channels, (uint32_t)frames);
        } else if (valueBytes == 4 && bits != 32) {
            // Reached by 24-bit files and by 16-bit files in a float player. What is left for the
            // plain copy below is 16-bit data kept as it is and 32-bit float data.
            block = ConvertSampleToFloat(src, bits, channels, (uint32_t)frames);
        } else {
            block = new (std::nothrow) CMemBlock;
            if (block && !block->Alloc((unsigned)bytes)) {
                delete block;
                block = nullptr;
            }
            if (block) std::memcpy(block->m_pData, src, bytes);
        }
    }
    CSampleInfo* r = block ? new (std::nothrow) CSampleInfo : nullptr;
    if (!r) {
        delete block;
        return kWavRecordMemory;
    }
    // A new CSampleInfo brings a data block of its own, which has to go before the filled one
    // takes its place.
    delete r->m_pData;
    r->m_pData = block;
    // In a player without float data a 24-bit file is still recorded as 24 bits although its
    // values are stored as floats; NormalizeSample accordingly reads everything but 16 bits as
    // floats.
    SetFormat(r, (uint32_t)wav.GetSampleRate(), floatData ? 32 : bits, channels, (uint32_t)frames);
    r->m_nVelLow = 0;
    r->m_nVelHigh = 127;
    r->m_nLoopStart = 0;
    // The loop end is the index of the last frame, 9 for 10 frames. It cannot wrap below 0, as
    // empty files were refused above.
    r->m_nLoopEnd = r->m_nFrames - 1;
    r->m_bLoop = 0;
    *out = r;
    return kWavRecordOk;
}

// Parsing, conversion and every refusal come before the lock, so a bad file leaves the list as it
// was and rendering is silenced only for the swap.
bool CSamplePlayer::ReadWavImage(int index, const void* image, size_t size, const char* name,
                                 CSampleInstallScope* scope)
{
    if (!image || size > 0xffffffffu) {
        MsgBox(0, "Unable to read Wavefile");
        return false;
    }
    KWavFile wav;
    wav.OpenFromMemory(image, (unsigned)size);
    CSampleInfo* r = nullptr;
    size_t bytes = 0;
    switch (MakeWavRecord(wav, m_bFloatData, &r, &bytes)) {
    case kWavRecordOk: break;
    case kWavRecordChannels: MsgBox(0, "Sorry, only mono or stereo samples are supported"); return false;
    case kWavRecordBits: MsgBox(0, "Sorry, only 16, 24 and 32 bit samples are supported"); return false;
    case kWavRecordEmpty:
    case kWavRecordFormat: MsgBox(0, "Incompatible audio file format"); return false;
    // The shift turns bytes into whole megabytes: 300000000 bytes are shown as 286 MB.
    case kWavRecordMemory: MsgBox(0, "Out of memory while trying to read %d MB", (int)(bytes >> 20)); return false;
    }
    // The file's loop is kept when it lies inside the frames: start <= end < frames, end > 0.
    if (wav.m_bFileLoop && wav.m_nFileLoopEnd < r->m_nFrames && wav.m_nFileLoopEnd > 0 &&
        wav.m_nFileLoopStart <= wav.m_nFileLoopEnd) {
        r->m_nLoopStart = wav.m_nFileLoopStart;
        r->m_nLoopEnd = wav.m_nFileLoopEnd;
        r->m_bLoop = 1;
    }
    CopyName(r->m_szName, name);
    // Runs after the name and loop are set, so that it checks the values the record will be played
    // with.
    r->Sanitize(m_bFloatData);

    const InstallScopeHeld held(scope);
    LockSamples();
    // An index inside the list replaces that record, while one equal to the count appends. The old
    // record may be deleted here because no block is reading it under the lock.
    if (index < m_nSamples) {
        delete m_pSamples[index];
    } else {
        ++m_nSamples;
    }
    m_pSamples[index] = r;
    OnSampleLoaded();
    UpdateSamples();
    UnlockSamples();
    return true;
}

// Takes over every record in the array, including those beyond kMaxSamples, which are deleted, so
// the caller must not use or free them afterwards. Null entries are allowed and closed up: A,
// null, B is installed as A at 0 and B at 1. If nothing remains, the list gets one blank record.
void CSamplePlayer::InstallImport(CSampleInfo** list, int count, CSampleInstallScope* scope)
{
    if (count < 0) count = 0;
    if (count > kMaxSamples) {
        for (int i = kMaxSamples; i < count; ++i) delete list[i];
        count = kMaxSamples;
    }
    for (int i = 0; i < count; ++i)
        if (list[i]) list[i]->Sanitize(m_bFloatData);
    const InstallScopeHeld held(scope);
    LockSamples();
    DeleteRecords();
    int n = 0;
    for (int i = 0; i < count; ++i)
        if (list[i]) m_pSamples[n++] = list[i];
    m_nSamples = n;
    if (m_nSamples == 0) SetOneEmptyEntry();
    m_nSelected = 0;
    OnSampleLoaded();
    SetSampleRange();
    UpdateSamples();
    UnlockSamples();
}

// The selected record, when it has data to edit.
CSampleInfo* CSamplePlayer::SelectedRecord() const
{
    // Checks the block and the bytes inside it, so that the edit methods can use the data without
    // further tests.
    if (m_nSamples <= 0 || m_nSelected < 0 || m_nSelected >= m_nSamples) return nullptr;
    CSampleInfo* r = m_pSamples[m_nSelected];
    return r && r->m_pData && r->m_pData->m_pData ? r : nullptr;
}

// Voices may be playing the record: an edit of its values works on a copy of the data block,
// which replaces the played one under the sample lock (as a load does), so no block ever reads
// half-edited values. Null when the copy cannot be made; nothing changes then.
static CMemBlock* CopyOfData(const CSampleInfo* r)
{
    CMemBlock* copy = new (std::nothrow) CMemBlock;
    // A copy without bytes is accepted only when the original has none either; otherwise it counts
    // as out of memory.
    if (copy && copy->CopyFrom(*r->m_pData) && (copy->m_pData || r->m_pData->m_nSize == 0)) return copy;
    delete copy;
    return nullptr;
}

// Only the pointer inside the record changes, so the clones, which share the record, see the new
// data without UpdateSamples. By the time the lock is held no block uses the old data, which makes
// the delete after the unlock possible.
void CSamplePlayer::InstallEditedData(CSampleInfo* r, CMemBlock* data)
{
    LockSamples();
    CMemBlock* old = r->m_pData;
    r->m_pData = data;
    UnlockSamples();
    delete old;
}

// Scales the record so that its loudest value reaches full level, measured over both channels
// together to keep their balance. A 16-bit peak of 16384 gives a factor of about 2 and becomes
// 32767; a float peak of 0.25 gives a factor of 4.
void CSamplePlayer::NormalizeSample()
{
    CSampleInfo* r = SelectedRecord();
    if (!r) return;
    const size_t n = (size_t)r->PlayableFrames() * r->m_nChannels;
    if (n == 0) return;
    CMemBlock* data = nullptr;
    if (r->m_nBits == 16) {
        const int16_t* in = (const int16_t*)r->m_pData->m_pData;
        // Starting at 1 keeps the division below defined for a silent sample, whose zeros stay
        // zeros.
        int peak = 1;
        for (size_t i = 0; i < n; ++i) {
            // The negation happens in int, so -32768 gives 32768 and does not overflow.
            const int a = in[i] < 0 ? -in[i] : in[i];
            if (a > peak) peak = a;
        }
        if (!(data = CopyOfData(r))) return;
        int16_t* v = (int16_t*)data->m_pData;
        const float g = 32767.0f * (1.0f / (float)peak);
        for (size_t i = 0; i < n; ++i) {
            float x = (float)v[i] * g;
            x = x < -32768.0f ? -32768.0f : (x > 32767.0f ? 32767.0f : x);
            v[i] = (int16_t)(int)(x + 0.5f);
        }
    } else {
        const float* in = (const float*)r->m_pData->m_pData;
        float peak = 0.0f;
        for (size_t i = 0; i < n; ++i) {
            const float a = in[i] < 0.0f ? -in[i] : in[i];
            if (a > peak) peak = a;
        }
        // A silent float sample is left alone, since 1 / peak would divide by zero.
        if (!(peak > 0.0f)) return;
        if (!(data = CopyOfData(r))) return;
        float* v = (float*)data->m_pData;
        const float g = 1.0f / peak;
        for (size_t i = 0; i < n; ++i) {
            float x = v[i] * g;
            v[i] = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
        }
    }
    InstallEditedData(r, data);
}

// Moves whole frames, so left and right stay in their places: of 4 frames, the first takes the
// data of frame 3. The loop points keep their frame numbers. Nothing happens with fewer than 2
// frames or with frames larger than 8 bytes, the size of stereo floats.
void CSamplePlayer::ReverseSample()
{
    CSampleInfo* r = SelectedRecord();
    if (!r) return;
    const uint32_t frames = r->PlayableFrames();
    const size_t fb = r->FrameBytes();
    if (frames < 2 || fb > 8) return;
    CMemBlock* data = CopyOfData(r);
    if (!data) return;
    const unsigned char* in = r->m_pData->m_pData;
    unsigned char* d = data->m_pData;
    for (uint32_t i = 0; i < frames; ++i) std::memcpy(d + (size_t)i * fb, in + (size_t)(frames - 1 - i) * fb, fb);
    InstallEditedData(r, data);
}

bool CSamplePlayer::BeginRecording()
{
    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    // The buffer and the record are made before anything is replaced: a failure loses nothing.
    CSampleInfo* r = new (std::nothrow) CSampleInfo;
    // 200 bytes per unit of the sample rate hold 25 seconds of stereo floats at 8 bytes a frame:
    // at 44100 that is 8820000 bytes or 1102500 frames.
    if (!r || !r->m_pData || !r->m_pData->Alloc((unsigned)(200u * (unsigned)rate))) {
        delete r;
        m_nRecordState = -1;
        return false;
    }
    std::memset(r->m_pData->m_pData, 0, r->m_pData->m_nSize);
    // The frame count stays 0 while recording; EndRecording fills it in from the write position.
    SetFormat(r, (uint32_t)rate, 32, 2, 0);

    LockSamples();
    int index = m_nSelected;
    // With no valid selection the recording replaces the last record, or becomes the first one of
    // an empty list.
    if (index < 0 || index >= m_nSamples) index = m_nSamples > 0 ? m_nSamples - 1 : 0;
    std::snprintf(r->m_szName, kSampleNameSize, "Sample %d.wav", index + 1);
    if (index < m_nSamples) {
        delete m_pSamples[index];
    } else {
        ++m_nSamples;
    }
    m_pSamples[index] = r;
    m_nRecordSample = index;
    m_nRecordPos.store(0, std::memory_order_relaxed);
    UpdateSamples();
    m_iChannels = 2;
    // Set after UpdateSamples, which would put it back to -1. State 1 waits for sound;
    // RenderRecording moves on to 2 once it stores frames and to 3 when the buffer is full.
    m_nRecordState = 1;
    UnlockSamples();
    return true;
}

// The position counts floats, two to a frame, so 9600 means 4800 frames. The acquire pairs with
// the release in RenderRecording: values up to this position are complete when it is read.
uint32_t CSamplePlayer::RecordedFrames() const
{
    if (m_nRecordState == -1) return 0;
    const int pos = m_nRecordPos.load(std::memory_order_acquire);
    return pos > 0 ? (uint32_t)(pos / 2) : 0;
}

// Taking the lock first ensures that no block is still writing. The buffer is then cut down to the
// frames recorded. False means that there was no record to finish or no memory for the shorter
// block, in which case the recording is dropped.
bool CSamplePlayer::EndRecording()
{
    LockSamples();
    bool ok = false;
    CSampleInfo* r = m_nRecordSample >= 0 && m_nRecordSample < m_nSamples ? m_pSamples[m_nRecordSample] : nullptr;
    m_nRecordState = -1;
    if (r && r->m_pData) {
        // The frames the render wrote, held inside the buffer.
        const int pos = m_nRecordPos.load(std::memory_order_acquire);
        const uint32_t recorded = pos > 0 ? (uint32_t)(pos / 2) : 0;
        const size_t room = r->m_pData->m_nSize / 8;
        r->m_nFrames = recorded <= room ? recorded : (uint32_t)room;
        // Asked only after m_nFrames is set, since until then the record declares no frames.
        const uint32_t frames = r->PlayableFrames();
        CMemBlock trimmed;
        if (trimmed.Alloc((unsigned)((size_t)frames * 8))) {
            if (frames) std::memcpy(trimmed.m_pData, r->m_pData->m_pData, (size_t)frames * 8);
            r->m_pData->TakeOver(trimmed);
            r->m_nFrames = frames;
            ok = true;
        } else {
            r->m_pData->Free();   // the recording is lost
            r->m_nFrames = 0;
        }
        r->Sanitize(m_bFloatData);
    }
    UnlockSamples();
    return ok;
}

// Holds one block of input for the next RenderRecording and ignores input when no recording is on.
// Frames beyond the buffer's capacity are cut off. A missing channel makes both silent; otherwise
// the array has to hold two pointers.
void CSamplePlayer::FeedRecordInput(float** channels, int frames)
{
    if (m_nRecordState == -1 || !m_pRecordInput) return;
    CSignalBuffer* b = m_pRecordInput;
    const int n = frames < 0 ? 0 : (frames > b->m_iCapacity ? b->m_iCapacity : frames);
    b->SetChannels(2);
    b->m_iLength = n;
    const float* l = channels ? channels[0] : nullptr;
    const float* r = channels ? channels[1] : nullptr;
    if (!l || !r) {
        std::memset(b->m_pLeft, 0, sizeof(float) * (size_t)b->m_iCapacity);
        std::memset(b->m_pRight, 0, sizeof(float) * (size_t)b->m_iCapacity);
    } else {
        std::memcpy(b->m_pLeft, l, sizeof(float) * (size_t)n);
        std::memcpy(b->m_pRight, r, sizeof(float) * (size_t)n);
    }
    m_bInputReceived = 1;
}

// Renders one block. Once EnterRender has succeeded, every way out has to pass LeaveRender, or the
// next LockSamples would wait forever.
CSignalBuffer* CSamplePlayer::GetData(int n)
{
    if (!m_bParamsMade) return nullptr;
    if (!EnterRender()) {
        // The list is being changed: a silent block, nothing of the list is read.
        CreateOutput();
        if (m_pOutput) m_pOutput->m_bSilent = 0;
        return ClearOutput(n < 0 ? 0 : (n > m_iBlockSize ? m_iBlockSize : n));
    }
    // Comes before anything that looks at the records, so that a clone renders from its master's
    // present list.
    FollowMasterList();
    PrepareBlock();
    if (CSignalBuffer* done = BeginProcess(n)) {
        LeaveRender();
        return done;
    }
    if (m_bSkippedBlock > 0) OnSkippedBlock();
    float* out = GetOutputBuffer(n);
    if (out) {
        // Only a player without a master records; a clone goes to playback whatever its state
        // says.
        if (m_nRecordState != -1 && !m_pMaster) {
            EvaluateOutputLevel(n);
            RenderRecording(n);
        } else {
            RenderPlayback(n);
        }
    }
    ApplyOutputGain(n);
    CSignalBuffer* result = EndProcess();
    LeaveRender();
    return result;
}

// Passes the fed input through to the output and, from the first audible frame on, stores it in
// the record. A block longer than the input is filled up with zeros, which are stored too once
// recording has started. In state 3 the block is silent, since only states 1 and 2 get past the
// first test.
void CSamplePlayer::RenderRecording(int n)
{
    CSignalBuffer* o = m_pOutput;
    CSignalBuffer* in = m_pRecordInput;
    CSampleInfo* r = m_nRecordSample >= 0 && m_nRecordSample < m_nSamples ? m_pSamples[m_nRecordSample] : nullptr;
    if ((m_nRecordState != 1 && m_nRecordState != 2) || !m_bInputReceived || !in || !r || !r->m_pData ||
        !r->m_pData->m_pData) {
        // Nothing fresh to pass through: silence rather than the last block again.
        if (o) o->m_bSilent = 0;
        ClearOutput(n);
        return;
    }
    float* data = (float*)r->m_pData->m_pData;
    // Capacity in floats, of which each frame takes two.
    const int capacity = (int)(r->m_pData->Capacity() / 4);
    bool full = false;
    int pos = m_nRecordPos.load(std::memory_order_relaxed);
    const int started = m_nRecordState;
    int state = started;
    const int len = in->m_iLength < n ? in->m_iLength : n;
    for (int i = 0; i < n; ++i) {
        const float l = i < len ? in->m_pLeft[i] : 0.0f;
        const float rr = i < len ? in->m_pRight[i] : 0.0f;
        // Room is needed for both values of a frame: with a capacity of 10 the last frame goes to
        // position 8, and at 10 the buffer is full. The input is still passed through for the rest
        // of the block.
        if (pos + 2 > capacity) {
            full = true;
        } else {
            // Leading silence is skipped, and one channel above the threshold is enough to start.
            // Later silence is stored, because the state does not go back to 1.
            if (state == 1 && (std::fabs(l) > 0.00001f || std::fabs(rr) > 0.00001f)) state = 2;
            if (state == 2) {
                data[pos] = l;
                data[pos + 1] = rr;
                pos += 2;
            }
        }
        if (o) {
            o->m_pLeft[i] = l;
            if (o->m_iChannels == 2) o->m_pRight[i] = rr;
        }
    }
    // The values first, then the count that hands them over; the entry's own frame count is
    // left to EndRecording (a save or a panel may read the entry meanwhile).
    m_nRecordPos.store(pos, std::memory_order_release);
    if (full) state = 3;
    if (state != started) m_nRecordState = state;
    // Marks the input as used, so that a block without fresh input does not record the same frames
    // twice.
    m_bInputReceived = 0;
}

// Fills mod, which needs room for count pointers, with the left channel of each modulated
// parameter's signal and null for the others. The result tells whether there is any modulation to
// follow.
bool CSamplePlayer::ModulatedSlots(const float** mod, int count) const
{
    bool any = false;
    for (int s = 0; s < count; ++s) {
        mod[s] = m_bParamModulated[s] && m_pParamSignal[s] ? m_pParamSignal[s]->m_pLeft : nullptr;
        if (mod[s]) any = true;
    }
    return any;
}

// Returns the first record in list order whose velocity range holds the velocity, or -1. With
// record 0 on velocities 0 ... 63 and record 1 on 64 ... 127 for the same key, velocity 100 gives
// 1. Keys above 119 play nothing, even though the map is built up to 127.
int CSamplePlayer::KeyMapSample(int key, int velocity) const
{
    if (key < 0 || key > 119) return -1;
    for (int j = 0; j < m_KeyCount[key] && j < kKeyMapDepth; ++j) {
        const int idx = m_KeyMap[key][j];
        const CSampleInfo* r = idx < m_nSamples ? m_pSamples[idx] : nullptr;
        if (r && r->m_nVelLow <= velocity && velocity <= r->m_nVelHigh) return idx;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------
// Storage.

void CSamplePlayer::Save(CStorage* storage)
{
    SaveSamples(storage);
}

void CSamplePlayer::Load(CStorage* storage)
{
    LoadSamples(storage);
}

// The samples are copied only between machines of the same type; the comparison of type names is
// what makes the cast valid.
void CSamplePlayer::CopyParams(CMachine* other)
{
    CMachine::CopyParams(other);
    if (other && other != this && other->m_pszType && m_pszType && std::strcmp(other->m_pszType, m_pszType) == 0)
        CopySamplesDeep(static_cast<CSamplePlayer*>(other));
}

void CSamplePlayer::SetInput(float** channels, int frames, int, float)
{
    FeedRecordInput(channels, frames);
}

// Writes the version, the parameters and the count, then the headers of all records, and after
// them the data of all records, each with its length. LoadSamples reads in this order, so a change
// here needs a new version and a matching branch there.
void CSamplePlayer::SaveSamples(CStorage* s)
{
    EnterStorage(s, this);
    int version = kSampleDataVersion;
    s->WriteInt(&version);
    SaveParams(s);
    int count = m_nSamples < 0 ? 0 : (m_nSamples > kMaxSamples ? kMaxSamples : m_nSamples);
    s->WriteInt(&count);
    // A recording under way is saved as far as the render has published it: its values up to
    // there are written and stay as they are.
    const int recording = m_nRecordState != -1 && !m_pMaster ? m_nRecordSample : -1;
    // Read once for the whole save: the render may go on storing frames meanwhile, and the header
    // and the data length of the record have to agree.
    const uint32_t recorded = recording >= 0 ? RecordedFrames() : 0;
    auto savedFrames = [&](int i, const CSampleInfo* r) -> uint32_t {
        if (i != recording || !r->m_pData || !r->m_pData->m_pData || r->m_nChannels != 2 || r->m_nBits != 32)
            return r->PlayableFrames();
        const size_t room = r->m_pData->m_nSize / 8;
        return recorded <= room ? recorded : (uint32_t)room;
    };
    for (int i = 0; i < count; ++i) {
        // A null entry is stored as a blank record with a data length of 0, so the number of
        // headers and data blocks still matches the count.
        CSampleInfo empty;
        const CSampleInfo* r = m_pSamples[i] ? m_pSamples[i] : &empty;
        unsigned u = r->m_nSampleRate;
        s->WriteUInt(&u);
        u = r->m_nBits;
        s->WriteUInt(&u);
        u = r->m_nChannels;
        s->WriteUInt(&u);
        int frames = (int)savedFrames(i, r);
        s->WriteInt(&frames);
        s->WriteString(r->m_szName);
        u = r->m_nLoopStart;
        s->WriteUInt(&u);
        u = r->m_nLoopEnd;
        s->WriteUInt(&u);
        int v = r->m_nRootKey;
        s->WriteInt(&v);
        v = r->m_nFineTune;
        s->WriteInt(&v);
        unsigned char loop = r->m_bLoop ? 1 : 0;
        s->WriteByte(&loop);
        v = r->m_nKeyLow;
        s->WriteInt(&v);
        v = r->m_nKeyHigh;
        s->WriteInt(&v);
        v = r->m_nVelLow;
        s->WriteInt(&v);
        v = r->m_nVelHigh;
        s->WriteInt(&v);
    }
    for (int i = 0; i < count; ++i) {
        // Exactly the whole frames: no slack of the block goes into the patch.
        const CSampleInfo* r = m_pSamples[i];
        // Frames times frame size: 1000 frames of stereo floats give 8000 bytes.
        int length = r ? (int)((size_t)savedFrames(i, r) * r->FrameBytes()) : 0;
        s->WriteInt(&length);
        if (length > 0) s->WriteData(r->m_pData->m_pData, (unsigned)length);
    }
}

// Reads everything into a local list first, so the records being played stay untouched until
// ReplaceRecords. Version 0 has one record without a count, whose header ends after the name; from
// version 1 on there are a count, loop and tuning, and from version 3 on key and velocity ranges.
// Version 1 carries no sample data.
void CSamplePlayer::LoadSamples(CStorage* s)
{
    EnterStorage(s, this);

    CSampleInfo* list[kMaxSamples] = {};
    int count = 0;
    int version = 0;
    s->ReadInt(&version);
    m_iLoadedVersion = version;
    bool refused = false;
    if (version < 0) {
        refused = true;
    } else {
        LoadParams(s);
        int stored = 1;
        if (version >= 1) s->ReadInt(&stored);
        if (stored < 0 || stored > kMaxSamples) {
            refused = true;
        } else {
            for (int i = 0; i < stored; ++i) {
                CSampleInfo* r = new (std::nothrow) CSampleInfo;
                if (!r) break;
                list[count++] = r;
                s->ReadUInt(&r->m_nSampleRate);
                s->ReadUInt(&r->m_nBits);
                s->ReadUInt(&r->m_nChannels);
                int frames = 0;
                s->ReadInt(&frames);
                r->m_nFrames = frames < 0 ? 0 : (uint32_t)frames;
                s->ReadString(r->m_szName, kSampleNameSize);
                if (version < 1) continue;
                s->ReadUInt(&r->m_nLoopStart);
                s->ReadUInt(&r->m_nLoopEnd);
                int v = kDefaultRootKey;
                s->ReadInt(&v);
                r->m_nRootKey = (uint8_t)v;
                v = 0;
                s->ReadInt(&v);
                r->m_nFineTune = (int8_t)v;
                unsigned char loop = 0;
                s->ReadByte(&loop);
                r->m_bLoop = loop;
                if (version >= 3) {
                    // The stream holds the ranges as ints while the fields are single bytes, so
                    // they are read through this array, in the order in which SaveSamples writes
                    // them.
                    int key[4] = {r->m_nKeyLow, r->m_nKeyHigh, r->m_nVelLow, r->m_nVelHigh};
                    for (int& k : key) s->ReadInt(&k);
                    r->m_nKeyLow = (int8_t)key[0];
                    r->m_nKeyHigh = (int8_t)key[1];
                    r->m_nVelLow = (int8_t)key[2];
                    r->m_nVelHigh = (int8_t)key[3];
                }
            }
            if (version != 1)
                for (int i = 0; i < count; ++i) s->ReadMemBlock(list[i]->m_pData);
        }
    }
    if (refused) {
        for (int i = 0; i < count; ++i) delete list[i];
        count = 0;
        // Skips what was not read, so that whatever comes after this machine's chunk is still
        // found. The empty list then leaves the player with one blank record.
        s->SeekChunkEnd();
        DebugPrint("%s: stored sample list refused (version %d)\n", m_pszType ? m_pszType : "", version);
    }

    // Every record is brought into the safe ranges; damaged ones are named once.
    int damaged = 0, first = -1;
    for (int i = 0; i < count; ++i) {
        // A false result marks a record with less data than its header declares. If the records at
        // indexes 2 and 5 are damaged, the single message names sample 3 and a total of 2.
        if (!list[i]->Sanitize(m_bFloatData)) {
            if (first < 0) first = i;
            ++damaged;
        }
    }
    if (damaged)
        MsgBox(0,
               "Sample %d (\"%s\") of this patch holds less sample data than it declares; %d damaged sample(s) "
               "play only the data present",
               first + 1, list[first]->m_szName, damaged);

    ReplaceRecords(list, count);
}

// Takes over the records of a list without gaps and with at most kMaxSamples entries. It takes the
// sample lock itself, so it must not be called with the lock held. The selection is kept while it
// still fits the new list and otherwise goes to 0.
void CSamplePlayer::ReplaceRecords(CSampleInfo** list, int count)
{
    LockSamples();
    DeleteRecords();
    for (int i = 0; i < count; ++i) m_pSamples[i] = list[i];
    m_nSamples = count;
    if (m_nSamples == 0) SetOneEmptyEntry();
    if (m_nSelected < 0 || m_nSelected >= m_nSamples) m_nSelected = 0;
    SetSampleRange();
    UpdateSamples();
    UnlockSamples();
}

// Gives this player records and data blocks of its own, so that neither player depends on the
// other's lifetime or edits. If memory runs out, the list ends with the records made so far.
void CSamplePlayer::CopySamplesDeep(CSamplePlayer* source)
{
    if (!source || source == this) return;
    CSampleInfo* list[kMaxSamples] = {};
    int count = 0;
    const int n = source->m_nSamples < 0 ? 0 : (source->m_nSamples > kMaxSamples ? kMaxSamples : source->m_nSamples);
    for (int i = 0; i < n; ++i) {
        const CSampleInfo* from = source->m_pSamples[i];
        CSampleInfo* r = new (std::nothrow) CSampleInfo;
        if (!r) break;
        list[count++] = r;
        // A null entry of the source leaves a blank record here, so the later samples keep their
        // indexes.
        if (!from) continue;
        r->m_nSampleRate = from->m_nSampleRate;
        r->m_nBits = from->m_nBits;
        r->m_nChannels = from->m_nChannels;
        r->m_nFrames = from->m_nFrames;
        std::memcpy(r->m_szName, from->m_szName, kSampleNameSize);
        r->m_szName[kSampleNameSize - 1] = 0;
        r->m_nLoopStart = from->m_nLoopStart;
        r->m_nLoopEnd = from->m_nLoopEnd;
        r->m_nRootKey = from->m_nRootKey;
        r->m_nFineTune = from->m_nFineTune;
        r->m_bLoop = from->m_bLoop;
        r->m_nVelLow = from->m_nVelLow;
        r->m_nVelHigh = from->m_nVelHigh;
        r->m_nKeyLow = from->m_nKeyLow;
        r->m_nKeyHigh = from->m_nKeyHigh;
        if (from->m_pData && r->m_pData) r->m_pData->CopyFrom(*from->m_pData);
        // Uses this player's own data format and not the source's, and runs last because it checks
        // the declared frames against the copied data.
        r->Sanitize(m_bFloatData);
    }
    ReplaceRecords(list, count);
}
