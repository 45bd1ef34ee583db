/*
 * Reads a SoundFont file into memory and works out how its samples are played. LoadSoundFont has a
 * KSoundFontParser build a KSoundFontBank from the chunks that KRiffFile finds, checks it with
 * ValidateSoundFontBank and stores it in a free slot, which then owns it. A KPresetWalker is given
 * a bank with SetBank, FindPreset turns a bank and program number into an index, and WalkPreset
 * descends through preset zones and instrument zones to samples. Its results are written into the
 * bank's own sfSample records, the same array that GetSampleHeaders hands out. Pointers to a bank
 * or its samples last until UnloadSoundFont.
 */
#include "SoundFont.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "KFile.h"

namespace {

// Packs the first character into the lowest byte, as Le32 does with file bytes, so an id read from
// the file compares directly with one written as text: "RIFF" gives 0x46464952. The id must have
// at least four characters. The casts to unsigned char keep a character above 127 from spreading
// its sign into the higher bytes.
constexpr uint32_t FourCC(const char* id)
{
    return (uint32_t)(unsigned char)id[0] | ((uint32_t)(unsigned char)id[1] << 8) |
        ((uint32_t)(unsigned char)id[2] << 16) | ((uint32_t)(unsigned char)id[3] << 24);
}

constexpr uint32_t kRIFF = FourCC("RIFF");
constexpr uint32_t kLIST = FourCC("LIST");

// Longest INFO text kept.
constexpr uint32_t kMaxInfoBytes = 65535;
// Records of one list: its indices are 16-bit, so one past the largest index at most.
constexpr size_t kMaxListRecords = 65536;

uint16_t Le16(const unsigned char* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}
// Widens each byte before shifting, since a top byte of 128 or more shifted by 24 would overflow a
// signed int.
uint32_t Le32(const unsigned char* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}   // namespace

// ---------------------------------------------------------------------------------------------
// RIFF chunks

KRiffFile::KRiffFile()
    : m_nFd(-1), m_nPos(0), m_nId(0), m_nSize(0), m_nForm(0), m_nDataPos(0), m_nEnd(0), m_nFileSize(0), m_nFirst(0),
      m_bWalked(false), m_bWalkCut(false), m_CutAt{}, m_nWindowPos(0), m_nWindowLength(0)
{
}

KRiffFile::~KRiffFile()
{
    Close();
}

// Can be called repeatedly, and Open relies on it to drop the state of an earlier file. Zeroing
// m_nWindowLength matters as much as closing the descriptor: otherwise ReadAt could answer for the
// next file with bytes of the previous one.
void KRiffFile::Close()
{
    if (m_nFd >= 0) ::close(m_nFd);
    m_nFd = -1;
    m_nFirst = 0;
    m_bWalked = false;
    m_bWalkCut = false;
    m_nWindowLength = 0;
}

int KRiffFile::Open(const char* path)
{
    Close();
    // Regular files only, without waiting on a FIFO; the name is also found without regard to case.
    m_nFd = KFileOpenReadFd(path);
    if (m_nFd < 0) return 4;
    struct stat st;
    if (fstat(m_nFd, &st) != 0 || st.st_size < 0) {
        Close();
        return 4;
    }
    m_nFileSize = (uint64_t)st.st_size;
    // A provisional limit: the real one needs the size in the RIFF header, which is read next.
    m_nEnd = m_nFileSize;
    m_nPos = 0;
    if (ReadHeader() != 0) {
        Close();
        return 4;
    }
    if (m_nId != kRIFF) {
        Close();
        return 1;
    }
    // The RIFF chunk ends where its size says, and never beyond the file.
    const uint64_t end = 8 + (uint64_t)m_nSize + 4;
    // ReadHeader has taken 4 off m_nSize for the form type, so they are added back above: a size
    // field of 1000 leaves 996, and the chunk ends at 8 + 996 + 4 = 1008.
    m_nEnd = end < m_nFileSize ? end : m_nFileSize;
    return 0;
}

// Loops because pread may return fewer bytes than asked or be interrupted by a signal. A result
// below n means end of file or an error, and the two are not told apart. pread leaves the
// descriptor's own offset alone, so m_nPos is the one read position to keep right.
size_t KRiffFile::ReadFile(void* to, size_t n, uint64_t at)
{
    unsigned char* const bytes = (unsigned char*)to;
    size_t done = 0;
    while (done < n) {
        // Keeps at + done within what a signed 64-bit file offset can hold.
        if (at > (uint64_t)INT64_MAX - done) break;
        const ssize_t got = ::pread(m_nFd, bytes + done, n - done, (off_t)(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += (size_t)got;
    }
    return done;
}

size_t KRiffFile::ReadAt(void* to, size_t n, uint64_t at)
{
    // Long reads go straight to the caller's buffer and leave the window as it is, so reading a
    // chunk's data does not evict the headers around it.
    if (n > 16) return ReadFile(to, n, at);
    // Refills unless all n bytes are in the window. With bytes 0 to 4095 held, a 12-byte header at
    // 4090 would need bytes up to 4101, so the window is loaded again from 4090. The first
    // comparison must come first, as the unsigned subtraction would wrap for an earlier position.
    if (at < m_nWindowPos || at - m_nWindowPos + n > m_nWindowLength) {
        m_nWindowPos = at;
        m_nWindowLength = ReadFile(m_Window, kWindow, at);
    }
    // The window starts at or before `at`; what it holds of the n bytes (less only at the end
    // of the file).
    const uint64_t skip = at - m_nWindowPos;
    const size_t have = skip < m_nWindowLength ? m_nWindowLength - (size_t)skip : 0;
    const size_t got = have < n ? have : n;
    std::memcpy(to, m_Window + skip, got);
    return got;
}

int KRiffFile::Rewind()
{
    if (m_nFd < 0) return 5;
    m_nPos = 0;
    return ReadHeader();
}

// Reads the header at m_nPos and moves m_nPos to the chunk's data. For a list the form type counts
// as header: a LIST at 100 with size 50 gets data position 112 and size 46, which still ends at
// 158. On failure m_nId and m_nSize may already be the new header's while m_nDataPos is the old
// one's, so go on from Rewind or Find, not from Next.
int KRiffFile::ReadHeader()
{
    if (m_nFd < 0) return 5;
    unsigned char h[12];
    // Asks for 12 bytes even though a plain chunk's header has 8. The extra 4 do no harm, because
    // ReadAt does not move m_nPos.
    const size_t got = ReadAt(h, sizeof h, m_nPos);
    if (got < 8) return 5;
    m_nId = Le32(h);
    m_nSize = Le32(h + 4);
    m_nForm = 0;
    uint64_t pos = m_nPos + 8;
    if (m_nId == kRIFF || m_nId == kLIST) {
        if (m_nSize < 4 || got < 12) return 5;
        m_nForm = Le32(h + 8);
        m_nSize -= 4;   // the form type is read already
        pos += 4;
    }
    m_nPos = pos;
    m_nDataPos = pos;
    return 0;
}

// Starts from m_nDataPos rather than m_nPos, so it lands on the same header however much of the
// chunk Read has consumed.
int KRiffFile::Next()
{
    if (m_nFd < 0) return 5;
    const uint64_t next = m_nDataPos + m_nSize;
    if (next > m_nEnd) return 2;
    m_nPos = next;
    return ReadHeader();
}

// Nesting is not tracked. The last chunk inside a list ends where the list ends, so stepping over
// it leads to whatever follows the list.
int KRiffFile::Step()
{
    if (m_nId == kRIFF || m_nId == kLIST) {
        // Enter the list: its first chunk follows the form type.
        if (m_nDataPos + 8 > m_nEnd) return 3;
        m_nPos = m_nDataPos;
        return ReadHeader();
    }
    return Next();
}

// Needs no file access: the saved values are all that ReadHeader would set. m_nPos goes to the
// data so that a Read can follow at once.
void KRiffFile::Restore(const WalkStep& step)
{
    m_nId = step.id;
    m_nSize = step.size;
    m_nForm = step.form;
    m_nDataPos = step.dataPos;
    m_nPos = step.dataPos;
}

// Keeps the first header for a value and ignores later duplicates, which is what makes Find return
// the first match. False means that the value is new and the table is full.
bool KRiffFile::Note(uint32_t value, const WalkStep& step)
{
    for (int i = 0; i < m_nFirst; ++i)
        if (m_First[i].value == value) return true;
    if (m_nFirst == kFirstSeen) return false;
    m_First[m_nFirst++] = FirstSeen{value, step};
    return true;
}

void KRiffFile::Walk()
{
    m_nFirst = 0;
    m_bWalked = true;
    m_bWalkCut = false;
    if (Rewind() != 0) return;
    for (;;) {
        const WalkStep step{m_nId, m_nSize, m_nForm, m_nDataPos};
        // The id and the form type are noted separately, so one LIST header can be found as "LIST"
        // and as "pdta". If the table fills between the two, m_CutAt is this same header, and a
        // search resumed there still meets the form type.
        if (!Note(step.id, step) || (step.form != 0 && !Note(step.form, step))) {
            m_bWalkCut = true;
            m_CutAt = step;
            return;
        }
        // Every header lies at least 8 bytes after the one before, so the walk ends.
        if (Step() != 0 || m_nDataPos > m_nEnd) return;
    }
}

// Walks the headers on the first call after Open and answers from the table from then on. Each
// search is independent of the current position, so chunks can be asked for in an order other than
// the file's. After a failed search the position is unspecified; do not Read then.
int KRiffFile::Find(const char* id)
{
    const uint32_t want = FourCC(id);
    if (m_nFd < 0) return 3;
    if (!m_bWalked) Walk();
    for (int i = 0; i < m_nFirst; ++i) {
        if (m_First[i].value == want) {
            Restore(m_First[i].step);
            return 0;
        }
    }
    if (!m_bWalkCut) return 3;
    // A value the walk did not note: it first appears at the header where the walk stopped or
    // after it.
    Restore(m_CutAt);
    for (;;) {
        if (m_nId == want || (m_nForm != 0 && m_nForm == want)) return 0;
        // Step can read a header that starts at m_nEnd when bytes follow the RIFF chunk. With
        // m_nEnd at 1008, such a header has its data at 1016, beyond the end, and is not
        // considered. Walk stops on the same test.
        if (Step() != 0 || m_nDataPos > m_nEnd) return 3;
    }
}

// With data at 500 and a declared size of 1000 in a 1200-byte file, this gives 700.
uint64_t KRiffFile::SizeInFile() const
{
    if (m_nDataPos >= m_nFileSize) return 0;
    const uint64_t left = m_nFileSize - m_nDataPos;
    return m_nSize < left ? m_nSize : left;
}

size_t KRiffFile::Read(void* buffer, size_t size, size_t count)
{
    if (m_nFd < 0 || !buffer || size == 0) return 0;
    // Keeps size * count from wrapping to a small number.
    if (count > SIZE_MAX / size) count = SIZE_MAX / size;
    const size_t got = ReadAt(buffer, size * count, m_nPos);
    // Advances by bytes, not by whole records: 100 bytes read as 38-byte records return 2 but move
    // the position by 100.
    m_nPos += got;
    return got / size;
}

// ---------------------------------------------------------------------------------------------
// The bank

KSoundFontBank::KSoundFontBank()
    : m_pPresets(nullptr), m_nPresets(0), m_pPresetBags(nullptr), m_nPresetBags(0), m_pPresetGens(nullptr),
      m_nPresetGens(0), m_nPresetMods(0), m_pInsts(nullptr), m_nInsts(0), m_pInstBags(nullptr), m_nInstBags(0),
      m_pInstGens(nullptr), m_nInstGens(0), m_nInstMods(0), m_pSamples(nullptr), m_nSamples(0), m_nVersion(0)
{
    m_szName[0] = 0;
    // The starting values of every instrument zone.
    for (int i = 0; i < kSfZoneSlots; ++i) m_DefaultZone.v[i] = 0;
    m_DefaultZone.v[8] = 13500;
    static const int kTimes[12] = {21, 23, 25, 26, 27, 28, 30, 33, 34, 35, 36, 38};
    for (int g : kTimes) m_DefaultZone.v[g] = -12000;
    m_DefaultZone.v[56] = 100;
    // Outside 0 to 127, so ApplyZone leaves the sample header's pitch alone unless a zone sets
    // this generator.
    m_DefaultZone.v[58] = -1;
    m_DefaultZone.v[GeneratorSlot(55)] = 60 * 256;   // root key 60, correction 0
}

// Owns every list. The constructor nulls the pointers, so a bank whose parse stopped halfway can
// be deleted as it is.
KSoundFontBank::~KSoundFontBank()
{
    delete[] m_pPresets;
    delete[] m_pPresetBags;
    delete[] m_pPresetGens;
    delete[] m_pInsts;
    delete[] m_pInstBags;
    delete[] m_pInstGens;
    delete[] m_pSamples;
}

// Maps every int to a valid index of KSoundFontZone::v, so the walker can store a generator
// without checking it first.
int GeneratorSlot(int generator)
{
    // Generators a zone does not keep share the scratch slot: the unused and reserved numbers,
    // the instrument and sampleID links, the two ranges, and numbers beyond the standard's.
    if (generator < 0 || generator >= kSfGenerators) return kSfZoneSlots - 1;
    switch (generator) {
    case 14:
    case 18:
    case 19:
    case 20:
    case 41:
    case 42:
    case 43:
    case 44:
    case 49:
    case 53:
    case 59:
    case 60: return kSfZoneSlots - 1;
    default: return generator;
    }
}

// ---------------------------------------------------------------------------------------------
// The parser

KSoundFontParser::KSoundFontParser() : m_nStatus(0), m_nSmplSize(0), m_bSmpl(false), m_nSmplPos(0)
{
    for (int i = 0; i < 10; ++i) {
        m_pInfo[i] = nullptr;
        m_nInfoSize[i] = 0;
    }
}

// The INFO texts belong to the parser and go with it; the bank has its own copy of the name.
KSoundFontParser::~KSoundFontParser()
{
    for (int i = 0; i < 10; ++i) delete[] m_pInfo[i];
}

KSoundFontBank* KSoundFontParser::Open(const char* path)
{
    KRiffFile riff;
    if (!path || riff.Open(path) != 0) {
        m_nStatus = 5;
        return nullptr;
    }
    KSoundFontBank* bank = ParseBank(riff);
    riff.Close();
    return bank;
}

// A missing chunk is no error here and leaves its entry null; ParseBank decides which ones it
// needs. False means only that memory ran out. An empty chunk gives a non-null empty text with
// size 0, so null stands for absence.
bool KSoundFontParser::ReadInfo(KRiffFile& riff)
{
    static const char* const kIds[10] = {"ifil", "isng", "irom", "iver", "INAM",
                                         "IPRD", "ICOP", "ICRD", "IENG", "ICMT"};
    for (int i = 0; i < 10; ++i) {
        int found = riff.Find(kIds[i]);
        if (found != 0 && i == 0) found = riff.Find("IFIL");
        if (found != 0) continue;
        // Capped before the terminator is added, so that a huge size cannot wrap.
        uint64_t n = riff.SizeInFile();
        if (n > kMaxInfoBytes) n = kMaxInfoBytes;
        char* text = new (std::nothrow) char[(size_t)n + 1];
        if (!text) return false;
        // Zeroing the whole buffer terminates the text even when the read comes up short.
        std::memset(text, 0, (size_t)n + 1);
        const size_t got = n ? riff.Read(text, 1, (size_t)n) : 0;
        m_pInfo[i] = text;
        m_nInfoSize[i] = (uint32_t)got;
    }
    return true;
}

// Returns the records as raw bytes. Callers cast them to the packed structs, whose layout is that
// of the file, so multi-byte fields rely on a little-endian host. The caller owns the array. On
// null, m_nStatus says why and the count is 0.
void* KSoundFontParser::ReadRecords(KRiffFile& riff, const char* id, size_t recordSize, int* count)
{
    *count = 0;
    if (riff.Find(id) != 0) {
        m_nStatus = 8;
        return nullptr;
    }
    // Bytes left over after the last whole record are ignored: 100 bytes of 38-byte records make
    // 2.
    const size_t n = riff.Size() / recordSize;
    // Checked before allocating, so a forged or damaged size cannot demand more memory than 65536
    // records or the file's own bytes.
    if (n > kMaxListRecords || (uint64_t)n * recordSize > riff.SizeInFile()) {
        m_nStatus = 4;   // more records than a list can index, or the chunk is cut short
        return nullptr;
    }
    unsigned char* data = new (std::nothrow) unsigned char[n * recordSize + 1];
    if (!data) {
        m_nStatus = 4;
        return nullptr;
    }
    if (n && riff.Read(data, recordSize, n) != n) {
        delete[] data;
        m_nStatus = 4;
        return nullptr;
    }
    *count = (int)n;
    return data;
}

// sfSample is not packed and has extra fields, so each 46-byte record is unpacked by offset
// instead of being cast. The bank takes the array only once it is complete.
bool KSoundFontParser::ReadSampleHeaders(KRiffFile& riff, KSoundFontBank* bank)
{
    int n = 0;
    unsigned char* raw = (unsigned char*)ReadRecords(riff, "shdr", 46, &n);
    if (!raw) return false;
    sfSample* s = new (std::nothrow) sfSample[n > 0 ? n : 1];
    if (!s) {
        delete[] raw;
        m_nStatus = 4;
        return false;
    }
    for (int i = 0; i < n; ++i) {
        const unsigned char* p = raw + (size_t)i * 46;
        sfSample& h = s[i];
        // Also clears the fields that the walk and the import use, so a sample no zone reaches
        // keeps loop 0 and an empty range record.
        std::memset(&h, 0, sizeof h);
        std::memcpy(h.achSampleName, p, 20);
        h.achSampleName[20] = 0;
        h.dwStart = Le32(p + 20);
        h.dwEnd = Le32(p + 24);
        h.dwStartloop = Le32(p + 28);
        h.dwEndloop = Le32(p + 32);
        h.dwSampleRate = Le32(p + 36);
        h.byOriginalPitch = p[40];
        h.chPitchCorrection = (int8_t)p[41];
        h.wSampleLink = Le16(p + 42);
        h.sfSampleType = Le16(p + 44);
    }
    delete[] raw;
    bank->m_pSamples = s;
    bank->m_nSamples = n;
    return true;
}

// Each list is read only if the ones before it succeeded, so m_nStatus keeps the first failure.
// Every failing path deletes the bank, and the caller gets either a complete bank or null.
// Consistency between the lists is not checked here but in ValidateSoundFontBank.
KSoundFontBank* KSoundFontParser::ParseBank(KRiffFile& riff)
{
    KSoundFontBank* bank = new (std::nothrow) KSoundFontBank;
    if (!bank) {
        m_nStatus = 4;
        return nullptr;
    }
    if (!ReadInfo(riff)) {
        m_nStatus = 4;
        delete bank;
        return nullptr;
    }
    if (!m_pInfo[0] || m_nInfoSize[0] < 4) {
        m_nStatus = 10;
        delete bank;
        return nullptr;
    }
    bank->m_nVersion = Le32((const unsigned char*)m_pInfo[0]);
    // The major version is in the low half: the bytes 02 00 04 00 read as 0x00040002, and the low
    // 16 bits are 2.
    if ((bank->m_nVersion & 0xffff) != 2) {
        m_nStatus = 10;
        delete bank;
        return nullptr;
    }
    std::snprintf(bank->m_szName, sizeof bank->m_szName, "%s", m_pInfo[4] ? m_pInfo[4] : "SoundFont Bank");

    bool ok = riff.Find("pdta") == 0 && riff.Find("phdr") == 0;
    if (!ok) m_nStatus = 8;
    int mods = 0;
    if (ok) ok = (bank->m_pPresets = (sfPresetHeader*)ReadRecords(riff, "phdr", 38, &bank->m_nPresets)) != nullptr;
    if (ok) ok = (bank->m_pPresetBags = (sfBag*)ReadRecords(riff, "pbag", 4, &bank->m_nPresetBags)) != nullptr;
    if (ok) {
        // Modulators are only counted (in steps of 6 bytes).
        ok = riff.Find("pmod") == 0;
        if (!ok) m_nStatus = 8;
        // Even the largest 32-bit size gives 715827882 here, which fits an int.
        bank->m_nPresetMods = ok ? (int)(riff.Size() / 6) : 0;
    }
    if (ok) ok = (bank->m_pPresetGens = (sfGenerator*)ReadRecords(riff, "pgen", 4, &bank->m_nPresetGens)) != nullptr;
    if (ok) ok = (bank->m_pInsts = (sfInst*)ReadRecords(riff, "inst", 22, &bank->m_nInsts)) != nullptr;
    if (ok) ok = (bank->m_pInstBags = (sfBag*)ReadRecords(riff, "ibag", 4, &bank->m_nInstBags)) != nullptr;
    if (ok) {
        ok = riff.Find("imod") == 0;
        if (!ok) m_nStatus = 8;
        mods = ok ? (int)(riff.Size() / 6) : 0;
        bank->m_nInstMods = mods;
    }
    if (ok) ok = (bank->m_pInstGens = (sfGenerator*)ReadRecords(riff, "igen", 4, &bank->m_nInstGens)) != nullptr;
    if (ok) ok = ReadSampleHeaders(riff, bank);
    if (!ok) {
        delete bank;
        return nullptr;
    }

    // A missing "smpl" chunk does not fail the parse; LoadSoundFont checks m_bSmpl. The position
    // is saved now because the file is closed before the caller needs it.
    m_bSmpl = riff.Find("smpl") == 0;
    m_nSmplSize = m_bSmpl ? riff.Size() : 0;
    m_nSmplPos = m_bSmpl ? riff.DataPosition() : 0;

    // Generators numbered above 60 become 42, which GeneratorSlot sends to the scratch slot, so
    // they have no effect on a zone.
    for (int i = 0; i < bank->m_nPresetGens; ++i)
        if (bank->m_pPresetGens[i].sfGenOper > 60) bank->m_pPresetGens[i].sfGenOper = 42;
    for (int i = 0; i < bank->m_nInstGens; ++i)
        if (bank->m_pInstGens[i].sfGenOper > 60) bank->m_pInstGens[i].sfGenOper = 42;

    bool rom = false;
    for (int i = 0; i < bank->m_nSamples; ++i) {
        sfSample& h = bank->m_pSamples[i];
        // Gives these fields a usable loop before a walk; ApplyZone replaces them only for a zone
        // that loops.
        h.walkedLoopStart = h.dwStartloop;
        h.walkedLoopEnd = h.dwEndloop;
        if (h.sfSampleType & 0x8000) rom = true;
    }
    if (rom && !m_pInfo[2]) {
        m_nStatus = 6;
        delete bank;
        return nullptr;
    }
    return bank;
}

// ---------------------------------------------------------------------------------------------
// Validation

bool ValidateSoundFontBank(const KSoundFontBank* b, uint64_t sampleDataBytes)
{
    if (!b) return false;
    // Presets and instruments need two records: a real one and the terminal one that bounds its
    // bags.
    if (b->m_nPresets < 2 || b->m_nInsts < 2 || b->m_nPresetBags < 1 || b->m_nPresetGens < 1 || b->m_nPresetMods < 1 ||
        b->m_nInstBags < 1 || b->m_nInstGens < 1 || b->m_nInstMods < 1 || b->m_nSamples < 1)
        return false;
    // Links name records that exist (indices are unsigned 16-bit).
    for (int i = 0; i < b->m_nPresetGens; ++i)
        if (b->m_pPresetGens[i].sfGenOper == 41 && b->m_pPresetGens[i].genAmount >= b->m_nInsts) return false;
    for (int i = 0; i < b->m_nInstGens; ++i)
        if (b->m_pInstGens[i].sfGenOper == 53 && b->m_pInstGens[i].genAmount >= b->m_nSamples) return false;
    // Every first-index, the terminal records' included, lies in its list and none goes back.
    for (int i = 0; i < b->m_nPresets; ++i) {
        // First-indices that never decrease make each record's run start at or before its end. An
        // equal pair is an empty run and is allowed.
        const unsigned bag = b->m_pPresets[i].wPresetBagNdx;
        if (bag >= (unsigned)b->m_nPresetBags) return false;
        if (i && bag < b->m_pPresets[i - 1].wPresetBagNdx) return false;
    }
    for (int i = 0; i < b->m_nPresetBags; ++i) {
        const sfBag& g = b->m_pPresetBags[i];
        if (g.wGenNdx >= (unsigned)b->m_nPresetGens || g.wModNdx >= (unsigned)b->m_nPresetMods) return false;
        if (i && (g.wGenNdx < b->m_pPresetBags[i - 1].wGenNdx || g.wModNdx < b->m_pPresetBags[i - 1].wModNdx))
            return false;
    }
    for (int i = 0; i < b->m_nInsts; ++i) {
        const unsigned bag = b->m_pInsts[i].wInstBagNdx;
        if (bag >= (unsigned)b->m_nInstBags) return false;
        if (i && bag < b->m_pInsts[i - 1].wInstBagNdx) return false;
    }
    for (int i = 0; i < b->m_nInstBags; ++i) {
        const sfBag& g = b->m_pInstBags[i];
        if (g.wGenNdx >= (unsigned)b->m_nInstGens || g.wModNdx >= (unsigned)b->m_nInstMods) return false;
        if (i && (g.wGenNdx < b->m_pInstBags[i - 1].wGenNdx || g.wModNdx < b->m_pInstBags[i - 1].wModNdx)) return false;
    }
    for (int i = 0; i + 1 < b->m_nSamples; ++i) {
        const sfSample& h = b->m_pSamples[i];
        // Requires start <= loop start <= loop end <= end for each sample but the terminal record.
        if (!(h.dwEnd >= h.dwEndloop && h.dwEndloop >= h.dwStartloop && h.dwStartloop >= h.dwStart)) return false;
        // Sample points are 2 bytes each, so 1000 bytes of data allow an end of at most 500.
        // Samples with the 0x8000 bit are ROM samples, whose points are not in this file.
        if (!(h.sfSampleType & 0x8000) && (uint64_t)h.dwEnd > sampleDataBytes / 2) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Slots

namespace {

// A non-null bank marks the slot as taken. The slot owns both the bank and the path copy.
struct Slot {
    char* path;
    KSoundFontBank* bank;
    uint64_t dataOffset;
    uint64_t dataSize;
};

Slot g_Slots[3];
bool g_SlotsCleared = false;
// Successful calls do not clear it, so it can still hold the code of an earlier failure.
int g_Status = 0;

// The end (exclusive) of a record's run of entries: the next record's first entry, held to the
// list's last entry (the list's terminal entry only bounds the run before it).
int RunEnd(int next, int count)
{
    // In a list of 10 entries a next index of 12 becomes 9. That keeps entry + 1, which the walker
    // reads for each bag, inside the list.
    return next > count - 1 ? count - 1 : next;
}

// A key or velocity range generator's amount: the low byte is the lowest value, the high byte
// the highest.
void SetRange(uint8_t* range, uint16_t amount)
{
    // An amount of 0x483C is the range 60 to 72.
    range[0] = (uint8_t)(amount & 0xff);
    range[1] = (uint8_t)(amount >> 8);
}

}   // namespace

int GetSoundFontStatus()
{
    return g_Status;
}

// Returns the slot number, or -1. The slot is picked first but filled last, so any failure leaves
// it free, and deletes the bank if one was built.
int LoadSoundFont(const char* path)
{
    if (!g_SlotsCleared) {
        std::memset(g_Slots, 0, sizeof g_Slots);
        g_SlotsCleared = true;
    }
    int slot = -1;
    for (int i = 0; i < 3 && slot < 0; ++i)
        if (!g_Slots[i].bank) slot = i;
    if (slot < 0) {
        g_Status = 4;
        return -1;
    }
    KSoundFontParser parser;
    KSoundFontBank* bank = parser.Open(path);
    if (!bank) {
        g_Status = 1;
        return -1;
    }
    if (!ValidateSoundFontBank(bank, parser.m_nSmplSize)) {
        delete bank;
        g_Status = 7;
        return -1;
    }
    // Where the sample points start (found by the parse).
    if (!parser.m_bSmpl) {
        delete bank;
        return -1;
    }
    // path is not null here: the parser returns no bank for a null path.
    const size_t len = std::strlen(path);
    char* copy = new (std::nothrow) char[len + 1];
    if (!copy) {
        delete bank;
        return -1;
    }
    std::memcpy(copy, path, len + 1);
    g_Slots[slot].path = copy;
    g_Slots[slot].bank = bank;
    g_Slots[slot].dataOffset = parser.m_nSmplPos;
    g_Slots[slot].dataSize = parser.m_nSmplSize;
    return slot;
}

// Frees the bank, so a walker set to it must get another one, and sample pointers taken from it
// must be dropped. Unloading an empty slot sets status 5 but still returns 0.
int UnloadSoundFont(int slot)
{
    if (slot < 0 || slot > 2) {
        g_Status = 2;
        return -1;
    }
    if (!g_Slots[slot].bank) g_Status = 5;
    delete g_Slots[slot].bank;
    delete[] g_Slots[slot].path;
    g_Slots[slot].bank = nullptr;
    g_Slots[slot].path = nullptr;
    g_Slots[slot].dataOffset = 0;
    g_Slots[slot].dataSize = 0;
    return 0;
}

// The array is the bank's own, not a copy, and later walks change it. The count leaves out the
// terminal record.
sfSample* GetSampleHeaders(int slot, int* count)
{
    if (count) *count = 0;
    if (slot < 0 || slot > 2) {
        g_Status = 2;
        return nullptr;
    }
    KSoundFontBank* b = g_Slots[slot].bank;
    if (!b) {
        g_Status = 5;
        return nullptr;
    }
    if (count) *count = b->m_nSamples - 1;
    return b->m_pSamples;
}

// A failure returns 0, which cannot be mistaken for a real offset because chunk data always
// follows a header.
uint64_t GetSampleDataOffset(int slot)
{
    if (slot < 0 || slot > 2) {
        g_Status = 2;
        return 0;
    }
    if (!g_Slots[slot].bank) {
        g_Status = 5;
        return 0;
    }
    return g_Slots[slot].dataOffset;
}

// Unlike GetSampleDataOffset, this and GetSoundFontBank leave the status word alone on a bad or
// empty slot.
uint64_t GetSampleDataSize(int slot)
{
    return slot >= 0 && slot <= 2 && g_Slots[slot].bank ? g_Slots[slot].dataSize : 0;
}

KSoundFontBank* GetSoundFontBank(int slot)
{
    return slot >= 0 && slot <= 2 ? g_Slots[slot].bank : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The preset walker

KPresetWalker::KPresetWalker() : m_pBank(nullptr)
{
    m_PresetKey[0] = m_PresetVel[0] = m_InstKey[0] = m_InstVel[0] = 0;
    m_PresetKey[1] = m_PresetVel[1] = m_InstKey[1] = m_InstVel[1] = 127;
    std::memset(&m_PresetGlobal, 0, sizeof m_PresetGlobal);
    std::memset(&m_PresetZone, 0, sizeof m_PresetZone);
    std::memset(&m_InstGlobal, 0, sizeof m_InstGlobal);
    std::memset(&m_Zone, 0, sizeof m_Zone);
}

// Takes no ownership. The returned bank lets a caller put the earlier one back.
KSoundFontBank* KPresetWalker::SetBank(KSoundFontBank* bank)
{
    KSoundFontBank* previous = m_pBank;
    m_pBank = bank;
    return previous;
}

// When several presets share the numbers, the first one wins. The index may be null if only
// existence matters.
int FindPreset(KPresetWalker* walker, int bank, int program, int* index)
{
    if (!walker || !walker->m_pBank) return 10;
    const KSoundFontBank* b = walker->m_pBank;
    for (int i = 0; i + 1 < b->m_nPresets; ++i) {
        if (b->m_pPresets[i].wBank == bank && b->m_pPresets[i].wPreset == program) {
            if (index) *index = i;
            return 0;
        }
    }
    return 14;
}

// Visits the preset's bags in order and walks the instrument each one links to. Results land in
// the sample records, and repeated walks add to what earlier ones left there, since nothing is
// cleared between them.
void KPresetWalker::WalkPreset(int preset)
{
    const KSoundFontBank* b = m_pBank;
    // The terminal record only bounds the last preset's bags.
    if (!b || preset < 0 || preset >= b->m_nPresets - 1) return;
    std::memset(&m_PresetGlobal, 0, sizeof m_PresetGlobal);
    const int bagEnd = RunEnd(b->m_pPresets[preset + 1].wPresetBagNdx, b->m_nPresetBags);
    for (int bag = b->m_pPresets[preset].wPresetBagNdx; bag < bagEnd; ++bag) {
        // Reset for each bag, so that one zone's range does not carry over to the next.
        m_PresetKey[0] = m_PresetVel[0] = 0;
        m_PresetKey[1] = m_PresetVel[1] = 127;
        m_PresetZone = m_PresetGlobal;
        bool instrument = false;
        const int genEnd = RunEnd(b->m_pPresetBags[bag + 1].wGenNdx, b->m_nPresetGens);
        for (int g = b->m_pPresetBags[bag].wGenNdx; g < genEnd; ++g) {
            const sfGenerator& gen = b->m_pPresetGens[g];
            const uint16_t amount = gen.genAmount;
            // Dropped at preset level, while WalkInstrument stores both numbers in the zone.
            if (gen.sfGenOper == 46 || gen.sfGenOper == 47) continue;
            if (gen.sfGenOper == 43 || gen.sfGenOper == 44) {
                // The preset zone's range; the instrument's zones are limited to it.
                SetRange(gen.sfGenOper == 43 ? m_PresetKey : m_PresetVel, amount);
                continue;
            }
            if (gen.sfGenOper == 41) {
                instrument = true;
                // The instrument is walked at once with the ranges read so far, so a range has to
                // come before this generator to take effect.
                if (amount < b->m_nInsts - 1) WalkInstrument(amount);
                // The instrument ends the zone: generators after it are not part of it.
                break;
            }
            // The amount is stored unsigned but means a signed value: 0xFFF4 becomes -12.
            m_PresetZone.v[GeneratorSlot(gen.sfGenOper)] = (int16_t)amount;
        }
        // A bag without an instrument supplies starting values for the bags after it.
        if (!instrument) m_PresetGlobal = m_PresetZone;
    }
}

// Starts from the bank's default zone, not from zeros as the preset level does, so the zone holds
// complete values even where the file sets none. The preset ranges must already be set, because
// ApplyZone intersects with them.
void KPresetWalker::WalkInstrument(int inst)
{
    const KSoundFontBank* b = m_pBank;
    if (!b || inst < 0 || inst >= b->m_nInsts - 1) return;
    m_InstGlobal = b->m_DefaultZone;
    m_Zone = b->m_DefaultZone;
    uint8_t globalKey[2] = {0, 127}, globalVel[2] = {0, 127};
    const int bagStart = b->m_pInsts[inst].wInstBagNdx;
    const int bagEnd = RunEnd(b->m_pInsts[inst + 1].wInstBagNdx, b->m_nInstBags);
    for (int bag = bagStart; bag < bagEnd; ++bag) {
        // Each zone starts from the global zone's ranges: a zone without its own range does
        // not inherit the one before it.
        m_InstKey[0] = globalKey[0];
        m_InstKey[1] = globalKey[1];
        m_InstVel[0] = globalVel[0];
        m_InstVel[1] = globalVel[1];
        bool sample = false;
        const int genEnd = RunEnd(b->m_pInstBags[bag + 1].wGenNdx, b->m_nInstGens);
        for (int g = b->m_pInstBags[bag].wGenNdx; g < genEnd; ++g) {
            const sfGenerator& gen = b->m_pInstGens[g];
            const uint16_t amount = gen.genAmount;
            if (gen.sfGenOper == 43 || gen.sfGenOper == 44) {
                SetRange(gen.sfGenOper == 43 ? m_InstKey : m_InstVel, amount);
                continue;
            }
            if (gen.sfGenOper == 53) {
                sample = true;
                // The zone is applied the moment its sample link is met, with the values gathered
                // up to then.
                if (amount < b->m_nSamples - 1) ApplyZone(amount);
                // The next zone starts from the global values again. After the last bag m_Zone is
                // left as it was, so it still shows the last zone.
                if (bag + 1 < bagEnd) m_Zone = m_InstGlobal;
                continue;
            }
            m_Zone.v[GeneratorSlot(gen.sfGenOper)] = (int16_t)amount;
        }
        // A bag without a sample is a global zone: its values and ranges become the start for the
        // bags that follow.
        if (!sample) {
            m_InstGlobal = m_Zone;
            globalKey[0] = m_InstKey[0];
            globalKey[1] = m_InstKey[1];
            globalVel[0] = m_InstVel[0];
            globalVel[1] = m_InstVel[1];
        }
    }
}

// Writes to the sample's single record, so when several zones play the same sample, the last one
// that overlaps its preset zone decides the ranges.
void KPresetWalker::ApplyZone(int sample)
{
    sfSample& s = m_pBank->m_pSamples[sample];
    // Keys and velocities where both the preset zone and the instrument zone play.
    const uint8_t kl = m_PresetKey[0] > m_InstKey[0] ? m_PresetKey[0] : m_InstKey[0];
    const uint8_t kh = m_PresetKey[1] < m_InstKey[1] ? m_PresetKey[1] : m_InstKey[1];
    const uint8_t vl = m_PresetVel[0] > m_InstVel[0] ? m_PresetVel[0] : m_InstVel[0];
    const uint8_t vh = m_PresetVel[1] < m_InstVel[1] ? m_PresetVel[1] : m_InstVel[1];
    // A preset range of 36 to 60 and an instrument range of 48 to 72 give 48 to 60. Ranges that do
    // not meet give low above high, and the sample keeps what an earlier zone wrote.
    if (kl > kh || vl > vh) return;   // the zone never sounds under this preset zone
    s.keyLow = kl;
    s.keyHigh = kh;
    s.velLow = vl;
    s.velHigh = vh;
    // Loop points from the header as loaded, moved by this zone's offsets.
    const int64_t loopStart = (int64_t)m_Zone.v[2] + (int64_t)m_Zone.v[45] * 32768 + (int64_t)s.dwStartloop;
    // One coarse step is 32768 points: a header loop at 1000 with fine offset -10 and coarse
    // offset 1 gives 33758. Starting from the header value keeps repeated walks from adding up,
    // and 64 bits hold sums that are negative or beyond 32 bits.
    const int64_t loopEnd = (int64_t)m_Zone.v[3] + (int64_t)m_Zone.v[50] * 32768 + (int64_t)s.dwEndloop;
    s.loop = 0;
    // Only the lowest bit is tested, so modes 1 and 3 both loop. Otherwise the walked loop points
    // stay as they were.
    if (m_Zone.v[54] & 1) {
        s.loop = 1;
        s.walkedLoopStart = loopStart;
        s.walkedLoopEnd = loopEnd;
    }
    const int32_t root = m_Zone.v[58];
    if (root >= 0 && root <= 127) s.byOriginalPitch = (uint8_t)root;
}
