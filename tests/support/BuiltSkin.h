#pragma once
// The build's skins in the resource manager, for tests that draw with the real skin.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "CReg.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "TestSupport.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

namespace testsupport {

// Points the engine at `data` (a data folder whose Skins is a link to the build's, with empty
// Waveforms and Presets) and loads the skin the settings choose, message boxes going to `box`.
// False when the build has no "Ivory" skin or `probe` did not load.
inline bool LoadBuiltSkin(const TempDir& data, int (*box)(const char*, const char*, const char**, int),
                          const char* probe)
{
    const std::string skins = std::string(MERVANE_BINARY_DIR) + "/data/Skins";
    struct stat st;
    if (stat((skins + "/Ivory.zip").c_str(), &st) != 0 || symlink(skins.c_str(), data.file("Skins").c_str()) != 0)
        return false;
    mkdir(data.file("Waveforms").c_str(), 0755);
    mkdir(data.file("Presets").c_str(), 0755);
    std::strncpy(g_szDataPath, data.path().c_str(), kDataPathSize - 1);
    CReg::SetFolder(data.path().c_str());
    CReg::Unload();
    MsgBoxSetCallback(box);
    g_pResource->FreeBitmaps();
    g_pResource->Init();
    return g_pResource->IsLoaded(probe);
}

// What loading a skin changes besides its bitmaps, kept when made and put back by Restore: the
// layout metrics and the resource manager's themes and switches. A test that loads the built
// skin puts them back after it, so the tests that run after it in the same process draw with
// the state they would have met alone.
class SkinState {
public:
    SkinState()
    {
        Keep(&SkinMetrics::CellSize, sizeof(int));
        Keep(&SkinMetrics::BaseCellSize, sizeof(int));
        Keep(SkinMetrics::ComponentSpacing, sizeof SkinMetrics::ComponentSpacing);
        Keep(SkinMetrics::KnobSpacing, sizeof SkinMetrics::KnobSpacing);
        Keep(SkinMetrics::SwitchSpacing, sizeof SkinMetrics::SwitchSpacing);
        Keep(SkinMetrics::WaveDisplayPost, sizeof SkinMetrics::WaveDisplayPost);
        Keep(SkinMetrics::DropShadow, sizeof SkinMetrics::DropShadow);
        Keep(SkinMetrics::ComboSpacing, sizeof SkinMetrics::ComboSpacing);
        Keep(SkinMetrics::ButtonSpacing, sizeof SkinMetrics::ButtonSpacing);
        Keep(SkinMetrics::ConnectionHighlight, sizeof SkinMetrics::ConnectionHighlight);
        Keep(SkinMetrics::SliderSpacing, sizeof SkinMetrics::SliderSpacing);
        Keep(SkinMetrics::ComboBorder, sizeof SkinMetrics::ComboBorder);
        Keep(SkinMetrics::TextProps, sizeof SkinMetrics::TextProps);
        Keep(SkinMetrics::GradientLines, sizeof SkinMetrics::GradientLines);
        Keep(SkinMetrics::TrailMarker, sizeof SkinMetrics::TrailMarker);
        Keep(SkinMetrics::PopupMenu, sizeof SkinMetrics::PopupMenu);
        for (int* derived : {&SkinMetrics::DisplayButtonsWidth, &SkinMetrics::DisplayMargin,
                             &SkinMetrics::DisplayTextWidth, &SkinMetrics::DisplayHeight,
                             &SkinMetrics::DisplayGlyphWidth, &SkinMetrics::DisplayGlyphHeight,
                             &SkinMetrics::DisplayChars, &SkinMetrics::SliderWidth, &SkinMetrics::SliderHeight,
                             &SkinMetrics::SmallFontHeight, &SkinMetrics::HasKnobScale,
                             &SkinMetrics::TextButtonHeight})
            Keep(derived, sizeof(int));
        CResource* r = g_pResource;
        Keep(r->m_ColorThemes, sizeof r->m_ColorThemes);
        Keep(r->m_ScaleSets, sizeof r->m_ScaleSets);
        Keep(&r->m_iActiveScaleSet, sizeof r->m_iActiveScaleSet);
        Keep(r->m_WireThemes, sizeof r->m_WireThemes);
        Keep(r->m_FontThemes, sizeof r->m_FontThemes);
        Keep(&r->m_iAntialias, sizeof r->m_iAntialias);
        Keep(&r->m_iWireType, sizeof r->m_iWireType);
        Keep(&r->m_fDodgeHue, sizeof r->m_fDodgeHue);
        Keep(&r->m_fDodgeValue, sizeof r->m_fDodgeValue);
        Keep(&r->m_fDodgeSaturation, sizeof r->m_fDodgeSaturation);
        Keep(&r->m_iDodgeR, sizeof r->m_iDodgeR);
        Keep(&r->m_iDodgeG, sizeof r->m_iDodgeG);
        Keep(&r->m_iDodgeB, sizeof r->m_iDodgeB);
    }
    // Frees the skin's bitmaps and puts every kept field back.
    void Restore() const
    {
        g_pResource->FreeBitmaps();
        for (const Kept& k : kept_) std::memcpy(k.at, k.bytes.data(), k.bytes.size());
    }

private:
    struct Kept {
        void* at;
        std::vector<char> bytes;
    };
    void Keep(void* at, size_t size)
    {
        const char* p = static_cast<const char*>(at);
        kept_.push_back({at, std::vector<char>(p, p + size)});
    }
    std::vector<Kept> kept_;
};

}   // namespace testsupport
