/*
 * Turns a registered bank name into a table of program names, and a program number into a patch in
 * the current slot. SetBankIndexPath comes first, once m_szDataPath is filled, because loading by
 * number builds its paths from the folder and names it stores. A load goes from listed name to
 * path, bytes, CStorage and a new box, and replaces the slot last. Load works the same way for a
 * whole bank, gathering its boxes before it replaces any slot.
 */
#include "InstrumentBank.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <new>

#include "AtomicFile.h"
#include "Box.h"
#include "Instrument.h"
#include "KFile.h"
#include "MsgBox.h"
#include "PatchBoxes.h"
#include "PatchMachine.h"
#include "VoicesAhead.h"
#include "Layout.h"

const char* const kPatchExtension = ".vmo";
const char* const kIndexFileName = "index.txt";

namespace {

const char* const kPatchesFolder = "Patches/";

// An owned byte block read from a file or an archive entry.
struct Bytes {
    unsigned char* data = nullptr;
    size_t size = 0;
    ~Bytes() { delete[] data; }
    // A failed Take leaves null data and size 0, the old block being gone. Zero bytes still
    // allocate one, so an empty file differs from lack of memory.
    bool Take(size_t n)
    {
        delete[] data;
        data = new (std::nothrow) unsigned char[n ? n : 1];
        size = data ? n : 0;
        return data != nullptr;
    }
};

// Reads a whole regular file (as written, else without regard to case).
bool ReadPlainFile(const char* path, Bytes& out)
{
    FILE* f = KFileOpenRead(path);
    if (!f) return false;
    bool ok = false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long length = std::ftell(f);
        // ftell gives -1 on failure, so the sign is tested before the cast. The cap comes before
        // Take, so an oversized file allocates nothing.
        if (length >= 0 && (unsigned long)length <= kStorageMaxSize && std::fseek(f, 0, SEEK_SET) == 0 &&
            out.Take((size_t)length))
            ok = std::fread(out.data, 1, out.size, f) == out.size;
    }
    std::fclose(f);
    return ok;
}

// Reads an archive entry (its name compared without regard to case).
bool ReadArchiveEntry(const char* archive, const char* entry, Bytes& out)
{
    FILE* f = KFileOpenRead(archive);
    if (!f) return false;
    KZipArchive zip;
    bool ok = false;
    if (zip.Open(f) == 0) {
        int index = zip.FindEntry(entry);
        int size = index >= 0 ? zip.GetEntrySize(index) : -1;
        if (size >= 0 && out.Take((size_t)size)) ok = zip.ExtractEntry(index, out.data, out.size) == 0;
    }
    zip.Close();
    std::fclose(f);
    return ok;
}

// snprintf that reports a cut text as failure (the buffer then holds an empty text).
template <class... Args>
bool Format(char* out, size_t size, const char* format, Args... args)
{
    int n = std::snprintf(out, size, format, args...);
    // snprintf returns the full length without the terminator: with size 8, a 7-character text
    // fits and an 8-character one counts as cut.
    if (n < 0 || (size_t)n >= size) {
        if (size) out[0] = 0;
        return false;
    }
    return true;
}

void CopyText(char* dst, size_t size, const char* src)
{
    if (!dst || size == 0) return;
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

bool IsSeparator(const char* name)
{
    return std::strcmp(name, "-") == 0;
}

// One line as KFile::ReadString reads it: at most size - 1 characters; LF, CR or CR LF ends it.
size_t ReadLine(const unsigned char* data, size_t length, size_t pos, char* buffer, size_t size)
{
    size_t n = 0;
    // Room is kept for the terminator. The rest of an overlong line is left in place, and the next
    // call returns it as another line.
    while (n + 1 < size && pos < length) {
        unsigned char c = data[pos];
        if (c == '\n') {
            ++pos;
            break;
        }
        if (c == '\r') {
            ++pos;
            // CR LF is one ending; a leftover LF would read as an empty line and shift the program
            // numbers after it.
            if (pos < length && data[pos] == '\n') ++pos;
            break;
        }
        buffer[n++] = (char)c;
        ++pos;
    }
    buffer[n] = 0;
    return pos;
}

// The cast rests on the type string alone, so a machine typed "SubPatch" must be a CPatchMachine.
CPatchMachine* AsPatchMachine(CMachine* m)
{
    return m && m->m_pszType && std::strcmp(m->m_pszType, "SubPatch") == 0 ? static_cast<CPatchMachine*>(m) : nullptr;
}

}   // namespace

// Bytes are compared as unsigned, so those from 0x80 up, as in UTF-8 names, pass. The archive
// marker, 3, falls under the control characters.
bool IsSafeFileName(const char* name)
{
    if (!name || !name[0]) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p)
        if (*p < 0x20 || *p == 0x7F || *p == '/' || *p == '\\') return false;
    return true;
}

// ---------------------------------------------------------------------------------------

CInstrumentBank::CInstrumentBank()
{
    m_szIndexPath[0] = 0;
    ClearNames();
    m_iIndexSource = kIndexFromFolder;
    // NewInstrumentBox below deletes what the current slot holds, so the slots and m_iCurrent must
    // be set before it runs.
    for (int i = 0; i < kBankSlots; i++) m_pSlots[i] = nullptr;
    m_szDataPath[0] = 0;
    m_szBankFolder[0] = 0;
    m_iBankIndex = -1;
    m_iLoadedBank = -1;
    m_iCurrent = 0;
    m_iLoadResult = kLoadOk;
    m_bLoadFailed = 0;
    m_pszType = "Instrument Bank";
    m_pszCaption = "Instrument Bank";
    if (CInstrumentBox* box = NewInstrumentBox()) {
        if (CInstrument* patch = box->GetInstrument()) {
            if (CBox* out = patch->AddBox("Output")) {
                const int c = LayoutCellSize();
                // With the default cell size of 20 this puts the box at 800, 320.
                out->m_iX = 40 * c;
                out->m_iY = 16 * c;
            }
        }
    }
}

CInstrumentBank::~CInstrumentBank()
{
    for (int i = 0; i < kBankSlots; i++) {
        delete m_pSlots[i];
        m_pSlots[i] = nullptr;
    }
    ReleaseOutput();
}

CSignalBuffer* CInstrumentBank::GetData(int)
{
    return nullptr;
}

void CInstrumentBank::ClearNames()
{
    for (int i = 0; i < kBankNameEntries; i++) m_szNames[i][0] = 0;
}

CInstrumentBox* CInstrumentBank::GetBox(int slot) const
{
    return slot >= 0 && slot < kBankSlots ? m_pSlots[slot] : nullptr;
}

// A box without a patch is dropped and null is installed instead, which empties the current slot.
CInstrumentBox* CInstrumentBank::NewInstrumentBox()
{
    CInstrumentBox* box = new CInstrumentBox;
    if (box && !box->GetInstrument()) {
        delete box;
        box = nullptr;
    }
    SetCurrentBox(box);
    return box;
}

// The slot takes ownership of box. It is updated before the old box is deleted, so it doesn't
// point at freed memory, and passing the box already there deletes nothing.
void CInstrumentBank::SetCurrentBox(CInstrumentBox* box)
{
    if (m_iCurrent < 0 || m_iCurrent >= kBankSlots) m_iCurrent = 0;
    CInstrumentBox* old = m_pSlots[m_iCurrent];
    m_pSlots[m_iCurrent] = box;
    if (old != box) delete old;
}

void CInstrumentBank::SetProgramLock(int value)
{
    CInstrumentBox* box = GetCurrentBox();
    CInstrument* patch = box ? box->GetInstrument() : nullptr;
    if (!patch) return;
    int seen = __atomic_load_n(&patch->m_iLock, __ATOMIC_SEQ_CST);
    // A failed exchange reloads seen and tries again, so value ends up stored whatever the word
    // held before.
    while (!__atomic_compare_exchange_n(&patch->m_iLock, &seen, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {}
}

// ---------------------------------------------------------------------------------------
// Names and paths.

bool CInstrumentBank::IsArchiveBank() const
{
    return std::strchr(m_szBankFolder, kArchiveMarker) != nullptr;
}

void CInstrumentBank::GetBankName(char* out, size_t size) const
{
    if (!size) return;
    CopyText(out, size, m_szBankFolder);
    // The marker goes, and one blank before it: "Pads", a blank and the marker give "Pads".
    if (char* marker = std::strchr(out, kArchiveMarker)) {
        *marker = 0;
        if (marker > out && marker[-1] == ' ') marker[-1] = 0;
    }
}

// The old bank is cleared first, so a refused name leaves nothing of it behind. True means the
// name was accepted; ReadIndex may still have left the names empty.
bool CInstrumentBank::SetBankIndexPath(const char* bankFolder)
{
    ClearNames();
    m_szIndexPath[0] = 0;
    m_szBankFolder[0] = 0;
    if (!bankFolder) bankFolder = "";
    // The registered name must fit, and what is left of it without the marker must stay one
    // folder below "Patches/".
    bool ok = m_szDataPath[0] != 0 && std::strlen(bankFolder) < (size_t)kBankFolderSize;
    if (ok) {
        char plain[kBankFolderSize];
        CopyText(plain, sizeof plain, bankFolder);
        if (char* marker = std::strchr(plain, kArchiveMarker)) {
            ok = marker[1] == 0;   // only as the last character
            *marker = 0;
            if (marker > plain && marker[-1] == ' ') marker[-1] = 0;
        }
        // A name of just the marker is empty by now and is refused, as are ".." and names with
        // slashes.
        ok = ok && IsSafeFileName(plain);
    }
    if (ok) {
        CopyText(m_szBankFolder, sizeof m_szBankFolder, bankFolder);
        ok = Format(m_szIndexPath, sizeof m_szIndexPath, "%s%s%s%s%sindex.txt", m_szDataPath, "/", kPatchesFolder,
                    m_szBankFolder, "/");
    }
    if (!ok) {
        m_szBankFolder[0] = 0;
        MsgBox(0, "Unable to use the bank folder: %s", KShownName(bankFolder).c_str());
        return false;
    }
    if (!IsArchiveBank()) {
        // Temporary files of saves that were killed before they completed.
        char folder[kBankPathSize];
        if (Format(folder, sizeof folder, "%s%s%s%s", m_szDataPath, "/", kPatchesFolder, m_szBankFolder))
            KRemoveStaleTempFiles(folder);
    }
    ReadIndex();
    return true;
}

// Empty lines count as programs without a name, so later ones keep their numbers. Separators take
// an entry but don't count towards the 128: with 2 of them, 130 lines can be read. Entries past
// the last line are not touched, so the caller clears the table first.
int CInstrumentBank::ReadIndexLines(const unsigned char* data, size_t size)
{
    size_t pos = 0;
    int listed = 0, k = 0;
    while (pos < size && k < kBankNameEntries && listed < kIndexListedMax) {
        char line[kIndexLineMax + 1];
        pos = ReadLine(data, size, pos, line, sizeof line);
        CopyText(m_szNames[k], kProgramNameSize, line);
        if (!IsSeparator(m_szNames[k])) listed++;
        k++;
    }
    return k;
}

// The number in the file name is the table index, so gaps stay empty and the order of readdir
// matters only when two files share a number: the later one wins.
void CInstrumentBank::ListFolder(const char* folder)
{
    DIR* dir = opendir(folder);
    if (!dir) return;
    const size_t extLength = std::strlen(kPatchExtension);
    while (struct dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        size_t length = std::strlen(name);
        if (length < 4 + extLength || std::strcmp(name + length - extLength, kPatchExtension) != 0) continue;
        // Exactly three decimal digits number the program.
        if (name[0] < '0' || name[0] > '9' || name[1] < '0' || name[1] > '9' || name[2] < '0' || name[2] > '9')
            continue;
        int n = (name[0] - '0') * 100 + (name[1] - '0') * 10 + (name[2] - '0');
        if (n >= kBankNameEntries) continue;
        // For "007_Bass.vmo", n is 7; the length 12 less 4 leading characters and 4 for the
        // extension leaves the 4 of "Bass".
        size_t nameLength = length - 4 - extLength;
        if (nameLength > (size_t)kProgramNameSize - 1) nameLength = kProgramNameSize - 1;
        std::memcpy(m_szNames[n], name + 4, nameLength);
        m_szNames[n][nameLength] = 0;
    }
    closedir(dir);
}

// A folder is listed only when its index file cannot be read; an archive has just its own index.
// Other sources are set at the end, so a failed read leaves kIndexFromFolder with an empty table.
void CInstrumentBank::ReadIndex()
{
    m_iIndexSource = kIndexFromFolder;
    ClearNames();
    if (!m_szBankFolder[0]) return;
    Bytes bytes;
    if (!IsArchiveBank() && ReadPlainFile(m_szIndexPath, bytes)) {
        ReadIndexLines(bytes.data, bytes.size);
        return;
    }
    char bank[kBankFolderSize];
    GetBankName(bank, sizeof bank);
    if (IsArchiveBank()) {
        char archive[kBankPathSize], entry[kBankPathSize];
        if (!Format(archive, sizeof archive, "%s%s%s%s.zip", m_szDataPath, "/", kPatchesFolder, bank) ||
            !Format(entry, sizeof entry, "%s/%s%s", bank, "", kIndexFileName))
            return;
        if (!ReadArchiveEntry(archive, entry, bytes)) {
            MsgBox(0, "Unable to read : %s \nPath: %s", KShownName(entry).c_str(), KShownName(archive).c_str());
            return;
        }
        ReadIndexLines(bytes.data, bytes.size);
        m_iIndexSource = kIndexFromArchive;
        return;
    }
    char folder[kBankPathSize];
    if (!Format(folder, sizeof folder, "%s%s%s%s/", m_szDataPath, "/", kPatchesFolder, bank)) return;
    ListFolder(folder);
    // Saves the listing for the next ReadIndex. The result can be ignored: the names are already
    // in memory, and without a file the folder is listed again.
    WriteIndex();
    m_iIndexSource = kIndexFromListing;
}

bool CInstrumentBank::WriteIndex()
{
    // The lines an index holds: up to 128 programs with the separators among them.
    int lines = 0, listed = 0;
    // Counts with the limits of ReadIndexLines, so what is written can be read back: 128 lines
    // without separators, 131 with 3 among them.
    while (lines < kBankNameEntries && listed < kIndexListedMax) {
        if (!IsSeparator(m_szNames[lines])) listed++;
        lines++;
    }
    // A name past these lines would be lost on the next read, because the folder is not listed
    // once its index exists.
    for (int k = lines; k < kBankNameEntries; k++) {
        if (m_szNames[k][0] && !IsSeparator(m_szNames[k])) {
            DebugPrint("Bank index not written: program %d lies beyond what an index lists\n", k);
            return false;
        }
    }
    KAtomicFile file;
    if (!m_szIndexPath[0] || !file.Open(m_szIndexPath)) {
        MsgBox(0, "Error storing bank: %s", KShownName(m_szIndexPath).c_str());
        return false;
    }
    for (int k = 0; k < lines; k++) {
        // 39 characters, CR, LF and the terminator make 42 bytes, so no line is cut and n is its
        // true length.
        char line[kProgramNameSize + 2];
        int n = std::snprintf(line, sizeof line, "%s%c%c", m_szNames[k], 13, 10);
        file.Write(line, (size_t)n);
    }
    if (!file.Commit()) {
        MsgBox(0, "Error storing bank: %s", KShownName(m_szIndexPath).c_str());
        return false;
    }
    return true;
}

// Entries without a name are counted, separators are not: in "A", "-", "B", n = 1 gives "B".
void CInstrumentBank::GetListedProgramName(int n, char* out, size_t size)
{
    if (!out || !size) return;
    out[0] = 0;
    if (n < 0) return;
    int listed = -1;
    for (int k = 0; k < kBankNameEntries; k++) {
        if (IsSeparator(m_szNames[k])) continue;
        if (++listed == n) {
            CopyText(out, size, m_szNames[k]);
            return;
        }
    }
}

// Program 7 named "Bass" gives "007_Bass.vmo", the form ListFolder parses; in a zip bank "Pads" it
// is the entry "Pads/007_Bass.vmo". The name is checked first because it can come from an index
// file, which may hold any text.
bool CInstrumentBank::GetProgramFile(int program, char* path, size_t pathSize, char* entry, size_t entrySize,
                                     bool* archive)
{
    if (path && pathSize) path[0] = 0;
    if (entry && entrySize) entry[0] = 0;
    if (program < 0 || program >= kBankNameEntries || !m_szBankFolder[0]) return false;
    char name[kProgramNameSize];
    GetListedProgramName(program, name, sizeof name);
    if (!IsSafeFileName(name)) return false;
    char file[kProgramNameSize + 16];
    if (!Format(file, sizeof file, "%03d_%s%s", program, name, kPatchExtension)) return false;
    char bank[kBankFolderSize];
    GetBankName(bank, sizeof bank);
    const bool zip = IsArchiveBank();
    if (archive) *archive = zip;
    if (zip)
        return Format(path, pathSize, "%s%s%s%s.zip", m_szDataPath, "/", kPatchesFolder, bank) &&
            Format(entry, entrySize, "%s/%s", bank, file);
    return Format(path, pathSize, "%s%s%s%s/%s", m_szDataPath, "/", kPatchesFolder, m_szBankFolder, file);
}

bool CInstrumentBank::ReadProgramFile(int program, CStorage* storage)
{
    char path[kBankPathSize], entry[kBankPathSize];
    bool zip = false;
    if (!storage || !GetProgramFile(program, path, sizeof path, entry, sizeof entry, &zip)) return false;
    Bytes bytes;
    if (zip) {
        if (!ReadArchiveEntry(path, entry, bytes)) {
            // The registered name was checked when the bank was chosen: its one control byte is
            // the archive marker, shown as it is.
            MsgBox(0, "Error reading patch from zip: %s", m_szBankFolder);
            return false;
        }
    } else if (!ReadPlainFile(path, bytes)) {
        char text[sizeof(KShownName) + 32];
        std::snprintf(text, sizeof text, "Unable To Read File: %s", KShownName(path).c_str());
        MsgBox(0, "Error: %s", text);
        return false;
    }
    if (bytes.size > kStorageMaxSize) return false;
    storage->SetBuffer(bytes.data, (unsigned)bytes.size);
    return true;
}

// The caller owns the returned box. On failure the partly read box is deleted before the message
// is shown.
CInstrumentBox* CInstrumentBank::ReadPatchImage(CStorage* storage, const char* what, CPatchMachine* parent, int level)
{
    if (!storage) return nullptr;
    CInstrumentBox* box = new CInstrumentBox;
    CInstrument* patch = box ? box->GetInstrument() : nullptr;
    if (!patch) {
        delete box;
        MsgBox(0, "Error: %s", "out of memory");
        return nullptr;
    }
    patch->m_pParent = parent;
    patch->m_iNestingLevel = level;
    bool ok = storage->ReadObject(box) && !box->m_bLoadFailed;
    if (!ok) {
        delete box;
        char text[sizeof(KShownName) + sizeof storage->m_szError + 32];
        std::snprintf(text, sizeof text, "damaged patch (%s)%s%s", KShownName(what).c_str(),
                      storage->m_bError && storage->m_szError[0] ? ": " : "",
                      storage->m_bError ? storage->m_szError : "");
        MsgBox(0, "Error: %s", text);
        return nullptr;
    }
    return box;
}

// Called only with a box that was read whole, so the old program and m_iLoadedBank stay until a
// replacement exists.
CInstrumentBox* CInstrumentBank::Install(CInstrumentBox* box, int bankIndex, int program)
{
    SetCurrentBox(box);
    m_iLoadedBank = bankIndex;
    if (CInstrument* patch = box->GetInstrument()) {
        patch->m_iProgram = program;
        patch->LoadMidiControls();
    }
    return box;
}

CInstrumentBox* CInstrumentBank::LoadBankPatch(int bankIndex, int program)
{
    char name[kProgramNameSize];
    GetListedProgramName(program, name, sizeof name);
    // Each result is set before the step it describes, so an early return leaves the right reason.
    // An unusable file name also counts as kLoadNoProgram.
    m_iLoadResult = kLoadNoProgram;
    if (!name[0]) return nullptr;
    if (!IsSafeFileName(name)) {
        MsgBox(0, "Error: %s", "the program name cannot be a file name");
        return nullptr;
    }
    CStorage storage;
    m_iLoadResult = kLoadUnreadable;
    if (!ReadProgramFile(program, &storage)) return nullptr;
    CInstrumentBox* box = ReadPatchImage(&storage, name);
    m_iLoadResult = box ? kLoadOk : kLoadDamaged;
    return box ? Install(box, bankIndex, program) : nullptr;
}

CInstrumentBox* CInstrumentBank::LoadBankPatchFrom(int bankIndex, int program, CStorage* storage)
{
    m_iLoadResult = kLoadUnreadable;
    if (!storage) return nullptr;
    CInstrumentBox* box = ReadPatchImage(storage, "host state");
    m_iLoadResult = box ? kLoadOk : kLoadDamaged;
    return box ? Install(box, bankIndex, program) : nullptr;
}

// ---------------------------------------------------------------------------------------

void CInstrumentBank::Save(CStorage* s)
{
    int version = m_iVersion;
    s->WriteInt(&version);
    int current = m_iCurrent;
    s->WriteInt(&current);
    for (int i = 0; i < kBankSlots; i++) {
        // Empty slots are skipped, so each box follows its number: with slots 0 and 5 filled and 5
        // current, the stream is version, 5, 0, box, 5, box, -1.
        if (!m_pSlots[i]) continue;
        int slot = i;
        s->WriteInt(&slot);
        s->WriteObject(m_pSlots[i]);
    }
    int end = -1;
    s->WriteInt(&end);
}

void CInstrumentBank::Load(CStorage* s)
{
    m_bLoadFailed = 0;
    s->ExpectInt(m_iVersion);
    int current = 0;
    s->ReadInt(&current);
    CInstrumentBox* loaded[kBankSlots] = {};
    bool ok = !s->ReadFailed();
    for (int i = 0; ok && i < kBankSlots; i++) {
        int slot = -1;
        s->ReadInt(&slot);
        if (s->ReadFailed()) {
            ok = false;
            break;
        }
        // This test must precede the clamp, which would turn the end mark into slot 0. Of other
        // numbers, -7 becomes 0 and 150 becomes 99.
        if (slot == -1) break;
        if (slot < 0) slot = 0;
        if (slot >= kBankSlots) slot = kBankSlots - 1;
        CInstrumentBox* box = ReadPatchImage(s, "bank");
        if (!box) {
            ok = false;
            break;
        }
        // A repeated number, or two clamped to the same slot, keeps the later box; the earlier one
        // would otherwise leak.
        delete loaded[slot];
        loaded[slot] = box;
    }
    if (!ok) {
        // A damaged bank changes nothing.
        m_bLoadFailed = 1;
        for (CInstrumentBox*& b : loaded) {
            delete b;
            b = nullptr;
        }
        return;
    }
    // Slots not in the stream become empty, so GetCurrentBox can return null after a successful
    // Load.
    for (int i = 0; i < kBankSlots; i++) {
        delete m_pSlots[i];
        m_pSlots[i] = loaded[i];
    }
    if (current < 0) current = 0;
    if (current >= kBankSlots) current = kBankSlots - 1;
    m_iCurrent = current;
}

// ---------------------------------------------------------------------------------------

bool LoadSubPatch(CMachine* module, int program)
{
    CPatchMachine* pm = AsPatchMachine(module);
    if (!pm || pm->m_iVoiceIndex != -1) return false;
    CInstrument* owner = pm->m_pInstrument;
    if (!owner || owner->m_iNestingLevel > kMaxNestingLevel) return false;
    CInstrumentBank* bank = owner->FindBank();
    if (!bank) return false;
    pm->UpdateSelectedPatch();
    // With a negative selection, the patch goes into slot 0.
    const int slot = pm->m_iSelected >= 0 ? pm->m_iSelected : 0;
    pm->m_bChanged = 1;
    char name[kProgramNameSize];
    bank->GetListedProgramName(program, name, sizeof name);
    if (!name[0]) return false;
    CStorage storage;
    if (!bank->ReadProgramFile(program, &storage)) return false;
    CInstrumentBox* box = CInstrumentBank::ReadPatchImage(&storage, name, pm, owner->m_iNestingLevel + 1);
    if (!box) return false;
    // The inner patch remembers which program of the bank it is (the browser marks it).
    if (box->GetInstrument()) box->GetInstrument()->m_iProgram = program;
    // The slot is replaced only here, so the returns above leave its patch in place. Parameters
    // are copied and the owner's voices prepared afterwards, when the module holds the new patch.
    pm->SetSlotBox(slot, box);
    CopyControlParams(pm, box, true);
    PrepareVoicesAhead(owner);
    return true;
}
