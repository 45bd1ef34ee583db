/*
 * Walks a patch image chunk by chunk and turns it into indented text, reading the stored fields
 * itself instead of loading the patch into the engine. DumpPatchImage wraps the bytes in a
 * CStorage and starts a Dumper, whose methods follow the nesting: image, patch, boxes, modules,
 * and from a sub-patch module back to patches. They share one read position, so each must consume
 * its own level's fields in stored order before the next one runs. Damage sets a flag that is not
 * cleared again; it cuts parts of the walk short and decides the ok result.
 */
#include "PatchDump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <map>
#include <vector>

#include "Instrument.h"
#include "Machine.h"
#include "MachineRegistry.h"
#include "ModuleResources.h"
#include "Param.h"
#include "Storage.h"

namespace {

// The order in which a patch stores its categories. Instrument() takes both the box counts and the
// printed names from it, so a change here would label boxes with the wrong category.
const char* const kSaveOrder[kBoxCategories] = {"Generator", "Filter", "Controller",
                                                "Amplifier", "Effect", "Modulator"};

// One Dumper serves one image: the damage flag and the output text build up and are not reset.
class Dumper {
public:
    Dumper(CStorage* s) : m_s(s) {}

    void ImageBox()
    {
        uint64_t at = m_s->m_nPos;
        unsigned size = m_s->BeginReadChunk();
        if (size == 0) {
            // The chunk is ended even when its size is bad. Each BeginReadChunk in this class is
            // paired with an EndReadChunk on every path, which keeps the storage's nesting right
            // for the enclosing object.
            Line(0, "@%llu: no patch image (bad object size)", (unsigned long long)at);
            m_s->EndReadChunk();
            return;
        }
        char tag[256];
        m_s->ReadString(tag, sizeof tag);
        // The first string tells the two forms apart. In the newer form it is the marker "<patch>"
        // and the version, name and author follow; in the older form it is the patch name itself
        // and the patch object comes next.
        if (std::strcmp(tag, "<patch>") != 0) {
            Line(0, "@%llu [%u] patch image (older form) name \"%s\"", (unsigned long long)at, size, tag);
        } else {
            int version = 0;
            char name[256], author[256];
            m_s->ReadInt(&version);
            m_s->ReadString(name, sizeof name);
            m_s->ReadString(author, sizeof author);
            unsigned length = 0;
            // Version 1 stores the description as a string, other versions as a length followed by
            // raw bytes. Only the length is reported, but the bytes must be passed over to reach
            // the patch object.
            if (version == 1) {
                char text[256];
                length = (unsigned)m_s->ReadString(text, sizeof text);
            } else {
                m_s->ReadUInt(&length);
                if (!m_s->SkipBytes(length)) Damage(1, "description longer than the image");
            }
            Line(0, "@%llu [%u] patch image \"<patch>\" version %d name \"%s\" author \"%s\" description %u bytes",
                 (unsigned long long)at, size, version, name, author, length);
        }
        Instrument(1, true);
        Close(0);
    }

private:
    // Appends one line, indented two spaces per depth. The text is cut at 1023 characters, so a
    // very long value or source list loses its tail. The format attribute counts the implicit this
    // as argument 1, which makes the format string argument 3.
    void Line(int depth, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        char text[1024];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        m_Out.append((size_t)depth * 2, ' ');
        m_Out += text;
        m_Out += '\n';
    }

    // Besides printing, this sets the flag that keeps Instrument() from going on to the Output box
    // and the slots, and that makes DumpPatchImage report failure.
    void Damage(int depth, const char* what)
    {
        m_bDamaged = true;
        Line(depth, "!! damaged: %s", what);
    }

    // Not a plain query: each call after a failed read prints another damage line and sets the
    // flag. Loops that only need to stop therefore ask ReadFailed() directly.
    bool Failed(int depth)
    {
        if (!m_s->ReadFailed()) return false;
        Damage(depth, "read past the object's end");
        return true;
    }

    // The name of parameter i of a module type, from the type's own parameter table (a module
    // made once per type, without its large buffers); "#i" when the type or index is unknown.
    std::string ParamName(const char* type, int i)
    {
        auto it = m_ParamNames.find(type);
        // Looked up once per type. An unknown type gets an empty list in the map, so it is not
        // searched for again and its parameters print as "#0", "#1" and so on.
        if (it == m_ParamNames.end()) {
            std::vector<std::string> names;
            CMachineProxyBase* proxy = MachineRegistry.Get(MachineRegistry.Find(type));
            if (proxy) {
                // This is a counter shared with the engine, so the increment and decrement must
                // stay paired around CreateMachine().
                g_iDeferModuleResources++;
                CMachine* m = proxy->CreateMachine();
                g_iDeferModuleResources--;
                for (int k = 0; m && k < m->m_iParamCount && k < kMaxParams; k++) {
                    const CParam* p = m->m_pParams[k];
                    // A missing name is stored as an empty string, not skipped, so that positions
                    // in the list stay equal to parameter indices.
                    names.push_back(p && p->m_pszName ? p->m_pszName : "");
                }
                delete m;
            }
            it = m_ParamNames.emplace(type, std::move(names)).first;
        }
        if (i >= 0 && size_t(i) < it->second.size() && !it->second[size_t(i)].empty()) return it->second[size_t(i)];
        return "#" + std::to_string(i);
    }

    // Ends an object and says how its reading went. A read past the end is damage; bytes left over
    // are only noted, as the fields before them were still read in full.
    void Close(int depth)
    {
        if (m_s->ReadFailed())
            Damage(depth, "object cut short");
        else if (!m_s->CheckMark())
            Line(depth, "(%llu bytes not read)", (unsigned long long)m_s->Remaining());
        m_s->EndReadChunk();
    }

    // A patch: as an object, or (inside a sub-patch module) in place.
    void Instrument(int depth, bool object)
    {
        // The offset is taken before the chunk is opened, so it points at the start of the object,
        // its size field included.
        uint64_t at = m_s->m_nPos;
        unsigned size = 0;
        if (object) {
            size = m_s->BeginReadChunk();
            if (size == 0) {
                Damage(depth, "bad patch object size");
                m_s->EndReadChunk();
                return;
            }
        }
        char name[256];
        int version = 0;
        m_s->ReadString(name, sizeof name);
        m_s->ReadInt(&version);
        if (object)
            Line(depth, "@%llu [%u] patch \"%s\" version %d", (unsigned long long)at, size, name, version);
        else
            Line(depth, "@%llu patch (in place) \"%s\" version %d", (unsigned long long)at, name, version);
        // Each category is a count followed by that many boxes, with nothing stored to name the
        // category; the position in kSaveOrder identifies it.
        for (int c = 0; c < kBoxCategories && !Failed(depth + 1); c++) {
            int count = 0;
            m_s->ReadInt(&count);
            if (Failed(depth + 1)) break;
            // A count out of range means the position can no longer be relied on, so the remaining
            // categories are given up instead of being read from the wrong place.
            if (count < 0 || count > kMaxCategoryBoxes) {
                Line(depth + 1, "%s: %d boxes", kSaveOrder[c], count);
                Damage(depth + 1, "box count outside 0..16");
                break;
            }
            // Box numbers are one-based within their category: the second Filter box prints as
            // "Filter2".
            for (int i = 0; i < count && !m_s->ReadFailed(); i++) Box(depth + 1, kSaveOrder[c], i + 1);
        }
        // The Output box has no count before it. It and the slots are read only while nothing is
        // damaged, since their place depends on everything before them.
        if (!m_bDamaged) Box(depth + 1, "Output", 1);
        if (!m_bDamaged) Slots(depth + 1, version);
        // A patch stored in place has no chunk of its own; its bytes belong to the enclosing
        // module, which does the closing.
        if (object) Close(depth);
    }

    void Slots(int depth, int version)
    {
        // What is stored depends on the patch version: names from version 1, values from 2, the
        // slot count from 3 and a range per slot from 5. Before version 3 the count is 32.
        int count = 32;
        if (version >= 3) m_s->ReadInt(&count);
        if (Failed(depth)) return;
        std::string named;
        int listed = 0;
        if (version >= 1) {
            for (int i = 0; i < count && !m_s->ReadFailed(); i++) {
                char text[256];
                // The counter moves only for slots that have a name, so the first 16 named slots
                // are listed. Later names are still read, because the values come after them.
                if (m_s->ReadString(text, sizeof text) > 0 && listed++ < 16) {
                    named += " ";
                    named += std::to_string(i) + ":\"" + text + "\"";
                }
            }
        }
        std::string ranges;
        if (version >= 2) {
            for (int i = 0; i < count && !m_s->ReadFailed(); i++) {
                float value = 0, lo = 0, hi = 1;
                m_s->ReadFloat(&value);
                if (version >= 5) {
                    m_s->ReadFloat(&lo);
                    m_s->ReadFloat(&hi);
                }
                // Only ranges other than the full 0..1 are listed: slot 3 with limits 0.25 and
                // 0.75 adds " 3:0.25..0.75". Before version 5 the defaults stand and nothing is
                // listed.
                if ((lo != 0.0f || hi != 1.0f) && !m_s->ReadFailed()) {
                    char r[64];
                    std::snprintf(r, sizeof r, " %d:%g..%g", i, lo, hi);
                    ranges += r;
                }
            }
        }
        Line(depth, "automation slots: %d%s%s%s%s", count, named.empty() ? "" : ", named", named.c_str(),
             ranges.empty() ? "" : ", ranges", ranges.c_str());
        // Called for its side effect: a read that failed in the loops above is recorded after the
        // summary line.
        Failed(depth);
    }

    void Box(int depth, const char* category, int number)
    {
        uint64_t at = m_s->m_nPos;
        unsigned size = m_s->BeginReadChunk();
        if (size == 0) {
            Damage(depth, "bad box object size");
            m_s->EndReadChunk();
            return;
        }
        char tag[256], stored[256];
        m_s->ReadString(tag, sizeof tag);
        m_s->ReadString(stored, sizeof stored);
        int word = 0;
        m_s->ReadInt(&word);
        std::string inputs;
        // The low byte of the word is the number of inputs, and a word of 256 or more says that an
        // amount follows each name. So 0x0102 means two inputs with amounts, while 2 means two
        // inputs whose amount is taken as 1.
        for (int i = 0; i < (word & 0xFF) && !m_s->ReadFailed(); i++) {
            char name[256];
            float amount = 1.0f;
            m_s->ReadString(name, sizeof name);
            if (word >= 256) m_s->ReadFloat(&amount);
            char text[300];
            std::snprintf(text, sizeof text, "%s%s*%g", inputs.empty() ? "" : " ", name, amount);
            inputs += text;
        }
        int x = 0, y = 0, channels = 0, candidates = 0, selected = 0;
        unsigned char flag1 = 0, flag2 = 0, enabled = 0;
        m_s->ReadInt(&x);
        m_s->ReadInt(&y);
        m_s->ReadByte(&flag1);
        m_s->ReadByte(&flag2);
        m_s->ReadByte(&enabled);
        m_s->ReadInt(&channels);
        m_s->ReadInt(&candidates);
        m_s->ReadInt(&selected);
        Line(depth, "@%llu [%u] box %s%d (%s) inputs [%s] at (%d,%d) channels %d %s candidates %d selected %d",
             (unsigned long long)at, size, category, number, stored, inputs.c_str(), x, y, channels,
             enabled ? "enabled" : "disabled", candidates, selected);
        // The candidate count comes from the image unchecked. Stopping at the end of the box's
        // chunk or at a failed read keeps a wrong count from running on.
        for (int i = 0; i < candidates && !m_s->ReadFailed() && !m_s->CheckMark(); i++) {
            char type[256];
            // The type name is stored in the box, ahead of the module's own chunk, so it is read
            // here and passed down; Module() needs it to know the layout.
            m_s->ReadString(type, sizeof type);
            Module(depth + 1, type, i == selected);
        }
        Close(depth);
    }

    void Module(int depth, const char* type, bool selected)
    {
        uint64_t at = m_s->m_nPos;
        unsigned size = m_s->BeginReadChunk();
        if (size == 0) {
            Damage(depth, "bad module object size");
            m_s->EndReadChunk();
            return;
        }
        // "Envelope", "Step" and "Shaper" store a breakpoint list before their module word.
        const bool curveFirst =
            std::strcmp(type, "Envelope") == 0 || std::strcmp(type, "Step") == 0 || std::strcmp(type, "Shaper") == 0;
        std::string curve;
        // With a damaged list the module word cannot be found, so the header is printed without
        // version, mode and parameter count, and the rest of the module is given up.
        if (curveFirst && !Breakpoints(depth + 1, &curve)) {
            Line(depth, "@%llu [%u] module \"%s\"%s", (unsigned long long)at, size, type,
                 selected ? " (selected)" : "");
            Close(depth);
            return;
        }
        int word = 0, params = 0;
        m_s->ReadInt(&word);
        m_s->ReadInt(&params);
        // The module word packs the version in its low byte and the mode in the four bits above:
        // 0x0302 prints as version 2, mode 3.
        Line(depth, "@%llu [%u] module \"%s\"%s version %d mode %d parameters %d", (unsigned long long)at, size, type,
             selected ? " (selected)" : "", word & 0xFF, (word >> 8) & 0xF, params);
        // The breakpoints were read before the header could be printed, so their summary waited in
        // curve to appear below it.
        if (!curve.empty()) Line(depth + 1, "%s", curve.c_str());
        std::string values;
        std::vector<std::string> mods;
        for (int i = 0; i < params && !m_s->ReadFailed() && !m_s->CheckMark(); i++) {
            unsigned psize = m_s->BeginReadChunk();
            float format = 0, value = 0;
            int automation = -1;
            // Sixteen bytes hold the format, the value, the slot and the source count word, four
            // bytes each. A smaller chunk is not read at all and prints as value 0 without a slot.
            if (psize >= 16) {
                m_s->ReadFloat(&format);
                m_s->ReadFloat(&value);
                m_s->ReadInt(&automation);
            }
            // The modulation sources follow: a count word, then name and amount of each.
            if (psize >= 16 && !m_s->ReadFailed()) {
                int countWord = 0;
                m_s->ReadInt(&countWord);
                // Only the low byte is the number of sources; higher bits are ignored here.
                const int stored = countWord & 0xFF;
                std::string sources;
                for (int j = 0; j < stored && !m_s->ReadFailed() && !m_s->CheckMark(); j++) {
                    char source[256];
                    float amount = 1.0f;
                    m_s->ReadString(source, sizeof source);
                    m_s->ReadFloat(&amount);
                    if (m_s->ReadFailed()) break;
                    char entry[300];
                    std::snprintf(entry, sizeof entry, " %s*%g", source, amount);
                    sources += entry;
                }
                // The lines are collected and printed after the values, so that the values stay
                // together on one line. An entry reads like "mod Cutoff <- Modulator1*0.5", with
                // further sources added behind it.
                if (!sources.empty()) mods.push_back("mod " + ParamName(type, i) + " <-" + sources);
            }
            // Moves past whatever of this parameter was not read, so that the next one starts at
            // its own chunk whatever this one held.
            m_s->SeekChunkEnd();
            m_s->EndReadChunk();
            char text[64];
            // A slot of -1 means the parameter is not automated, so only zero and up is shown.
            if (automation >= 0)
                std::snprintf(text, sizeof text, " %g(slot %d)", value, automation);
            else
                std::snprintf(text, sizeof text, " %g", value);
            values += text;
        }
        if (!values.empty()) Line(depth + 1, "values:%s", values.c_str());
        for (const std::string& mod : mods) Line(depth + 1, "%s", mod.c_str());
        // Only version 2 of a sub-patch module is opened up; other versions fall through to the
        // byte count at the end. The inner patches follow one another without sizes, so the loop
        // stops at the first damage.
        if (std::strcmp(type, "SubPatch") == 0 && (word & 0xFF) == 2 && !m_s->ReadFailed()) {
            int slots = 0;
            m_s->ReadInt(&slots);
            Line(depth + 1, "sub-patch slots: %d", slots);
            for (int i = 0; i < slots && !m_s->ReadFailed() && !m_s->CheckMark() && !m_bDamaged; i++)
                Instrument(depth + 1, false);
        } else if ((std::strcmp(type, "Sampler") == 0 || std::strcmp(type, "Granular") == 0) && !m_s->ReadFailed() &&
                   !m_s->CheckMark()) {
            SampleList(depth + 1, word);
        } else if (std::strcmp(type, "BitShuffle") == 0 && !m_s->ReadFailed() && m_s->Remaining() >= 64) {
            std::string pattern;
            // Sixteen integers of four bytes are the 64 bytes required above, so this loop stays
            // inside the chunk.
            for (int j = 0; j < 16; j++) {
                int entry = 0;
                m_s->ReadInt(&entry);
                pattern += " " + std::to_string(entry);
            }
            Line(depth + 1, "bit pattern:%s", pattern.c_str());
            if (!m_s->CheckMark()) {
                Line(depth + 1, "module data: %llu more bytes", (unsigned long long)m_s->Remaining());
                // The leftover bytes have just been reported, so the position moves to the end;
                // otherwise Close() would report them a second time.
                m_s->SeekChunkEnd();
            }
        } else if (!m_s->ReadFailed() && !m_s->CheckMark()) {
            Line(depth + 1, "module data: %llu bytes", (unsigned long long)m_s->Remaining());
            m_s->SeekChunkEnd();
        }
        Close(depth);
    }

    // The sample list of a sample player: the count (none before version 1), the headers, then
    // one data block per entry (none in version 1).
    void SampleList(int depth, int version)
    {
        // Without a stored count the module holds exactly one sample.
        int count = 1;
        if (version >= 1) m_s->ReadInt(&count);
        if (Failed(depth)) return;
        Line(depth, "samples: %d", count);
        if (count < 0 || count > 512) {
            Damage(depth, "sample count outside 0..512");
            return;
        }
        for (int i = 0; i < count && !m_s->ReadFailed(); i++) {
            const uint64_t at = m_s->m_nPos;
            unsigned rate = 0, bits = 0, channels = 0, loopStart = 0, loopEnd = 0;
            // These values are printed when the version is too old to store the fields: root 36
            // before version 1, keys 1-12 and velocities 0-127 before version 3.
            int frames = 0, root = 36, fine = 0, key[4] = {1, 12, 0, 127};
            unsigned char loop = 0;
            char name[256];
            m_s->ReadUInt(&rate);
            m_s->ReadUInt(&bits);
            m_s->ReadUInt(&channels);
            m_s->ReadInt(&frames);
            m_s->ReadString(name, sizeof name);
            if (version >= 1) {
                m_s->ReadUInt(&loopStart);
                m_s->ReadUInt(&loopEnd);
                m_s->ReadInt(&root);
                m_s->ReadInt(&fine);
                m_s->ReadByte(&loop);
            }
            if (version >= 3)
                for (int& k : key) m_s->ReadInt(&k);
            if (Failed(depth)) return;
            // The name makes headers vary in length, so the size shown is the distance the read
            // position moved.
            Line(depth,
                 "sample %d: header %llu bytes, rate %u, bits %u, channels %u, frames %d, name \"%s\", loop %u-%u %s, "
                 "root %d, fine %d, keys %d-%d, velocities %d-%d",
                 i + 1, (unsigned long long)(m_s->m_nPos - at), rate, bits, channels, frames, name, loopStart, loopEnd,
                 loop ? "on" : "off", root, fine, key[0], key[1], key[2], key[3]);
        }
        if (version == 1) return;
        for (int i = 0; i < count && !m_s->ReadFailed(); i++) {
            int length = 0;
            m_s->ReadInt(&length);
            if (Failed(depth)) return;
            // A negative length is refused before the cast, which would turn it into a huge
            // unsigned number. The sample data is skipped, not decoded.
            if (length < 0 || !m_s->SkipBytes((uint64_t)length)) {
                Damage(depth, "sample block longer than the module");
                return;
            }
            Line(depth, "block %d: %d bytes", i + 1, length);
        }
    }

    // A stored breakpoint list: version, two markers, count, mode (version 3 on), scale mask
    // (version 5 on), then the points. Its summary goes to *text; false when it is damaged.
    bool Breakpoints(int depth, std::string* text)
    {
        // Mode 1 and a full mask stand in for versions that store neither. The mask is read only
        // to move the position on to the points and is not printed.
        int version = 0, marker1 = 0, marker2 = 0, count = 0, mode = 1;
        unsigned mask = 0xffffffffu;
        m_s->ReadInt(&version);
        m_s->ReadInt(&marker1);
        m_s->ReadInt(&marker2);
        m_s->ReadInt(&count);
        if (version >= 3) m_s->ReadInt(&mode);
        if (version >= 5) m_s->ReadUInt(&mask);
        if (Failed(depth)) return false;
        if (count < 0 || count > 100) {
            Damage(depth, "breakpoint count outside 0..100");
            return false;
        }
        // A point takes 16 bytes from version 2 on and 12 before, so 10 points of version 3 skip
        // 160 bytes. The count check above must come first, because a negative count would become
        // huge in the cast.
        if (!m_s->SkipBytes((uint64_t)count * (version > 1 ? 16u : 12u))) {
            Damage(depth, "breakpoints longer than the module");
            return false;
        }
        char line[160];
        std::snprintf(line, sizeof line, "breakpoints: version %d, %d points, markers %d and %d, mode %d", version,
                      count, marker1, marker2, mode);
        *text = line;
        return true;
    }

    // Borrowed from the caller, which must keep the storage alive as long as the Dumper.
    CStorage* m_s;
    std::map<std::string, std::vector<std::string>> m_ParamNames;
    bool m_bDamaged = false;

public:
    std::string m_Out;
    bool Damaged() const { return m_bDamaged; }
};

}   // namespace

std::string DumpPatchImage(const unsigned char* data, size_t size, bool* ok)
{
    CStorage s;
    // The size is limited before the cast, since a size_t above the range of unsigned would wrap
    // to a small number.
    s.SetBuffer(data, (unsigned)(size > kStorageMaxSize ? kStorageMaxSize : size));
    Dumper d(&s);
    d.ImageBox();
    // Trailing bytes are noted in the text but do not count as damage.
    if (!s.CheckMark()) d.m_Out += "(bytes after the patch image)\n";
    // ok may be null. It becomes true only when neither the dumper nor the storage has recorded an
    // error.
    if (ok) *ok = !d.Damaged() && !s.m_bError;
    return d.m_Out;
}
