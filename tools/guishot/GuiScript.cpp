/*
 * Turns script text into GuiCommand records for the shot tools to play. ParseGuiScript cuts the
 * text into lines and hands each to ParseGuiCommand, which splits it into words with SplitGuiWords
 * and fills in one command according to the first word. Parsing only checks form and ranges;
 * nothing is executed here. Errors travel back as a false result with a message, and the script
 * parser puts the line number in front of it. No state is kept between lines.
 */
#include "GuiScript.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Accepts a decimal number only if it fills the whole word and lies in low..high, and leaves `out`
// untouched otherwise. Callers rely on that: a refused word can still be tried as something else,
// such as a menu text.
bool ParseInt(const std::string& word, long low, long high, int* out)
{
    // strtol reports 0 for an empty word, so that case is refused beforehand. Twelve characters
    // are enough for any 32-bit value with its sign.
    if (word.empty() || word.size() > 12) return false;
    char* end = nullptr;
    // strtol signals overflow only through errno and does not clear it on success, so an old error
    // must be wiped first.
    errno = 0;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (errno || !end || *end || v < low || v > high) return false;
    *out = int(v);
    return true;
}

struct KeyName {
    const char* name;
    int code;
};
// Names for keys that have no single printable character. They are looked up before any other
// reading of the word.
const KeyName kKeys[] = {{"backspace", 8}, {"tab", 9},    {"return", 13}, {"escape", 27}, {"space", 32},   {"left", 37},
                         {"up", 38},       {"right", 39}, {"down", 40},   {"pageup", 33}, {"pagedown", 34}};

// Adds a modifier bit if the word names one: control 1, shift 2, command 4, so "control shift"
// gives 3. False means that the word is something else and leaves the command unchanged.
bool Modifier(const std::string& w, GuiCommand* c)
{
    if (w == "control")
        c->modifiers |= 1;
    else if (w == "shift")
        c->modifiers |= 2;
    else if (w == "command")
        c->modifiers |= 4;
    else
        return false;
    return true;
}

}   // namespace

// Splits at blanks, with double quotes to keep blanks inside a word. A quote is special only at
// the start of a word, and its closing partner ends the word, so "ab"cd gives two words. An empty
// pair of quotes yields an empty word, which callers must expect.
bool SplitGuiWords(const std::string& line, std::vector<std::string>* words, std::string* error)
{
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        const char ch = line[i];
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
            ++i;
            continue;
        }
        std::string word;
        if (ch == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '\\' && i < line.size()) {
                    word += line[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    word += c;
                }
            }
            if (!closed) {
                *error = "quote not closed";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n')
                word += line[i++];
        }
        words->push_back(word);
    }
    return true;
}

// Resets the command first, so nothing from an earlier use survives. Blank lines and lines
// starting with # succeed and leave it in that reset state, which ParseGuiScript recognises and
// drops. After a false result the command may be partly filled and must not be played.
bool ParseGuiCommand(const std::string& line, GuiCommand* c, std::string* error)
{
    *c = GuiCommand();
    if (line.size() > kGuiMaxLine) {
        *error = "line too long";
        return false;
    }
    std::vector<std::string> w;
    if (!SplitGuiWords(line, &w, error)) return false;
    if (w.empty() || w[0][0] == '#') return true;
    const std::string& verb = w[0];
    bool controlOk = false;
    // Control events get the first look at the words. A true result means the line was theirs, and
    // `controlOk` then says whether it was valid.
    if (ParseControlEvent(w, c, &controlOk, error)) return controlOk;
    const long M = kGuiMaxCoordinate;
    auto need = [&](size_t n) {
        if (w.size() < n) {
            *error = verb + ": too few values";
            return false;
        }
        return true;
    };
    auto coord = [&](size_t i, int* out) {
        if (!ParseInt(w[i], -M, M, out)) {
            *error = verb + ": bad number \"" + w[i] + "\"";
            return false;
        }
        return true;
    };
    if (verb == "click" || verb == "move" || verb == "drag" || verb == "wheel") {
        // Number of words up to the last required value, verb included: "drag 10 20 30 40" has 5.
        // It is also the index at which the optional words start.
        const size_t n = verb == "drag" ? 5 : verb == "wheel" ? 4 : 3;
        if (!need(n) || !coord(1, &c->x) || !coord(2, &c->y)) return false;
        if (verb == "drag" && (!coord(3, &c->x2) || !coord(4, &c->y2))) return false;
        if (verb == "wheel" && !ParseInt(w[3], -1000, 1000, &c->amount)) {
            *error = "wheel: bad notch count \"" + w[3] + "\"";
            return false;
        }
        c->kind = verb == "click" ? GuiCommand::kClick
            : verb == "move"      ? GuiCommand::kMove
            : verb == "drag"      ? GuiCommand::kDrag
                                  : GuiCommand::kWheel;
        // Optional words may come in any order. Modifiers fit all four verbs, while a move takes
        // nothing else.
        for (size_t i = n; i < w.size(); ++i) {
            if (Modifier(w[i], c)) continue;
            if (verb == "move") {
                *error = "move: unknown word \"" + w[i] + "\"";
                return false;
            }
            if (w[i] == "left")
                c->button = 0;
            else if (w[i] == "right" && verb != "wheel")
                c->button = 1;
            else if (w[i] == "middle" && verb == "click")
                c->button = 2;
            else if (w[i] == "double" && verb == "click")
                c->doubleClick = true;
            else if (w[i] == "hold" && verb == "click")
                c->hold = true;
            else if (w[i] == "steps" && verb == "drag" && i + 1 < w.size() && ParseInt(w[i + 1], 1, 10000, &c->steps))
                ++i;
            else {
                *error = verb + ": unknown word \"" + w[i] + "\"";
                return false;
            }
        }
        return true;
    }
    if (verb == "key") {
        if (!need(2)) return false;
        c->kind = GuiCommand::kKey;
        // Modifiers held while the key goes down follow the key.
        for (size_t k = 2; k < w.size(); k++)
            if (!Modifier(w[k], c)) {
                *error = "key: unknown modifier \"" + w[k] + "\"";
                return false;
            }
        // The key is tried as a name, then as a single character, then as a code. The order
        // matters for digits: "key 5" sends character code 53, while "key 13" has two characters
        // and sends code 13.
        bool known = false;
        for (const KeyName& k : kKeys)
            if (w[1] == k.name) {
                c->amount = k.code;
                known = true;
            }
        if (known) return true;
        if (w[1].size() == 1) {
            // The cast keeps bytes above 127 from turning into negative codes.
            c->amount = (unsigned char)w[1][0];
            return true;
        }
        if (ParseInt(w[1], 0, 255, &c->amount)) return true;
        *error = "key: unknown key \"" + w[1] + "\"";
        return false;
    }
    if (verb == "idle") {
        c->kind = GuiCommand::kIdle;
        // A bare "idle" means one tick; a count of 0 is allowed and plays none.
        c->amount = 1;
        if (w.size() > 1 && !ParseInt(w[1], 0, kGuiMaxCount, &c->amount)) {
            *error = "idle: bad count \"" + w[1] + "\"";
            return false;
        }
        return true;
    }
    if (verb == "menu") {
        if (!need(2)) return false;
        c->kind = GuiCommand::kMenu;
        // "dismiss" closes the menu, a number from 0 to 65535 picks an item by its id, and any
        // other word picks one by its text. An item whose text is itself such a number can
        // therefore not be chosen by text.
        if (w[1] == "dismiss")
            c->dismiss = true;
        else if (ParseInt(w[1], 0, 65535, &c->amount))
            c->byText = false;
        else {
            c->byText = true;
            c->texts.push_back(w[1]);
        }
        return true;
    }
    if (verb == "alert") {
        c->kind = GuiCommand::kAlert;
        if (!need(2) || !ParseInt(w[1], 0, 64, &c->amount)) {
            *error = "alert: give the button number from 0";
            return false;
        }
        return true;
    }
    if (verb == "type" || verb == "shot") {
        if (w.size() != 2 || w[1].empty()) {
            *error = verb + ": expects one text";
            return false;
        }
        c->kind = verb == "type" ? GuiCommand::kType : GuiCommand::kShot;
        c->texts.push_back(w[1]);
        return true;
    }
    // The remaining verbs answer dialogs and differ only in how many texts they take, so they
    // share one check and one command kind; `dialog` keeps the verb to tell them apart.
    size_t texts = 0;
    if (verb == "string" || verb == "open" || verb == "save")
        texts = 1;
    else if (verb == "size")
        texts = 2;
    else if (verb == "properties")
        texts = 3;
    else if (verb == "cancel" || verb == "desktop")
        texts = 0;
    else {
        *error = "unknown command \"" + verb + "\"";
        return false;
    }
    // The count must match exactly. A text with blanks has to be quoted, otherwise it counts as
    // several.
    if (w.size() != texts + 1) {
        *error = verb + ": expects " + std::to_string(texts) + " text(s)";
        return false;
    }
    c->kind = GuiCommand::kDialog;
    c->dialog = verb;
    c->dismiss = verb == "cancel";
    c->texts.assign(w.begin() + 1, w.end());
    return true;
}

// Appends to `commands` without clearing it, so commands parsed before a bad line stay in the list
// when false is returned.
bool ParseGuiScript(const std::string& text, std::vector<GuiCommand>* commands, std::string* error)
{
    size_t start = 0;
    int number = 0;
    // The comparison includes the end of the text, so a text without a final newline still has its
    // last line parsed. With one, an empty last line is parsed and dropped.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Blank and comment lines are counted too, so the number in an error message matches the
        // line in the script.
        ++number;
        GuiCommand c;
        std::string why;
        if (!ParseGuiCommand(text.substr(start, end - start), &c, &why)) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        if (c.kind != GuiCommand::kNone) {
            // The limit applies to the whole list, including commands the caller had already put
            // there.
            if (commands->size() >= size_t(kGuiMaxCount)) {
                *error = "too many commands";
                return false;
            }
            commands->push_back(c);
        }
        start = end + 1;
    }
    return true;
}
