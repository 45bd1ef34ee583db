// Skin scripts from untrusted bytes: the tokeniser, every command and its bounds, on a resource
// that checks what reaches it.
#include "MsgBox.h"
#include "gui/ResourceInterface.h"
#include "gui/ResourceScript.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Answers each message box with a fixed value, so a complaint about a bad script neither waits for
// a user nor stops the run.
int Quiet(const char*, const char*, const char**, int)
{
    return 1000;
}

// Stands in for the real resource at the far end of the script reader. Setters abort on an index
// or text outside the limits checked here; widths, sizes and suffixes are also stored, so that
// later commands read back what earlier ones set.
class CheckingResource : public CResourceInterface {
public:
    int widths[128];
    int sizes[kScaleSets];
    char suffix[kScaleSets][kScaleSetTextLength];
    CheckingResource()
    {
        for (int& w : widths) w = 7;
        for (int& s : sizes) s = 0;
        std::memset(suffix, 0, sizeof suffix);
        // Set 0 is the reference for the ratios in GetScaleSet: against 20, a stored size of 30
        // gives a scale of 1.5.
        sizes[0] = 20;
    }
    static void Text(const char* s)
    {
        // A length of 200 still passes, 201 aborts; null is refused before strlen can touch it.
        if (!s || std::strlen(s) > 200) std::abort();
    }
    void Load(const char* name, int, int, int, int, const char* sfx) override
    {
        Text(name);
        // The suffix may be null here, whereas SetScaleSet insists on one.
        if (sfx) Text(sfx);
    }
    int GetCharWidth(int c) override
    {
        if (c < 0 || c >= 128) std::abort();
        return widths[c];
    }
    void SetCharWidth(int c, int w) override
    {
        if (c < 0 || c >= 128) std::abort();
        widths[c] = w;
    }
    bool SetColorTheme(int t, int i, int, int, int) override
    {
        if (t < 0 || t >= kColorThemes || i < 0 || i >= kColorThemeEntries) std::abort();
        return true;
    }
    bool SetScaleSet(int i, int size, const char* name, const char* sfx) override
    {
        if (i < 0) std::abort();
        Text(name);
        Text(sfx);
        // An index past the table is accepted but not stored; only a negative one aborts.
        if (i >= kScaleSets) return true;
        // Zero is stored as it is, and only other sizes are clamped.
        sizes[i] = size ? ClampCellSize(size) : 0;
        // The last byte is never written and stays zero from the constructor, so a suffix cut
        // short is still terminated.
        std::strncpy(suffix[i], sfx, kScaleSetTextLength - 1);
        return true;
    }
    bool SetWireTheme(int t, int, int, int, int, int) override
    {
        if (t < 0 || t >= kWireThemes) std::abort();
        return true;
    }
    bool SetWireRamp(int t, int, int, int, float, float, float) override
    {
        if (t < 0 || t >= kWireThemes) std::abort();
        return true;
    }
    bool SetFontTheme(int t, int, int, int, int, int, const char* face) override
    {
        if (t < 0 || t >= kFontThemes) std::abort();
        Text(face);
        return true;
    }
    void SetAntialias(int) override {}
    void SetCellSize(int s) override
    {
        if (s < kMinCellSize || s > kMaxCellSize) std::abort();
    }
    void SetKnobSpacing(const int*) override {}
    void SetComponentSpacing(const int*) override {}
    void SetComboSpacing(const int*) override {}
    void SetButtonSpacing(const int*) override {}
    void SetConnectionHighlight(int, int, int, int, int) override {}
    void SetSliderSpacing(const int*) override {}
    void SetComboBorder(const int*) override {}
    void SetSwitchSpacing(const int*) override {}
    void SetWaveDisplayPost(const int*) override {}
    void SetDropShadow(const int*) override {}
    void SetTextProps(const int*) override {}
    void SetGradientLines(const int*) override {}
    void SetTrailMarker(const int*) override {}
    void SetPopupMenu(int, int, int, int) override {}
    void SetColorDodgeHSV(float, float, float) override {}
    void SetColorDodgeRGB(int, int, int) override {}
    void SetFileFormat(const char* e) override { Text(e); }
    int FindResource(const char* name) override
    {
        Text(name);
        // Gives scripts both outcomes, a found resource (0) and an unknown one (-1).
        return std::strncmp(name, "Global.", 7) == 0 ? 0 : -1;
    }
    bool GetScaleSet(int i, int* size, const char** name, const char** sfx, float* scale) override
    {
        // Unlike the setters, a bad index is a normal answer here, and the outputs stay untouched.
        if (i < 0 || i >= kScaleSets) return false;
        if (size) *size = sizes[i];
        if (name) *name = "";
        // Points into this object, so a later SetScaleSet on the same set changes the text behind
        // it.
        if (sfx) *sfx = suffix[i];
        if (scale) *scale = i == 0 ? 1.0f : (float)sizes[i] / (float)sizes[0];
        return true;
    }
};

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MsgBoxSetCallback(&Quiet);
    // The first byte picks the script's scale set; the text is not terminated.
    const int set = size ? data[0] % kScaleSets : 0;
    // A heap copy of the exact size lets a memory checker notice a read past the end. Empty input
    // still gets one byte, since malloc(0) may return null.
    char* text = (char*)std::malloc(size ? size : 1);
    if (!text) return 0;
    if (size) std::memcpy(text, data, size);
    CheckingResource res;
    CResourceScript script;
    script.Reset();
    script.m_iScaleSet = set;
    const int r = script.RunText(text, (int)size, &res);
    if (r != 0 && r != -1) std::abort();
    // The script may have switched sets while running, so the index is checked again.
    if (script.m_iScaleSet < 0 || script.m_iScaleSet >= kScaleSets) std::abort();
    std::free(text);
    return 0;
}
