/*
 * Holds the skin's bitmaps by name, together with the colours, spacings and scale sets that the
 * interface draws with. Init scans the data folder for waveforms, presets and skins, enters the
 * fixed names and loads the stored skin. LoadSkin finds the skin's folder or archive, and
 * ReadResourceScript puts defaults back before it runs the script against this object;
 * DeriveMetrics then computes the sizes that depend on the loaded bitmaps. The entry table owns
 * the bitmaps, so SelectSkin announces their release before deleting them and announces the new
 * set afterwards.
 */
#include "gui/Resource.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CReg.h"
#include "KFile.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "gui/Bitmap.h"
#include "gui/Hsv.h"
#include "gui/ResourceScript.h"

// A bitmap can be loaded or found only under one of these names. EnterNames sorts its own copy of
// the pointers, so the order here is free, but a list shorter than kNameCount would leave null
// names for that sort to read. A new name must sort the same with and without regard to case,
// because the sort ignores case and FindResource does not.
const char* const kResourceNames[CResource::kNameCount] = {
    "Global.Knob",
    "Global.Knob.Scale",
    "Global.Knob.Scale.Bipolar",
    "Global.Background",
    "Wave.Display.Background",
    "Wave.Display.Font",
    "Wave.Display.Background2",
    "Wave.Display.Font2",
    "Wave.Display.Background3",
    "Wave.Display.Font3",
    "Wave.Display.Background4",
    "Wave.Display.Font4",
    "Wave.Display.Background5",
    "Wave.Display.Font5",
    "Wave.Display.Background6",
    "Wave.Display.Font6",
    "Wave.Display.Background7",
    "Wave.Display.Font7",
    "Wave.Display.Panel.Background",
    "Wave.Display.Panel.Button",
    "Wave.Display.Panel.Button2",
    "Wave.Display.Post",
    "Wave.Display.Post2",
    "Wave.Display.Post3",
    "Sample.Display.Background",
    "Sample.Display.Font",
    "Envelope.Display.Background",
    "Envelope.Display.Font",
    "Component.Background",
    "Component.Titlebar",
    "Component.Titlebar.Minimized",
    "Global.Slider",
    "Global.Slider.Bipolar",
    "Global.Slider.Small",
    "Global.Volumebar",
    "Component.Display.Panel.Background",
    "Component.Titlebar.Button.Led",
    "Component.Titlebar.Button.Connect",
    "Component.Titlebar.Button.Minimize",
    "Component.Titlebar.Button.Stereo",
    "Component.Titlebar.Button.Input",
    "Component.Titlebar.Menu.Background",
    "Component.Titlebar.Menu.Font",
    "Component.Titlebar.Font",
    "Global.Button.Led",
    "Global.Button.Led.Modulation",
    "Global.Button.Led.Control",
    "Global.Textbutton.Background",
    "Global.Menu.Background",
    "Global.Wire.Arrow",
    "Global.Wire2.Arrow",
    "Global.Font.Small",
    "Global.Font.Small.Transparent",
    "Global.Font.Medium.Transparent",
    "Global.Font",
    "Global.Pulldown.Font",
    "Global.Pulldown.Font.Highlight",
    "Global.Pulldown.Highlight.Background",
    "ControlPanel.Display.Background",
    "ControlPanel.Display.Font",
    "ControlPanel.Display.Font.Highlight",
    "ControlPanel.Background",
    "ControlPanel.Logo",
    "ControlPanel.Logo2",
    "ControlPanel.Display.Panel.Background",
    "ControlPanel.Button.Up",
    "ControlPanel.Button.Down",
    "Global.Knob.Connect.Highlight",
    "Global.Slider.Connect.Highlight",
};

// ScanPresets uses these as file name prefixes, matched with regard to case, so a preset is listed
// under Filter only if its file name begins with exactly that word.
const char* const kPresetCategoryNames[CResource::kPresetCategories] = {
    "Generator", "Filter", "Amplifier", "Controller", "Effect", "Modulator", "Output",
};

namespace {

// The index of the entry of a sorted table of `count` that `compare` finds equal, or -1;
// compare(k) < 0 when the one looked for lies before entry k.
template <class Compare>
int SortedIndex(int count, Compare compare)
{
    // The table must be sorted in the order that compare follows. With 7 entries the first probe
    // is 3, then 1 or 5; with none, hi starts at -1 and the loop is skipped.
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = compare(mid);
        if (c == 0) return mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// Cuts the text to size - 1 characters and ends it with a zero; a null source gives an empty
// string, and a size of 0 writes nothing.
void Copy(char* dest, size_t size, const char* src)
{
    if (!size) return;
    size_t n = 0;
    if (src)
        while (n + 1 < size && src[n]) {
            dest[n] = src[n];
            n++;
        }
    dest[n] = 0;
}

int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

bool HasExtension(const char* name, const char* ext)
{
    const char* dot = std::strrchr(name, '.');
    return dot && strcasecmp(dot + 1, ext) == 0;
}

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// read is neither a folder nor a file.
bool IsFolder(const char* folder, const char* name)
{
    char path[2048];
    std::snprintf(path, sizeof path, "%s/%s", folder, name);
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const char* folder, const char* name)
{
    char path[2048];
    std::snprintf(path, sizeof path, "%s/%s", folder, name);
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The name without folder and extension.
void BaseName(const char* name, char* out, size_t size)
{
    const char* slash = std::strrchr(name, '/');
    Copy(out, size, slash ? slash + 1 : name);
    if (char* dot = std::strrchr(out, '.')) *dot = 0;
}

}   // namespace

// ---- KStringArray ----

template <int N>
KStringArray<N>::KStringArray() : m_nCount(0), m_nUsed(0), m_nPoolSize(0), m_pPool(nullptr)
{
    // If this fails the pool size stays 0, and Add then refuses every text instead of writing
    // through a null pointer.
    m_pPool = new (std::nothrow) char[kPoolSize];
    if (m_pPool) m_nPoolSize = kPoolSize;
}

template <int N>
KStringArray<N>::~KStringArray()
{
    delete[] m_pPool;
}

// Texts are packed end to end in the pool, each with its terminator, so one of 5 characters uses 6
// bytes. The pool does not grow or move here, which keeps the pointers in m_pItems good. A null
// text, a full list and a text that no longer fits are refused and leave the list as it was.
template <int N>
bool KStringArray<N>::Add(const char* text)
{
    if (!text || m_nCount >= N) return false;
    const size_t len = std::strlen(text);
    if (len + 1 > (size_t)(m_nPoolSize - m_nUsed)) return false;
    char* p = m_pPool + m_nUsed;
    std::memcpy(p, text, len + 1);
    m_nUsed += (int)len + 1;
    m_pItems[m_nCount++] = p;
    return true;
}

// Swaps neighbours until a pass changes nothing; equal names are not swapped, so the loop ends.
// Find searches by halves in this same order, so Sort must follow the last Add.
template <int N>
void KStringArray<N>::Sort()
{
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int i = 0; i + 1 < m_nCount; i++)
            if (strcasecmp(m_pItems[i], m_pItems[i + 1]) > 0) {
                char* t = m_pItems[i];
                m_pItems[i] = m_pItems[i + 1];
                m_pItems[i + 1] = t;
                swapped = true;
            }
    }
}

template <int N>
int KStringArray<N>::Find(const char* text) const
{
    if (!text) return -1;
    return SortedIndex(m_nCount, [&](int k) { return strcasecmp(text, m_pItems[k]); });
}

// The member bodies are defined in this source, so this is the size that other sources can link
// against.
template class KStringArray<256>;

// ---- CResource ----

CResource::CResource()
    : m_iAntialias(0), m_iCount(0), m_pLastLoaded(nullptr), m_iBankListCount(0), m_bSkinIsFolder(false),
      m_bGlyphTablePending(false), m_bInitialized(false), m_iLoadCount(0), m_iActiveScaleSet(0), m_iWireType(0),
      m_fDodgeHue(0), m_fDodgeValue(0), m_fDodgeSaturation(0), m_iDodgeR(0), m_iDodgeG(0), m_iDodgeB(0),
      m_pFontMediumTransparent(nullptr), m_pFontSmallTransparent(nullptr)
{
    std::memset(m_Entries, 0, sizeof m_Entries);
    std::memset(m_szBankList, 0, sizeof m_szBankList);
    std::memset(m_ColorThemes, 0, sizeof m_ColorThemes);
    std::memset(m_ScaleSets, 0, sizeof m_ScaleSets);
    std::memset(m_WireThemes, 0, sizeof m_WireThemes);
    std::memset(m_FontThemes, 0, sizeof m_FontThemes);
    // Set 0 starts with a real size because the scales of the other sets are divided by it.
    m_ScaleSets[0].size = kDefaultCellSize;
    m_ScaleSets[0].scale = 1.0f;
    m_szSkinPath[0] = m_szDataPath[0] = m_szSkinName[0] = m_szArchive[0] = 0;
    Copy(m_szFileFormat, sizeof m_szFileFormat, "bmp");
}

CResource::~CResource()
{
    for (Entry& e : m_Entries) {
        delete e.bitmap;
        e.bitmap = nullptr;
    }
}

int CResource::GetCellSize()
{
    return LayoutCellSize();
}

void CResource::SetLayoutDefaults()
{
    SkinMetrics::CellSize = kDefaultCellSize;
    ::SetLayoutDefaults();
}

namespace {
void DestroyResource()
{
    delete g_pResource;
    g_pResource = nullptr;
}
}   // namespace

void CreateResourceManager()
{
    // If the allocation fails g_pResource stays null, and the functions below test for that.
    g_pResource = new (std::nothrow) CResource;
    std::atexit(DestroyResource);
}

void InitResourceManager()
{
    if (g_pResource) g_pResource->Init();
}

void FreeResourceBitmaps()
{
    if (g_pResource) g_pResource->FreeBitmaps();
}

// Deletes what the entries still hold before wiping them, since the table owns the bitmaps. After
// FreeBitmaps has set m_iCount to 0, this is what makes the names findable again.
void CResource::EnterNames()
{
    for (Entry& e : m_Entries) {
        delete e.bitmap;
        e = {nullptr, nullptr};
    }
    for (int i = 0; i < kNameCount; i++) m_Entries[i].name = kResourceNames[i];
    m_iCount = kNameCount;
    // Sorted by name; for these names the order without regard to case is the byte order.
    for (int i = 1; i < m_iCount; i++)
        for (int k = i; k > 0 && strcasecmp(m_Entries[k - 1].name, m_Entries[k].name) > 0; k--) {
            const Entry t = m_Entries[k];
            m_Entries[k] = m_Entries[k - 1];
            m_Entries[k - 1] = t;
        }
}

int CResource::FindResource(const char* name)
{
    if (!name) return -1;
    return SortedIndex(m_iCount, [&](int k) { return std::strcmp(name, m_Entries[k].name); });
}

CBitmapPicture* CResource::Lookup(const char* name)
{
    const int i = FindResource(name);
    return i < 0 ? nullptr : m_Entries[i].bitmap;
}

// Reports both an unknown name and a known one whose bitmap is not loaded. Lookup gives the same
// answer silently, for bitmaps a skin may leave out.
CBitmapPicture* CResource::Get(const char* name)
{
    const int i = FindResource(name);
    if (i < 0) {
        MsgBox(0, "Unable to find resource: %s", KShownName(name ? name : "").c_str());
        return nullptr;
    }
    if (!m_Entries[i].bitmap) MsgBox(0, "Error: Resource.Get is returning nullpointer for %s (%d)", name, i);
    return m_Entries[i].bitmap;
}

bool CResource::IsLoaded(const char* name)
{
    return Lookup(name) != nullptr;
}

// Works out the path, finds the entry, measures the pixel budget left, reads the bitmap, replaces
// the old one, checks the size and then applies the dodge. The new bitmap becomes m_pLastLoaded,
// which the character width calls work on, so those calls must come after the load of their font
// and before the next load.
void CResource::Load(const char* name, int w, int h, int frames, int gap, const char* suffix)
{
    m_bGlyphTablePending = true;
    char path[2048];
    if (suffix)
        std::snprintf(path, sizeof path, "%s/%s_%s.%s", m_szSkinPath, name, suffix, m_szFileFormat);
    else
        std::snprintf(path, sizeof path, "%s/%s.%s", m_szSkinPath, name, m_szFileFormat);
    if (m_iLoadCount >= m_iCount) MsgBox(0, "Warning: Resource script is loading more resources than expected");
    const int index = FindResource(name);
    if (index < 0) {
        MsgBox(0, "Resource.Load: Unable to find resource %s", KShownName(name ? name : "").c_str());
        return;
    }
    if (m_Entries[index].bitmap) MsgBox(0, "Warning: Multiple loads of same resource: %s\n in resource script", name);
    // A strip of more cells than any image can hold would only cost memory.
    frames = Clamp(frames, 0, kMaxPixelSize);
    // Cell sizes and gaps beyond any image's side would only overflow the strip arithmetic.
    w = Clamp(w, 0, kMaxPixelSize);
    h = Clamp(h, 0, kMaxPixelSize);
    gap = Clamp(gap, -1, kMaxPixelSize);
    // The skin's other bitmaps leave this one what remains of the skin's pixel budget.
    uint64_t used = 0;
    // The entry being loaded is left out of the sum because its old bitmap is about to be
    // replaced. If the budget were 1000 pixels and the others held 900, this bitmap would be
    // offered 100.
    for (int i = 0; i < m_iCount; i++)
        if (i != index && m_Entries[i].bitmap)
            used += (uint64_t)m_Entries[i].bitmap->m_iImageWidth * (uint64_t)m_Entries[i].bitmap->m_iImageHeight;
    const uint64_t room = used < m_nMaxSkinPixels ? m_nMaxSkinPixels - used : 0;
    CBitmapPicture* bitmap =
        new (std::nothrow) CBitmapPicture(w, h, frames, path, room < kMaxBitmapPixels ? room : kMaxBitmapPixels);
    if (!bitmap) return;
    // The refused count tells which limit was hit: above kMaxBitmapPixels the picture alone is too
    // large, otherwise the skin's shared budget ran out. The bitmap object goes into the table
    // either way, and the size warning below is skipped for it.
    if (const uint64_t refused = bitmap->m_Image.m_nRefusedPixels) {
        if (refused > kMaxBitmapPixels)
            MsgBox(0, "Skin bitmap %s holds more than 4096 x 4096 pixels; it is not loaded", KShownName(path).c_str());
        else
            MsgBox(0, "The skin's bitmaps hold more than %llu pixels together; %s is not loaded",
                   (unsigned long long)m_nMaxSkinPixels, KShownName(path).c_str());
    }
    bitmap->m_iFrameGap = gap;
    if (m_Entries[index].bitmap == m_pLastLoaded) m_pLastLoaded = nullptr;
    delete m_Entries[index].bitmap;
    m_Entries[index].bitmap = bitmap;
    // The image should hold all frames across and at least one whole cell down. With cells 20
    // high, an image 64 high counts as 3 rows and 60 is expected; an image 10 high still has 20
    // expected and draws the warning. Strips of 3 frames are exempt from the width test.
    const long long expectW = (long long)w * (frames > 1 ? frames : 1);
    const int cellH = h > 0 ? h : 1;
    const long long expectH = (long long)h * (bitmap->m_iImageHeight / cellH > 1 ? bitmap->m_iImageHeight / cellH : 1);
    if (!bitmap->m_Image.m_nRefusedPixels &&
        ((bitmap->m_iImageWidth < expectW && frames != 3) || bitmap->m_iImageHeight < expectH))
        MsgBox(0, "Warning: Resource bitmap %s is %d x %d. Was expecting %lld x %lld.", path, bitmap->m_iImageWidth,
               bitmap->m_iImageHeight, expectW, expectH);
    // Names containing Post keep their own colours. The dodge is applied once, at load, so a dodge
    // set later in the script does not reach bitmaps that are already in.
    if (!std::strstr(name, "Post") && DodgeActive())
        bitmap->ApplyDodge((int)m_fDodgeHue, (int)m_fDodgeValue, m_iDodgeR, m_iDodgeG, m_iDodgeB, m_fDodgeSaturation);
    m_pLastLoaded = bitmap;
    m_iLoadCount++;
}

namespace {
// Glyph of a character for the glyph-width commands, or -1.
int WidthGlyph(int c)
{
    // A to Z give 0..25, a to z 26..51, the characters from space to the question mark 52..83, and
    // codes 1 to 3 give 84..86. The space is therefore glyph 52, the one DeriveMetrics measures.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= 0x20 && c <= 0x3F) return c + 20;
    if (c >= 1 && c <= 3) return c + 83;
    return -1;
}
}   // namespace

// Load raises m_bGlyphTablePending, and the first width call after it makes the font proportional
// and lowers the flag, so the conversion runs once for a load. A font without a width table
// answers its single draw width, and a character without a glyph answers 0.
int CResource::GetCharWidth(int c)
{
    CBitmapPicture* font = m_pLastLoaded;
    if (!font) return 0;
    if (m_bGlyphTablePending) {
        font->MakeProportional();
        m_bGlyphTablePending = false;
    }
    const int g = WidthGlyph(c);
    if (g < 0) return 0;
    if (font->m_bProportional && font->m_pGlyphWidths && g < font->m_iFrameCount) return font->m_pGlyphWidths[g];
    return font->m_iDrawWidth;
}

void CResource::SetCharWidth(int c, int width)
{
    CBitmapPicture* font = m_pLastLoaded;
    if (!font) return;
    if (m_bGlyphTablePending) {
        font->MakeProportional();
        m_bGlyphTablePending = false;
    }
    const int g = WidthGlyph(c);
    if (g < 0) return;
    if (font->m_bProportional && font->m_pGlyphWidths && g < font->m_iFrameCount)
        font->m_pGlyphWidths[g] = Clamp(width, 0, kMaxPixelSize);
}

bool CResource::DodgeActive() const
{
    return m_fDodgeHue != 0 || m_fDodgeValue != 0 || m_fDodgeSaturation != 0 || m_iDodgeR != 0 || m_iDodgeG != 0 ||
        m_iDodgeB != 0;
}

// Adds the red, green and blue offsets first, then turns the result into hue, saturation and value
// and shifts those. Hue wraps: 10 with a shift of -30 becomes -20 and then 340. Saturation and
// value stop at their ends instead.
uint32_t CResource::Dodge(int r, int g, int b) const
{
    if (!DodgeActive()) return (uint32_t)(r & 255) << 16 | (uint32_t)(g & 255) << 8 | (uint32_t)(b & 255);
    r = Clamp(r + m_iDodgeR, 0, 255);
    g = Clamp(g + m_iDodgeG, 0, 255);
    b = Clamp(b + m_iDodgeB, 0, 255);
    const hsv::Colour c = hsv::FromRgb(r, g, b);
    int H = int(c.h);
    float S = c.s;
    int V = c.v;
    const float hue = m_fDodgeHue, value = m_fDodgeValue;
    // Comparing a value with itself filters out NaN, and the bound keeps the cast to int in range.
    H += (hue == hue && std::fabs(hue) < 1e6f) ? (int)hue : 0;
    S += m_fDodgeSaturation == m_fDodgeSaturation ? m_fDodgeSaturation : 0.0f;
    V += (value == value && std::fabs(value) < 1e6f) ? (int)value : 0;
    H = ((H % 360) + 360) % 360;
    S = S < 0 ? 0 : S > 1 ? 1 : S;
    V = Clamp(V, 0, 255);
    const hsv::Rgb o = hsv::ToRgb(H, S, V);
    return (uint32_t)Clamp(int(o.r), 0, 255) << 16 | (uint32_t)Clamp(int(o.g), 0, 255) << 8 |
        (uint32_t)Clamp(int(o.b), 0, 255);
}

// Some entries follow others: setting 0 also sets 3, setting 2 also sets 4 and 5, and setting 4
// also sets 5. A theme that wants its own 3, 4 or 5 must therefore give them after the entries
// that overwrite them.
bool CResource::SetColorTheme(int theme, int index, int r, int g, int b)
{
    if (theme < 0 || theme >= kColorThemes || index < 0 || index >= kColorThemeEntries) return false;
    uint32_t* c = m_ColorThemes[theme].color;
    const uint32_t n = Dodge(r, g, b);
    c[index] = n;
    if (index == 0) c[3] = n;
    if (index == 2) {
        // Entry 4 becomes entry 0 moved 80/256 of the way to the new colour. Red and blue are
        // mixed together in one 64-bit number and green apart: from 100 toward 200, green gives
        // (200 * 80 + 100 * 176) / 256 = 131. Entry 5 copies entry 1, so entries 0 and 1 must be
        // set before entry 2.
        const int64_t e = c[0] & 0xFF00FF, nn = n & 0xFF00FF;
        const uint32_t rb = (uint32_t)((e + (nn - e) * 80 / 256) & 0xFF00FF);
        const uint32_t green = ((((n >> 8) & 255) * 80 + ((c[0] >> 8) & 255) * 176) / 256) & 255;
        c[4] = rb | green << 8;
        c[5] = c[1];
    }
    if (index == 4) c[5] = n;
    return true;
}

// The offsets come in the order blue, green, red, the reverse of the setters. Each channel is held
// to 0..255 by itself, so 250 + 10 gives 255 and nothing spills into the next channel; the top
// byte is passed on unchanged.
uint32_t CResource::GetThemeColor(int theme, int entry, int blueOffset, int greenOffset, int redOffset) const
{
    if (theme < 0 || theme >= kColorThemes || entry < 0 || entry >= kColorThemeEntries) return 0;
    const uint32_t c = m_ColorThemes[theme].color[entry];
    const int b = Clamp((int)(c & 255) + blueOffset, 0, 255);
    const int g = Clamp((int)((c >> 8) & 255) + greenOffset, 0, 255);
    const int r = Clamp((int)((c >> 16) & 255) + redOffset, 0, 255);
    return (c & 0xFF000000u) | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
}

bool CResource::SetScaleSet(int index, int size, const char* displayName, const char* suffix)
{
    if (index < 0) return false;
    if (index >= kScaleSets) return true;   // ignored
    ScaleSet& s = m_ScaleSets[index];
    // Size 0 marks a set other than 0 as absent, and UpdateLayoutEntries leaves it out; set 0 is
    // clamped instead, since the other scales are divided by it. Set 0 must be given first: with
    // 20 there, a set of size 30 gets scale 1.5, and a later change of set 0 does not update it.
    s.size = size == 0 && index != 0 ? 0 : ClampCellSize(size);
    Copy(s.displayName, sizeof s.displayName, displayName);
    Copy(s.suffix, sizeof s.suffix, suffix);
    s.scale = 1.0f;
    if (index != 0) s.scale = (float)s.size / (float)m_ScaleSets[0].size;
    return true;
}

bool CResource::GetScaleSet(int index, int* size, const char** displayName, const char** suffix, float* scale)
{
    if (index < 0 || index >= kScaleSets) return false;
    const ScaleSet& s = m_ScaleSets[index];
    if (size) *size = s.size;
    if (displayName) *displayName = s.displayName;
    if (suffix) *suffix = s.suffix;
    if (scale) *scale = s.scale;
    return true;
}

bool CResource::SetWireTheme(int theme, int width, int r, int g, int b, int mode)
{
    if (theme < 0 || theme >= kWireThemes) return false;
    WireTheme& w = m_WireThemes[theme];
    w.width = Clamp(width, 0, kMaxWireWidth);
    // The colour is dodged as it is stored, so a dodge set afterwards leaves it alone.
    w.color = Dodge(r, g, b);
    w.mode = mode;
    return true;
}

bool CResource::SetWireRamp(int theme, int r, int g, int b, float a, float b2, float c)
{
    if (theme < 0 || theme >= kWireThemes) return false;
    WireTheme& w = m_WireThemes[theme];
    w.ramp[0] = a;
    w.ramp[1] = b2;
    w.ramp[2] = c;
    w.rampColor = Dodge(r, g, b);
    return true;
}

bool CResource::SetFontTheme(int theme, int size, int r, int g, int b, int style, const char* face)
{
    if (theme < 0 || theme >= kFontThemes) return false;
    FontTheme& f = m_FontThemes[theme];
    f.size = Clamp(size, 0, kMaxSkinMetric);
    f.color = Dodge(r, g, b);
    f.style = style;
    Copy(f.face, sizeof f.face, face);
    return true;
}

void CResource::SetCellSize(int size)
{
    // The interface and the patch model must agree on the cell size, so both take the same clamped
    // value.
    SkinMetrics::CellSize = ClampCellSize(size);
    SetLayoutCellSize(SkinMetrics::CellSize);   // the patch model's layout unit
}

// Every metric a skin sets is a pixel distance, a count or a small level; held to
// -kMaxSkinMetric..kMaxSkinMetric, the layout's sums and products of them stay far inside an int.
#define COPY_METRIC(dest, src) CopyMetric(dest, src, sizeof dest / sizeof dest[0])
namespace {
// The count comes from the size of the destination. The array parameters of the setters below are
// only pointers, so a caller must hand over at least that many ints; this is why
// ReadResourceScript can pass its 13 zeros for shorter metrics.
void CopyMetric(int* dest, const int* src, size_t n)
{
    for (size_t i = 0; i < n; i++) dest[i] = Clamp(src[i], -kMaxSkinMetric, kMaxSkinMetric);
}
}   // namespace
void CResource::SetKnobSpacing(const int v[8])
{
    COPY_METRIC(SkinMetrics::KnobSpacing, v);
}
void CResource::SetComponentSpacing(const int v[2])
{
    COPY_METRIC(SkinMetrics::ComponentSpacing, v);
}
void CResource::SetComboSpacing(const int v[2])
{
    COPY_METRIC(SkinMetrics::ComboSpacing, v);
}
void CResource::SetButtonSpacing(const int v[2])
{
    COPY_METRIC(SkinMetrics::ButtonSpacing, v);
}
void CResource::SetSliderSpacing(const int v[2])
{
    COPY_METRIC(SkinMetrics::SliderSpacing, v);
}
void CResource::SetComboBorder(const int v[4])
{
    COPY_METRIC(SkinMetrics::ComboBorder, v);
}
void CResource::SetSwitchSpacing(const int v[6])
{
    COPY_METRIC(SkinMetrics::SwitchSpacing, v);
}
void CResource::SetWaveDisplayPost(const int v[9])
{
    COPY_METRIC(SkinMetrics::WaveDisplayPost, v);
}
void CResource::SetDropShadow(const int v[6])
{
    COPY_METRIC(SkinMetrics::DropShadow, v);
}
void CResource::SetTextProps(const int v[13])
{
    COPY_METRIC(SkinMetrics::TextProps, v);
}
void CResource::SetGradientLines(const int v[3])
{
    COPY_METRIC(SkinMetrics::GradientLines, v);
}
void CResource::SetTrailMarker(const int v[4])
{
    COPY_METRIC(SkinMetrics::TrailMarker, v);
}
#undef COPY_METRIC

void CResource::SetConnectionHighlight(int enable, int color1, int color2, int a, int b)
{
    // The colours are kept as given (only their low 24 bits are drawn); the numbers are bounded.
    const int v[5] = {enable, color1, color2, Clamp(a, -kMaxSkinMetric, kMaxSkinMetric),
                      Clamp(b, -kMaxSkinMetric, kMaxSkinMetric)};
    std::memcpy(SkinMetrics::ConnectionHighlight, v, sizeof v);
}

// Element 0 is the opacity that CPopupControl paints with, where 255 means solid, and element 1 is
// the colour packed as 0xRRGGBB. This colour does not pass through Dodge.
void CResource::SetPopupMenu(int value, int r, int g, int b)
{
    SkinMetrics::PopupMenu[0] = Clamp(value, -kMaxSkinMetric, kMaxSkinMetric);
    SkinMetrics::PopupMenu[1] = (int)((uint32_t)(r & 255) << 16 | (uint32_t)(g & 255) << 8 | (uint32_t)(b & 255));
}

// A number that is not finite counts as no shift. A hue of 725 is stored as 5 and a saturation of
// 3 as 1.
void CResource::SetColorDodgeHSV(float hue, float saturation, float value)
{
    // Whole turns of hue, and saturation or value beyond their full range, change nothing:
    // held there, the dodge stays the same and the bitmaps' integer conversions stay in range.
    m_fDodgeHue = std::isfinite(hue) ? std::fmod(hue, 360.0f) : 0.0f;
    m_fDodgeSaturation = std::isfinite(saturation) ? std::fmax(-1.0f, std::fmin(1.0f, saturation)) : 0.0f;
    m_fDodgeValue = std::isfinite(value) ? std::fmax(-255.0f, std::fmin(255.0f, value)) : 0.0f;
}

void CResource::SetColorDodgeRGB(int r, int g, int b)
{
    m_iDodgeR = Clamp(r, -255, 255);
    m_iDodgeG = Clamp(g, -255, 255);
    m_iDodgeB = Clamp(b, -255, 255);
}

void CResource::SetFileFormat(const char* extension)
{
    if (extension && (strcasecmp(extension, "bmp") == 0 || strcasecmp(extension, "png") == 0)) {
        // Setting bit 0x20 turns capital ASCII letters into small ones, so PNG is stored as png.
        // Any other extension is reported and the format in use stays.
        for (int i = 0; i < 3; i++) m_szFileFormat[i] = (char)(extension[i] | 0x20);
        m_szFileFormat[3] = 0;
        return;
    }
    MsgBox(0, "Invalid file format: %s", extension ? extension : "");
}

// ---- lists ----

void CResource::ScanSkinFiles(const char* folder, KStringArray<256>& list)
{
    DIR* dir = opendir(folder);
    if (!dir) return;
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        char name[300];
        // A folder Ivory is listed as "Ivory [DIR]" and an archive Ivory.zip as "Ivory". LoadSkin
        // tells the two apart by that mark, so the mark must be changed in both places together.
        if (IsFolder(folder, e->d_name))
            std::snprintf(name, sizeof name, "%s [DIR]", e->d_name);
        else if (HasExtension(e->d_name, "zip") && IsFile(folder, e->d_name))
            Copy(name, sizeof name, e->d_name);
        else
            continue;
        if (char* dot = std::strrchr(name, '.')) *dot = 0;
        if (!list.Add(name)) break;   // the list is full
    }
    closedir(dir);
}

namespace {
// Base names of the files of a folder with that extension (and, when given, that prefix).
void ScanNames(const char* folder, const char* ext, const char* prefix, KStringArray<256>& list)
{
    // Clearing comes before the folder is opened, so a missing folder leaves an empty list and not
    // the names of an earlier scan.
    list.Clear();
    DIR* dir = opendir(folder);
    if (!dir) return;
    while (struct dirent* e = readdir(dir)) {
        if (!HasExtension(e->d_name, ext) || !IsFile(folder, e->d_name)) continue;
        if (prefix && std::strncmp(e->d_name, prefix, std::strlen(prefix)) != 0) continue;
        char name[300];
        BaseName(e->d_name, name, sizeof name);
        if (!list.Add(name)) break;
    }
    closedir(dir);
    list.Sort();
}
}   // namespace

void CResource::ScanWaveforms()
{
    char folder[1100];
    std::snprintf(folder, sizeof folder, "%s/%s", m_szDataPath, "Waveforms/");
    ScanNames(folder, "wav", nullptr, m_Waveforms);
}

void CResource::ScanPresets(int category)
{
    if (category < 0 || category >= kPresetCategories) return;
    char folder[1100];
    std::snprintf(folder, sizeof folder, "%s/%s", m_szDataPath, "Presets/");
    ScanNames(folder, "vmr", kPresetCategoryNames[category], m_Presets[category]);
}

// Splits the text at commas. Empty pieces take no slot, so "A,,B" gives two names; a long name is
// cut to kListNameSize - 1 characters and pieces beyond kMaxBanks are dropped. The registry gets
// the whole text, uncut. Init passes store as false because its text has just been read from
// there.
void CResource::SetBankList(const char* text, bool store)
{
    m_iBankListCount = 0;
    if (!text) text = "";
    int next = 0;
    for (const char* p = text;;) {
        const char* comma = std::strchr(p, ',');
        const size_t len = comma ? (size_t)(comma - p) : std::strlen(p);
        if (len > 0 && next < kMaxBanks) {
            const size_t n = len < (size_t)kListNameSize - 1 ? len : (size_t)kListNameSize - 1;
            std::memcpy(m_szBankList[next], p, n);
            m_szBankList[next][n] = 0;
            m_iBankListCount = ++next;
        }
        if (!comma) break;
        p = comma + 1;
    }
    if (store) {
        CReg reg;
        reg.SetString("Banks", text);
    }
}

void CResource::SetBankName(int index, const char* name)
{
    if (index < 0 || index >= kMaxBanks || !name) return;
    Copy(g_szInstalledBanks[index], kBankNameSize, name);
    // The count grows to cover the index: naming bank 3 first makes it 4, and entries 0 to 2 keep
    // whatever they held.
    if (g_iInstalledBankCount <= index) g_iInstalledBankCount = index + 1;
}

void CResource::AddInstanceCallback(CResourceInstanceCallback* callback)
{
    AddResourceInstanceCallback(callback);
}

void CResource::RemoveInstanceCallback(CResourceInstanceCallback* callback)
{
    RemoveResourceInstanceCallback(callback);
}

// The three blocks are shared by whoever asks, and LoadSkin re-creates them at the new sizes, so
// nothing drawn in them lasts across a change of skin.
CPixelBlock* CResource::ScratchBlock(int index)
{
    return index >= 0 && index < 3 ? &m_Scratch[index] : nullptr;
}

// ---- skins ----

void CResource::Init()
{
    // FreeBitmaps clears this flag, which lets Init run again. The skins must be scanned and
    // sorted before LoadSkin looks the name up, and EnterNames must come before the script loads
    // any bitmap.
    if (m_bInitialized) return;
    Copy(m_szDataPath, sizeof m_szDataPath, g_szDataPath);
    ScanWaveforms();
    for (int k = 0; k < kPresetCategories; k++) ScanPresets(k);
    m_Skins.Clear();
    char folder[1100];
    std::snprintf(folder, sizeof folder, "%s/%s", m_szDataPath, "Skins/");
    ScanSkinFiles(folder, m_Skins);
    m_Skins.Sort();
    char skin[256];
    int windowScale;
    {
        // The settings are read in a scope of their own, so this CReg is gone before LoadSkin
        // makes another.
        CReg reg;
        Copy(skin, sizeof skin, reg.GetString("Skin", ""));
        const char* banks = reg.GetString("Banks", "");
        if (banks && banks[0]) SetBankList(banks, false);
        // A negative number names a scale set, so -2 selects set 2; zero and positive numbers
        // select none.
        windowScale = reg.GetInt("WindowScale", 0);
    }
    // A scale set the skin cannot have selects none (and LoadSkin then stores 0).
    m_iActiveScaleSet = windowScale < 0 && windowScale >= -(kScaleSets - 1) ? -windowScale : 0;
    m_bGlyphTablePending = false;
    EnterNames();
    LoadSkin(skin[0] ? skin : "Ivory");
    m_bInitialized = true;
}

// A name that is not in m_Skins falls back to Ivory. A name marked [DIR] is read from its folder,
// any other from its archive, which is set as the data file just for the time the script runs and
// its bitmaps are loaded.
void CResource::LoadSkin(const char* name)
{
    Copy(m_szSkinName, sizeof m_szSkinName, name);
    if (m_Skins.Find(m_szSkinName) < 0) Copy(m_szSkinName, sizeof m_szSkinName, "Ivory");
    char* dir = std::strstr(m_szSkinName, " [DIR]");
    if (dir) {
        m_bSkinIsFolder = true;
        char bare[256];
        Copy(bare, sizeof bare, m_szSkinName);
        bare[dir - m_szSkinName] = 0;
        // A path too long for the field is left empty (no skin read), never cut to another one.
        if (std::snprintf(m_szSkinPath, sizeof m_szSkinPath, "%s/Skins/%s", m_szDataPath, bare) >=
            (int)sizeof m_szSkinPath)
            m_szSkinPath[0] = 0;
        ReadResourceScript();
    } else {
        m_bSkinIsFolder = false;
        Copy(m_szSkinPath, sizeof m_szSkinPath, m_szSkinName);
        if (std::snprintf(m_szArchive, sizeof m_szArchive, "%s/%s%s.zip", m_szDataPath, "Skins/", m_szSkinName) >=
            (int)sizeof m_szArchive)
            m_szArchive[0] = 0;
        KFile::SetDataFile(m_szArchive);
        ReadResourceScript();
        KFile::SetDataFile(nullptr);
    }
    for (CPixelBlock& b : m_Scratch) b.Create(0, 0);   // an empty block until re-created
    // These sizes come from metrics that DeriveMetrics has just computed, so the blocks must be
    // made after ReadResourceScript.
    m_Scratch[0].Create(SkinMetrics::DisplayTextWidth, SkinMetrics::WaveDisplayPost[6] + SkinMetrics::DisplayHeight);
    m_Scratch[1].Create(30 * SkinMetrics::CellSize, 6 * SkinMetrics::CellSize + SkinMetrics::WaveDisplayPost[6]);
    m_Scratch[2].Create(60 * SkinMetrics::CellSize - 2 * SkinMetrics::DisplayMargin,
                        16 * SkinMetrics::CellSize + SkinMetrics::WaveDisplayPost[6]);
    UpdateLayoutEntries();
    CReg reg;
    // A stored scale set that is out of range or is not the one the script ended with is put back
    // to 0. A stored -2 survives when set 2 is active and is cleared when set 0 is.
    const int windowScale = reg.GetInt("WindowScale", 0);
    if (windowScale < 0 && (windowScale < -(kScaleSets - 1) || -windowScale != m_iActiveScaleSet))
        reg.SetInt("WindowScale", 0);
}

void CResource::UpdateLayoutEntries()
{
    // Entry 0 stays off with scale 1; a set from 1 up is switched on only if the skin gave it a
    // size.
    for (int k = 0; k < kLayoutEntries; k++) g_LayoutEntries[k] = {false, 1.0f};
    for (int k = 1; k < kScaleSets && k < kLayoutEntries; k++)
        if (m_ScaleSets[k].size != 0) g_LayoutEntries[k] = {true, m_ScaleSets[k].scale};
}

void CResource::ReadResourceScript()
{
    m_iLoadCount = 0;
    // The pointers are dropped without a delete, so the caller must have deleted the bitmaps
    // already, as SelectSkin and EnterNames do.
    for (int i = 0; i < m_iCount; i++) m_Entries[i].bitmap = nullptr;
    m_pLastLoaded = nullptr;
    SkinMetrics::BaseCellSize = 20;
    m_iAntialias = 0;
    SetCellSize(20);
    const int knob[8] = {36, 48, 5, 0, 0, 0, 0, 0}, sw[6] = {0, 0, 0, 0, 2, 1}, post[9] = {0, 0, 0, 0, 0, 0, 0, 5, 4},
              zero[13] = {0}, comp[2] = {8, 6}, slider[2] = {0, 1}, border[4] = {3, 2, 3, 2},
              text[13] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    // The defaults go in before the script runs, so that a spacing it leaves out does not keep the
    // value of the previous skin.
    SetKnobSpacing(knob);
    SetSwitchSpacing(sw);
    SetWaveDisplayPost(post);
    SetDropShadow(zero);
    SetComponentSpacing(comp);
    SetButtonSpacing(zero);
    SetComboSpacing(zero);
    SetSliderSpacing(slider);
    SetFileFormat("bmp");
    SetComboBorder(border);
    SetTextProps(text);
    SetGradientLines(zero);
    SetTrailMarker(zero);
    SetPopupMenu(255, 0, 0, 0);
    SetConnectionHighlight(0, 0, 0, 0, 0);
    // The dodge must be cleared before the wire and font themes below, because their setters pass
    // colours through Dodge and the previous skin's shift would tint these defaults.
    m_fDodgeHue = m_fDodgeValue = m_fDodgeSaturation = 0;
    m_iDodgeR = m_iDodgeG = m_iDodgeB = 0;
    SetScaleSet(0, 20, "", "");
    for (int i = 1; i < kScaleSets; i++) SetScaleSet(i, 0, "", "");
    SetWireTheme(0, 8, 100, 100, 200, 1);
    SetWireTheme(1, 8, 100, 200, 100, 1);
    SetWireRamp(0, 0, 0, 0, 1.0f, 0, 0);
    SetWireRamp(1, 0, 0, 0, 1.0f, 0, 0);
    SetFontTheme(0, 14, 239, 239, 239, 1, "Arial");
    SetFontTheme(1, 8, 143, 143, 143, 2, "Arial");
    SetFontTheme(2, 12, 143, 143, 143, 1, "Arial");
    SetFontTheme(3, 14, 239, 239, 239, 1, "Arial");

    char path[1100];
    std::snprintf(path, sizeof path, "%s/res.txt", m_szSkinPath);
    CResourceScript script;
    script.Reset();
    // The script starts from the wanted scale set and may settle on another, which is read back
    // after Run. DeriveMetrics runs even when the script failed, so the metrics match whatever did
    // get loaded.
    script.m_iScaleSet = m_iActiveScaleSet;
    if (script.Run(path, this) != 0) MsgBox(0, "fatal error reading resource script !");
    m_iActiveScaleSet = script.m_iScaleSet;
    DeriveMetrics();
}

void CResource::DeriveMetrics()
{
    // Optional bitmaps: a skin may leave them out, and the metrics keep their fall-backs.
    m_pFontMediumTransparent = Lookup("Global.Font.Medium.Transparent");
    m_pFontSmallTransparent = Lookup("Global.Font.Small.Transparent");
    const int cell = SkinMetrics::CellSize;
    if (CBitmapPicture* b = Lookup("Wave.Display.Panel.Background"))
        SkinMetrics::DisplayButtonsWidth = 3 * b->m_iCellPitch;
    // With a cell of 20 and a component spacing of 8 the margin is 70 / 20 + 8 = 11. With buttons
    // 30 wide and WaveDisplayPost[7] at 5, the text width is 200 - 30 - 10 - 22 = 138, which holds
    // 19 glyphs of 7 pixels.
    SkinMetrics::DisplayMargin = (cell * 3 + 10) / 20 + SkinMetrics::ComponentSpacing[0];
    SkinMetrics::DisplayTextWidth = cell * 10 - SkinMetrics::DisplayButtonsWidth - 2 * SkinMetrics::WaveDisplayPost[7] -
        2 * SkinMetrics::DisplayMargin;
    SkinMetrics::DisplayHeight = cell * 2 + 1;
    SkinMetrics::DisplayGlyphWidth = 7;
    SkinMetrics::DisplayGlyphHeight = 11;
    if (CBitmapPicture* f = Lookup("Wave.Display.Font")) {
        SkinMetrics::DisplayGlyphWidth = f->m_iCellPitch;
        SkinMetrics::DisplayGlyphHeight = f->m_iCellHeight;
        // Glyph 52 is the space in the order of WidthGlyph; in a proportional font its width
        // replaces the cell pitch as the display's measure.
        if (f->m_bProportional && f->m_pGlyphWidths && 52 < f->m_iFrameCount)
            SkinMetrics::DisplayGlyphWidth = f->m_pGlyphWidths[52];
    }
    SkinMetrics::SliderWidth = 20;
    SkinMetrics::SliderHeight = 63;
    if (CBitmapPicture* s = Lookup("Global.Slider")) {
        SkinMetrics::SliderWidth = s->m_iCellPitch;
        SkinMetrics::SliderHeight = s->m_iCellHeight;
    }
    CBitmapPicture* small = Lookup("Global.Font.Small");
    SkinMetrics::SmallFontHeight = small ? small->m_iCellHeight : 7;
    if (CBitmapPicture* led = Lookup("Global.Button.Led")) {
        // A 0 means that no switch size was given, so the cell of the LED bitmap supplies it.
        if (SkinMetrics::SwitchSpacing[0] == 0) SkinMetrics::SwitchSpacing[0] = led->m_iCellPitch;
        if (SkinMetrics::SwitchSpacing[1] == 0) SkinMetrics::SwitchSpacing[1] = led->m_iCellHeight;
    }
    // A glyph narrower than a pixel would divide by zero.
    SkinMetrics::DisplayChars =
        SkinMetrics::DisplayGlyphWidth > 0 ? SkinMetrics::DisplayTextWidth / SkinMetrics::DisplayGlyphWidth : 0;
    SkinMetrics::HasKnobScale = Lookup("Global.Knob.Scale") ? 1 : 0;
    CBitmapPicture* button = Lookup("Global.Textbutton.Background");
    SkinMetrics::TextButtonHeight = button ? button->m_iCellHeight : 16;
}

void CResource::SelectSkin(const char* name)
{
    // The name is copied first because LoadSkin rewrites m_szSkinName, which may be the very text
    // passed in.
    char requested[256];
    Copy(requested, sizeof requested, name);
    m_bSkinIsFolder = false;
    // Holders of bitmap pointers are told while those pointers are still good, and told again once
    // the new bitmaps exist. Deleting before this call would leave them with freed bitmaps.
    NotifyResourcesReleased(true);
    for (int i = 0; i < m_iCount; i++) {
        delete m_Entries[i].bitmap;
        m_Entries[i].bitmap = nullptr;
    }
    m_pLastLoaded = nullptr;
    const int oldCell = SkinMetrics::CellSize;
    LoadSkin(requested);
    if (SkinMetrics::CellSize != oldCell) {
        CReg reg;
        reg.SetInt("WindowSize", 0);
    }
    NotifyResourcesLoaded(true);
    CReg reg;
    // The name is stored as it was asked for, even when LoadSkin fell back to Ivory.
    reg.SetString("Skin", requested);
}

// With m_iCount at 0 every lookup fails until Init runs again. Init then enters the names, repeats
// the scans and loads the skin anew, because m_bInitialized is cleared here too.
void CResource::FreeBitmaps()
{
    for (Entry& e : m_Entries) {
        delete e.bitmap;
        e.bitmap = nullptr;
    }
    m_pLastLoaded = nullptr;
    m_pFontMediumTransparent = m_pFontSmallTransparent = nullptr;
    m_iCount = 0;
    m_iLoadCount = 0;
    m_bGlyphTablePending = false;
    m_bInitialized = false;
}
