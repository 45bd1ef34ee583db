// The control events of guishot's event language: see GuiScript.h.
#include <cerrno>
#include <cstdlib>

#include "GuiScript.h"

namespace {

// Accepts a whole decimal number within low..high and writes *out only on success, so callers can
// preset a default. Callers pass bounds that fit an int, which keeps the final cast exact.
bool Number(const std::string& word, long low, long high, int* out)
{
    if (word.empty() || word.size() > 12) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old error would otherwise reject
    // a good number. The *end test refuses trailing text such as "12x".
    errno = 0;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (errno || !end || *end || v < low || v > high) return false;
    *out = int(v);
    return true;
}

bool ClassName(const std::string& word)
{
    if (word.empty() || word.size() > 64) return false;
    for (char ch : word)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
              ch == '.'))
            return false;
    // A leading digit is refused so that an out-of-range id such as "70000" is an error and does
    // not pass for a class name.
    return !(word[0] >= '0' && word[0] <= '9');
}

}   // namespace

// Takes "12" (id alone), "Name" (class alone, control stays 0) or "Name:12" (both). An id is
// 1..65535, which leaves 0 free to mean none. "Name:" and "a:b:3" fail because the text after the
// first colon must be a number.
bool ParseControlTarget(const std::string& word, GuiCommand* c)
{
    c->control = 0;
    c->windowClass.clear();
    if (Number(word, 1, 65535, &c->control)) return true;
    const size_t colon = word.find(':');
    const std::string name = word.substr(0, colon);
    if (!ClassName(name)) return false;
    if (colon != std::string::npos && !Number(word.substr(colon + 1), 1, 65535, &c->control)) return false;
    c->windowClass = name;
    return true;
}

// The reverse of ParseControlTarget: what it writes for a parsed target parses back to the same
// target.
std::string ControlTargetText(const GuiCommand& c)
{
    if (c.windowClass.empty()) return std::to_string(c.control);
    return c.control ? c.windowClass + ":" + std::to_string(c.control) : c.windowClass;
}

// The return value tells whether the verb belongs here, and *ok whether its arguments are valid.
// False leaves *ok and *error untouched, so another parser can try the line. The word list must
// not be empty, and after a failure *c may be partly filled.
bool ParseControlEvent(const std::vector<std::string>& w, GuiCommand* c, bool* ok, std::string* error)
{
    const std::string& verb = w[0];
    static const char* const kVerbs[] = {"press", "turn", "roll", "choose", "touch", "drop", "block", "piano", "select"};
    bool known = false;
    for (const char* v : kVerbs) known |= verb == v;
    if (!known) return false;
    *ok = false;
    auto fail = [&](const std::string& why) {
        *error = verb + ": " + why;
        // Returns true because the verb was recognised; *ok is still false, and that marks the
        // error.
        return true;
    };
    if (verb == "block") {
        c->kind = GuiCommand::kBlock;
        // A bare "block" means one block; Number leaves this value alone unless it succeeds.
        c->amount = 1;
        if (w.size() > 2 || (w.size() == 2 && !Number(w[1], 0, kGuiMaxCount, &c->amount)))
            return fail("give the block count");
        *ok = true;
        return true;
    }
    if (verb == "piano") {
        c->kind = GuiCommand::kPiano;
        if (w.size() < 2 || !Number(w[1], 0, 127, &c->amount)) return fail("give a note 0..127");
        for (size_t i = 2; i < w.size(); ++i) {
            if (w[i] == "shift")
                c->modifiers |= 2;
            else if (w[i] == "double")
                c->doubleClick = true;
            else
                return fail("unknown word \"" + w[i] + "\"");
        }
        *ok = true;
        return true;
    }
    if (verb == "select") {
        c->kind = GuiCommand::kSelect;
        // The limits are symmetric and fit both int and a 32-bit long. The order of the two ends
        // is not checked here.
        if (w.size() != 3 || !Number(w[1], -2147483647L, 2147483647L, &c->x) ||
            !Number(w[2], -2147483647L, 2147483647L, &c->x2))
            return fail("give the two ends in frames");
        *ok = true;
        return true;
    }
    if (verb == "drop") {
        if (w.size() != 2 || w[1].empty()) return fail("give one path");
        c->kind = GuiCommand::kDrop;
        c->texts.push_back(w[1]);
        *ok = true;
        return true;
    }
    if (w.size() < 2) return fail("give a control id");
    if (!ParseControlTarget(w[1], c)) return fail("bad control \"" + w[1] + "\"");
    // A class name as target is accepted for "press" alone; the other verbs need a numeric id.
    if (verb != "press" && !c->windowClass.empty()) return fail("give a control id");
    if (verb == "press") {
        c->kind = GuiCommand::kPress;
        for (size_t i = 2; i < w.size(); ++i) {
            if (w[i] == "right")
                c->button = 1;
            else if (w[i] == "double")
                c->doubleClick = true;
            else if (w[i] == "shift")
                c->modifiers |= 2;
            else if (w[i] == "control")
                c->modifiers |= 1;
            else
                return fail("unknown word \"" + w[i] + "\"");
        }
    } else if (verb == "turn" || verb == "roll") {
        c->kind = verb == "turn" ? GuiCommand::kTurn : GuiCommand::kRoll;
        const long limit = verb == "turn" ? kGuiMaxCoordinate : 1000;
        if (w.size() != 3 || !Number(w[2], -limit, limit, &c->amount))
            return fail(verb == "turn" ? "give the pixels to drag" : "give the notches");
    } else if (verb == "choose") {
        c->kind = GuiCommand::kChoose;
        if (w.size() != 3) return fail("give the item");
        // A number in range picks the item by number; anything else is kept as text. So "3" is a
        // number, while "70000" is looked up as a label.
        if (!Number(w[2], 0, 65535, &c->amount)) {
            c->byText = true;
            c->texts.push_back(w[2]);
        }
    } else {
        c->kind = GuiCommand::kTouch;
        if (w.size() != 2) return fail("takes the control id only");
    }
    *ok = true;
    return true;
}
