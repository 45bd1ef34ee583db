// Skin scripts from untrusted bytes, taken by the real resource manager and drawn by the real
// editor: a small folder skin of one-colour bitmaps whose script ends with the input. Every
// metric the script sets must come out bounded, and the whole editor must draw (the sanitizers
// catch an overflow in any layout or drawing sum). The engine and its editor are made once and
// kept across inputs; each input re-selects the skin, which rebuilds the patch window.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CReg.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "PluginEditor.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

int Quiet(const char*, const char*, const char**, int)
{
    return 1000;
}

std::string g_Skin;   // the skin's folder
std::string g_Base;   // the script before the input
KSynth* g_Synth = nullptr;
int g_Parent = 0;

void Put(std::string& s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++) s += char((v >> (8 * i)) & 0xff);
}

// A 24-bit BMP of w x h pixels of one colour.
std::string Bmp(int w, int h, uint32_t rgb)
{
    const int pad = (-3 * w) & 3;
    std::string s = "BM";
    Put(s, 0, 4);
    Put(s, 0, 4);
    Put(s, 54, 4);
    Put(s, 40, 4);
    Put(s, uint32_t(w), 4);
    Put(s, uint32_t(h), 4);
    Put(s, 1, 2);
    Put(s, 24, 2);
    for (int i = 0; i < 6; i++) Put(s, 0, 4);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) Put(s, rgb, 3);
        s.append(size_t(pad), '\0');
    }
    return s;
}

void Write(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void CheckMetrics()
{
    auto within = [](const int* v, int n) {
        for (int i = 0; i < n; i++) Check(v[i] >= -kMaxSkinMetric && v[i] <= kMaxSkinMetric);
    };
    Check(SkinMetrics::CellSize >= kMinCellSize && SkinMetrics::CellSize <= kMaxCellSize);
    within(SkinMetrics::ComponentSpacing, 2);
    within(SkinMetrics::KnobSpacing, 8);
    within(SkinMetrics::SwitchSpacing, 6);
    within(SkinMetrics::WaveDisplayPost, 9);
    within(SkinMetrics::DropShadow, 6);
    within(SkinMetrics::ComboSpacing, 2);
    within(SkinMetrics::ButtonSpacing, 2);
    within(SkinMetrics::SliderSpacing, 2);
    within(SkinMetrics::ComboBorder, 4);
    within(SkinMetrics::TextProps, 13);
    within(SkinMetrics::GradientLines, 3);
    within(SkinMetrics::TrailMarker, 4);
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    MsgBoxSetCallback(Quiet);
    static const std::string root = "/tmp/fuzz_skin_editor_" + std::to_string(long(getpid()));
    std::atexit([] {
        if (g_Synth) KSynthDestroy(g_Synth);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    for (const char* d : {"", "/Skins", "/Presets", "/Waveforms", "/Patches", "/Skins/Fuzz"}) ::mkdir((root + d).c_str(), 0755);
    g_Skin = root + "/Skins/Fuzz";
    // Every resource as a small strip: 4 frames of 12 x 12 (fonts: 87 glyphs of 6 x 9).
    g_Base = "setfileformat bmp\ncellsize 20\n";
    for (const char* name : kResourceNames) {
        const std::string n = name;
        const bool font = n.find("Font") != std::string::npos;
        const int w = font ? 6 : 12, h = font ? 9 : 12, frames = font ? 87 : 4;
        Write(g_Skin + "/" + n + ".bmp", Bmp(w * frames, h, font ? 0x202020 : 0xC0B090));
        g_Base += "bitmap " + n + " " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(frames) +
            " 0\n";
    }
    Write(root + "/Aurelith.ini", "Skin = Fuzz\r\n");
    Write(g_Skin + "/res.txt", g_Base);
    g_Synth = static_cast<KSynth*>(KSynthCreate(nullptr, root.c_str()));
    if (!g_Synth) return 0;
    g_Synth->OpenEditor(&g_Parent, 0, 0, 1500, 750);
    g_Synth->OpenEditor(&g_Parent, kEditorKindStart, 0, 1500, 750);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_Synth || !g_pResource || size > 4096) return 0;
    MsgBoxSetCallback(Quiet);
    Write(g_Skin + "/res.txt", g_Base + "\n" + std::string(reinterpret_cast<const char*>(data), size));
    g_pResource->SelectSkin("Fuzz");
    CheckMetrics();
    if (KGUI* root = g_Synth->GetGUI()) {
        Check(root->m_iWidth >= 0 && root->m_iWidth <= 60 * kMaxCellSize && root->m_iHeight <= 60 * kMaxCellSize);
        PaintWindowTree(root, CRect{0, 0, root->m_iWidth, root->m_iHeight});
    }
    return 0;
}
