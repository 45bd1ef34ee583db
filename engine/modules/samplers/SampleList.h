#pragma once
// The sample list of the sample players ("Sampler", "Granular"): up to 512 sample records, the
// key map that assigns them to MIDI notes, the busy word that keeps the audio thread away from
// the list while the main thread changes it, loading WAV files into list entries, the list's
// storage in patches and recording from the host input.
//
// CSamplePlayer is the module base both players derive from. The master module owns the
// records; its voice clones hold the same pointers and own none.
//
// Threads: every list operation runs on the main thread. The render never takes the busy
// word: it announces itself in the owner's render count and renders silence while the busy
// word is raised. A taker raises the word and then waits until no render of the list is under
// way, so that a record is never freed under a block that began before the word was raised.
// A host thread's state save writes the records into the patch under the engine lock, so the
// busy word is only ever raised with the engine lock held (LockSamples takes it first). The
// one order of the locks, wherever more than one is taken: the patch-edit (or patch-read)
// scope, then the engine lock, then the busy word. No message box is shown while they are held.
//
// A recording is written by the render alone: while it runs, the recorded entry's frame count
// stays 0 and the frames written so far are published in m_nRecordPos (a release store after
// the values), which a save and the panels read instead; EndRecording gives the entry its frames.
//
// Every record, whatever put it there (a WAV file, a patch, a copy), passes Sanitize before a
// player reads it: 1 or 2 channels, 16, 24 or 32 bits, frames within the data block, the loop
// inside the frames, keys and velocities within 0..127, the root key within 0..127.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Machine.h"
#include "Memory.h"
#include "RelaxedWord.h"
#include "SampleInfo.h"

class CParam;
class CSignalBuffer;
class KWavFile;

constexpr int kMaxSamples = 512;   // entries of a list
constexpr int kKeyMapDepth = 8;   // samples listed per MIDI note
constexpr int kRecordInputFrames = 256;
constexpr int kSampleDataVersion = 3;

// Converts raw sample bytes of the given width to floats (16 bits x 2^-15, packed 24 bits x
// 2^-23, 32 bits taken as floats). frames x channels values are read from `raw`, which holds
// at least that many. Null when the width is not 16, 24 or 32 or memory is short.
CMemBlock* ConvertSampleToFloat(const unsigned char* raw, unsigned bits, unsigned channels, uint32_t frames);

// Converts frames x channels signed 32-bit little-endian integers to floats (x 2^-31). Null when
// memory is short.
CMemBlock* ConvertInt32SampleToFloat(const unsigned char* raw, unsigned channels, uint32_t frames);

// Why a parsed WAV image gave no record (MakeWavRecord).
enum EWavRecordResult {
    kWavRecordOk = 0,
    kWavRecordChannels,   // not mono or stereo
    kWavRecordBits,   // not 16, 24 or 32 bits
    kWavRecordEmpty,   // no whole frame of data
    kWavRecordMemory,   // the data block could not be allocated (or exceeds the largest block)
    kWavRecordFormat,   // 32 bits of a format other than integer (1) or float (3)
};

// Makes a new record, in no list, from a parsed WAV image: its format and data (16 bits kept as
// integers unless floatData, 24 and 32 bits as floats, 32-bit integer data scaled by 2^-31;
// with floatData every record is float and 32 bits), keys 0-119, velocities 0-127, no loop, no name. *bytes receives the size of
// the data block (also when it could not be allocated). The file's own loop is left to the
// caller (wav.m_bFileLoop and its points).
EWavRecordResult MakeWavRecord(const KWavFile& wav, bool floatData, CSampleInfo** out, size_t* bytes);

// The signed 24-bit little-endian value at p, as a float of full scale +-1.
inline float Sample24ToFloat(const unsigned char* p)
{
    const int32_t v = (int32_t)(((uint32_t)p[0] << 8) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 24)) >> 8;
    return (float)v * (1.0f / 8388608.0f);
}

// What a caller holds while a load or import changes a player's list, after its file was read
// (the editor holds the render off there, so that the read itself never silences the patch).
class CSampleInstallScope {
public:
    virtual void Enter() = 0;
    virtual void Leave() = 0;

protected:
    ~CSampleInstallScope() = default;
};

class CSamplePlayer : public CMachine {
public:
    // floatData: every record is kept as 32-bit float ("Granular"); zeroBasedIndex: the
    // "Sample" parameter counts from 0 ("Granular") rather than from 1.
    CSamplePlayer(bool floatData, bool zeroBasedIndex);
    ~CSamplePlayer() override;

    // --- The busy word (main thread, or a host thread's state load): the engine lock is taken
    // first and held until UnlockSamples.
    void LockSamples();
    void UnlockSamples();
    // The module whose busy word and render count guard this list (the master of a clone).
    CSamplePlayer* ListOwner();

    // --- List operations (main thread; all but the last three take the busy word).
    bool AddSample();
    void RemoveSample();
    void ClearSamples();
    // A load or import reads and converts its file first; `scope` (when given) is entered just
    // before the list changes and left once it has.
    bool LoadSample(int index, const char* path, CSampleInstallScope* scope = nullptr);
    // LoadSample from a file image already in memory; `name` becomes the entry's name.
    bool LoadSampleImage(int index, const void* image, size_t size, const char* name,
                         CSampleInstallScope* scope = nullptr);
    bool BeginRecording();
    bool EndRecording();
    // The whole frames the running recording has written so far (any thread; 0 when none runs).
    uint32_t RecordedFrames() const;
    // Edit the selected record's values on a copy that replaces its data under the lock.
    void NormalizeSample();
    void ReverseSample();
    void UpdateSamples();
    void BuildKeyMap();
    void CopySamplesFrom(CMachine* master);

    // Sets the "Sample" parameter's range for the current count.
    void SetSampleRange();

    // --- Imports (main thread). The file is read into a new list first; only a successful
    // read replaces the module's list (under the busy word), so a failed import changes
    // nothing. Both show their messages through MsgBox.
    // The regions of an SFZ instrument file.
    bool ImportSfz(const char* path, CSampleInstallScope* scope = nullptr);
    // The samples of a SoundFont 2 bank, with the ranges, loops and root keys its bank-0
    // presets give them.
    bool ImportSoundFont(const char* path, CSampleInstallScope* scope = nullptr);
    // Replaces the list by count records (taken over; none leaves one empty entry), selects
    // the first and rebuilds everything that depends on the list.
    void InstallImport(CSampleInfo** list, int count, CSampleInstallScope* scope = nullptr);

    // --- Storage of the list: a player's chunk is its sample list.
    void Save(CStorage* storage) override;
    void Load(CStorage* storage) override;
    void SaveSamples(CStorage* s);
    void LoadSamples(CStorage* s);
    // The parameters, and the list as a deep copy when the other module is of the same type
    // (duplicating a module).
    void CopyParams(CMachine* other) override;
    // A deep copy of another player's list.
    void CopySamplesDeep(CSamplePlayer* source);

    // --- Render side (audio thread).
    // Announces a render of the list; false (and nothing announced) while the busy word is
    // raised: the block must then be silent.
    bool EnterRender();
    void LeaveRender();
    // A clone takes its master's list again when it differs.
    void FollowMasterList();
    // The host input for a recording.
    void SetInput(float** channels, int frames, int streams, float gain) override;
    void FeedRecordInput(float** channels, int frames);
    // The module's block: silent while the list is being changed; while the master records, the
    // record input is written into the recorded entry and passed through; otherwise the
    // player's own RenderPlayback.
    CSignalBuffer* GetData(int n) override;
    // The list entry the key map gives a key (0-119) and velocity, or -1.
    int KeyMapSample(int key, int velocity) const;
    // The per-sample values of the first `count` parameter slots that are modulated in this
    // block, null for the others; true when any is.
    bool ModulatedSlots(const float** mod, int count) const;
    // The held key a player shows (top of its note stack, key | velocity << 8, -1 for none)
    // into its slot of the master's shown keys; the master also stores the clones it renders
    // with. A twin publishes nothing.
    void PublishHeldKey(int word);

    // Hooks of GetData: before the block begins (a clone has followed its master's list), after
    // a skipped block, and the block's own sound once the output buffer is there.
    virtual void PrepareBlock() {}
    virtual void OnSkippedBlock() {}
    virtual void RenderPlayback(int n) = 0;

    // Hooks of the players: what UpdateSamples, ClearSamples and LoadSample reset besides the list.
    virtual void OnListChanged() {}
    virtual void OnListCleared() {}
    virtual void OnSampleLoaded() {}

    // The list: entries 0 .. m_nSamples - 1; every entry from the count on is null (each list
    // operation keeps it so), so a walk over the records stops at the count.
    CSampleInfo* m_pSamples[kMaxSamples];
    int m_nSamples;
    int m_nSelected;
    std::atomic<int> m_nSampleLock;   // busy word, raised by the main thread
    std::atomic<int> m_nRendering;   // renders of this list under way (master and clones)
    uint8_t m_KeyCount[128];
    uint16_t m_KeyMap[128][kKeyMapDepth];
    // -1 idle, 1 armed, 2 recording, 3 finished: set to 1 and -1 by the main thread with the
    // render held off, advanced to 2 and 3 by the render; the panels poll it.
    RelaxedWord<int> m_nRecordState;
    int m_nRecordSample;
    std::atomic<int> m_nRecordPos;   // floats written, published by the render (release)
    uint8_t m_bInputReceived;
    uint8_t m_bHasStereo;
    CParam* m_pSample;   // "Sample" / "Sample Index"
    CSignalBuffer* m_pRecordInput;   // 256 frames, stereo
    bool m_bFloatData;
    bool m_bZeroBased;
    // What the panels' key map shows of the held keys: the render publishes it at the end of
    // each block of the master and of each voice clone, and a reset does (PublishHeldKey); the
    // panels read these words, never the note stacks or the clone list the render changes.
    // Kept by the master: slot 0 its own key, slot k + 1 that of clone k; m_iShownVoices the
    // clones in use in its last block.
    RelaxedWord<int> m_iShownKeys[kMaxVoices + 1];
    RelaxedWord<int> m_iShownVoices;

protected:
    // ClearSamples without the locks, for a list no other thread reaches yet: a module being
    // made or reused (which may happen on the rendering thread).
    void EmptyList();
    // Deletes every record of the list and empties it; takes no busy word.
    void DeleteRecords();
    // For a reset for reuse: a master deletes its records; a clone's are its master's and are
    // only let go.
    void LetGoOfRecords();

private:
    // The count brought into 0 .. kMaxSamples: the entries a walk over the list visits.
    int ListedEntries() const;
    // The master's entries and count, as a clone holds them (the records stay the master's).
    void TakeEntriesOf(const CSamplePlayer& master);
    void RenderRecording(int n);
    void SetOneEmptyEntry();
    // Under the busy word, the `count` records of list (at most kMaxSamples, none null) take
    // the place of the module's; an empty list gets one empty entry.
    void ReplaceRecords(CSampleInfo** list, int count);
    bool ReadWavImage(int index, const void* image, size_t size, const char* name, CSampleInstallScope* scope);
    CSampleInfo* SelectedRecord() const;
    // Under the busy word, data takes the place of the record's data block, which is freed.
    void InstallEditedData(CSampleInfo* r, CMemBlock* data);
};
