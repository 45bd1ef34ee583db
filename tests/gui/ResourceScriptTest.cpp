// The skin script interpreter on a recording resource: which setters each line calls with
// which values, and the message (label, text, line, column) of every error.
#include "MsgBox.h"
#include "gui/ResourceInterface.h"
#include "gui/ResourceScript.h"
#include "gui/SkinMetrics.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The list is a function-local static, so it lasts for the whole test program and gathers texts
// from every run. RunScript clears it before a script starts; a test that does not go through
// RunScript must clear it itself.
std::vector<std::string>& Messages()
{
    static std::vector<std::string> m;
    return m;
}

// Keeps the message text and drops the other three arguments, so the tests compare texts alone.
int RecordBox(const char*, const char* text, const char**, int)
{
    Messages().push_back(text);
    return 1000;
}

// Formats through a buffer of 512 bytes; a longer result is cut by vsnprintf but still terminated.
// Arguments must match the format as for printf, so a std::string has to be passed as c_str().
std::string Fmt(const char* f, ...)
{
    char buf[512];
    va_list a;
    va_start(a, f);
    vsnprintf(buf, sizeof buf, f, a);
    va_end(a);
    return buf;
}

// Puts one space between values and none before the first, so {8, 6} gives "8 6" and n = 0 gives
// an empty string. Expected texts in the tests rely on this exact spacing.
std::string Join(const int* v, int n)
{
    std::string s;
    for (int i = 0; i < n; i++) s += (i ? " " : "") + std::to_string(v[i]);
    return s;
}

// Records every call as a line of text; keeps glyph widths and scale sets as the real one does.
class RecordingResource : public CResourceInterface {
public:
    // Lines stand in call order. Has ignores that order, while a comparison of the whole vector
    // also checks order, count and extra calls.
    std::vector<std::string> calls;
    // Indexed by character code from 0 to 127. GetCharWidth guards the range, so go through it
    // before using a code from a script as an index.
    int widths[128];
    // Set 0 is the base the others are measured against. A size of 0 marks a set that has not been
    // defined.
    struct Set {
        int size = 0;
        std::string name, suffix;
    } sets[kScaleSets];

    // Every glyph starts at 7, so a spacing test reads its change as the difference from 7. The
    // base size of 20 keeps the division in GetScaleSet valid for scripts that have no cellsize
    // line.
    RecordingResource()
    {
        for (int& w : widths) w = 7;
        sets[0].size = 20;
    }
    // Compares whole lines, so a call with one differing or extra value does not match.
    bool Has(const std::string& call) const
    {
        for (const std::string& c : calls)
            if (c == call) return true;
        return false;
    }

    // A null suffix is written as "-", which keeps a load without a suffix apart from one with an
    // empty suffix.
    void Load(const char* name, int w, int h, int frames, int gap, const char* suffix) override
    {
        calls.push_back(Fmt("Load %s %d %d %d %d %s", name, w, h, frames, gap, suffix ? suffix : "-"));
    }
    // Width 0 means that the code has no glyph: this covers 0, negative codes, codes from 128 and
    // '~'.
    int GetCharWidth(int c) override { return c >= 1 && c < 128 && c != '~' ? widths[c] : 0; }
    void SetCharWidth(int c, int w) override
    {
        // A code without a glyph is neither stored nor recorded. The test also keeps the index
        // below within widths.
        if (GetCharWidth(c) == 0) return;
        widths[c] = w;
        calls.push_back(Fmt("Width %d %d", c, w));
    }
    // This and the wire, ramp and font setters accept any index and return true. The "theme number
    // expected" errors in the tests therefore come from the interpreter's own range checks, not
    // from a refusal by the resource.
    bool SetColorTheme(int t, int i, int r, int g, int b) override
    {
        calls.push_back(Fmt("Color %d %d %d %d %d", t, i, r, g, b));
        return true;
    }
    // The call is recorded before any check, with the size as it was passed in, so even a refused
    // index leaves a line.
    bool SetScaleSet(int i, int size, const char* name, const char* suffix) override
    {
        calls.push_back(Fmt("ScaleSet %d %d %s %s", i, size, name, suffix));
        // A negative index is an error, while an index past the last set is ignored and still
        // reported as success.
        if (i < 0 || i >= kScaleSets) return i >= 0;
        // Size 0 is stored as it is instead of being clamped into the valid range, since 0 is what
        // marks a set as undefined.
        sets[i].size = size ? ClampCellSize(size) : 0;
        sets[i].name = name;
        sets[i].suffix = suffix;
        return true;
    }
    bool SetWireTheme(int t, int w, int r, int g, int b, int m) override
    {
        calls.push_back(Fmt("Wire %d %d %d %d %d %d", t, w, r, g, b, m));
        return true;
    }
    bool SetWireRamp(int t, int r, int g, int b, float a, float b2, float c) override
    {
        calls.push_back(Fmt("Ramp %d %d %d %d %g %g %g", t, r, g, b, a, b2, c));
        return true;
    }
    bool SetFontTheme(int t, int size, int r, int g, int b, int style, const char* face) override
    {
        calls.push_back(Fmt("Font %d %d %d %d %d %d %s", t, size, r, g, b, style, face));
        return true;
    }
    void SetAntialias(int on) override { calls.push_back(Fmt("Antialias %d", on)); }
    void SetCellSize(int s) override { calls.push_back(Fmt("CellSize %d", s)); }
    // The count given to Join must equal the array length in the signature; a larger one would
    // read past the values. The same holds for the other spacing setters.
    void SetKnobSpacing(const int v[8]) override { calls.push_back("Knob " + Join(v, 8)); }
    void SetComponentSpacing(const int v[2]) override { calls.push_back("Component " + Join(v, 2)); }
    void SetComboSpacing(const int v[2]) override { calls.push_back("Combo " + Join(v, 2)); }
    void SetButtonSpacing(const int v[2]) override { calls.push_back("Button " + Join(v, 2)); }
    // Colours arrive packed in one int and are written as six hex digits with red on top:
    // (255,0,0) is recorded as ff0000 and (0,0,255) as 0000ff.
    void SetConnectionHighlight(int e, int c1, int c2, int a, int b) override
    {
        calls.push_back(Fmt("Highlight %d %06x %06x %d %d", e, c1, c2, a, b));
    }
    void SetSliderSpacing(const int v[2]) override { calls.push_back("Slider " + Join(v, 2)); }
    void SetComboBorder(const int v[4]) override { calls.push_back("ComboBorder " + Join(v, 4)); }
    void SetSwitchSpacing(const int v[6]) override { calls.push_back("Switch " + Join(v, 6)); }
    void SetWaveDisplayPost(const int v[9]) override { calls.push_back("Post " + Join(v, 9)); }
    void SetDropShadow(const int v[6]) override { calls.push_back("Shadow " + Join(v, 6)); }
    void SetTextProps(const int v[13]) override { calls.push_back("Text " + Join(v, 13)); }
    void SetGradientLines(const int v[3]) override { calls.push_back("Gradient " + Join(v, 3)); }
    void SetTrailMarker(const int v[4]) override { calls.push_back("Trail " + Join(v, 4)); }
    void SetPopupMenu(int v, int r, int g, int b) override { calls.push_back(Fmt("Popup %d %d %d %d", v, r, g, b)); }
    // The second value is written with four decimals because it arrives as a fraction: 255 in the
    // script is recorded as 1.0000, while 30 and -20 pass through unchanged.
    void SetColorDodgeHSV(float h, float s, float v) override { calls.push_back(Fmt("HSV %g %.4f %g", h, s, v)); }
    void SetColorDodgeRGB(int r, int g, int b) override { calls.push_back(Fmt("RGB %d %d %d", r, g, b)); }
    void SetFileFormat(const char* e) override { calls.push_back(Fmt("Format %s", e)); }
    // Knows three names and compares them with case. The -1 for any other name is what leads to
    // "Unknown resource name", so a script in these tests can load no other bitmap.
    int FindResource(const char* name) override
    {
        static const char* const names[] = {"Global.Font", "Global.Knob", "Global.Slider"};
        for (int i = 0; i < 3; i++)
            if (std::strcmp(names[i], name) == 0) return i;
        return -1;
    }
    // Each output pointer may be null. The name and suffix pointers refer to the strings inside
    // the set and are valid until that set is written again. An undefined set still returns true,
    // with size 0.
    bool GetScaleSet(int i, int* size, const char** name, const char** suffix, float* scale) override
    {
        if (i < 0 || i >= kScaleSets) return false;
        if (size) *size = sets[i].size;
        if (name) *name = sets[i].name.c_str();
        if (suffix) *suffix = sets[i].suffix.c_str();
        // The scale is worked out from the current sizes at each call: size 30 over a base of 20
        // gives 1.5. Changing set 0 later changes the answer for all the others.
        if (scale) *scale = i == 0 ? 1.0f : (float)sets[i].size / (float)sets[0].size;
        return true;
    }
};

// Holds what RunText returned and the script's scale set after the run, which can differ from the
// requested one because the script may fall back to 0.
struct Outcome {
    int result;
    int scaleSet;
};

// Runs a text with a new interpreter and the recording message box. The resource belongs to the
// caller and is not reset, so calls and widths from an earlier run on it remain.
Outcome RunScript(RecordingResource& res, const std::string& text, int scaleSet = 0)
{
    Messages().clear();
    MsgBoxSetCallback(&RecordBox);
    CResourceScript script;
    script.Reset();
    // Assigned after Reset, so that the requested set is the one in force when the text is run.
    script.m_iScaleSet = scaleSet;
    // The length is passed along with the pointer because one case holds a zero character in the
    // middle of the text.
    const int r = script.RunText(text.data(), (int)text.size(), &res);
    // The callback is removed before returning, so a box raised outside a run does not end up in
    // Messages.
    MsgBoxSetCallback(nullptr);
    return {r, script.m_iScaleSet};
}

// Builds the full error text. Lines and columns count from 1: in "bitmap 40 40 64 2" the 4 after
// the blank is char 8. The parentheses on the second line stay empty in all these runs.
std::string Err(const char* label, const char* text, int line, int column)
{
    return Fmt("ResourceFile: [%s] %s in line %d char %d\n()", label, text, line, column);
}

}   // namespace

// Each line either calls the listed setters or fails with one message.
TEST(ResourceScript, LinesCallSettersOrFailWithTheirMessage)
{
    struct Case {
        std::string script;
        int result;
        std::vector<std::string> calls;   // each must be among the calls
        std::string message;   // the only message, or none
    };
    // Both are longer than the interpreter accepts for one word. Their errors point at the first
    // character of the word, char 8 after "bitmap " and char 10 after "cellsize ", not at the
    // place where it became too long.
    const std::string longName(80, 'x'), longNumber(40, '1');
    // A line end closes a command: "bitmap Global.Knob 40 40" fails at char 25, the line end
    // itself, although numbers follow on the next line. Commas separate values inside parentheses
    // but not in a bitmap line. Theme colours wrap to eight bits, so 300 becomes 44, whereas a
    // colour dodge keeps -10. A colortheme line with too few colours is the one case that reports
    // a message and still returns 0, with the script going on. Six colours fit: the seventh starts
    // at char 13 + 6 * 7 + 1 = 56.
    const Case cases[] = {
        {"bitmap Global.Knob 40 40 64 2 # knob\n", 0, {"Load Global.Knob 40 40 64 2 -"}, ""},
        {"BITMAP Global.Knob 40 40 64 2\n", 0, {"Load Global.Knob 40 40 64 2 -"}, ""},
        {"bitmap Global.Knob 40,40,64,2\n", -1, {}, Err("Load", "Number expected", 1, 22)},
        {"bitmap global.knob 40 40 64 2\n", -1, {}, Err("Load", "Unknown resource name", 1, 8)},
        {"bitmap 40 40 64 2\n", -1, {}, Err("Load", "Name expected", 1, 8)},
        {"bitmap Global.Knob 40 40\n64 2\n", -1, {}, Err("Load", "Number expected", 1, 25)},
        {"\n  knobs 1\n", -1, {}, Err("", "Illegal command", 2, 3)},
        {"CellSize 25\n", 0, {"CellSize 25", "ScaleSet 0 25  "}, ""},
        {"cellsize 0\n", 0, {"CellSize 8", "ScaleSet 0 8  "}, ""},
        {"cellsize 5000\n", 0, {"CellSize 100", "ScaleSet 0 100  "}, ""},
        {"setknobspacing 1 2 3 4 5 6 7 8\n", 0, {"Knob 1 2 3 4 5 6 7 8"}, ""},
        {"settextprops 1 2 3 4 5 6 7 8 9 10 11 12 13.9\n", 0, {"Text 1 2 3 4 5 6 7 8 9 10 11 12 13"}, ""},
        {"antialiaslines 1\n", 0, {"Antialias 1"}, ""},
        {"trailmarker 1 -2 3 4\n", 0, {"Trail 1 -2 3 4"}, ""},
        {"colortheme 2 (10,20,30) (1, 2, 3) (300,0,0)\n",
         0,
         {"Color 2 0 10 20 30", "Color 2 1 1 2 3", "Color 2 2 44 0 0"},
         ""},
        {"colortheme 2 (10,20,30)\n", 0, {"Color 2 0 10 20 30"}, Err("ColorTheme", "Color expected", 1, 24)},
        {"colortheme 2\nbitmap Global.Knob 1 1 1 0\n",
         0,
         {"Load Global.Knob 1 1 1 0 -"},
         Err("ColorTheme", "Color expected", 1, 13)},
        {"colortheme 2 (10,20,30) (1,2,3)", 0, {}, ""},   // no line end: dropped
        {"colortheme 10 (1,2,3) (1,2,3)\n", -1, {}, Err("ColorTheme", "theme number expected", 1, 12)},
        {"colortheme -1 (1,2,3) (1,2,3)\n", -1, {}, Err("ColorTheme", "theme number expected", 1, 12)},
        {"colortheme (1,2,3)\n", -1, {}, Err("ColorTheme", "theme number expected", 1, 12)},
        {"colortheme 1 (1,2,3) x\n", -1, {}, Err("ColorTheme", "( expected", 1, 22)},
        {"colortheme 1 (1 2,3)\n", -1, {}, Err("ColorTheme", ", expected", 1, 17)},
        {"colortheme 1 (1,2,3 (1,2,3)\n", -1, {}, Err("ColorTheme", ") expected", 1, 21)},
        {"colortheme 1 (1,2,3)(1,2,3)(1,2,3)(1,2,3)(1,2,3)(1,2,3)(1,2,3)\n",
         -1,
         {},
         Err("ColorTheme", "Too many colors", 1, 56)},
        {"wire 1 8 (1,2,3) 1\n", 0, {"Wire 1 8 1 2 3 1"}, ""},
        {"wire 3 8 (1,2,3) 1\n", -1, {}, Err("WireTheme", "theme number expected", 1, 6)},
        {"font 4 12 (1,2,3) 1 DejaVuSans\n", 0, {"Font 4 12 1 2 3 1 DejaVuSans"}, ""},
        {"font 5 12 (1,2,3) 1 Arial\n", -1, {}, Err("FontTheme", "theme number expected", 1, 6)},
        {"font 1 12 (1,2,3) 1\n", -1, {}, Err("FontTheme", "Font Name expected", 1, 20)},
        {"setwireramp 0 0.5 1.25 2 (9,8,7)\n", 0, {"Ramp 0 9 8 7 0.5 1.25 2"}, ""},
        {"setwireramp 9 0.5 1 2 (9,8,7)\n", -1, {}, Err("WireRamp", "theme number expected", 1, 13)},
        {"popupmenu 200 (1,2,3)\n", 0, {"Popup 200 1 2 3"}, ""},
        {"colordodgergb (10, 0, -10) (1,2,3)\n", 0, {"RGB 10 0 -10", "RGB 1 2 3"}, ""},
        {"colordodgehsv (30, 255, -20)\n", 0, {"HSV 30 1.0000 -20"}, ""},
        {"setconnectionhighlight 1 (255,0,0) (0,0,255) 3 4\n", 0, {"Highlight 1 ff0000 0000ff 3 4"}, ""},
        {"setconnectionhighlight (255,0,0)\n", -1, {}, Err("SetConnectionHighlight", "number expected", 1, 24)},
        {"setfileformat PNG\n", 0, {"Format png"}, ""},
        {"setfileformat 1\n", -1, {}, Err("SetFileFormat", "format extension expected", 1, 15)},
        {"setscaleset 1 30 \"150%\" Big\n", 0, {"ScaleSet 1 30 150% Big"}, ""},
        {"setscaleset -1 30 \"x\" Big\n", -1, {}, Err("SetScaleSet", "index number expected", 1, 13)},
        {"setscaleset 1 30 150 Big\n", -1, {}, Err("SetScaleSet", " \" expected", 1, 18)},
        {"setscaleset 1 30 \"150\nBig\n", -1, {}, Err("SetScaleSet", " \" expected", 1, 22)},
        {"setscaleset 1 30 \"150", -1, {}, Err("SetScaleSet", " string expected", 1, 22)},
        {"setscaleset 1 30 \"150\" 7\n", -1, {}, Err("SetScaleSet", " Name expected", 1, 24)},
        {"bitmap " + longName + " 1 1 1 1\n", -1, {}, Err("Load", "Name too long", 1, 8)},
        {"cellsize " + longNumber + "\n", -1, {}, Err("CellSize", "Number too long", 1, 10)},
        {"cellsize 1.2.3\nx", -1, {"CellSize 8"}, Err("", "Illegal command", 2, 1)},
        {"cellsize 25\x03 cellsize 30\n", 0, {"CellSize 25"}, ""},
        {std::string("cellsize 25\0 cellsize 30\n", 25), 0, {"CellSize 25"}, ""},
        {"bitmap Global.Knob 40 40 64", 0, {}, ""},   // ends inside the command: dropped
        {"# bitmap nothing\n-\n,()12 \"\n\r\n", 0, {}, ""},
    };
    for (const Case& c : cases) {
        // Each case gets its own resource, so sets, widths and calls of one case cannot satisfy
        // the next.
        RecordingResource res;
        const Outcome o = RunScript(res, c.script);
        EXPECT_EQ(o.result, c.result) << c.script;
        for (const std::string& call : c.calls) EXPECT_TRUE(res.Has(call)) << c.script << " lacks " << call;
        // An empty list on a successful run means that nothing may be called. For a failing run it
        // is not checked, so such a case says nothing about setters called before the error.
        if (c.calls.empty() && c.result == 0) {
            EXPECT_TRUE(res.calls.empty()) << c.script;
        }
        if (c.message.empty()) {
            EXPECT_TRUE(Messages().empty()) << c.script << ": " << (Messages().empty() ? "" : Messages()[0]);
        } else {
            // Comparing the whole vector also proves that one error gives a single message without
            // follow-ups.
            EXPECT_EQ(Messages(), std::vector<std::string>{c.message}) << c.script;
        }
    }
}

TEST(ResourceScript, ErrorEndsTheScriptButKeepsWhatWasSet)
{
    RecordingResource res;
    const Outcome o = RunScript(res, "antialiaslines 1\nbitmap Nope 1 1 1 1\nantialiaslines 2\n");
    EXPECT_EQ(o.result, -1);
    // The whole list is compared: neither a load of the unknown name nor the antialias line after
    // it may appear.
    EXPECT_EQ(res.calls, std::vector<std::string>{"Antialias 1"});
}

TEST(ResourceScript, SetSpacingAddsPairsPerCharacter)
{
    // All widths start at 7, so the expected numbers below are 7 plus the sum of the pairs that
    // apply to the character.
    RecordingResource res;
    // 'A' 2 and '@' 1 make 3; '_' (the blank) -1 and '@' 1 make 0; codes 1-3 get 1 + 3.
    EXPECT_EQ(RunScript(res, "setspacing A 2 _ -1 @ 1\n").result, 0);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(res.widths[int('A')], 10);
    // 'B' has no pair of its own and gets the '@' value alone: 7 + 1 = 8. Lower case letters,
    // digits and '?' take it too.
    EXPECT_EQ(res.widths[int('B')], 8);
    EXPECT_EQ(res.widths[int('z')], 8);
    EXPECT_EQ(res.widths[int('0')], 8);
    EXPECT_EQ(res.widths[int('?')], 8);
    EXPECT_EQ(res.widths[int(' ')], 7);
    EXPECT_FALSE(res.Has("Width 32 7"));   // a sum of 0 is not written
    for (int c = 1; c <= 3; c++) EXPECT_EQ(res.widths[c], 11);
    // '[' is not covered by '@' and keeps its 7.
    EXPECT_EQ(res.widths[int('[')], 7);

    RecordingResource raw;   // '#' and ',' are taken as characters; codes from 128 are ignored
    // Repeated pairs add up, so "A 1 A 1" makes 7 + 2 = 9. The '#' does not begin a comment here,
    // since the pairs after it still take effect.
    EXPECT_EQ(RunScript(raw, "setspacing # 2 , -3 \xC3 5 A 1 A 1\n").result, 0);
    EXPECT_EQ(raw.widths[int('#')], 9);
    EXPECT_EQ(raw.widths[int(',')], 4);
    EXPECT_EQ(raw.widths[int('A')], 9);

    RecordingResource bad;
    EXPECT_EQ(RunScript(bad, "setspacing A B\n").result, -1);
    EXPECT_EQ(Messages(), std::vector<std::string>{Err("SetSpacing", "Number expected", 1, 14)});

    std::string many = "setspacing";
    // Each pair takes four characters and the first starts at char 12, so pair number 129 starts
    // at 12 + 4 * 128. That makes 128 pairs the most a line can hold.
    for (int i = 0; i < 129; i++) many += " A 1";
    RecordingResource full;
    EXPECT_EQ(RunScript(full, many + "\n").result, -1);
    EXPECT_EQ(Messages(), std::vector<std::string>{Err("SetSpacing", "Too many characters", 1, 12 + 4 * 128)});
    // Pairs are collected first and applied at the end of the command, so a line that fails
    // changes no width at all.
    EXPECT_TRUE(full.calls.empty());

    // The line end read as a raw character is counted.
    RecordingResource lines;
    EXPECT_EQ(RunScript(lines, "setspacing A 1\nnope\n").result, -1);
    EXPECT_EQ(Messages(), std::vector<std::string>{Err("", "Illegal command", 2, 1)});
}

TEST(ResourceScript, ScaleSetScalesBitmapsAndSpacings)
{
    RecordingResource res;
    // The run asks for set 1, which the script defines as 30 against a base of 20, so lengths
    // scale by 1.5.
    const Outcome o = RunScript(res,
                                "cellsize 20\nsetscaleset 1 30 \"150%\" Big\n"
                                "bitmap Global.Knob 40 40 64 2\nsetcomponentspacing 8 6\n"
                                "dropshadow 2 2 2 2 2 2\nsetwavedisplaypost 2 2 2 2 2 2 2 2 2\n"
                                "settextprops 2 2 2 2 2 2 2 2 2 2 2 2 2\ntrailmarker 2 2 2 2\n"
                                "wire 0 3 (1,2,3) 1\n",
                                1);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.scaleSet, 1);
    EXPECT_TRUE(res.Has("CellSize 30"));
    // Cell width and height scale from 40 to 60. The frame count 64 and the gap 2 do not, and the
    // set's suffix is handed to Load.
    EXPECT_TRUE(res.Has("Load Global.Knob 60 60 64 2 Big"));
    EXPECT_TRUE(res.Has("Component 12 9"));
    // Feeding 2 everywhere shows which values are lengths: scaled ones become 3, the rest stay 2.
    // Here the second value is exempt, in the next lines the fifth, the first five, and all but
    // the second.
    EXPECT_TRUE(res.Has("Shadow 3 2 3 3 3 3"));
    EXPECT_TRUE(res.Has("Post 3 3 3 3 2 3 3 3 3"));
    EXPECT_TRUE(res.Has("Text 2 2 2 2 2 3 3 3 3 3 3 3 3"));
    EXPECT_TRUE(res.Has("Trail 2 3 2 2"));
    EXPECT_TRUE(res.Has("Wire 0 5 1 2 3 1"));   // 4.5 rounds up

    // A set the skin does not define: the bitmap loads unscaled without a suffix, and the
    // script's scale set falls back to 0.
    RecordingResource plain;
    // Set 2 still has size 0 in a new recorder, so the spacing that comes before the bitmap line
    // has to stay unscaled too.
    const Outcome p = RunScript(plain, "setcomponentspacing 8 6\nbitmap Global.Knob 40 40 64 2\n", 2);
    EXPECT_EQ(p.scaleSet, 0);
    EXPECT_TRUE(plain.Has("Component 8 6"));
    EXPECT_TRUE(plain.Has("Load Global.Knob 40 40 64 2 -"));

    // Defining the current set with size 0 falls back as well.
    RecordingResource zero;
    EXPECT_EQ(RunScript(zero, "setscaleset 3 0 \"x\" X\n", 3).scaleSet, 0);
}

TEST(ResourceScript, CellSizeSetsTheBaseCellSizeClamped)
{
    RecordingResource res;
    // The base cell size is a static that outlives the script: 3 is raised to 8, while 25 is in
    // range and kept.
    RunScript(res, "cellsize 3\n");
    EXPECT_EQ(SkinMetrics::BaseCellSize, 8);
    RunScript(res, "cellsize 25\n");
    EXPECT_EQ(SkinMetrics::BaseCellSize, 25);
    // Puts back 20, because the static would otherwise carry 25 into the tests that run after this
    // one.
    SkinMetrics::BaseCellSize = 20;
}

TEST(ResourceScript, UnreadableFileShowsTheLoadMessage)
{
    RecordingResource res;
    Messages().clear();
    MsgBoxSetCallback(&RecordBox);
    CResourceScript script;
    script.Reset();
    EXPECT_EQ(script.Run("/nonexistent/skin/res.txt", &res), -1);
    MsgBoxSetCallback(nullptr);
    EXPECT_EQ(Messages(),
              std::vector<std::string>{Err("Load", "Unable to read resource file: /nonexistent/skin/res.txt", 1, 1)});
}
