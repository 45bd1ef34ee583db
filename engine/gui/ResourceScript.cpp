/*
 * Interprets a skin script in a single pass: the text is cut into tokens on demand, and each
 * command's arguments are read, checked and handed to the resource interface before the next
 * command is looked at. RunText drives the loop, NextToken supplies tokens, and RunCommand pulls
 * its arguments through the Expect and Read helpers. Those helpers return kOk, kDropped when the
 * text ends inside a command (the run then ends quietly with 0), or kFailed after an error. The
 * text position, the comment and string modes and the last name and number are shared members, so
 * a name or number must be used before the next token replaces it.
 */
#include "gui/ResourceScript.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "KFile.h"
#include "MsgBox.h"
#include "gui/ResourceInterface.h"
#include "gui/SkinMetrics.h"

namespace {

// The values double as token kinds and as indexes into kCommands after subtracting kFirstCommand:
// kWire is 10, so its entry is kCommands[3]. Inserting a command means changing both lists at the
// same place, and kLastCommand with them.
enum Command {
    kBitmap = 7,
    kSetSpacing,
    kColorTheme,
    kWire,
    kFont,
    kAntialias,
    kDodgeRGB,
    kDodgeHSV,
    kCellSize,
    kKnobSpacing,
    kSwitchSpacing,
    kWaveDisplayPost,
    kDropShadow,
    kComboSpacing,
    kTextProps,
    kGradientLines,
    kTrailMarker,
    kPopupMenu,
    kComboBorder,
    kWireRamp,
    kScaleSet,
    kSliderSpacing,
    kFileFormat,
    kComponentSpacing,
    kButtonSpacing,
    kConnectionHighlight
};

// The keyword must be in lower case because it is compared with the lowered name; the label is
// what error messages show in brackets.
struct KCommandName {
    const char* keyword;
    const char* label;
};

// Token kinds 7-32, in this order.
const KCommandName kCommands[] = {
    {"bitmap", "Load"},
    {"setspacing", "SetSpacing"},
    {"colortheme", "ColorTheme"},
    {"wire", "WireTheme"},
    {"font", "FontTheme"},
    {"antialiaslines", "Antialias"},
    {"colordodgergb", "ColorDodgeRGB"},
    {"colordodgehsv", "ColorDodgeHSV"},
    {"cellsize", "CellSize"},
    {"setknobspacing", "SetKnobSpacing"},
    {"setswitchspacing", "SetSwitchSpacing"},
    {"setwavedisplaypost", "SetWaveDisplayPost"},
    {"dropshadow", "DropShadow"},
    {"setcombospacing", "SetComboSpacing"},
    {"settextprops", "SetTextProps"},
    {"gradientlines", "GradientLines"},
    {"trailmarker", "TrailMarker"},
    {"popupmenu", "PopupMenu"},
    {"setcomboborder", "SetComboBorder"},
    {"setwireramp", "WireRamp"},
    {"setscaleset", "SetScaleSet"},
    {"setsliderspacing", "SetSliderSpacing"},
    {"setfileformat", "SetFileFormat"},
    {"setcomponentspacing", "SetComponentSpacing"},
    {"setbuttonspacing", "SetButtonSpacing"},
    {"setconnectionhighlight", "SetConnectionHighlight"},
};
// This catches a missing or extra entry, but not two entries in the wrong order.
static_assert(sizeof kCommands / sizeof kCommands[0] == 26, "one entry per command token");

// Commands that take a fixed list of numbers: count, and a bit per number that is scaled.
struct KNumberCommand {
    // Bit i of the mask belongs to number i, counting from 0. For kTextProps, 0x1FFF & ~0x1F
    // leaves the first five numbers as written and scales the other eight.
    int kind;
    int count;
    unsigned scaled;
};
// The setters receive a bare pointer, so each count must match what its setter reads. No count may
// exceed 13, the size of the array in RunCommand.
const KNumberCommand kNumberCommands[] = {
    {kKnobSpacing, 8, 0xFFu},
    {kSwitchSpacing, 6, 0x3Fu},
    {kWaveDisplayPost, 9, 0x1FFu & ~0x10u},
    {kDropShadow, 6, 0x3Fu & ~0x02u},
    {kComboSpacing, 2, 0x3u},
    {kTextProps, 13, 0x1FFFu & ~0x1Fu},
    {kGradientLines, 3, 0u},
    {kTrailMarker, 4, 0x2u},
    {kComboBorder, 4, 0xFu},
    {kSliderSpacing, 2, 0x3u},
    {kComponentSpacing, 2, 0x3u},
    {kButtonSpacing, 2, 0x3u},
    {kAntialias, 1, 0u},
};

// A number token as an integer: truncated toward zero, held to the int range.
int ToInt(double v)
{
    // Only a NaN differs from itself. It and the out-of-range values are sorted out first because
    // converting them to int is undefined.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return (int)v;
}

// These tests take what PeekChar returns, 0 to 255 or -1, which are values the ctype functions
// accept. As the dot starts a name, ".5" is read as a name and not as a number.
bool IsNameStart(int c)
{
    return std::isalpha(c) || c == '_' || c == '.';
}
bool IsNameChar(int c)
{
    return std::isalnum(c) || c == '_' || c == '.';
}
// White space other than the line feed (the carriage return included).
bool IsBlank(int c)
{
    // The line feed is left out because it is a token of its own that closes lists and comments.
    return c != '\n' && std::isspace(c);
}

}   // namespace

CResourceScript::CResourceScript()
    : m_iScaleSet(0), m_pResource(nullptr), m_pText(nullptr), m_iLength(0), m_iPos(0), m_bComment(false),
      m_bStringMode(false), m_bLineEndPending(false), m_bFailed(false), m_iLine(1), m_iColumn(1), m_iTokenColumn(1),
      m_iTokenChar(0), m_pszLabel(""), m_dNumber(0), m_nNumbers(0)
{
    m_szName[0] = m_szNameLower[0] = 0;
}

// Leaves the text, position, failure flag and scale set alone. RunText sets the first three itself
// but does not touch the line and column, so an object used for a second text needs this call in
// between.
void CResourceScript::Reset()
{
    m_iLine = 1;
    m_iColumn = 1;
    m_iTokenColumn = 1;
    m_bComment = false;
    m_bLineEndPending = false;
    m_bStringMode = false;
}

int CResourceScript::Run(const char* path, CResourceInterface* resource)
{
    KFile file;
    if (!path || !file.Open(path)) {
        const char* archive = KFile::GetDataFile();
        MsgBox(0, "ResourceFile: [%s] Unable to read resource file: %s in line %d char %d\n(%s)", "Load",
               path ? path : "", 1, 1, archive ? archive : "");
        return -1;
    }
    // The buffer carries zero bytes after its end; the text is bounded by its length anyway.
    return RunText((const char*)file.GetBuffer(), file.GetLength(), resource);
}

// Characters past the text's end read as -1: the length, a NUL and code 3 all end it.
int CResourceScript::PeekChar() const
{
    if (m_iPos >= m_iLength) return -1;
    // Without the unsigned cast, bytes from 128 up could turn negative and be taken for the end of
    // the text.
    const int c = (unsigned char)m_pText[m_iPos];
    return c == 0 || c == 3 ? -1 : c;
}

// At the end of the text neither position nor column moves, so repeated calls keep returning -1.
// Columns count bytes, a tab being one; line numbers are left to NextToken.
int CResourceScript::NextChar()
{
    const int c = PeekChar();
    if (c < 0) return c;
    m_iPos++;
    m_iColumn++;
    return c;
}

// Reports the start of the latest token, not the reading position. It does not mark the run as
// failed, which lets the colour theme command warn and carry on.
void CResourceScript::Message(const char* text)
{
    const char* archive = KFile::GetDataFile();
    MsgBox(0, "ResourceFile: [%s] %s in line %d char %d\n(%s)", m_pszLabel, text, m_iLine, m_iTokenColumn,
           archive ? archive : "");
}

// Only the first error is shown. The flag is what tells an error inside the tokenizer from a real
// end of text, since NextToken returns kEnd for both; callers therefore test m_bFailed before
// kEnd.
bool CResourceScript::Fail(const char* text)
{
    if (!m_bFailed) Message(text);
    m_bFailed = true;
    return false;
}

// Collects digits and dots after the first character, a digit or a sign. There is no exponent
// form, and strtod stops at a second dot, so "1.2.3" gives 1.2. Rounding to float means whole
// numbers above 16777216 may change: 16777217 becomes 16777216.
bool CResourceScript::ParseNumber(int first)
{
    char buf[kMaxNumber + 1];
    int n = 0;
    buf[n++] = (char)first;
    for (;;) {
        const int c = PeekChar();
        if (!(std::isdigit(c) || c == '.')) break;
        // The check comes before the store, so the terminating zero still fits in the extra byte
        // of the buffer.
        if (n >= kMaxNumber) return Fail("Number too long");
        buf[n++] = (char)NextChar();
    }
    buf[n] = 0;
    // Single precision, as the skins were written for.
    m_dNumber = (double)(float)std::strtod(buf, nullptr);
    return true;
}

// Keeps two copies: the spelling as written for resource and font names, and a lowered one for
// keyword lookup, which makes commands case-insensitive.
bool CResourceScript::ParseName(int first)
{
    int n = 0;
    m_szName[n++] = (char)first;
    for (;;) {
        const int c = PeekChar();
        if (!IsNameChar(c)) break;
        if (n >= kMaxName) return Fail("Name too long");
        m_szName[n++] = (char)NextChar();
    }
    m_szName[n] = 0;
    // The loop runs up to and including n so that the terminator is copied too.
    for (int i = 0; i <= n; i++) m_szNameLower[i] = (char)std::tolower((unsigned char)m_szName[i]);
    return true;
}

// Returns the kind of the next token and leaves its details in the members. Blanks are skipped,
// but a line feed is reported, so command arguments cannot continue on the next line.
int CResourceScript::NextToken()
{
    // The line is advanced one call late so that an error raised at a line feed still names the
    // line it closes. A comment ends here as well.
    if (m_bLineEndPending) {
        m_bComment = false;
        m_iLine++;
        m_iColumn = 1;
        m_bLineEndPending = false;
    }
    for (;;) {
        m_iTokenColumn = m_iColumn;
        const int c = NextChar();
        if (c < 0) return kEnd;
        if (c == '\n') {
            m_bLineEndPending = true;
            return kLineEnd;
        }
        // Must come before the comment and blank tests: inside quotes, spaces and '#' belong to
        // the text. Line feeds and the end of the text are still reported above, so an unclosed
        // quote is noticed.
        if (m_bStringMode) {
            m_iTokenChar = c;
            return kStringChar;
        }
        if (m_bComment || IsBlank(c)) continue;
        m_iTokenChar = c;
        switch (c) {
        case '"': return kQuote;
        case '#': return kHash;
        case '(': return kOpen;
        case ')': return kClose;
        case ',': return kComma;
        default: break;
        }
        // A failed parse returns kEnd, with m_bFailed already set by Fail.
        if (std::isdigit(c)) return ParseNumber(c) ? kNumber : kEnd;
        if (c == '+' || c == '-') {
            // A sign counts as part of a number only when a digit follows directly: "-5" is one
            // number, while "- 5" gives kSign, which also swallows the space, and then the number
            // 5.
            if (std::isdigit(PeekChar())) return ParseNumber(c) ? kNumber : kEnd;
            // The character after a lone sign goes with it, unless it ends the line or text.
            const int next = PeekChar();
            if (next >= 0 && next != '\n') NextChar();
            return kSign;
        }
        if (IsNameStart(c)) {
            if (!ParseName(c)) return kEnd;
            // The position in the table gives the token kind; a name that matches no keyword
            // becomes kIdentifier.
            for (int k = 0; k < kLastCommand - kFirstCommand + 1; k++)
                if (std::strcmp(m_szNameLower, kCommands[k].keyword) == 0) return kFirstCommand + k;
            return kIdentifier;
        }
        return kOther;
    }
}

// Writes the value only on kOk, so callers keep their initial value otherwise. Any other token,
// including a line end or a '#', is an error with the caller's text.
CResourceScript::Result CResourceScript::ExpectNumber(const char* error, double* value)
{
    const int t = NextToken();
    if (m_bFailed) return kFailed;
    if (t == kEnd) return kDropped;
    if (t != kNumber) return Fail(error), kFailed;
    *value = m_dNumber;
    return kOk;
}

// Fractions are accepted and cut toward zero: 12.9 gives 12 and -3.7 gives -3.
CResourceScript::Result CResourceScript::ExpectInt(const char* error, int* value)
{
    double v = 0;
    const Result r = ExpectNumber(error, &v);
    if (r == kOk) *value = ToInt(v);
    return r;
}

CResourceScript::Result CResourceScript::ExpectName(const char* error)
{
    const int t = NextToken();
    if (m_bFailed) return kFailed;
    if (t == kEnd) return kDropped;
    // A name that happens to be a keyword is still a name here.
    if (t < kFirstCommand || t > kIdentifier || t == kNumber) return Fail(error), kFailed;
    return kOk;
}

// After the '(' of a colour group: three numbers separated by commas and the ')'.
CResourceScript::Result CResourceScript::ReadGroupRest(int group[3], bool lowBits)
{
    for (int i = 0; i < 3; i++) {
        Result r = ExpectInt("Number expected", &group[i]);
        if (r != kOk) return r;
        // Keeps the low eight bits instead of clamping: 300 becomes 44 and -1 becomes 255.
        if (lowBits) group[i] &= 0xFF;
        const int t = NextToken();
        if (m_bFailed) return kFailed;
        if (t == kEnd) return kDropped;
        const int want = i < 2 ? kComma : kClose;
        if (t != want) return Fail(i < 2 ? ", expected" : ") expected"), kFailed;
    }
    return kOk;
}

CResourceScript::Result CResourceScript::ReadGroup(int group[3], bool lowBits)
{
    const int t = NextToken();
    if (m_bFailed) return kFailed;
    if (t == kEnd) return kDropped;
    if (t != kOpen) return Fail("( expected"), kFailed;
    return ReadGroupRest(group, lowBits);
}

// The numbers are separated by blanks alone; a comma is an error. The caller supplies room for
// count integers, and those read before a failure stay written.
CResourceScript::Result CResourceScript::ReadNumbers(int count, int* out)
{
    for (int i = 0; i < count; i++) {
        const Result r = ExpectInt("Number expected", &out[i]);
        if (r != kOk) return r;
    }
    return kOk;
}

float CResourceScript::CurrentScale() const
{
    int size = 0;
    float scale = 1.0f;
    if (m_iScaleSet == 0) return 1.0f;
    // A set that cannot be found or has size 0 counts as undefined and leaves lengths unscaled.
    if (!m_pResource->GetScaleSet(m_iScaleSet, &size, nullptr, nullptr, &scale) || size == 0) return 1.0f;
    return scale;
}

// Rounds to the nearest integer, halves upward: at scale 1.5, 5 becomes 8 (7.5 + 0.5) and -5
// becomes -7 (floor of -7.0). ToInt holds large products to the int range.
int CResourceScript::Scaled(int v) const
{
    return ToInt(std::floor((double)v * (double)CurrentScale() + 0.5));
}

// Colour groups up to the line end into the number list (three numbers each).
CResourceScript::Result CResourceScript::ColorGroupsToLineEnd(int maxGroups, bool lowBits, int* count)
{
    *count = 0;
    // The list is restarted for each command. Callers apply it only after kOk, which needs a
    // closing line feed, so a list cut off by the end of the text sets nothing.
    m_nNumbers = 0;
    for (;;) {
        const int t = NextToken();
        if (m_bFailed) return kFailed;
        if (t == kEnd) return kDropped;
        if (t == kLineEnd) return kOk;
        if (t != kOpen) return Fail("( expected"), kFailed;
        // Tested before the group is read, so the number list cannot overrun: the largest limit
        // passed in is 256 / 3 = 85 groups, or 255 numbers.
        if (*count >= maxGroups) return Fail("Too many colors"), kFailed;
        int group[3];
        const Result r = ReadGroupRest(group, lowBits);
        if (r != kOk) return r;
        for (int i = 0; i < 3; i++) m_aNumbers[m_nNumbers++] = group[i];
        ++*count;
    }
}

// Reads pairs of a character and a width change, adds them up per character code and applies the
// totals when the line ends. Repeated characters add up: "a 2 @ 1" widens 'a' by 3. The changes
// are relative to the widths the resource already has.
CResourceScript::Result CResourceScript::SetSpacing()
{
    long long sums[128] = {0};   // 128 pairs of int numbers cannot overflow it
    int pairs = 0;
    for (;;) {
        // The character is taken raw: skip blanks, a line end finishes the command.
        int c;
        do {
            // NextToken is bypassed so that digits, '#' and brackets can be named as characters;
            // the token column must then be set by hand for error messages.
            m_iTokenColumn = m_iColumn;
            c = NextChar();
        } while (c >= 0 && IsBlank(c));
        if (c < 0) return kDropped;
        if (c == '\n') {
            // Does what NextToken does at a line feed, so that the line count stays right.
            m_bLineEndPending = true;
            break;
        }
        if (pairs >= kMaxSpacingPairs) return Fail("Too many characters"), kFailed;
        pairs++;
        int width = 0;
        const Result r = ExpectInt("Number expected", &width);
        if (r != kOk) return r;
        // The width has already been read, so the whole pair is skipped and the next one starts in
        // the right place. Codes this high would also lie outside sums.
        if (c >= 128) continue;   // no glyph
        // Blanks are skipped between pairs, so the underscore stands in for the space character.
        if (c == '_') c = ' ';
        // '@' addresses all letters, the codes from space to '?', and codes 1 to 3, which get 3
        // more: "@ 2" adds 2 to 'A' and 5 to code 1.
        if (c == '@') {
            for (int k = 'A'; k <= 'Z'; k++) sums[k] += width;
            for (int k = 'a'; k <= 'z'; k++) sums[k] += width;
            for (int k = ' '; k <= '?'; k++) sums[k] += width;
            for (int k = 1; k <= 3; k++) sums[k] += (long long)width + 3;
        } else {
            sums[c] += width;
        }
    }
    for (int code = 0; code < 128; code++) {
        // Characters that were not named, or whose changes cancel out, keep their width.
        if (sums[code] == 0) continue;
        const int old = m_pResource->GetCharWidth(code);
        // The total is scaled once, not per pair, which avoids adding up rounding errors. It is
        // clamped first because Scaled takes an int; the new width is then formed in 64 bits and
        // clamped again.
        const long long sum = sums[code] > INT_MAX ? INT_MAX : sums[code] < INT_MIN ? INT_MIN : sums[code];
        const long long w = (long long)old + Scaled((int)sum);
        m_pResource->SetCharWidth(code, w > INT_MAX ? INT_MAX : w < INT_MIN ? INT_MIN : (int)w);
    }
    return kOk;
}

// Reads an index, a size, a quoted text and a name, and stores them as a scale set. Nothing is
// stored unless all four are present.
CResourceScript::Result CResourceScript::SetScaleSetCommand()
{
    int index = 0, size = 0;
    Result r = ExpectInt("index number expected", &index);
    if (r != kOk) return r;
    if (index < 0) return Fail("index number expected"), kFailed;
    if ((r = ExpectInt("Number expected", &size)) != kOk) return r;
    int t = NextToken();
    if (m_bFailed) return kFailed;
    if (t == kEnd) return kDropped;
    if (t != kQuote) return Fail(" \" expected"), kFailed;
    char text[kScaleSetTextLength + 48];
    int n = 0;
    // Turned on only after the opening quote has been read, and turned off on every way out of the
    // loop; left on, it would make the following tokens single characters.
    m_bStringMode = true;
    for (;;) {
        t = NextToken();
        // Unlike in other arguments, the end of the text is reported as an error inside an open
        // quote.
        if (t == kEnd) {
            m_bStringMode = false;
            return Fail(" string expected"), kFailed;
        }
        if (t == kLineEnd) {
            m_bStringMode = false;
            return Fail(" \" expected"), kFailed;
        }
        if (m_iTokenChar == '"') break;
        if (n < (int)sizeof text - 1) text[n++] = (char)m_iTokenChar;   // longer texts are cut
    }
    m_bStringMode = false;
    text[n] = 0;
    if ((r = ExpectName(" Name expected")) != kOk) return r;
    m_pResource->SetScaleSet(index, size, text, m_szName);
    // Redefining the set in use takes effect immediately: a new size changes the cell size, and
    // size 0 drops back to set 0.
    if (index == m_iScaleSet) {
        if (size != 0)
            m_pResource->SetCellSize(ClampCellSize(size));
        else
            m_iScaleSet = 0;
    }
    return kOk;
}

// Reads a resource name and four numbers and loads the picture. The first two numbers follow the
// current scale set, the last two are passed as written.
CResourceScript::Result CResourceScript::Bitmap()
{
    Result r = ExpectName("Name expected");
    if (r != kOk) return r;
    // Checked before the numbers are read, so the message points at the name.
    if (m_pResource->FindResource(m_szName) < 0) return Fail("Unknown resource name"), kFailed;
    char name[kMaxName + 1];
    // The name is kept apart from m_szName, which belongs to the tokenizer and is overwritten by
    // the next name token.
    std::memcpy(name, m_szName, sizeof name);
    int v[4];
    if ((r = ReadNumbers(4, v)) != kOk) return r;
    const char* suffix = nullptr;
    if (m_iScaleSet != 0) {
        int size = 0;
        const char* setSuffix = nullptr;
        if (m_pResource->GetScaleSet(m_iScaleSet, &size, nullptr, &setSuffix, nullptr) && size != 0) {
            v[0] = Scaled(v[0]);
            v[1] = Scaled(v[1]);
            suffix = setSuffix;
        } else {
            // Writes the fallback into the public member, where the caller can read it after the
            // run. The suffix stays null in this case.
            m_iScaleSet = 0;
        }
    }
    m_pResource->Load(name, v[0], v[1], v[2], v[3], suffix);
    return kOk;
}

// Plain number lists are handled through the table; commands with names, colour groups or range
// checks have their own case below. In each case all arguments are read before a setter is called,
// so a broken command changes nothing.
CResourceScript::Result CResourceScript::RunCommand(int kind)
{
    CResourceInterface* res = m_pResource;
    Result r = kOk;
    for (const KNumberCommand& c : kNumberCommands) {
        if (c.kind != kind) continue;
        int v[13];
        // All numbers are read before any is scaled.
        if ((r = ReadNumbers(c.count, v)) != kOk) return r;
        for (int i = 0; i < c.count; i++)
            if (c.scaled & (1u << i)) v[i] = Scaled(v[i]);
        switch (kind) {
        case kKnobSpacing: res->SetKnobSpacing(v); break;
        case kSwitchSpacing: res->SetSwitchSpacing(v); break;
        case kWaveDisplayPost: res->SetWaveDisplayPost(v); break;
        case kDropShadow: res->SetDropShadow(v); break;
        case kComboSpacing: res->SetComboSpacing(v); break;
        case kTextProps: res->SetTextProps(v); break;
        case kGradientLines: res->SetGradientLines(v); break;
        case kTrailMarker: res->SetTrailMarker(v); break;
        case kComboBorder: res->SetComboBorder(v); break;
        case kSliderSpacing: res->SetSliderSpacing(v); break;
        case kComponentSpacing: res->SetComponentSpacing(v); break;
        case kButtonSpacing: res->SetButtonSpacing(v); break;
        case kAntialias: res->SetAntialias(v[0]); break;
        default: break;
        }
        return kOk;
    }
    int theme = 0, g[3], g2[3];
    switch (kind) {
    case kBitmap: return Bitmap();
    case kSetSpacing: return SetSpacing();
    case kScaleSet: return SetScaleSetCommand();
    case kCellSize: {
        int size = 0;
        if ((r = ExpectInt("Number expected", &size)) != kOk) return r;
        size = ClampCellSize(size);
        // The clamped size is recorded in three places: as the base size, as the current cell
        // size, and as the size of scale set 0.
        SkinMetrics::BaseCellSize = size;
        res->SetCellSize(size);
        res->SetScaleSet(0, size, "", "");
        return kOk;
    }
    case kColorTheme: {
        if ((r = ExpectInt("theme number expected", &theme)) != kOk) return r;
        // The theme number is checked before it reaches the setter; the wire, font and wire ramp
        // commands do the same with their own limits.
        if (theme < 0 || theme >= kColorThemes) return Fail("theme number expected"), kFailed;
        int groups = 0;
        if ((r = ColorGroupsToLineEnd(kMaxColorGroups, true, &groups)) != kOk) return r;
        // Only a warning: the colours that were given are still set, and with none the loop does
        // nothing.
        if (groups < 2) Message("Color expected");
        for (int i = 0; i < groups; i++)
            res->SetColorTheme(theme, i, m_aNumbers[3 * i], m_aNumbers[3 * i + 1], m_aNumbers[3 * i + 2]);
        return kOk;
    }
    case kDodgeRGB:
    case kDodgeHSV: {
        int groups = 0;
        if ((r = ColorGroupsToLineEnd(kMaxNumbers / 3, false, &groups)) != kOk) return r;
        for (int i = 0; i < groups; i++) {
            const int* c = &m_aNumbers[3 * i];
            // The HSV form scales its second number by about 1/255, so 255 becomes roughly 1.0 and
            // 51 roughly 0.2; the other two pass unchanged.
            if (kind == kDodgeRGB)
                res->SetColorDodgeRGB(c[0], c[1], c[2]);
            else
                res->SetColorDodgeHSV((float)c[0], (float)c[1] * 0.003921569f, (float)c[2]);
        }
        return kOk;
    }
    case kWire: {
        int width = 0, mode = 0;
        if ((r = ExpectInt("theme number expected", &theme)) != kOk) return r;
        if (theme < 0 || theme >= kWireThemes) return Fail("theme number expected"), kFailed;
        if ((r = ExpectInt("Number expected", &width)) != kOk) return r;
        if ((r = ReadGroup(g, true)) != kOk) return r;
        if ((r = ExpectInt("Number expected", &mode)) != kOk) return r;
        // Of the wire's numbers only the width follows the scale set. The font command below
        // passes its size unscaled.
        res->SetWireTheme(theme, Scaled(width), g[0], g[1], g[2], mode);
        return kOk;
    }
    case kFont: {
        int size = 0, style = 0;
        if ((r = ExpectInt("theme number expected", &theme)) != kOk) return r;
        if (theme < 0 || theme >= kFontThemes) return Fail("theme number expected"), kFailed;
        if ((r = ExpectInt("Number expected", &size)) != kOk) return r;
        if ((r = ReadGroup(g, true)) != kOk) return r;
        if ((r = ExpectInt("Number expected", &style)) != kOk) return r;
        if ((r = ExpectName("Font Name expected")) != kOk) return r;
        res->SetFontTheme(theme, size, g[0], g[1], g[2], style, m_szName);
        return kOk;
    }
    case kWireRamp: {
        // Read as doubles because these three keep their fractions, unlike the integer arguments.
        double a = 0, b = 0, c = 0;
        if ((r = ExpectInt("theme number expected", &theme)) != kOk) return r;
        if (theme < 0 || theme >= kWireThemes) return Fail("theme number expected"), kFailed;
        if ((r = ExpectNumber("Number expected", &a)) != kOk) return r;
        if ((r = ExpectNumber("Number expected", &b)) != kOk) return r;
        if ((r = ExpectNumber("Number expected", &c)) != kOk) return r;
        if ((r = ReadGroup(g, true)) != kOk) return r;
        res->SetWireRamp(theme, g[0], g[1], g[2], (float)a, (float)b, (float)c);
        return kOk;
    }
    case kPopupMenu: {
        int value = 0;
        if ((r = ExpectInt("Number expected", &value)) != kOk) return r;
        if ((r = ReadGroup(g, true)) != kOk) return r;
        res->SetPopupMenu(value, g[0], g[1], g[2]);
        return kOk;
    }
    case kFileFormat:
        if ((r = ExpectName("format extension expected")) != kOk) return r;
        // Passes the lowered spelling, so the case used in the script does not matter.
        res->SetFileFormat(m_szNameLower);
        return kOk;
    case kConnectionHighlight: {
        int enable = 0, n[2];
        if ((r = ExpectInt("number expected", &enable)) != kOk) return r;
        if ((r = ReadGroup(g, false)) != kOk) return r;
        if ((r = ReadGroup(g2, false)) != kOk) return r;
        if ((r = ReadNumbers(2, n)) != kOk) return r;
        // Packs three numbers into one integer, first one highest: (1, 2, 3) gives 0x010203, or
        // 66051. The shifts are done unsigned because shifting negative or large ints may be
        // undefined.
        const auto pack = [](const int* c) {
            return (int)((unsigned)c[0] << 16 | (unsigned)c[1] << 8 | (unsigned)c[2]);
        };
        res->SetConnectionHighlight(enable, pack(g), pack(g2), n[0], n[1]);
        return kOk;
    }
    default: return kOk;
    }
}

int CResourceScript::RunText(const char* text, int length, CResourceInterface* resource)
{
    m_pResource = resource;
    m_pText = text;
    // A null text or a length of zero or less is treated as an empty script, which ends with 0.
    m_iLength = text && length > 0 ? length : 0;
    m_iPos = 0;
    m_bFailed = false;
    m_nNumbers = 0;
    if (!resource) return -1;
    for (;;) {
        // Cleared before each token so that an error outside a command does not carry the previous
        // command's label.
        m_pszLabel = "";
        const int t = NextToken();
        if (m_bFailed) return -1;
        if (t == kEnd) return 0;
        // A comment is recognised only here, between commands. Other stray tokens, such as surplus
        // numbers after a complete command, match no branch and are passed over.
        if (t == kHash) {
            m_bComment = true;
        } else if (t == kIdentifier) {
            Fail("Illegal command");
            return -1;
        } else if (t >= kFirstCommand && t <= kLastCommand) {
            m_pszLabel = kCommands[t - kFirstCommand].label;
            const Result r = RunCommand(t);
            if (r == kFailed) return -1;
            // A command cut off by the end of the text is left out without a message, and the run
            // still counts as successful.
            if (r == kDropped) return 0;
        }
    }
}
