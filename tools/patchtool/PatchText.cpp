/*
 * Builds a patch from a line-based text description by applying each line at once to a live
 * CInstrumentBox. The entry points turn a file, a string or one command-line setting into a list
 * of lines and hand it to a Builder. Its Patch method acts on the first word of each line and
 * calls itself for the body of a sub-patch, sharing the line position with the nested call. The
 * first bad line ends the build with a message, and the lines before it stay applied. The sample
 * folder is shared by all builders, so it must be set before a build that relies on it.
 */
#include "PatchText.h"
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sstream>
#include <vector>

#include "Box.h"
#include "EventControl.h"
#include "Instrument.h"
#include "MsgBox.h"
#include "Param.h"
#include "PatchEdit.h"
#include "PatchBoxes.h"
#include "PatchMachine.h"
#include "gui/Resource.h"
#include "modules/samplers/SampleList.h"
#include "modules/effects-dynamics/BitMangler.h"

namespace {

// Empty means that no folder was set, and the lookup then starts beside the description.
std::string g_SampleFolder;

// Something is there (the loader itself refuses what is not a regular file).
bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The carriage return is in the set because std::getline leaves it at the end of each line of a
// CRLF file. Blank text gives an empty string.
std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Splits off the first word; the rest is trimmed.
std::string NextWord(std::string& rest)
{
    // rest is changed in place, so repeated calls walk through a line. When no word is left, the
    // result and rest are both empty, and callers see a missing argument as "".
    rest = Trim(rest);
    size_t end = rest.find_first_of(" \t");
    std::string word = rest.substr(0, end);
    rest = end == std::string::npos ? "" : Trim(rest.substr(end));
    return word;
}

// The whole text has to be one finite number: "0.5x", "inf" and an empty text are refused. *out is
// written only on success, so a caller's default survives a failure.
bool ParseFloat(const std::string& text, float* out)
{
    std::string t = Trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    // strtod reports a range error through errno but does not clear it, so an old value would make
    // a good number look bad.
    errno = 0;
    double v = std::strtod(t.c_str(), &end);
    if (errno != 0 || !end || *end || !std::isfinite(v)) return false;
    *out = (float)v;
    return true;
}

// Both limits are inclusive. The base is fixed at 10, so "010" is ten and not eight.
bool ParseInt(const std::string& text, int lo, int hi, int* out)
{
    std::string t = Trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(t.c_str(), &end, 10);
    // The range is tested on the long, before the narrowing to int could change the value.
    if (errno != 0 || !end || *end || v < lo || v > hi) return false;
    *out = (int)v;
    return true;
}

CParam* FindParam(CMachine* m, const std::string& name)
{
    return FindPatchParam(m, name);
}

}   // namespace

// Finds a parameter by its exact name, case included. Where a module has several of the same name,
// a one-based number in brackets picks one: "Level[2]" is the second parameter called "Level".
// Returns null for a null machine or when nothing matches.
CParam* FindPatchParam(CMachine* m, const std::string& name)
{
    if (!m) return nullptr;
    std::string wanted = name;
    int occurrence = 1;
    const size_t open = name.rfind('[');
    // There must be at least one character between the brackets, so "Level[]" is searched for as
    // it stands. For "Level[2]" the bracket is at 5 and the size is 8, which leaves 8 - 5 - 2 = 1
    // character for the number.
    if (open != std::string::npos && name.size() > open + 2 && name.back() == ']') {
        if (!ParseInt(name.substr(open + 1, name.size() - open - 2), 1, kMaxParams, &occurrence)) return nullptr;
        wanted = Trim(name.substr(0, open));
    }
    for (int i = 0; i < m->m_iParamCount && i < kMaxParams; i++) {
        CParam* p = m->m_pParams[i];
        // The occurrence counter goes down only on a name match, because the conditions before it
        // stop the evaluation first.
        if (p && p->m_pszName && wanted == p->m_pszName && --occurrence == 0) return p;
    }
    return nullptr;
}

namespace {

class Builder {
public:
    // numbered is false when the source text is itself the whole setting and a line number would
    // tell the user nothing.
    Builder(const std::string& source, std::string* error, bool numbered = true)
        : m_Source(source), m_pError(error), m_bNumbered(numbered)
    {
    }

    // Nothing is rolled back on failure: the box keeps the effect of every line before the bad
    // one, so a caller that needs all or nothing must discard it.
    bool Run(const std::vector<std::string>& lines, CInstrumentBox* box)
    {
        size_t pos = 0;
        return Patch(lines, pos, box, 0) && (pos >= lines.size() || Fail(pos, "\"end\" without \"begin\""));
    }

private:
    // Returns false in every case, so a caller can report and leave in one statement. Lines are
    // counted from zero inside and from one in the message: index 11 of "lead.txt" gives
    // "lead.txt:12: ...".
    bool Fail(size_t line, const std::string& what)
    {
        if (m_pError) *m_pError = m_Source + (m_bNumbered ? ":" + std::to_string(line + 1) : "") + ": " + what;
        return false;
    }

    // On a miss the message has already been set, so callers just return false and must not report
    // again, which would overwrite it.
    CBox* Box(CInstrument* patch, const std::string& name, size_t line)
    {
        CBox* b = patch->FindBox(name.c_str());
        if (!b) Fail(line, "no box \"" + name + "\"");
        return b;
    }

    // Reads lines into one patch until the end of the text or an "end" line (left at pos).
    bool Patch(const std::vector<std::string>& lines, size_t& pos, CInstrumentBox* box, int depth)
    {
        CInstrument* patch = box->GetInstrument();
        const int cell = CResource::GetCellSize();
        std::string description;
        for (; pos < lines.size(); pos++) {
            // A nested "begin" moves pos, so the line's own index is kept for its messages; a
            // missing "end" is reported at the "begin" it belongs to.
            const size_t n = pos;
            std::string rest = lines[n];
            // A '#' starts a comment wherever it stands, so names, descriptions and file names
            // cannot contain one.
            size_t hash = rest.find('#');
            if (hash != std::string::npos) rest = rest.substr(0, hash);
            rest = Trim(rest);
            if (rest.empty()) continue;
            std::string verb = NextWord(rest);

            if (verb == "end") {
                if (depth == 0) return Fail(n, "\"end\" without \"begin\"");
                // pos stays on the "end" line. The caller's loop steps over it, and the caller
                // also tells from pos whether the "end" was there at all.
                break;
            } else if (verb == "name") {
                if (rest.empty()) return Fail(n, "name needs a text");
                box->SetPatchName(rest.c_str());
                patch->SetPatchName(rest.c_str());
            } else if (verb == "author") {
                box->SetAuthor(rest.c_str());
            } else if (verb == "description") {
                // Each further description line is joined with a newline, and the whole text so
                // far is set again. The text starts afresh in every nested patch.
                description += (description.empty() ? "" : "\n") + rest;
                box->SetDescription(description.c_str());
            } else if (verb == "box") {
                std::string category = NextWord(rest);
                // "Output" has no category index, so it is let through by name; below, a negative
                // c means the Output box.
                if (category != "Output" && CategoryIndex(category.c_str()) < 0)
                    return Fail(n, "unknown category \"" + category + "\"");
                int c = CategoryIndex(category.c_str());
                if (c >= 0 && patch->GetBoxCount(c) >= kMaxCategoryBoxes) {
                    MsgBox(0, "Sorry, only up to %d instances of this module is allowed !", kMaxCategoryBoxes);
                    return Fail(n, "a category holds at most 16 boxes");
                }
                CPatchChange added;
                CPatchEdit(patch).AddBox(category.c_str(), nullptr, &added);
                // The change record is the way to the new box: it lists what the edit added, and
                // an empty list means the edit was refused.
                CBox* b = added.m_iAdded > 0 ? added.m_pAdded[0] : nullptr;
                if (!b) return Fail(n, "the box could not be added");
                // The module type is optional and takes the whole rest of the line, so a type name
                // may contain spaces.
                if (!rest.empty()) {
                    int row = b->FindMachine(rest.c_str());
                    if (row < 0) return Fail(n, "no module type \"" + rest + "\" in " + category);
                    b->SelectMachine(row);
                }
                // Positions default to a column per category, a row per box.
                b->m_iX = (c < 0 ? 40 : 8 * c) * cell;
                b->m_iY = (c < 0 ? 16 : 6 * (int)b->m_iIndex) * cell;
            } else if (verb == "at") {
                CBox* b = Box(patch, NextWord(rest), n);
                std::string x = NextWord(rest);
                int gx = 0, gy = 0;
                if (!b) return false;
                if (!ParseInt(x, -10000, 10000, &gx) || !ParseInt(rest, -10000, 10000, &gy))
                    return Fail(n, "at needs two grid numbers");
                // The text gives grid cells and the box stores them multiplied by the cell size,
                // as the default placement does.
                b->m_iX = gx * cell;
                b->m_iY = gy * cell;
            } else if (verb == "stereo" || verb == "mono") {
                CBox* b = Box(patch, rest, n);
                if (!b) return false;
                b->m_iChannels = verb == "stereo" ? 2 : 1;
                // The box and its current module each hold a channel count; both are set so that
                // they agree.
                if (b->m_pMachine) b->m_pMachine->m_iChannels = b->m_iChannels;
            } else if (verb == "enable" || verb == "disable") {
                CBox* b = Box(patch, rest, n);
                if (!b) return false;
                b->Enable(verb == "enable");
            } else if (verb == "wire") {
                size_t arrow = rest.find("->");
                if (arrow == std::string::npos) return Fail(n, "wire needs <source> -> <target>");
                std::string source = Trim(rest.substr(0, arrow));
                std::string right = rest.substr(arrow + 2);
                std::string target = NextWord(right);
                float amount = 1.0f;
                if (!right.empty() && !ParseFloat(right, &amount)) return Fail(n, "bad amount \"" + right + "\"");
                CBox* s = Box(patch, source, n);
                // The target is looked up only when the source was found. That keeps the source's
                // message, and one test of t covers both boxes.
                CBox* t = s ? Box(patch, target, n) : nullptr;
                if (!t) return false;
                // A repeated wire is reported as an error before the edit is tried, so Connect()
                // is called only for a new source.
                if (t->m_pMachine && t->m_pMachine->FindInputBox(s) >= 0) return Fail(n, "already wired");
                CPatchChange wired;
                // Connect() takes the target before the source, the reverse of the order in the
                // text.
                CPatchEdit(patch).Connect(target.c_str(), source.c_str(), amount, &wired);
                if (!wired.m_iResult) return Fail(n, "the target takes no further input");
            } else if (verb == "set" || verb == "power") {
                std::string boxName = NextWord(rest);
                // Parameter names may contain spaces, so the name is everything between the box
                // and the first '='. "Filter1 Cutoff = 0.5" gives the box "Filter1", the parameter
                // "Cutoff" and the value 0.5.
                size_t eq = rest.find('=');
                if (eq == std::string::npos) return Fail(n, verb + " needs <box> <parameter> = <value>");
                std::string param = Trim(rest.substr(0, eq));
                CBox* b = Box(patch, boxName, n);
                if (!b) return false;
                CParam* p = FindParam(b->m_pMachine, param);
                if (!p) return Fail(n, "no parameter \"" + param + "\" in " + boxName);
                if (verb == "set") {
                    float v = 0.0f;
                    if (!ParseFloat(rest.substr(eq + 1), &v)) return Fail(n, "bad value");
                    // The value is in the parameter's own units and both ends of its range are
                    // allowed. A value outside is an error and is not clamped.
                    if (v < p->m_fMin || v > p->m_fMax)
                        return Fail(n,
                                    "value outside the parameter's range " + std::to_string(p->m_fMin) + ".." +
                                        std::to_string(p->m_fMax));
                    p->SetValue(v);
                } else {
                    // "power" shares the parsing with "set" but stores an index in m_iPower and
                    // leaves the value alone.
                    int v = 0;
                    if (!ParseInt(rest.substr(eq + 1), 0, 255, &v)) return Fail(n, "bad index");
                    p->m_iPower = v;
                }
            } else if (verb == "pattern") {
                std::string boxName = NextWord(rest);
                CBox* b = Box(patch, boxName, n);
                if (!b) return false;
                CMachine* m = b->m_pMachine;
                // The type string decides whether the cast to CBitMangler below is valid, so this
                // test must stay ahead of it.
                if (!m || !m->m_pszType || std::strcmp(m->m_pszType, "BitShuffle") != 0)
                    return Fail(n, boxName + " is not a BitShuffle module");
                int entries[CBitMangler::kPatternSize];
                for (int j = 0; j < CBitMangler::kPatternSize; j++) {
                    // All entries are parsed into a local array first, so a bad one leaves the
                    // module's pattern unchanged. A line that is too short fails here as well,
                    // because the missing word is empty.
                    if (!ParseInt(NextWord(rest), CBitMangler::kNoBit, CBitMangler::kPatternSize - 1, &entries[j]))
                        return Fail(n, "pattern needs 16 entries of -1..15");
                }
                // A seventeenth entry is refused rather than ignored.
                if (!rest.empty()) return Fail(n, "pattern needs 16 entries of -1..15");
                static_cast<CBitMangler*>(m)->SetPattern(entries);
            } else if (verb == "mod") {
                size_t arrow = rest.find("->");
                if (arrow == std::string::npos) return Fail(n, "mod needs <source> -> <target> <parameter>");
                std::string source = Trim(rest.substr(0, arrow));
                std::string right = rest.substr(arrow + 2);
                std::string target = NextWord(right);
                float depth = 1.0f;
                // The depth is optional and stands after '='. "Modulator1 -> Filter1 Cutoff =
                // 0.25" leaves "Cutoff" in right and 0.25 in depth; without the '=' the depth is
                // 1.
                size_t eq = right.find('=');
                if (eq != std::string::npos) {
                    if (!ParseFloat(right.substr(eq + 1), &depth)) return Fail(n, "bad depth");
                    right = Trim(right.substr(0, eq));
                }
                CBox* s = Box(patch, source, n);
                CBox* t = s ? Box(patch, target, n) : nullptr;
                if (!t) return false;
                CParam* p = FindParam(t->m_pMachine, right);
                if (!p) return Fail(n, "no parameter \"" + right + "\" in " + target);
                CPatchChange modulated;
                CPatchEdit(patch).ToggleModSourceDepth(p, t, source.c_str(), depth, &modulated);
                if (!modulated.m_iResult) return Fail(n, "the parameter takes no further source");
            } else if (verb == "control") {
                int slot = 0;
                if (!ParseInt(NextWord(rest), 0, kAutomationSlots - 1, &slot)) return Fail(n, "bad slot");
                std::string boxName = NextWord(rest);
                CBox* b = Box(patch, boxName, n);
                if (!b) return false;
                CParam* p = FindParam(b->m_pMachine, rest);
                if (!p) return Fail(n, "no parameter \"" + rest + "\" in " + boxName);
                // A parameter belongs to at most one slot, and -1 stands for none. Linking it a
                // second time is refused instead of moving it.
                if (p->m_iAutomationIndex != -1) return Fail(n, "the parameter has a slot already");
                if (!patch->m_Controls[slot].AddControlLink(slot, p)) return Fail(n, "the slot is full");
                patch->m_Controls[slot].ApplyLinkedControl();
            } else if (verb == "control-name") {
                int slot = 0;
                if (!ParseInt(NextWord(rest), 0, kAutomationSlots - 1, &slot)) return Fail(n, "bad slot");
                patch->m_Controls[slot].RenameControl(rest.c_str());
            } else if (verb == "control-range") {
                int slot = 0;
                float lo = 0.0f, hi = 1.0f;
                if (!ParseInt(NextWord(rest), 0, kAutomationSlots - 1, &slot)) return Fail(n, "bad slot");
                std::string a = NextWord(rest);
                // Equal limits are refused too, so the range is never empty. Both numbers are
                // checked before either is stored, and a bad line leaves the slot as it was.
                if (!ParseFloat(a, &lo) || !ParseFloat(rest, &hi) || lo < 0 || hi > 1 || lo >= hi)
                    return Fail(n, "control-range needs 0 <= lo < hi <= 1");
                patch->m_Controls[slot].m_fRangeMin = lo;
                patch->m_Controls[slot].m_fRangeMax = hi;
                patch->m_Controls[slot].ApplyLinkedControl();
            } else if (verb == "slots" || verb == "begin") {
                std::string boxName = NextWord(rest);
                CBox* b = Box(patch, boxName, n);
                if (!b) return false;
                CMachine* m = b->m_pMachine;
                // Both verbs cast the module to CPatchMachine, and only the type string shows that
                // it is one.
                if (!m || !m->m_pszType || std::strcmp(m->m_pszType, "SubPatch") != 0)
                    return Fail(n, boxName + " is not a sub-patch module");
                CPatchMachine* pm = static_cast<CPatchMachine*>(m);
                int number = 0;
                if (verb == "slots") {
                    if (!ParseInt(rest, 1, kSubPatchSlots, &number)) return Fail(n, "slots takes 1..8");
                    pm->SetSlotCount(number);
                    continue;
                }
                // Slots are numbered from zero: after "slots" with 3, the numbers 0, 1 and 2 are
                // accepted.
                if (!ParseInt(NextWord(rest), 0, pm->GetSlotCount() - 1, &number))
                    return Fail(n, "no such slot (set \"slots\" first)");
                pm->CreateBox(number);
                CInstrumentBox* inner = pm->GetSlotBox(number);
                // A slot that still has no box after CreateBox() is taken as the nesting limit.
                if (!inner) return Fail(n, "sub-patches nest at most two deep");
                if (!rest.empty()) {
                    inner->SetPatchName(rest.c_str());
                    inner->GetInstrument()->SetPatchName(rest.c_str());
                }
                // Steps past the "begin" line so that the nested call starts at the first line of
                // the body. It works on the same list and the same pos, and leaves pos at the
                // matching "end".
                pos++;
                if (!Patch(lines, pos, inner, depth + 1)) return false;
                // The nested call also succeeds when it runs out of lines; only the position shows
                // that the "end" is missing.
                if (pos >= lines.size()) return Fail(n, "\"begin\" without \"end\"");
                // Done after the nested lines, so that it works from the inner patch in its
                // finished state.
                CopyControlParams(pm, inner, false);
            } else if (verb == "sample") {
                if (!Sample(patch, rest, n)) return false;
            } else if (verb == "import-sfz" || verb == "import-sf2") {
                if (!Import(patch, verb, rest, n)) return false;
            } else {
                return Fail(n, "unknown directive \"" + verb + "\"");
            }
        }
        return true;
    }

    // The sample player of a box, or null with the line's message.
    CSamplePlayer* Player(CInstrument* patch, const std::string& boxName, size_t n)
    {
        CBox* b = Box(patch, boxName, n);
        if (!b) return nullptr;
        CMachine* m = b->m_pMachine;
        // Only these two types are treated as a CSamplePlayer, which is what the cast below relies
        // on.
        if (!m || !m->m_pszType ||
            (std::strcmp(m->m_pszType, "Sampler") != 0 && std::strcmp(m->m_pszType, "Granular") != 0)) {
            Fail(n, boxName + " is not a sample player");
            return nullptr;
        }
        return static_cast<CSamplePlayer*>(m);
    }

    // A file named by a line: in the sample folder, else beside the description; "" (with the
    // line's message) when it is in neither.
    std::string FindFile(const std::string& file, size_t n)
    {
        std::string path;
        // The candidates are in order of preference and the first that exists wins. Callers refuse
        // an empty name beforehand, as it would otherwise match the folder itself.
        std::vector<std::string> tried;
        if (!g_SampleFolder.empty()) tried.push_back(g_SampleFolder + "/" + file);
        size_t slash = m_Source.find_last_of('/');
        // With the source "songs/lead.txt", the file "kick.wav" is looked for as "songs/kick.wav".
        // A source without a slash means the current directory.
        tried.push_back((slash == std::string::npos ? std::string(".") : m_Source.substr(0, slash)) + "/" + file);
        // An absolute path replaces the whole list, so neither folder is put in front of it.
        if (!file.empty() && file[0] == '/') tried = {file};
        for (const std::string& t : tried)
            if (path.empty() && Exists(t)) path = t;
        // Only the first candidate is named in the message, even when two were tried.
        if (path.empty()) Fail(n, "sample file not found: " + tried.front());
        return path;
    }

    // "import-sfz <box> <file.sfz>", "import-sf2 <box> <file.sf2>": the box's whole list becomes
    // the instrument's regions or the bank's samples, as the editor's import makes it.
    bool Import(CInstrument* patch, const std::string& verb, std::string rest, size_t n)
    {
        std::string boxName = NextWord(rest);
        CSamplePlayer* player = Player(patch, boxName, n);
        if (!player) return false;
        const std::string file = Trim(rest);
        if (file.empty()) return Fail(n, verb + " needs <box> <file>");
        const std::string path = FindFile(file, n);
        if (path.empty()) return false;
        const bool sfz = verb == "import-sfz";
        if (!(sfz ? player->ImportSfz(path.c_str()) : player->ImportSoundFont(path.c_str())))
            return Fail(n,
                        std::string(sfz ? "the SFZ file" : "the SoundFont bank") + " could not be imported: " + path);
        // The count is taken over from the player, so a later "sample" line appends after the
        // imported entries instead of overwriting them.
        m_Loaded[player] = player->m_nSamples;
        return true;
    }

    // "sample <box> <file.wav> [root N] [keys lo-hi]"
    bool Sample(CInstrument* patch, std::string rest, size_t n)
    {
        std::string boxName = NextWord(rest);
        CBox* b = Box(patch, boxName, n);
        if (!b) return false;
        CMachine* m = b->m_pMachine;
        if (!m || !m->m_pszType ||
            (std::strcmp(m->m_pszType, "Sampler") != 0 && std::strcmp(m->m_pszType, "Granular") != 0))
            return Fail(n, boxName + " is not a sample player");
        CSamplePlayer* player = static_cast<CSamplePlayer*>(m);
        // Options come last; the file name may hold spaces.
        int root = -1, lo = -1, hi = -1;
        // Takes off one option and its argument per pass, from the right. From "my kick.wav root
        // 60 keys 48-72" the first pass takes the keys and the second the root; the third finds
        // "my" before "kick.wav", which is no option, and stops. When an option is given twice,
        // the left one is handled last and wins.
        for (;;) {
            rest = Trim(rest);
            size_t space = rest.find_last_of(" \t");
            // A single word cannot be an option with its argument, so it has to be the file name.
            if (space == std::string::npos) break;
            std::string last = rest.substr(space + 1);
            std::string before = Trim(rest.substr(0, space));
            size_t space2 = before.find_last_of(" \t");
            std::string word = space2 == std::string::npos ? before : before.substr(space2 + 1);
            std::string head = space2 == std::string::npos ? "" : before.substr(0, space2);
            if (word == "root") {
                if (!ParseInt(last, 0, 127, &root)) return Fail(n, "root takes 0..127");
            } else if (word == "keys") {
                size_t dash = last.find('-');
                // Both ends are needed and equal ends are allowed, so "60-60" puts the sample on
                // one key.
                if (dash == std::string::npos || !ParseInt(last.substr(0, dash), 0, 127, &lo) ||
                    !ParseInt(last.substr(dash + 1), 0, 127, &hi) || lo > hi)
                    return Fail(n, "keys takes <lo>-<hi> within 0..127");
            } else {
                break;
            }
            rest = head;
        }
        const std::string file = Trim(rest);
        if (file.empty()) return Fail(n, "sample needs <box> <file.wav>");
        std::string path;
        std::vector<std::string> tried;
        if (!g_SampleFolder.empty()) tried.push_back(g_SampleFolder + "/" + file);
        size_t slash = m_Source.find_last_of('/');
        tried.push_back((slash == std::string::npos ? std::string(".") : m_Source.substr(0, slash)) + "/" + file);
        if (!file.empty() && file[0] == '/') tried = {file};
        for (const std::string& t : tried)
            if (path.empty() && Exists(t)) path = t;
        if (path.empty()) return Fail(n, "sample file not found: " + tried.front());
        // A player seen for the first time starts at 0, since the map creates the entry with that
        // value. The reference lets the increment below update the map directly.
        int& loaded = m_Loaded[player];
        // Tested before loading, because the count is used as the index of the new entry.
        if (loaded >= kMaxSamples) return Fail(n, "a sample list holds at most 512 samples");
        if (!player->LoadSample(loaded, path.c_str())) return Fail(n, "the sample could not be loaded: " + path);
        CSampleInfo* r = player->m_pSamples[loaded];
        // Without the option root is still -1, and the key that LoadSample() left in the entry
        // stays.
        if (root >= 0) r->m_nRootKey = (uint8_t)root;
        // lo and hi are set together or the line has failed, so testing lo is enough. Values up to
        // 127 fit the signed byte.
        if (lo >= 0) {
            r->m_nKeyLow = (int8_t)lo;
            r->m_nKeyHigh = (int8_t)hi;
        }
        // The stored name is the file's own name, not where this machine keeps it.
        std::snprintf(r->m_szName, kSampleNameSize, "%s", file.c_str());
        // Counted only after a successful load, so the entries stay without gaps.
        ++loaded;
        // These two calls come after the key fields are final, so that they work from the new
        // limits and not from those set by the load.
        player->SetSampleRange();
        player->BuildKeyMap();
        return true;
    }

    // Serves two purposes: it starts each message, and its directory part is where sample files
    // are looked for.
    std::string m_Source;
    // May be null; a failure is then shown by the return value alone.
    std::string* m_pError;
    bool m_bNumbered;
    std::map<CSamplePlayer*, int> m_Loaded;   // entries loaded into each player so far
};

}   // namespace

// Applies to every later build until it is set again; an empty string turns the folder off.
void SetSampleFolder(const std::string& folder)
{
    g_SampleFolder = folder;
}

// source need not be an existing file, but its directory part is used to find samples, so it
// should be a path when the text names any. Empty text succeeds and changes nothing.
bool BuildPatchFromString(const std::string& text, const std::string& source, CInstrumentBox* box, std::string* error)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    Builder builder(source, error);
    return builder.Run(lines, box);
}

bool BuildPatchFromText(const std::string& path, CInstrumentBox* box, std::string* error)
{
    // A description is a small text: a regular file of at most 64 MiB.
    std::string text, why;
    // The shift gives 67,108,864 bytes. On failure the reader's own message is passed on and the
    // box has not been touched.
    if (!ReadRegularFile(path, size_t(64) << 20, &text, &why)) {
        if (error) *error = why;
        return false;
    }
    return BuildPatchFromString(text, path, box, error);
}

// Applies one command-line setting by turning it into a description line, so it goes through the
// same lookups and range checks as a line in a file.
bool ApplyPatchSetting(CInstrumentBox* box, const std::string& verb, const std::string& boxName,
                       const std::string& assignment, std::string* error)
{
    const std::string source = "--" + verb + " " + boxName + " " + assignment;
    const size_t eq = assignment.rfind('=');
    // Only these two verbs are let through; another one would otherwise reach the full set of
    // directives.
    if ((verb != "set" && verb != "power") || boxName.empty() || eq == std::string::npos) {
        if (error) *error = source + ": wants <box> <parameter>=<value>";
        return false;
    }
    // The assignment "Cutoff=0.5" for "Filter1" becomes "set Filter1 Cutoff = 0.5".
    const std::string line = verb + " " + boxName + " " + assignment.substr(0, eq) + " = " + assignment.substr(eq + 1);
    // The source is the setting as typed, so messages begin with, say, "--set Filter1 Cutoff=0.5"
    // and carry no line number.
    Builder builder(source, error, false);
    return builder.Run({line}, box);
}
