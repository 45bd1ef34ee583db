// Every shipped program as the patch window shows it in the skin "Ivory": the canvas draws its
// wires and their arrows first and the frames paint over them, so a frame lying over another
// frame, over a wire that does not end at it, or over an arrow hides what a musician needs to
// see. Each program of every bank folder under data/patches is loaded from the built banks with
// its frames as stored (expanded or minimised), and each wire is drawn again, alone, by the
// canvas's own rasteriser, as a straight and as a curved wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Box.h"
#include "PatchBoxes.h"
#include "Param.h"
#include "WindowRig.h"
#include "editor/ControlPanel.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "editor/RasterPoly.h"
#include "gui/Bitmap.h"
#include "gui/PixelBlock.h"
#include "gui/Resource.h"

using namespace windowtest;

namespace {

// Pixels of a frame's edge a wire or an arrow may touch: the strip's soft outline, the arrow's
// transparent rim.
constexpr int kMargin = 2;

struct Program {
    std::string bank, file, name;
    int index;
};

// The shipped programs: every description of every bank folder, in the order the bank tool
// numbers them, with the name its "name" line gives.
std::vector<Program> ShippedPrograms()
{
    namespace fs = std::filesystem;
    std::vector<Program> out;
    std::vector<fs::path> banks;
    for (const auto& e : fs::directory_iterator(fs::path(MERVANE_SOURCE_DIR) / "data" / "patches"))
        if (e.is_directory()) banks.push_back(e.path());
    std::sort(banks.begin(), banks.end());
    for (const fs::path& bank : banks) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(bank))
            if (e.path().extension() == ".txt") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (size_t i = 0; i < files.size(); i++) {
            std::ifstream in(files[i]);
            std::string line, name;
            while (std::getline(in, line))
                if (line.compare(0, 5, "name ") == 0) name = line.substr(5);
            out.push_back({bank.filename().string(), files[i].filename().string(), name, int(i)});
        }
    }
    return out;
}

struct Box {
    int l, t, r, b;   // right and bottom exclusive
    bool Overlaps(const Box& o) const { return l < o.r && o.l < r && t < o.b && o.t < b; }
    bool Holds(int x, int y) const { return l <= x && x < r && t <= y && y < b; }
    Box Shrunk(int m) const { return {l + m, t + m, r - m, b - m}; }
};

// A child window's rectangle on the canvas as laid out; a frame's holds its title bar and,
// unless minimised, its panel.
Box WindowBox(const CWnd* f)
{
    return {f->m_rcWindow.left, f->m_rcWindow.top, f->m_rcWindow.right, f->m_rcWindow.bottom};
}

std::string FrameName(const CFrame* f)
{
    return f && f->m_pBox ? f->m_pBox->m_szName : "?";
}

std::string WireName(const CanvasWire& w)
{
    std::string s = std::string(w.source->m_szName) + " -> " + w.box->m_szName;
    if (w.param) s += std::string(" (modulating ") + (w.param->m_pszName ? w.param->m_pszName : "?") + ")";
    return s;
}

const char* const kWireTypes[] = {"straight", "curved"};

}   // namespace

TEST(ShippedLayouts, EveryFrameWireAndArrowOfEveryShippedProgramShows)
{
    ASSERT_TRUE(HaveBuiltData()) << "the skin \"Ivory\" and the banks are built with the tests";
    const std::vector<Program> programs = ShippedPrograms();
    ASSERT_GE(programs.size(), 3u);
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    ASSERT_NE(w, nullptr);
    struct WireTypeReset {
        int type = g_pResource->m_iWireType;
        ~WireTypeReset() { g_pResource->m_iWireType = type; }
    } wireTypeReset;
    CBitmapPicture* arrows[2] = {g_pResource->Get("Global.Wire.Arrow"), g_pResource->Get("Global.Wire2.Arrow")};
    ASSERT_NE(arrows[0], nullptr);
    if (!arrows[1]) arrows[1] = arrows[0];

    std::string bank;
    for (const Program& p : programs) {
        const std::string where = p.bank + " " + std::to_string(p.index) + " \"" + p.name + "\" (" + p.file + ")";
        if (p.bank != bank) {
            bank = p.bank;
            rig.synth->LoadPatchDir(0, bank.c_str());
        }
        rig.synth->LoadProgram(0, p.index);
        rig.synth->EditorIdle();
        ASSERT_STREQ(w->GetProgramBox()->GetPatchName(), p.name.c_str()) << where;
        rig.Paint();
        ASSERT_GT(w->m_iFrameCount, 1) << where;

        // No frame lies over another.
        for (int i = 0; i < w->m_iFrameCount; i++)
            for (int k = i + 1; k < w->m_iFrameCount; k++)
                EXPECT_FALSE(WindowBox(w->m_pFrames[i]).Overlaps(WindowBox(w->m_pFrames[k])))
                    << where << ": the frames " << FrameName(w->m_pFrames[i]) << " and " << FrameName(w->m_pFrames[k])
                    << " overlap";

        // Straight wires (the default) and curved ones. A hanging wire sags below its chord by a
        // quarter of its length, as a cable does, and so runs behind the frames under it by
        // design: it is not checked here.
        for (int type = kWireLinear; type <= kWireCurved; type++) {
            g_pResource->m_iWireType = type;
            w->InvalidateWires(false);
            rig.Paint();
            ASSERT_GT(w->m_iWireCount, 0) << where;
            // The extent of the canvas: every frame, and room below.
            int width = rig.Root()->m_iWidth, height = rig.Root()->m_iHeight;
            for (int i = 0; i < w->m_iFrameCount; i++) {
                width = std::max(width, int(w->m_pFrames[i]->m_rcWindow.right));
                height = std::max(height, int(w->m_pFrames[i]->m_rcWindow.bottom));
            }
            height *= 2;
            constexpr uint32_t kBlank = 0x00123456;
            CPixelBlock block;
            block.Create(width, height);
            for (int i = 0; i < w->m_iWireCount; i++) {
                const CanvasWire& wire = w->m_Wires[i];
                const std::string what = where + ", " + kWireTypes[type] + " wire " + WireName(wire);
                // The wire alone, as the canvas draws it (its style's width, its control point,
                // its clip parameters), on a blank block.
                block.FillRect(0, 0, width, height, kBlank);
                CMemMap map;
                map.Init(width, height);
                map.BindTarget(&block, 0, 0);
                const int style = wire.param ? 1 : 0;
                map.SetColorRamp(0, w->m_Raster.m_Styles[style].halfWidth, 0x00FFFFFF, false, 0x00FFFFFF, 1.0f, 0.0f,
                                 0.0f);
                map.SelectStyle(0);
                map.m_fControl[0] = wire.control[0];
                map.m_fControl[1] = wire.control[1];
                float t0, t1;
                WireClipParams(wire, &t0, &t1);
                map.DrawWire(wire.start, wire.end, type, t0, t1, wire.param != nullptr);
                // The arrow, where the canvas puts it.
                const CBitmapPicture* a = arrows[style];
                const int ax = int(map.m_fMid[0] + 0.5f - float(a->m_iCellPitch - 1) * 0.5f);
                const int ay = int(map.m_fMid[1] + 0.5f - float(a->m_iCellHeight - 1) * 0.5f);
                const Box arrow = Box{ax, ay, ax + a->m_iCellPitch, ay + a->m_iCellHeight}.Shrunk(kMargin);
                EXPECT_EQ(int(map.m_fMid[0]), wire.arrow[0]) << what;
                EXPECT_EQ(int(map.m_fMid[1]), wire.arrow[1]) << what;

                // Over the frames and the control panel at its home.
                for (int f = 0; f <= w->m_iFrameCount; f++) {
                    const CWnd* over = f < w->m_iFrameCount ? static_cast<const CWnd*>(w->m_pFrames[f])
                                                            : static_cast<const CWnd*>(w->m_pControlPanel);
                    if (!over) continue;
                    const std::string name = f < w->m_iFrameCount ? "the frame " + FrameName(w->m_pFrames[f])
                                                                  : std::string("the control panel");
                    const Box body = WindowBox(over).Shrunk(kMargin);
                    // The arrow shows, over its own frames too.
                    EXPECT_FALSE(arrow.Overlaps(body)) << what << ": its arrow at (" << wire.arrow[0] << ", "
                                                       << wire.arrow[1] << ") lies under " << name;
                    // The wire runs behind no frame but its two ends'.
                    if (f < w->m_iFrameCount &&
                        (w->m_pFrames[f]->m_pBox == wire.box || w->m_pFrames[f]->m_pBox == wire.source))
                        continue;
                    int hidden = 0, hx = 0, hy = 0;
                    for (int y = std::max(body.t, 0); y < std::min(body.b, height); y++)
                        for (int x = std::max(body.l, 0); x < std::min(body.r, width); x++)
                            if ((block.m_pPixels[size_t(y) * size_t(block.m_iWidth) + size_t(x)] & 0x00FFFFFF) !=
                                kBlank) {
                                if (hidden++ == 0) {
                                    hx = x;
                                    hy = y;
                                }
                            }
                    EXPECT_EQ(hidden, 0) << what << ": " << hidden << " of its pixels, the first at (" << hx << ", "
                                         << hy << "), lie under " << name;
                }
            }
        }
    }
}
