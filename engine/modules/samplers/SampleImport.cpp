#include "SampleImport.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "KFile.h"
#include "KWavFile.h"
#include "MsgBox.h"
#include "SampleList.h"
#include "SoundFont.h"

size_t g_nMaxImportBytes = kMaxImportBytes;

namespace {

// The refusal of an import whose samples together exceed the limit.
void ImportTooLarge()
{
    MsgBox(0, "The imported samples would need more than %d MB of memory", (int)(g_nMaxImportBytes >> 20));
}

// Largest SFZ text read.
constexpr size_t kMaxSfzBytes = 16 * 1024 * 1024;

// True when the file open as fd lies inside the folder `root` (a resolved path without a
// trailing "/"): the kernel's name for the open file, after every link, is compared, so a link
// that points out of the folder, or a linked folder, is seen wherever it stands.
bool OpenedInside(int fd, const char* root)
{
    char link[64], real[PATH_MAX + 1];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, real, PATH_MAX);
    if (n <= 0) return false;
    real[n] = 0;
    const size_t r = std::strlen(root);
    if (r == 1 && root[0] == '/') return true;
    return std::strncmp(real, root, r) == 0 && real[r] == '/';
}

// Reads n bytes of the open file fd from byte `at` on; false when it holds fewer, the position
// lies beyond what a file offset can name or a read fails.
bool ReadAt(int fd, void* to, size_t n, uint64_t at)
{
    unsigned char* const bytes = (unsigned char*)to;
    size_t done = 0;
    while (done < n) {
        if (at > (uint64_t)INT64_MAX - done) return false;
        const ssize_t got = ::pread(fd, bytes + done, n - done, (off_t)(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += (size_t)got;
    }
    return true;
}

// Reads a whole regular file (opened without waiting on a FIFO or device, found without regard
// to case when it does not exist as written) into a new buffer with a terminating zero byte.
// With a root, a file that resolves outside that folder gives null and *outside true. Read
// through the descriptor alone: a stdio stream would take a buffer for every file.
unsigned char* ReadWholeFile(const char* path, size_t limit, size_t* length, const char* root = nullptr,
                             bool* outside = nullptr)
{
    *length = 0;
    const int fd = KFileOpenReadFd(path);
    if (fd < 0) return nullptr;
    if (root && !OpenedInside(fd, root)) {
        ::close(fd);
        if (outside) *outside = true;
        return nullptr;
    }
    struct stat st;
    unsigned char* data = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && (uint64_t)st.st_size <= limit) {
        const size_t n = (size_t)st.st_size;
        data = new (std::nothrow) unsigned char[n + 1];
        if (data && ReadAt(fd, data, n, 0)) {
            data[n] = 0;
            *length = n;
        } else {
            delete[] data;
            data = nullptr;
        }
    }
    ::close(fd);
    return data;
}

void FreeList(CSampleInfo** list, int count)
{
    for (int i = 0; i < count; ++i) {
        delete list[i];
        list[i] = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// SFZ

// The values an SFZ header scope or region gathers; -1 (or -2 for the pan) means not given.
struct SfzValues {
    int keyLow = 0, keyHigh = 127, velLow = 0, velHigh = 127;
    int keyCentre = -1;
    int loopMode = -1;
    int64_t loopStart = -1, loopEnd = -1;
    int pan = 0;   // only -100 and 100 matter (stereo pairs); 0 otherwise
    int pathLength = -1;   // -1: no sample opcode
    char path[kMaxImportPath];   // as written in the file
};

struct SfzRegion {
    SfzValues v;
    int partner;
};

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A decimal number at the start of text (digits only, an optional sign); false when there is
// none or it lies outside lo..hi.
bool ParseNumber(const char* text, long long lo, long long hi, long long* out)
{
    if (!text || !(*text == '-' || *text == '+' || (*text >= '0' && *text <= '9'))) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || v < lo || v > hi) return false;
    *out = v;
    return true;
}

int ClampInt(long long v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : (int)v);
}

// One region's or scope's opcode (name and value lower-cased, value terminated).
void ApplyOpcode(SfzValues* to, const char* name, const char* value)
{
    long long n = 0;
    if (std::strcmp(name, "lokey") == 0) {
        to->keyLow = ParseNoteName(value);
    } else if (std::strcmp(name, "hikey") == 0) {
        to->keyHigh = ParseNoteName(value);
    } else if (std::strcmp(name, "key") == 0) {
        to->keyLow = to->keyHigh = to->keyCentre = ParseNoteName(value);
    } else if (std::strcmp(name, "pitch_keycenter") == 0) {
        to->keyCentre = ParseNoteName(value);
    } else if (std::strcmp(name, "lovel") == 0) {
        if (ParseNumber(value, -0x7fffffffLL, 0x7fffffffLL, &n)) to->velLow = ClampInt(n, 0, 127);
    } else if (std::strcmp(name, "hivel") == 0) {
        if (ParseNumber(value, -0x7fffffffLL, 0x7fffffffLL, &n)) to->velHigh = ClampInt(n, 0, 127);
    } else if (std::strcmp(name, "loopstart") == 0) {
        if (ParseNumber(value, 0, 0xffffffffLL, &n)) to->loopStart = n;
    } else if (std::strcmp(name, "loopend") == 0) {
        if (ParseNumber(value, 0, 0xffffffffLL, &n)) to->loopEnd = n;
    } else if (std::strcmp(name, "loopmode") == 0) {
        static const char* const kModes[5] = {"no_loop", "loop_continuous", "loop_bidirectional", "loop_backward",
                                              "loop_sustain"};
        for (int m = 0; m < 5; ++m)
            if (std::strcmp(value, kModes[m]) == 0) to->loopMode = m;
    } else if (std::strcmp(name, "pan") == 0) {
        char* end = nullptr;
        const double p = std::strtod(value, &end);
        to->pan = end != value && (p == -100.0 || p == 100.0) ? (int)p : 0;
    }
}

// Where the sample path that starts at `start` ends on its line: before the next opcode (a word
// after a space that holds "="), before a header that follows a space, or at the line's end;
// spaces before that point are dropped.
const char* SamplePathEnd(const char* start, const char* lineEnd)
{
    const char* end = lineEnd;
    for (const char* p = start; p < lineEnd; ++p) {
        if (!IsSpace(*p)) continue;
        const char* word = p;
        while (word < lineEnd && IsSpace(*word)) ++word;
        if (word >= lineEnd) break;
        if (*word == '<') {
            end = p;
            break;
        }
        const char* q = word;
        while (q < lineEnd && !IsSpace(*q) && *q != '=') ++q;
        if (q < lineEnd && *q == '=' && q > word) {
            end = p;
            break;
        }
        p = q - 1;
    }
    while (end > start && IsSpace(end[-1])) --end;
    return end;
}

enum SfzScope { kScopeNone, kScopeGlobal, kScopeGroup, kScopeRegion };

class SfzParser {
public:
    SfzParser() = default;
    ~SfzParser() { delete[] m_pRegions; }
    SfzParser(const SfzParser&) = delete;
    SfzParser& operator=(const SfzParser&) = delete;

    void Line(char* line, size_t length)
    {
        if (length && line[0] == '/') return;   // a comment line
        // "//" starts a comment anywhere on the line.
        for (size_t i = 0; i + 1 < length; ++i)
            if (line[i] == '/' && line[i + 1] == '/') {
                length = i;
                break;
            }
        const char* const end = line + length;
        const char* p = line;
        while (p < end) {
            while (p < end && IsSpace(*p)) ++p;
            if (p >= end) break;
            p = Token(p, end);
        }
    }

    void Finish() { CloseRegion(); }

    // The regions read, m_nRegions of them; the table grows with the file, so a small
    // instrument does not clear room for the largest one.
    SfzRegion* m_pRegions = nullptr;
    int m_nRegions = 0;
    bool m_bOverflow = false;
    bool m_bNoMemory = false;

private:
    // Handles the token that starts at t (it runs to the next space) on a line that ends at
    // lineEnd; returns where reading goes on. A header ends at its ">", so a run of headers
    // without spaces is read once, not once per header.
    const char* Token(const char* t, const char* lineEnd)
    {
        if (*t == '<') {
            const char* close = t;
            while (close < lineEnd && !IsSpace(*close) && *close != '>') ++close;
            if (close >= lineEnd || *close != '>') return close;   // not a header
            Header(t + 1, close);
            return close + 1;   // an opcode written right after the header is read next
        }
        const char* e = t;
        while (e < lineEnd && !IsSpace(*e)) ++e;
        const char* eq = t;
        while (eq < e && *eq != '=') ++eq;
        if (eq >= e || eq == t) return e;   // no opcode without its "=" right after the name
        char name[32];
        const size_t nameLength = (size_t)(eq - t);
        if (nameLength >= sizeof name) return e;
        for (size_t i = 0; i < nameLength; ++i) name[i] = Lower(t[i]);
        name[nameLength] = 0;

        if (std::strcmp(name, "sample") == 0) {
            // The path runs on over spaces, up to the next opcode; its letter case is kept.
            const char* start = eq + 1;
            const char* stop = SamplePathEnd(start, lineEnd);
            if (SfzValues* to = Target()) {
                const size_t n = (size_t)(stop - start);
                if (n >= sizeof to->path) {
                    to->pathLength = (int)sizeof to->path;   // refused when the region is read
                    std::memcpy(to->path, start, sizeof to->path - 1);
                    to->path[sizeof to->path - 1] = 0;
                } else {
                    std::memcpy(to->path, start, n);
                    to->path[n] = 0;
                    to->pathLength = (int)n;
                }
            }
            return stop > e ? stop : e;
        }
        char value[64];
        size_t n = (size_t)(e - (eq + 1));
        if (n >= sizeof value) n = sizeof value - 1;
        for (size_t i = 0; i < n; ++i) value[i] = Lower(eq[1 + i]);
        value[n] = 0;
        if (SfzValues* to = Target()) ApplyOpcode(to, name, value);
        return e;
    }

    void Header(const char* name, const char* end)
    {
        char h[16];
        const size_t n = (size_t)(end - name);
        if (n >= sizeof h) {
            CloseRegion();
            m_Scope = kScopeNone;
            return;
        }
        for (size_t i = 0; i < n; ++i) h[i] = Lower(name[i]);
        h[n] = 0;
        CloseRegion();
        if (std::strcmp(h, "region") == 0) {
            if (m_nRegions >= kMaxSfzRegions) {
                m_bOverflow = true;
                m_Scope = kScopeNone;
                return;
            }
            m_Region = m_bGroup ? m_Group : m_Global;
            m_Scope = kScopeRegion;
        } else if (std::strcmp(h, "group") == 0) {
            m_Group = m_Global;
            m_bGroup = true;
            m_Scope = kScopeGroup;
        } else if (std::strcmp(h, "global") == 0) {
            m_Global = SfzValues();
            m_bGroup = false;
            m_Scope = kScopeGlobal;
        } else {
            m_Scope = kScopeNone;   // control, master, curve, effect, midi: nothing here
        }
    }

    void CloseRegion()
    {
        if (m_Scope != kScopeRegion) return;
        if (m_nRegions == m_nCapacity && !Grow()) {
            m_bNoMemory = true;
            m_Scope = kScopeNone;
            return;
        }
        m_pRegions[m_nRegions].v = m_Region;
        m_pRegions[m_nRegions].partner = -1;
        ++m_nRegions;
        m_Scope = kScopeNone;
    }

    SfzValues* Target()
    {
        switch (m_Scope) {
        case kScopeGlobal: return &m_Global;
        case kScopeGroup: return &m_Group;
        case kScopeRegion: return &m_Region;
        default: return nullptr;
        }
    }

    static char Lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

    // Doubles the table (8 regions at first, kMaxSfzRegions at most).
    bool Grow()
    {
        if (m_nCapacity >= kMaxSfzRegions) return false;
        const int capacity = m_nCapacity ? (m_nCapacity * 2 < kMaxSfzRegions ? m_nCapacity * 2 : kMaxSfzRegions) : 8;
        SfzRegion* grown = new (std::nothrow) SfzRegion[capacity];
        if (!grown) return false;
        for (int i = 0; i < m_nRegions; ++i) grown[i] = m_pRegions[i];
        delete[] m_pRegions;
        m_pRegions = grown;
        m_nCapacity = capacity;
        return true;
    }

    int m_nCapacity = 0;
    SfzScope m_Scope = kScopeNone;
    bool m_bGroup = false;
    SfzValues m_Global, m_Group, m_Region;
};

int RootOf(const SfzValues& v)
{
    const int root = v.keyCentre >= 0 ? v.keyCentre : v.keyLow;
    return root > 127 ? 127 : root;
}

int RecordKey(int key)
{
    if (key > 127) key = 127;
    if (key < 0) key = 0;
    return key >= 120 ? 119 : key;
}

// Builds the file's path from the SFZ folder and the region's path ("\" read as "/"), after
// checking that the region's path stays inside the folder's parent. False with a message.
bool JoinRegionPath(const char* folder, const SfzValues& v, char* out, size_t room, bool* climbs)
{
    *climbs = false;
    if (v.pathLength >= kMaxImportPath) {
        MsgBox(0, "The sample path is too long: %s", KShownName(v.path).c_str());
        return false;
    }
    const char* raw = v.pathLength > 0 ? v.path : "";
    if (raw[0] == '/' || raw[0] == '\\' || raw[0] == '~') {
        MsgBox(0, "The sample path is not relative to the SFZ file: %s", KShownName(raw).c_str());
        return false;
    }
    // Normalise: "\\" is a separator, "." and empty parts vanish, ".." removes the part before
    // it and may climb one folder above the SFZ file's folder, no further.
    char norm[kMaxImportPath];
    size_t len = 0;
    size_t starts[kMaxImportPath / 2];
    int parts = 0;
    bool up = false;
    const char* p = raw;
    while (*p) {
        const char* q = p;
        while (*q && *q != '/' && *q != '\\') ++q;
        const size_t part = (size_t)(q - p);
        if (part == 2 && p[0] == '.' && p[1] == '.') {
            if (parts > 0) {
                len = starts[--parts];
            } else if (!up) {
                up = true;
            } else {
                MsgBox(0, "The sample path leaves the folder of the SFZ file: %s", KShownName(raw).c_str());
                return false;
            }
        } else if (part && !(part == 1 && p[0] == '.')) {
            if (len + part + 1 >= sizeof norm || parts >= (int)(sizeof starts / sizeof starts[0])) {
                MsgBox(0, "The sample path is too long: %s", KShownName(raw).c_str());
                return false;
            }
            starts[parts++] = len;
            std::memcpy(norm + len, p, part);
            len += part;
            norm[len++] = '/';
        }
        p = *q ? q + 1 : q;
    }
    if (len > 0) --len;   // no "/" after the file's name
    norm[len] = 0;
    *climbs = up;
    if (std::snprintf(out, room, "%s%s%s", folder, up ? "../" : "", norm) >= (int)room) {
        MsgBox(0, "The sample path is too long: %s", KShownName(raw).c_str());
        return false;
    }
    return true;
}

}   // namespace

int ParseNoteName(const char* text)
{
    if (!text || !text[0]) return 0;
    if (text[0] >= '0' && text[0] <= '9') {
        // A number is the note itself; anything beyond 255 is limited.
        int v = 0;
        for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
            v = v * 10 + (*p - '0');
            if (v > 255) v = 255;
        }
        return v;
    }
    int semitone = 0;
    switch (text[0] >= 'a' && text[0] <= 'z' ? text[0] - 'a' + 'A' : text[0]) {
    case 'A': semitone = 9; break;
    case 'B':
    case 'H': semitone = 11; break;
    case 'C': semitone = 0; break;
    case 'D': semitone = 2; break;
    case 'E': semitone = 4; break;
    case 'F': semitone = 5; break;
    case 'G': semitone = 7; break;
    default: semitone = 0;
    }
    const char second = text[1];
    if (second == '#') semitone += 1;
    if (second == 0) return semitone;
    if (second > '9') return semitone;   // a letter: no octave
    const char* octave = (second == '#' || second == '-') ? text + 2 : text + 1;
    if (!(octave[0] >= '0')) return semitone;
    int o = 0;
    for (const char* p = octave; *p >= '0' && *p <= '9'; ++p) {
        o = o * 10 + (*p - '0');
        if (o > 20) o = 20;
    }
    const int n = semitone + 12 * o + 12;
    return n > 255 ? 255 : n;
}

int ReadSfzFile(const char* path, CSampleInfo** list, bool floatData)
{
    if (!path || !list) return 0;
    const size_t pathLength = std::strlen(path);
    if (pathLength >= (size_t)kMaxImportPath) {
        MsgBox(0, "The path is too long: %s", KShownName(path).c_str());
        return 0;
    }
    // The folder of the SFZ file, with its trailing "/".
    char folder[kMaxImportPath];
    std::memcpy(folder, path, pathLength + 1);
    char* slash = std::strrchr(folder, '/');
    if (slash)
        slash[1] = 0;
    else
        folder[0] = 0;

    size_t length = 0;
    unsigned char* text = ReadWholeFile(path, kMaxSfzBytes, &length);
    if (!text) return 0;

    SfzParser parser;
    char* p = (char*)text;
    char* const end = p + length;
    while (p < end) {
        char* e = p;
        while (e < end && *e != '\n' && *e != '\r') ++e;
        parser.Line(p, (size_t)(e - p));
        p = e < end ? e + 1 : e;
    }
    parser.Finish();
    delete[] text;
    if (parser.m_bNoMemory) return -1;
    SfzRegion* const regions = parser.m_pRegions;
    const int count = parser.m_nRegions;
    if (count == 0) return 0;
    if (parser.m_bOverflow)
        MsgBox(0, "The SFZ file holds more than %d regions; only the first %d are read", kMaxSfzRegions,
               kMaxSfzRegions);

    // Stereo pairs: a region with pan 100 or -100 and an earlier one with the opposite pan over
    // the same keys, velocities and root (the last such wins).
    for (int i = 1; i < count; ++i) {
        const SfzValues& a = regions[i].v;
        if (a.pan != 100 && a.pan != -100) continue;
        for (int j = 0; j < i; ++j) {
            const SfzValues& b = regions[j].v;
            if (b.pan == -a.pan && a.keyLow == b.keyLow && a.keyHigh == b.keyHigh && a.velLow == b.velLow &&
                a.velHigh == b.velHigh && RootOf(a) == RootOf(b))
                regions[i].partner = j;
        }
    }

    char realRoot[PATH_MAX + 1] = "", realRootUp[PATH_MAX + 1] = "";
    {
        char up[kMaxImportPath + 8];
        std::snprintf(up, sizeof up, "%s..", folder[0] ? folder : "./");
        if (!realpath(folder[0] ? folder : ".", realRoot)) realRoot[0] = 0;
        if (!realpath(up, realRootUp)) realRootUp[0] = 0;
    }
    int made = 0;
    int result = 0;
    size_t total = 0;   // sample bytes of the records made
    for (int i = 0; i < count; ++i) {
        const SfzValues& v = regions[i].v;
        char file[kMaxImportPath];
        bool climbs = false;
        if (!JoinRegionPath(folder, v, file, sizeof file, &climbs)) break;
        // The tree the path may reach, resolved: the SFZ file's folder, or its parent for a
        // path that climbs out of it. Links are followed and held to the same tree.
        const char* root = climbs ? realRootUp : realRoot;
        if (!root[0]) {
            MsgBox(0, "Unable to read Wavefile: %s", KShownName(file).c_str());
            break;
        }
        size_t size = 0;
        bool outside = false;
        unsigned char* image = ReadWholeFile(file, (size_t)KFile::kMaxFileSize, &size, root, &outside);
        if (outside) {
            MsgBox(0, "The sample path leaves the folder of the SFZ file: %s", KShownName(v.path).c_str());
            break;
        }
        if (!image || size > 0xffffffffu) {
            delete[] image;
            MsgBox(0, "Unable to read Wavefile: %s", KShownName(file).c_str());
            break;
        }
        KWavFile wav;
        wav.OpenFromMemory(image, (unsigned)size);
        CSampleInfo* r = nullptr;
        size_t bytes = 0;
        const EWavRecordResult made_ = MakeWavRecord(wav, floatData, &r, &bytes);
        const int fileLoop = wav.m_bFileLoop;
        const uint32_t fileLoopStart = wav.m_nFileLoopStart, fileLoopEnd = wav.m_nFileLoopEnd;
        delete[] image;
        if (made_ != kWavRecordOk) {
            if (made_ == kWavRecordChannels) MsgBox(0, "Sorry, only mono or stereo samples are supported");
            if (made_ == kWavRecordBits) MsgBox(0, "only 16, 24 and 32 bit samples are supported");
            if (made_ == kWavRecordEmpty || made_ == kWavRecordFormat) MsgBox(0, "Incompatible audio file format");
            if (made_ == kWavRecordMemory) {
                MsgBox(0, "Out of memory while trying to read %d MB", (int)(bytes >> 20));
                result = -1;
            }
            break;
        }
        total += (size_t)r->m_nFrames * r->FrameBytes();
        if (total > g_nMaxImportBytes) {
            delete r;
            ImportTooLarge();
            break;
        }
        std::snprintf(r->m_szName, kSampleNameSize, "%s", v.pathLength > 0 ? v.path : "");
        r->m_nKeyLow = (int8_t)RecordKey(v.keyLow);
        r->m_nKeyHigh = (int8_t)RecordKey(v.keyHigh);
        r->m_nVelLow = (int8_t)ClampInt(v.velLow, 0, 127);
        r->m_nVelHigh = (int8_t)ClampInt(v.velHigh, 0, 127);
        r->m_nRootKey = (uint8_t)RootOf(v);
        r->m_nFineTune = 0;
        // Loop: a loop mode other than "no_loop" takes the region's points, the file's own loop
        // wins over them; "no_loop" plays without a loop whatever the file says.
        uint32_t loopStart = 0, loopEnd = r->m_nFrames - 1;
        bool loop = false;
        if (v.loopMode > 0) {
            loopStart = v.loopStart >= 0 ? (uint32_t)v.loopStart : 0;
            loopEnd = v.loopEnd >= 0 ? (uint32_t)v.loopEnd : 0;
            loop = true;
        }
        if (v.loopMode != 0 && fileLoop) {
            loopStart = fileLoopStart;
            loopEnd = fileLoopEnd;
            loop = true;
        }
        if (loop && loopEnd < r->m_nFrames && loopEnd > 0 && loopStart <= loopEnd) {
            r->m_nLoopStart = loopStart;
            r->m_nLoopEnd = loopEnd;
            r->m_bLoop = 1;
        }
        list[made++] = r;
    }
    if (made < count) {
        FreeList(list, made);
        return result;
    }

    // Join the pairs: the later record of a pair takes both channels, the earlier one goes.
    bool removed[kMaxSfzRegions] = {};
    for (int j = 0; j < count; ++j) {
        const int b = regions[j].partner;
        if (b < 0 || removed[b] || removed[j]) continue;
        CSampleInfo* rj = list[j];
        CSampleInfo* rb = list[b];
        if (rj->m_nChannels != 1 || rb->m_nChannels != 1 || rj->m_nFrames != rb->m_nFrames ||
            rj->m_nBits != rb->m_nBits || rj->m_nSampleRate != rb->m_nSampleRate || !rj->Data() || !rb->Data())
            continue;
        const CSampleInfo* left = regions[j].v.pan == -100 ? rj : rb;
        const CSampleInfo* right = left == rj ? rb : rj;
        const size_t vb = rj->ValueBytes();
        const size_t frames = rj->m_nFrames;
        CMemBlock* block = new (std::nothrow) CMemBlock;
        if (!block || frames * 2 * vb > kMaxSampleBytes || !block->Alloc((unsigned)(frames * 2 * vb))) {
            delete block;
            MsgBox(0, "Out of memory while trying to read %d MB", (int)((frames * 2 * vb) >> 20));
            FreeList(list, count);
            return -1;
        }
        const unsigned char* l = (const unsigned char*)left->Data();
        const unsigned char* r = (const unsigned char*)right->Data();
        unsigned char* out = block->m_pData;
        for (size_t f = 0; f < frames; ++f) {
            std::memcpy(out + f * 2 * vb, l + f * vb, vb);
            std::memcpy(out + f * 2 * vb + vb, r + f * vb, vb);
        }
        delete rj->m_pData;
        rj->m_pData = block;
        rj->m_nChannels = 2;
        removed[b] = true;
    }
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (removed[i]) {
            delete list[i];
            list[i] = nullptr;
        } else {
            list[n++] = list[i];
        }
    }
    for (int i = n; i < count; ++i) list[i] = nullptr;
    return n;
}

// ---------------------------------------------------------------------------------------------
// SoundFont 2

namespace {

// Reads `frames` 16-bit points of a sample at `first` (points from the start of the "smpl" data).
bool ReadPoints(int fd, uint64_t dataOffset, uint32_t first, size_t frames, int16_t* to)
{
    if (frames == 0) return true;
    return ReadAt(fd, to, frames * 2, dataOffset + (uint64_t)first * 2);
}

struct BankPlan {
    int record;   // list index of a kept header, -1 when it gives no record
    int partner;   // header joined into this one as its second channel, -1 when none
};

}   // namespace

int ReadSoundFontFile(const char* path, CSampleInfo** list, int room, bool floatData)
{
    if (!path || !list || room <= 0) return -1;
    const int slot = LoadSoundFont(path);
    if (slot < 0) return -1;
    const uint64_t dataOffset = GetSampleDataOffset(slot);
    int n = 0;
    sfSample* headers = GetSampleHeaders(slot, &n);
    KSoundFontBank* bank = GetSoundFontBank(slot);
    BankPlan* plan = n > 0 ? new (std::nothrow) BankPlan[n] : nullptr;
    if (!headers || !bank || (n > 0 && !plan)) {
        delete[] plan;
        UnloadSoundFont(slot);
        return -1;
    }

    // The presets of bank 0 set the samples' ranges, loops and roots; the last preset walked
    // that plays a sample decides. Every sample's loop flag starts from its header.
    uint8_t* looped = n > 0 ? new (std::nothrow) uint8_t[n] : nullptr;
    if (n > 0 && !looped) {
        delete[] plan;
        UnloadSoundFont(slot);
        return -1;
    }
    for (int d = 0; d < n; ++d) {
        const sfSample& h = headers[d];
        looped[d] = h.dwStartloop > h.dwStart && h.dwStartloop - h.dwStart > 32 && h.dwEndloop != h.dwStart;
        headers[d].joined = 0;
    }
    KPresetWalker walker;
    walker.SetBank(bank);
    for (int program = 0; program <= 255; ++program) {
        int index = 0;
        if (FindPreset(&walker, 0, program, &index) != 0) continue;   // gaps are passed over
        walker.WalkPreset(index);
        for (int d = 0; d < n; ++d)
            if (headers[d].loop) looped[d] = 1;
    }

    // Which headers give records: not ROM samples (their points are not in the file); a linked
    // pair of equal length is joined into the lower-numbered one.
    for (int d = 0; d < n; ++d) {
        plan[d].record = -1;
        plan[d].partner = -1;
    }
    for (int k = 0; k < n; ++k) {
        sfSample& h = headers[k];
        const int link = h.wSampleLink;
        if (h.joined || (h.sfSampleType & 0x8000) || link == 0 || link <= k || link >= n) continue;
        sfSample& l = headers[link];
        if (l.joined || (l.sfSampleType & 0x8000) || l.dwEnd - l.dwStart != h.dwEnd - h.dwStart) continue;
        l.joined = 1;
        plan[k].partner = link;
    }
    int count = 0;
    bool capped = false;
    for (int d = 0; d < n; ++d) {
        if (headers[d].joined || (headers[d].sfSampleType & 0x8000)) continue;
        if (count >= room) {
            capped = true;
            break;
        }
        plan[d].record = count++;
    }

    // The records' sample bytes together, counted before anything is read: headers that all
    // point at the same points would otherwise read them once per header.
    uint64_t total = 0;
    for (int d = 0; d < n; ++d) {
        if (plan[d].record < 0) continue;
        const uint64_t values = (uint64_t)(headers[d].dwEnd - headers[d].dwStart) * (plan[d].partner >= 0 ? 2 : 1);
        total += values * (floatData ? 4 : 2);
    }
    if (total > g_nMaxImportBytes) {
        delete[] plan;
        delete[] looped;
        UnloadSoundFont(slot);
        ImportTooLarge();
        return -2;
    }

    const int f = KFileOpenReadFd(path);
    bool ok = f >= 0;
    int made = 0;
    for (int d = 0; ok && d < n; ++d) {
        if (plan[d].record < 0) continue;
        const sfSample& h = headers[d];
        const int partner = plan[d].partner;
        const uint32_t channels = partner >= 0 ? 2 : 1;
        const size_t frames = (size_t)(h.dwEnd - h.dwStart);
        const size_t values = frames * channels;
        CSampleInfo* r = new (std::nothrow) CSampleInfo;
        if (!r || !r->m_pData || values * 2 > kMaxSampleBytes || !r->m_pData->Alloc((unsigned)(values * 2))) {
            delete r;
            ok = false;
            break;
        }
        int16_t* points = (int16_t*)r->m_pData->m_pData;
        if (partner < 0) {
            ok = ReadPoints(f, dataOffset, h.dwStart, frames, points);
        } else {
            // Both channels, then interleaved: the lower-numbered sample first.
            int16_t* second = frames ? new (std::nothrow) int16_t[frames] : nullptr;
            ok = (frames == 0 || second) && ReadPoints(f, dataOffset, h.dwStart, frames, points) &&
                ReadPoints(f, dataOffset, headers[partner].dwStart, frames, second);
            if (ok) {
                for (size_t i = frames; i-- > 0;) {
                    points[2 * i] = points[i];
                    points[2 * i + 1] = second[i];
                }
            }
            delete[] second;
        }
        if (!ok) {
            delete r;
            break;
        }
        r->m_nBits = 16;
        r->m_nChannels = channels;
        r->m_nFrames = (uint32_t)frames;
        std::snprintf(r->m_szName, kSampleNameSize, "%.20s", h.achSampleName);
        r->m_nSampleRate = h.dwSampleRate;
        r->m_nRootKey = h.byOriginalPitch > 127 ? 60 : h.byOriginalPitch;
        r->m_nFineTune = h.chPitchCorrection;
        r->m_nKeyLow = 0;
        r->m_nKeyHigh = 119;
        r->m_nVelLow = 0;
        r->m_nVelHigh = 127;
        if (h.keyLow || h.keyHigh) {
            r->m_nKeyLow = (int8_t)(h.keyLow >= 120 ? 119 : h.keyLow);
            r->m_nKeyHigh = (int8_t)(h.keyHigh >= 120 ? 119 : h.keyHigh);
        }
        if (h.velLow || h.velHigh) {
            r->m_nVelLow = (int8_t)(h.velLow > 127 ? 127 : h.velLow);
            r->m_nVelHigh = (int8_t)(h.velHigh > 127 ? 127 : h.velHigh);
        }
        // The loop, as the walk left it, relative to the sample's start; kept only inside the frames.
        const int64_t ls = h.walkedLoopStart - (int64_t)h.dwStart;
        const int64_t le = h.walkedLoopEnd - (int64_t)h.dwStart;
        r->m_nLoopStart = 0;
        r->m_nLoopEnd = frames ? (uint32_t)(frames - 1) : 0;
        r->m_bLoop = 0;
        if (ls >= 0 && ls <= le && le < (int64_t)frames) {
            r->m_nLoopStart = (uint32_t)ls;
            r->m_nLoopEnd = (uint32_t)le;
            r->m_bLoop = looped[d];
        }
        if (floatData) {
            CMemBlock* block = ConvertSampleToFloat(r->m_pData->m_pData, 16, channels, (uint32_t)frames);
            if (!block) {
                delete r;
                ok = false;
                break;
            }
            delete r->m_pData;
            r->m_pData = block;
            r->m_nBits = 32;
        }
        list[made++] = r;
    }
    if (f >= 0) ::close(f);
    delete[] plan;
    delete[] looped;
    UnloadSoundFont(slot);
    if (!ok || made != count) {
        FreeList(list, made);
        return -1;
    }
    if (capped) MsgBox(0, "The SoundFont bank holds more than %d samples; only the first %d are imported", room, room);
    return count;
}

// ---------------------------------------------------------------------------------------------
// The players' imports

bool CSamplePlayer::ImportSfz(const char* path, CSampleInstallScope* scope)
{
    CSampleInfo* list[kMaxSfzRegions] = {};
    const int n = ReadSfzFile(path, list, m_bFloatData);
    if (n <= 0) {
        FreeList(list, kMaxSfzRegions);
        return false;
    }
    InstallImport(list, n, scope);
    return true;
}

bool CSamplePlayer::ImportSoundFont(const char* path, CSampleInstallScope* scope)
{
    CSampleInfo** list = new (std::nothrow) CSampleInfo*[kMaxSamples];
    const int n = list ? ReadSoundFontFile(path, list, kMaxSamples, m_bFloatData) : -1;
    if (n < 0) {
        delete[] list;
        if (n != -2) MsgBox(0, "Unable to read Soundfont file");   // -2: refused with its own message
        return false;
    }
    InstallImport(list, n, scope);
    delete[] list;
    return true;
}
