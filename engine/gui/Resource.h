#pragma once
// CResource: the process-wide skin resource manager (g_pResource, made by the static
// initialiser before any engine exists, freed at exit). It owns every skin bitmap under a fixed
// table of 69 names, the colour, wire, font and scale themes, the layout metrics the skin
// script sets (SkinMetrics), three shared scratch pixel blocks, the file lists menus offer
// (skins, waveforms, module presets by category) and two lists of bank names.
//
// A skin is a folder ("Name [DIR]" in the list) or a zip archive "Name.zip" with a folder
// "Name/" inside, in the data folder's "Skins/". Its script "res.txt" fills the manager through
// CResourceInterface. Main thread only.
#include <cstdint>

#include "gui/Bitmap.h"
#include "gui/PixelBlock.h"
#include "gui/ResourceInterface.h"
#include "Layout.h"
#include "ResourceShared.h"
#include "gui/SkinMetrics.h"

class CBitmapPicture;

// A sorted list of at most N strings kept in one text pool of 65,536 bytes; Add refuses what
// no longer fits (the 257th name or the byte past the pool).
template <int N>
class KStringArray {
public:
    static const int kPoolSize = 65536;
    KStringArray();
    virtual ~KStringArray();
    KStringArray(const KStringArray&) = delete;
    KStringArray& operator=(const KStringArray&) = delete;

    bool Add(const char* text);
    void Clear() { m_nCount = m_nUsed = 0; }
    // Bubble sort without regard to case.
    void Sort();
    // Binary search without regard to case: the index or -1.
    int Find(const char* text) const;
    int GetCount() const { return m_nCount; }
    const char* Get(int i) const { return i >= 0 && i < m_nCount ? m_pItems[i] : ""; }

    char* m_pItems[N];
    int m_nCount;
    int m_nUsed;
    int m_nPoolSize;
    char* m_pPool;
};

struct ColorTheme {
    uint32_t color[kColorThemeEntries];
};
struct ScaleSet {
    int size;
    char displayName[kScaleSetTextLength];
    char suffix[kScaleSetTextLength];
    float scale;
};
struct WireTheme {
    int width;
    uint32_t color;
    int mode;
    float ramp[3];
    uint32_t rampColor;
};
struct FontTheme {
    int size;
    char face[kFontFaceLength + 1];
    uint32_t color;
    int style;
};

class CResource : public CResourceInterface {
public:
    static const int kNameCount = 69;
    static const int kTableSize = 80;
    static const int kPresetCategories = 7;
    static const int kListNameSize = 64;   // bank names: 63 characters

    CResource();
    ~CResource() override;
    CResource(const CResource&) = delete;
    CResource& operator=(const CResource&) = delete;

    // CResourceInterface.
    void Load(const char* name, int w, int h, int frames, int gap, const char* suffix) override;
    int GetCharWidth(int c) override;
    void SetCharWidth(int c, int width) override;
    bool SetColorTheme(int theme, int index, int r, int g, int b) override;
    bool SetScaleSet(int index, int size, const char* displayName, const char* suffix) override;
    bool SetWireTheme(int theme, int width, int r, int g, int b, int mode) override;
    bool SetWireRamp(int theme, int r, int g, int b, float a, float b2, float c) override;
    bool SetFontTheme(int theme, int size, int r, int g, int b, int style, const char* face) override;
    void SetAntialias(int on) override { m_iAntialias = on; }
    void SetCellSize(int size) override;
    void SetKnobSpacing(const int v[8]) override;
    void SetComponentSpacing(const int v[2]) override;
    void SetComboSpacing(const int v[2]) override;
    void SetButtonSpacing(const int v[2]) override;
    void SetConnectionHighlight(int enable, int color1, int color2, int a, int b) override;
    void SetSliderSpacing(const int v[2]) override;
    void SetComboBorder(const int v[4]) override;
    void SetSwitchSpacing(const int v[6]) override;
    void SetWaveDisplayPost(const int v[9]) override;
    void SetDropShadow(const int v[6]) override;
    void SetTextProps(const int v[13]) override;
    void SetGradientLines(const int v[3]) override;
    void SetTrailMarker(const int v[4]) override;
    void SetPopupMenu(int value, int r, int g, int b) override;
    void SetColorDodgeHSV(float hue, float saturation, float value) override;
    void SetColorDodgeRGB(int r, int g, int b) override;
    void SetFileFormat(const char* extension) override;
    int FindResource(const char* name) override;
    bool GetScaleSet(int index, int* size, const char** displayName, const char** suffix, float* scale) override;

    // The bitmap of that name, or null: "Unable to find resource: %s" for an unknown name,
    // "Error: Resource.Get is returning nullpointer for %s (%d)" for one not loaded.
    CBitmapPicture* Get(const char* name);
    bool IsLoaded(const char* name);
    // Colour `entry` of theme `theme`, each channel offset and held to 0..255 (0 outside the
    // tables).
    uint32_t GetThemeColor(int theme, int entry, int blueOffset, int greenOffset, int redOffset) const;

    // Once per process (until FreeBitmaps): lists, settings, the name table, the skin.
    void Init();
    // Changes the skin while windows exist; the caller holds the engine lock.
    void SelectSkin(const char* name);
    void FreeBitmaps();
    void ScanWaveforms();
    void ScanPresets(int category);
    // The downloadable bank names from a comma-separated text; `store` writes the "Banks" setting.
    void SetBankList(const char* text, bool store);
    // A bank folder the shell registered; indexes from kMaxBanks are ignored, names cut at 63.
    void SetBankName(int index, const char* name);
    void AddInstanceCallback(CResourceInstanceCallback* callback);
    void RemoveInstanceCallback(CResourceInstanceCallback* callback);
    // Shared off-screen block 0..2 (null outside).
    CPixelBlock* ScratchBlock(int index);
    // Skin folders and archives of a folder: "Name [DIR]" for a folder, "Name" for Name.zip.
    static void ScanSkinFiles(const char* folder, KStringArray<256>& list);

    void LoadSkin(const char* name);
    void ReadResourceScript();
    void DeriveMetrics();

    // The layout unit of box positions for the patch model.
    static int GetCellSize();
    static void SetLayoutDefaults();

    int m_iAntialias;
    struct Entry {
        const char* name;
        CBitmapPicture* bitmap;
    } m_Entries[kTableSize];
    int m_iCount;
    CBitmapPicture* m_pLastLoaded;
    int m_iBankListCount;
    char m_szBankList[kMaxBanks][kListNameSize];
    char m_szSkinPath[1024];
    bool m_bSkinIsFolder;
    char m_szFileFormat[10];
    bool m_bGlyphTablePending;
    bool m_bInitialized;
    int m_iLoadCount;
    ColorTheme m_ColorThemes[kColorThemes];
    ScaleSet m_ScaleSets[kScaleSets];
    int m_iActiveScaleSet;
    WireTheme m_WireThemes[kWireThemes];
    FontTheme m_FontThemes[kFontThemes];
    CPixelBlock m_Scratch[3];
    int m_iWireType;
    float m_fDodgeHue, m_fDodgeValue, m_fDodgeSaturation;
    int m_iDodgeR, m_iDodgeG, m_iDodgeB;
    char m_szDataPath[1024];
    KStringArray<256> m_Skins;
    KStringArray<256> m_Waveforms;
    KStringArray<256> m_Presets[kPresetCategories];
    char m_szSkinName[256];
    CBitmapPicture* m_pFontMediumTransparent;
    CBitmapPicture* m_pFontSmallTransparent;
    // Most pixels the skin's bitmaps hold together (kMaxSkinPixels; tests lower it).
    uint64_t m_nMaxSkinPixels = kMaxSkinPixels;

private:
    uint32_t Dodge(int r, int g, int b) const;
    bool DodgeActive() const;
    CBitmapPicture* Lookup(const char* name);
    void EnterNames();
    void UpdateLayoutEntries();
    char m_szArchive[1100];
};

// The names of the resource table, in the order Init enters them.
extern const char* const kResourceNames[CResource::kNameCount];
// The preset categories, in list order.
extern const char* const kPresetCategoryNames[CResource::kPresetCategories];

extern CResource* g_pResource;
