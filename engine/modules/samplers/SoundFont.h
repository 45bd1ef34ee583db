#pragma once
// The SoundFont 2 bank reader behind the sample players' bank import: a RIFF chunk reader over a
// file descriptor, the parser that builds a bank record from the "pdta" lists, three process-wide
// bank slots with their status word, the bank's validation, and the preset walker that works
// out, for every sample a bank-0 preset plays, its key and velocity range, loop and root key.
//
// Sample points are never held here: only the position of the "smpl" data in the file.
//
// Everything read from the file is bounded before it is used: chunk sizes against the file,
// record counts against the chunk, every list index against its list (a walk never follows an
// index into a list's terminal record or beyond it), sample points against the "smpl" chunk.
//
// Main thread only: the slot table and the status word are process-wide and unguarded.
#include <cstddef>
#include <cstdint>
#include <cstdio>

// --- RIFF chunks.
class KRiffFile {
public:
    KRiffFile();
    ~KRiffFile();
    KRiffFile(const KRiffFile&) = delete;
    KRiffFile& operator=(const KRiffFile&) = delete;

    // 0 done, 1 not a RIFF file, 2 a chunk would end beyond the RIFF chunk, 3 a searched chunk
    // is not there, 4 the file cannot be opened or its first header read, 5 a read or seek failed.
    int Open(const char* path);
    int Rewind();
    int ReadHeader();
    int Next();
    // The first chunk, in file order from the start (entering every list), whose id or form
    // type is id; the file is then placed at its data.
    int Find(const char* id);
    // count records of size bytes into buffer; the number read.
    size_t Read(void* buffer, size_t size, size_t count);
    void Close();

    uint32_t Id() const { return m_nId; }
    uint32_t Size() const { return m_nSize; }
    uint32_t FormType() const { return m_nForm; }
    uint64_t DataPosition() const { return m_nDataPos; }
    // Bytes of the current chunk's data that the file really holds.
    uint64_t SizeInFile() const;

    int m_nFd;   // the open file, -1 when none
    uint64_t m_nPos;   // where the next header or Read begins
    uint32_t m_nId;
    uint32_t m_nSize;   // data bytes (after the form type, once Next ran over it)
    uint32_t m_nForm;   // form type of "RIFF" and "LIST", else 0
    uint64_t m_nDataPos;
    uint64_t m_nEnd;   // end of the outer RIFF chunk, never beyond the file
    uint64_t m_nFileSize;

private:
    // A header as a Find sees it.
    struct WalkStep {
        uint32_t id, size, form;
        uint64_t dataPos;
    };
    // An id or form type and the first header, in the order a Find walks them, that has it.
    struct FirstSeen {
        uint32_t value;
        WalkStep step;
    };
    static constexpr int kFirstSeen = 64;
    static constexpr size_t kWindow = 4096;
    // Walks the file's headers once, as a Find does from the start, and notes where each id and
    // form type is first seen, so that a bank's twenty-odd searches read its headers once. After
    // kFirstSeen different values the walk stops; a search for another value reads on from there.
    void Walk();
    bool Note(uint32_t value, const WalkStep& step);
    // From the current header to the next one of the walk: into a list, else over the chunk.
    int Step();
    void Restore(const WalkStep& step);
    // Up to n bytes from byte `at` on; the number read. Short reads (headers) come through a
    // window of the file, so that a run of small chunks is not a read each.
    size_t ReadAt(void* to, size_t n, uint64_t at);
    size_t ReadFile(void* to, size_t n, uint64_t at);

    FirstSeen m_First[kFirstSeen];
    int m_nFirst;
    bool m_bWalked;
    bool m_bWalkCut;   // the walk stopped at m_CutAt with values left unnoted
    WalkStep m_CutAt;
    unsigned char m_Window[kWindow];
    uint64_t m_nWindowPos;
    size_t m_nWindowLength;
};

// --- The bank.
#pragma pack(push, 1)
struct sfPresetHeader {
    char achPresetName[20];
    uint16_t wPreset;
    uint16_t wBank;
    uint16_t wPresetBagNdx;
    uint32_t dwLibrary;
    uint32_t dwGenre;
    uint32_t dwMorphology;
};
struct sfBag {
    uint16_t wGenNdx;
    uint16_t wModNdx;
};
struct sfGenerator {
    uint16_t sfGenOper;
    uint16_t genAmount;   // keyRange and velRange: low byte, high byte
};
struct sfInst {
    char achInstName[20];
    uint16_t wInstBagNdx;
};
#pragma pack(pop)
static_assert(sizeof(sfPresetHeader) == 38, "preset header record");
static_assert(sizeof(sfInst) == 22, "instrument record");

// A sample header as read (46 bytes in the file), then the reader's own fields.
struct sfSample {
    char achSampleName[21];   // 20 bytes of the file, always terminated
    uint32_t dwStart;
    uint32_t dwEnd;
    uint32_t dwStartloop;
    uint32_t dwEndloop;
    uint32_t dwSampleRate;
    uint8_t byOriginalPitch;
    int8_t chPitchCorrection;
    uint16_t wSampleLink;
    uint16_t sfSampleType;
    // Written by the preset walk.
    uint8_t keyLow, keyHigh, velLow, velHigh;
    uint8_t loop;
    int64_t walkedLoopStart;   // absolute points; the header's own loop until a zone loops it
    int64_t walkedLoopEnd;
    // Used by the import.
    uint8_t joined;
};

constexpr int kSfGenerators = 61;   // generator numbers 0..60
constexpr int kSfZoneSlots = 62;   // one per generator, and one scratch slot nothing reads

struct KSoundFontZone {
    int32_t v[kSfZoneSlots];
};

struct KSoundFontBank {
    KSoundFontBank();
    ~KSoundFontBank();
    KSoundFontBank(const KSoundFontBank&) = delete;
    KSoundFontBank& operator=(const KSoundFontBank&) = delete;

    sfPresetHeader* m_pPresets;
    int m_nPresets;
    sfBag* m_pPresetBags;
    int m_nPresetBags;
    sfGenerator* m_pPresetGens;
    int m_nPresetGens;
    int m_nPresetMods;   // modulators are counted, never used
    sfInst* m_pInsts;
    int m_nInsts;
    sfBag* m_pInstBags;
    int m_nInstBags;
    sfGenerator* m_pInstGens;
    int m_nInstGens;
    int m_nInstMods;
    sfSample* m_pSamples;
    int m_nSamples;   // terminal record included
    KSoundFontZone m_DefaultZone;
    char m_szName[256];
    uint32_t m_nVersion;   // the "ifil" word: major version in the low 16 bits
};

// Parses a bank file. Parser status: 4 a list could not be read, 5 the file cannot be opened,
// 6 ROM samples without an "irom" chunk, 8 "pdta" or one of its lists missing, 10 "ifil"
// missing or not version 2.
class KSoundFontParser {
public:
    KSoundFontParser();
    ~KSoundFontParser();
    // The bank (the caller owns it), or null with m_nStatus set.
    KSoundFontBank* Open(const char* path);

    int m_nStatus;
    uint32_t m_nSmplSize;   // bytes of the "smpl" chunk as declared (0 without one)
    bool m_bSmpl;   // the file holds a "smpl" chunk
    uint64_t m_nSmplPos;   // where its data begins
    // INFO texts, at most 65535 bytes each, terminated.
    char* m_pInfo[10];
    uint32_t m_nInfoSize[10];

private:
    KSoundFontBank* ParseBank(KRiffFile& riff);
    bool ReadInfo(KRiffFile& riff);
    void* ReadRecords(KRiffFile& riff, const char* id, size_t recordSize, int* count);
    bool ReadSampleHeaders(KRiffFile& riff, KSoundFontBank* bank);
    KSoundFontParser(const KSoundFontParser&) = delete;
    KSoundFontParser& operator=(const KSoundFontParser&) = delete;
};

// The bank's lists are consistent with each other and its samples lie in the "smpl" data.
bool ValidateSoundFontBank(const KSoundFontBank* bank, uint64_t sampleDataBytes);

// --- Slots (three loaded banks). Status word: 1 parse failed, 2 slot above 2, 4 all slots
// taken, 5 the slot holds no bank, 7 validation failed.
int LoadSoundFont(const char* path);
int UnloadSoundFont(int slot);
sfSample* GetSampleHeaders(int slot, int* count);
uint64_t GetSampleDataOffset(int slot);
// Bytes of the "smpl" data as declared (the file may hold fewer).
uint64_t GetSampleDataSize(int slot);
KSoundFontBank* GetSoundFontBank(int slot);
int GetSoundFontStatus();

// --- The preset walker.
class KPresetWalker {
public:
    KPresetWalker();
    KSoundFontBank* SetBank(KSoundFontBank* bank);
    void WalkPreset(int preset);

    KSoundFontBank* m_pBank;
    // Preset zone ranges (low, high) and the instrument zone's.
    uint8_t m_PresetKey[2], m_PresetVel[2];
    uint8_t m_InstKey[2], m_InstVel[2];
    KSoundFontZone m_PresetGlobal;
    KSoundFontZone m_PresetZone;
    KSoundFontZone m_InstGlobal;
    KSoundFontZone m_Zone;

private:
    void WalkInstrument(int inst);
    void ApplyZone(int sample);
};

// 0 and the preset index; 10 without a bank; 14 when no preset (terminal one excluded) has this
// bank and program number.
int FindPreset(KPresetWalker* walker, int bank, int program, int* index);

// The zone slot of a generator number (the scratch slot for those a zone does not keep).
int GeneratorSlot(int generator);
