#include "CReg.h"

#include "AtomicFile.h"
#include "DataFolder.h"
#include "KFile.h"
#include "MsgBox.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The keys the system itself reads and writes. Each has a reserved place in the table, so
// that learned controllers or foreign keys never push out "Skin" or "WindowSize".
const char* const kKnownKeys[CReg::kNumKnown] = {
    "Skin",
    "Banks",
    "WindowSize",
    "WindowScale",
    "Retina",
    "StartupInSimplexMode",
    "ShowControlPanel",
    "WireType",
    "SavePatchInSong",
    "AutoUpdate",
    "AutoUpdateDateLow",
    "AutoUpdateDateHigh",
    "MPE",
    "MPE_PB_RANGE",
    "MidiControl00",
    "MidiControl01",
    "MidiControl02",
    "MidiControl03",
    "MidiControl04",
    "MidiControl05",
    "MidiControl06",
    "MidiControl07",
    "MidiControl08",
    "MidiControl09",
    "MidiControl10",
    "MidiControl11",
    "MidiControl12",
    "MidiControl13",
    "MidiControl14",
    "MidiControl15",
    "MidiControl16",
    "MidiControl17",
    "MidiControl18",
    "MidiControl19",
    "MidiControl20",
    "MidiControl21",
    "MidiControl22",
    "MidiControl23",
    "MidiControl24",
    "MidiControl25",
    "MidiControl26",
    "MidiControl27",
    "MidiControl28",
    "MidiControl29",
    "MidiControl30",
    "MidiControl31",
};
const int kFirstMidiControl = 14;
const int kNumMidiControls = 32;

CRegEntry s_entries[CReg::kCapacity];
int s_count = 0;
int s_other = 0;   // entries that are not the first of a known key
bool s_loaded = false;
bool s_changed = false;
char s_folder[1024];
std::mutex s_lock;   // the table; never held during file input or output
std::mutex s_saveLock;   // one writer of the file at a time
bool s_failureShown = false;   // a failed write was reported (guarded by s_saveLock)
// Values posted from the audio thread: bit 32 marks a posted value, the low 32 bits hold it.
std::atomic<uint64_t> s_posted[CReg::kNumKnown];

int KnownIndex(const char* key)
{
    for (int i = 0; i < CReg::kNumKnown; ++i)
        if (std::strcmp(key, kKnownKeys[i]) == 0) return i;
    return -1;
}

// A key as the table keeps it: cut to 63 characters.
void CutKey(const char* key, char* out)
{
    size_t n = std::strlen(key);
    if (n > kRegKeySize - 1) n = kRegKeySize - 1;
    std::memcpy(out, key, n);
    out[n] = 0;
}

CRegEntry* Find(const char* key)
{
    for (int i = 0; i < s_count; ++i)
        if (std::strcmp(s_entries[i].key, key) == 0) return &s_entries[i];
    return nullptr;
}

const char* ValueOf(const CRegEntry* e)
{
    return e->heap ? e->heap : e->value;
}

// Appends an entry with an empty value (key already cut); null when there is no room for it.
CRegEntry* Add(const char* key)
{
    bool reserved = KnownIndex(key) >= 0 && !Find(key);
    if (!reserved && s_other >= CReg::kMaxOther) return nullptr;
    if (s_count >= CReg::kCapacity) return nullptr;
    CRegEntry* e = &s_entries[s_count++];
    if (!reserved) ++s_other;
    std::strcpy(e->key, key);
    e->value[0] = 0;
    e->heap = nullptr;
    s_changed = true;
    return e;
}

void FreeValues()
{
    for (int i = 0; i < s_count; ++i) {
        std::free(s_entries[i].heap);
        s_entries[i].heap = nullptr;
    }
}

void SetLocked(const char* key, const char* text)
{
    char cut[kRegKeySize];
    CutKey(key, cut);
    CRegEntry* e = Find(cut);
    if (!e) e = Add(cut);
    if (!e) {
        DebugPrint("Settings: no room for \"%s\", not stored\n", cut);
        return;
    }
    CReg::SetValue(e, text ? text : "");
}

bool UsableKey(const char* key)
{
    return key && *key;
}

long ParseLong(const char* s)
{
    long v = std::strtol(s, nullptr, 10);
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return v;
}

void ApplyPostedLocked()
{
    for (int k = 0; k < CReg::kNumKnown; ++k) {
        uint64_t v = s_posted[k].exchange(0, std::memory_order_acq_rel);
        if (v >> 32) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", (int)(int32_t)(uint32_t)v);
            SetLocked(kKnownKeys[k], text);
        }
    }
}

// One line of the file, scanned as the settings reader always has: blanks and tabs outside
// quotes vanish, '#' or ';' outside quotes starts a comment, the first '=' ends the key,
// double quotes toggle quoting and are dropped. A further '=' belongs to the value; an '='
// before any key makes the line malformed, and it is skipped.
void ParseLine(const char* line, size_t len)
{
    char key[kRegKeySize];
    char value[CReg::kMaxLine + 1];
    size_t klen = 0, vlen = 0;
    bool quote = false;
    int state = 0;   // 0 before the key, 1 in the key, 2 after '=', 3 in the value
    for (size_t i = 0; i < len; ++i) {
        char c = line[i];
        if (!c) break;
        if (!quote) {
            if (c == ' ' || c == '\t') continue;
            if (c == '#' || c == ';') break;
            if (c == '=' && state <= 1) {
                if (state == 0) return;
                state = 2;
                continue;
            }
        }
        if (c == '"') {
            quote = !quote;
            continue;
        }
        if (state == 0) state = 1;
        if (state == 2) state = 3;
        if (state == 1) {
            if (klen < sizeof key - 1) key[klen++] = c;
        } else if (vlen < sizeof value - 1) {
            value[vlen++] = c;
        }
    }
    if (state != 3) return;
    key[klen] = 0;
    value[vlen] = 0;
    // A repeated key adds a second entry (lookups find the first).
    CRegEntry* e = Add(key);
    if (e) CReg::SetValue(e, value);
}

void ParseLocked(const char* text, size_t size)
{
    FreeValues();
    s_count = 0;
    s_other = 0;
    size_t pos = 0;
    while (pos < size) {
        // One line of at most kMaxLine characters; the rest of a longer line is dropped, so that
        // it can never be read as a line of its own.
        size_t start = pos, n = 0;
        while (pos < size && text[pos] != '\n' && text[pos] != '\r') {
            ++pos;
            ++n;
        }
        ParseLine(text + start, n < (size_t)CReg::kMaxLine ? n : (size_t)CReg::kMaxLine);
        if (pos < size && text[pos] == '\r') {
            ++pos;
            if (pos < size && text[pos] == '\n') ++pos;
        } else if (pos < size) {
            ++pos;
        }
    }
    s_changed = false;
}

// Writing: CR and LF (which would start a new line, and so a new key) and double quotes (which
// the reader cannot keep) are left out; a text with a blank, a tab, '#', ';' or '=' is quoted.
struct Writer {
    char* buf;
    size_t size, len;
    void Put(char c)
    {
        if (buf && len + 1 < size) buf[len] = c;
        ++len;
    }
    void Puts(const char* s)
    {
        while (*s) Put(*s++);
    }
    void PutText(const char* s)
    {
        bool quoted = std::strpbrk(s, " \t#;=") != nullptr;
        if (quoted) Put('"');
        for (; *s; ++s)
            if (*s != '\r' && *s != '\n' && *s != '"') Put(*s);
        if (quoted) Put('"');
    }
};

size_t FormatLocked(char* buffer, size_t size);

void SettingsPath(char* out, size_t size)
{
    char folder[1024];
    {
        std::lock_guard<std::mutex> g(s_lock);
        std::memcpy(folder, s_folder, sizeof folder);
    }
    if (!folder[0] && !GetDataFolder(folder, sizeof folder)) folder[0] = 0;
    std::snprintf(out, size, "%s/Aurelith.ini", folder);
}

}   // namespace

const char* CRegKnownKey(int index)
{
    return index >= 0 && index < CReg::kNumKnown ? kKnownKeys[index] : nullptr;
}

CReg::CReg() : m_nReserved(0)
{
    Load();
    std::lock_guard<std::mutex> g(s_lock);
    ApplyPostedLocked();
}

CReg::~CReg()
{
    Save();
}

void CReg::Load()
{
    {
        std::lock_guard<std::mutex> g(s_lock);
        if (s_loaded) return;
    }
    char path[1100];
    SettingsPath(path, sizeof path);
    // Temporary files of writes that were killed before they completed.
    {
        char folder[1100];
        std::snprintf(folder, sizeof folder, "%s", path);
        if (char* slash = std::strrchr(folder, '/')) {
            slash[1] = 0;
            KRemoveStaleTempFiles(folder);
        }
    }
    // The settings file always comes from the file system, even while an archive is current.
    const char* dataFile = KFile::GetDataFile();
    KFile::SetDataFile(nullptr);
    KFile file;
    int opened = file.Open(path);
    KFile::SetDataFile(dataFile);

    std::lock_guard<std::mutex> g(s_lock);
    if (s_loaded) return;
    s_loaded = true;
    FreeValues();
    s_count = 0;
    s_other = 0;
    if (opened) ParseLocked((const char*)file.GetBuffer(), (size_t)file.GetLength());
    s_changed = false;
}

void CReg::Save()
{
    char path[1100];
    bool report = false;
    {
        std::lock_guard<std::mutex> saving(s_saveLock);
        char* text = nullptr;
        size_t len = 0;
        {
            std::lock_guard<std::mutex> g(s_lock);
            if (!s_changed) return;
            len = FormatLocked(nullptr, 0);
            text = (char*)std::malloc(len + 1);
            if (!text) return;
            FormatLocked(text, len + 1);
            s_changed = false;
        }
        SettingsPath(path, sizeof path);
        bool ok = KAtomicFile::WriteWhole(path, text, len);
        std::free(text);
        if (!ok) {
            std::lock_guard<std::mutex> g(s_lock);
            s_changed = true;
        }
        // A failing disk is reported once, not at every later attempt; a write that works
        // again re-arms the report.
        report = !ok && !s_failureShown;
        s_failureShown = !ok;
    }
    // Shown with no lock held: the message's dialog may itself read or write settings.
    if (report) MsgBox(0, "Unable To Write File: %s", path);
}

void CReg::SetValue(CRegEntry* e, const char* text)
{
    if (!e) return;
    if (!text) text = "";
    std::free(e->heap);
    e->heap = nullptr;
    size_t n = std::strlen(text);
    if (n < kRegValueSize) {
        std::memcpy(e->value, text, n + 1);
    } else {
        e->heap = (char*)std::malloc(n + 10);
        if (e->heap) std::memcpy(e->heap, text, n + 1);
        e->value[0] = 0;
    }
    s_changed = true;
}

int CReg::GetInt(const char* key, int def)
{
    if (!UsableKey(key)) return def;
    char cut[kRegKeySize];
    CutKey(key, cut);
    std::lock_guard<std::mutex> g(s_lock);
    const CRegEntry* e = Find(cut);
    return e ? (int)ParseLong(ValueOf(e)) : def;
}

const char* CReg::GetString(const char* key, const char* def)
{
    if (!UsableKey(key)) return def;
    char cut[kRegKeySize];
    CutKey(key, cut);
    std::lock_guard<std::mutex> g(s_lock);
    const CRegEntry* e = Find(cut);
    return e ? ValueOf(e) : def;
}

void CReg::SetInt(const char* key, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    SetString(key, text);
}

void CReg::SetString(const char* key, const char* text)
{
    if (!UsableKey(key)) return;
    std::lock_guard<std::mutex> g(s_lock);
    SetLocked(key, text);
}

int CReg::GetIntInRange(const char* key, int def, int lo, int hi)
{
    if (!UsableKey(key)) return def;
    char cut[kRegKeySize];
    CutKey(key, cut);
    std::lock_guard<std::mutex> g(s_lock);
    const CRegEntry* e = Find(cut);
    if (!e) return def;
    long v = ParseLong(ValueOf(e));
    return v >= lo && v <= hi ? (int)v : def;
}

int CReg::GetMidiControl(int slot)
{
    if (slot < 0 || slot >= kNumMidiControls) return -1;
    return GetIntInRange(kKnownKeys[kFirstMidiControl + slot], -1, -1, 128);
}

void CReg::SetMidiControl(int slot, int controller)
{
    if (slot < 0 || slot >= kNumMidiControls) return;
    if (controller < -1 || controller > 128) controller = -1;
    SetInt(kKnownKeys[kFirstMidiControl + slot], controller);
}

bool CReg::PostInt(const char* key, int value)
{
    if (!key) return false;
    int k = KnownIndex(key);
    if (k < 0) return false;
    s_posted[k].store((1ull << 32) | (uint32_t)value, std::memory_order_release);
    return true;
}

bool CReg::PostMidiControl(int slot, int controller)
{
    if (slot < 0 || slot >= kNumMidiControls) return false;
    if (controller < -1 || controller > 128) controller = -1;
    return PostInt(kKnownKeys[kFirstMidiControl + slot], controller);
}

void CReg::Flush()
{
    CReg reg;   // loads, applies what was posted, and writes on its end
}

void CReg::SetFolder(const char* folder)
{
    std::lock_guard<std::mutex> g(s_lock);
    std::snprintf(s_folder, sizeof s_folder, "%s", folder ? folder : "");
}

const char* CReg::GetFolder()
{
    return s_folder;
}

void CReg::LoadFromMemory(const char* text, size_t size)
{
    std::lock_guard<std::mutex> g(s_lock);
    s_loaded = true;
    ParseLocked(text ? text : "", text ? size : 0);
}

size_t CReg::Format(char* buffer, size_t size)
{
    std::lock_guard<std::mutex> g(s_lock);
    return FormatLocked(buffer, size);
}

namespace {
size_t FormatLocked(char* buffer, size_t size)
{
    Writer w{buffer, size, 0};
    for (int i = 0; i < s_count; ++i) {
        w.PutText(s_entries[i].key);
        w.Puts(" = ");
        w.PutText(ValueOf(&s_entries[i]));
        w.Put('\r');
        w.Put('\n');
    }
    if (buffer && size) buffer[w.len < size ? w.len : size - 1] = 0;
    return w.len;
}
}   // namespace

void CReg::Unload()
{
    std::lock_guard<std::mutex> g(s_lock);
    FreeValues();
    s_count = 0;
    s_other = 0;
    s_loaded = false;
    s_changed = false;
}

int CReg::GetCount()
{
    return s_count;
}

const CRegEntry* CReg::GetEntry(int index)
{
    return index >= 0 && index < s_count ? &s_entries[index] : nullptr;
}

bool CReg::IsChanged()
{
    return s_changed;
}

void CRegFreeAll()
{
    std::lock_guard<std::mutex> g(s_lock);
    if (!s_loaded) return;
    FreeValues();
    s_count = 0;
    s_other = 0;
}
