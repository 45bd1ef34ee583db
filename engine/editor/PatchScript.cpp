// The patch script reader: one pass over the characters with a small state, a bounded token
// and a line counter (lines count from 0). See PatchScript.h for the line forms.
#include "PatchScript.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

enum State {
    kLineStart = 0,
    kModuleLine = 1,
    kParamLine = 2,
    kAfterDash = 4,
    kTargetNumber = 5,
    kAfterTarget = 6,
    kAmount = 7,
    kSkipLine = 8,   // the rest of a refused line
};

bool AllDigits(const char* s, bool dash)
{
    for (; *s; s++)
        if (!std::isdigit((unsigned char)*s) && !(dash && *s == '-')) return false;
    return true;
}

// atoi's reading (white space, a sign, digits), kept within +-1e9 however long the digits run.
int ParseInt(const char* s)
{
    while (std::isspace((unsigned char)*s)) s++;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    long v = 0;
    for (; std::isdigit((unsigned char)*s); s++)
        if (v < 1000000000L) v = v * 10 + (*s - '0');
    if (v > 1000000000L) v = 1000000000L;
    return int(negative ? -v : v);
}

struct Reader {
    CPatchScriptSink* sink;
    uint32_t* items;
    int* count;
    char token[kScriptTokenSize];
    char name[kScriptTokenSize];   // the parameter name of a parameter line
    int length = 0;
    bool closed = false;   // a ":" ended the last token of the line: the rest is ignored
    int state = kLineStart;
    int current = -1;
    int target = -1;
    int param = kScriptAudioInput;
    int line = 0;
    int lines[kScriptItems];   // the line of each item

    void Say(const char* format, int a, int b = 0)
    {
        char text[160];
        std::snprintf(text, sizeof text, format, a, b);
        sink->Message(text);
    }
    void Restart()
    {
        length = 0;
        token[0] = 0;
        closed = false;
    }
    // A module number of this line in range, else the line is skipped.
    bool InRange(int n)
    {
        if (n >= 0 && n < kScriptModules) return true;
        Say("Module number %d out of range in line %d", n, line);
        return false;
    }
    void Item(int p, int amount)
    {
        if (current < 0) {
            Say("No module before the connection in line %d", line);
            return;
        }
        if (!InRange(target)) return;
        if (*count >= kScriptItems) {
            Say("Too many connections (%d) in line %d", kScriptItems, line);
            return;
        }
        lines[*count] = line;
        items[(*count)++] = ScriptItem(current, target, p, amount);
    }
    void Colon()
    {
        switch (state) {
        case kLineStart:
            if (AllDigits(token, true)) {
                const int n = ParseInt(token);
                if (n < 0 || n >= kScriptModules) {
                    Say("Module number %d out of range in line %d", n, line);
                    current = -1;
                    state = kSkipLine;
                } else {
                    current = n;
                    state = kModuleLine;
                }
                Restart();
            } else {
                std::memcpy(name, token, sizeof name);
                state = kParamLine;
                Restart();
            }
            return;
        case kTargetNumber:
            target = ParseInt(token);
            state = InRange(target) ? kAfterTarget : kSkipLine;
            Restart();
            return;
        case kAfterTarget:
            param = sink->FindParameter(target, token);
            state = kAmount;
            Restart();
            return;
        default:
            closed = true;
            return;
        }
    }
    void EndOfLine()
    {
        switch (state) {
        case kModuleLine:
            if (current >= 0) sink->DefineModule(current, token, line);
            break;
        case kParamLine: {
            const char* value = token;
            if (current < 0)
                Say("No module before the parameter in line %d", line);
            else if (!sink->HasModule(current))
                Say("Module %d has no box in line %d", current, line);
            else
                sink->SetParameter(current, name, ParseInt(value));
            break;
        }
        case kTargetNumber:
            target = ParseInt(token);
            Item(kScriptAudioInput, kScriptNoAmount);
            break;
        case kAfterTarget:
            if (AllDigits(token, false))
                Item(kScriptAudioInput, ParseInt(token));
            else
                Item(sink->FindParameter(target, token), kScriptNoAmount);
            break;
        case kAmount:
            Item(param, ParseInt(token));
            break;
        default:
            // A comment (text without ":"), a lone "-" or a refused line: nothing.
            break;
        }
        state = kLineStart;
        target = -1;
        param = kScriptAudioInput;
        Restart();
        line++;
    }
    void Feed(char c)
    {
        if (c == '\r') return;
        if (c == '\n') {
            EndOfLine();
            return;
        }
        if (state == kSkipLine) return;
        if (c == '-' && state == kLineStart && length == 0) {
            state = kAfterDash;
            return;
        }
        if (c == '>') {
            if (state == kAfterDash) {
                state = kTargetNumber;
                Restart();
            } else {
                Say("Expected > in line %d", line);
            }
            return;
        }
        if (state == kAfterDash) {
            // "-" starts a connection line only as "->".
            Say("Expected > in line %d", line);
            state = kSkipLine;
            return;
        }
        if (c == ':') {
            Colon();
            return;
        }
        if (closed || length >= kScriptTokenSize - 1) return;
        token[length++] = c;
        token[length] = 0;
    }
};

}   // namespace

char* TrimSpaces(char* text)
{
    if (!text) return text;
    while (*text && std::isspace((unsigned char)*text)) text++;
    size_t n = std::strlen(text);
    while (n > 0 && std::isspace((unsigned char)text[n - 1])) text[--n] = 0;
    return text;
}

void ReadPatchScript(const char* text, size_t size, CPatchScriptSink* sink, uint32_t* items, int* count)
{
    *count = 0;
    if (!sink || !items) return;
    Reader* r = new (std::nothrow) Reader;
    if (!r) return;
    r->sink = sink;
    r->items = items;
    r->count = count;
    r->Restart();
    for (size_t i = 0; text && i < size; i++) r->Feed(text[i]);
    // A last line without its line feed counts like any other.
    if (r->state != kLineStart || r->length > 0) r->EndOfLine();
    // Every module is defined now: a connection from or to a number without a box goes.
    int kept = 0;
    for (int k = 0; k < *count; k++) {
        const int ends[2] = {ScriptItemSource(items[k]), ScriptItemTarget(items[k])};
        bool usable = true;
        for (int n : ends) {
            if (usable && !sink->HasModule(n)) {
                r->line = r->lines[k];
                r->Say("Module %d has no box in line %d", n, r->lines[k]);
                usable = false;
            }
        }
        if (usable) items[kept++] = items[k];
    }
    *count = kept;
    delete r;
}
