// guishot --canvas: see CanvasShot.h.
#include "CanvasShot.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Box.h"
#include "CReg.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "KSynth.h"
#include "PatchBoxes.h"
#include "MsgBox.h"
#include "PluginEditor.h"
#include "ShellPaths.h"
#include "ShotSession.h"
#include "Storage.h"
#include "Tables.h"
#include "editor/ComponentWindow.h"
#include "editor/Frame.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

namespace {

constexpr int kCanvasWidth = 900, kCanvasHeight = 600;

// Answers every message box at once, so a shot never waits for a user; the text goes to the log.
int CanvasBox(const char*, const char* text, const char**, int)
{
    ShotLog("message %s", text);
    return 1000;   // the first button: Yes / OK
}

// The patch window as far as the canvas needs one: its frames cast their shadows.
class ShotCanvas : public CComponentWindowComponent {
public:
    bool DrawShadows() override { return DrawFrameShadows(); }
};

}   // namespace

// Loads the skin, gets a patch, builds its frames in a window tree without a real window, plays
// the commands and takes the picture. Returns 0 when it gets through and 1 when the folder, skin
// or patch fails.
int RunCanvasShot(const GuiShotOptions& o, GuiShotResult* r)
{
    char data[kShellPathSize];
    if (!ShotDataFolder(o, r, data, sizeof data)) return 1;
    ShotLogScope logScope(r, &CanvasBox);
    // Remembers the wire type before the skin is loaded and puts it back on every return, since
    // the resource manager is global and o.wireType may overwrite it below.
    struct WireTypeReset {
        int wireType = g_pResource->m_iWireType;
        ~WireTypeReset() { g_pResource->m_iWireType = wireType; }
    } wireTypeReset;
    if (!LoadShotSkin(data, r)) return 1;
    g_LookupTables.Build();
    // A negative option keeps the wire type already in force.
    if (o.wireType >= 0) g_pResource->m_iWireType = o.wireType;
    ShotLog("skin %s, cell size %d, wire type %d", g_pResource->m_szSkinName, SkinMetrics::CellSize,
            g_pResource->m_iWireType);

    // The patch: a file, else "Osc 1" into the Output.
    std::unique_ptr<CInstrumentBox> program;
    // patch only borrows: its instrument belongs to program when read from a file, else to own.
    // Both outlive the canvas, which is deleted before the function returns.
    std::unique_ptr<CInstrument> own;
    CInstrument* patch = nullptr;
    if (!o.patch.empty()) {
        CStorage s;
        if (s.ReadFile(o.patch.c_str()) <= 0) {
            r->error = "cannot read " + o.patch;
            return 1;
        }
        s.Rewind();
        program.reset(CInstrumentBank::ReadPatchImage(&s, o.patch.c_str()));
        patch = program ? program->GetInstrument() : nullptr;
        if (!patch) {
            r->error = o.patch + " is no patch";
            return 1;
        }
    } else {
        own.reset(new CInstrument);
        patch = own.get();
        // Uses the output box a new instrument already has and adds one only when there is none.
        CBox* out = patch->GetOutputBox() ? patch->GetOutputBox() : patch->AddBox("Output");
        CBox* osc = patch->AddBox("Generator");
        if (!out || !osc) {
            r->error = "the built-in patch cannot be made";
            return 1;
        }
        // Without a machine of that name the generator takes its first one.
        osc->SelectMachine(osc->FindMachine("Osc 1") >= 0 ? osc->FindMachine("Osc 1") : 0);
        // Positions scale with the skin's cell: at a cell size of 16 the generator sits at 32, 32
        // and the output at 320, 160.
        osc->m_iX = 2 * SkinMetrics::CellSize;
        osc->m_iY = 2 * SkinMetrics::CellSize;
        out->m_iX = 20 * SkinMetrics::CellSize;
        out->m_iY = 10 * SkinMetrics::CellSize;
        patch->ConnectByName(out->m_szName, osc->m_szName, 1.0f);
    }

    KGUI root;
    root.Init(kCanvasWidth, kCanvasHeight, 256, false, nullptr, "canvas");
    ShotCanvas* canvas = new ShotCanvas;
    // The patch has to be set before BuildFramesFromPatch, which makes the frames from it.
    canvas->m_pPatch = patch;
    CBitmapPicture* background =
        g_pResource->IsLoaded("Global.Background") ? g_pResource->Get("Global.Background") : nullptr;
    canvas->CreateIn(0, 0, background, 0, &root);
    canvas->BuildFramesFromPatch();
    PaintWindowTree(&root, CRect{0, 0, kCanvasWidth, kCanvasHeight});

    // Sends one event 50 ms of GUI time after the last. Commands count y from the top and the
    // shell from the bottom, so 100 is passed as 500. The repaint lets the next event meet an
    // up-to-date canvas.
    auto mouse = [&](uint32_t code, int x, int y) {
        g_lGuiClockMs += 50;
        root.OnShellMouse(code, 0, CPoint{x, kCanvasHeight - y});
        PaintWindowTree(&root, CRect{0, 0, kCanvasWidth, kCanvasHeight});
    };
    for (const GuiCommand& c : o.commands) {
        // The modifiers hold for this one command and are cleared after it.
        root.m_iModifiers = c.modifiers;
        switch (c.kind) {
        case GuiCommand::kClick: {
            const uint32_t down = c.button == 0 ? kMouseLBDN : c.button == 1 ? kMouseRBDN : kMouseMBDN;
            const uint32_t up = c.button == 0 ? kMouseLBUP : c.button == 1 ? kMouseRBUP : kMouseMBUP;
            mouse(kMouseMMOV, c.x, c.y);
            mouse(down, c.x, c.y);
            mouse(up, c.x, c.y);
            // A double click is a whole click followed by the double-click code and a second
            // release.
            if (c.doubleClick) {
                mouse(c.button == 0 ? kMouseLBDC : kMouseRBDC, c.x, c.y);
                mouse(up, c.x, c.y);
            }
            break;
        }
        case GuiCommand::kDrag:
            mouse(kMouseMMOV, c.x, c.y);
            mouse(kMouseLBDN, c.x, c.y);
            // Multiplying before dividing makes the last step land exactly on the end point: from
            // 10 to 50 in 4 steps gives 20, 30, 40, 50. The 64-bit product cannot overflow, and
            // with no steps nothing is divided.
            for (int i = 1; i <= c.steps; ++i)
                mouse(kMouseMMOV, c.x + int(int64_t(c.x2 - c.x) * i / c.steps),
                      c.y + int(int64_t(c.y2 - c.y) * i / c.steps));
            mouse(kMouseLBUP, c.x2, c.y2);
            break;
        case GuiCommand::kMove: mouse(kMouseMMOV, c.x, c.y); break;
        case GuiCommand::kIdle:
            for (int i = 0; i < c.amount; ++i) {
                // Time is advanced by hand, so the result does not hang on how fast the machine
                // runs.
                g_lGuiClockMs += 33;
                canvas->OnIdle();
                if (canvas->m_bAnimating) canvas->SetFullRepaint();
                canvas->m_lLastPaint -= 33333333;   // a tick of the idle timer has passed
                canvas->InvalidateRect(&canvas->m_rcClient);
                canvas->m_bDirty = true;
                PaintWindowTree(&root, CRect{0, 0, kCanvasWidth, kCanvasHeight});
            }
            break;
        default: ShotLog("(event ignored on the canvas)"); break;
        }
        root.m_iModifiers = 0;
    }
    // Settle: hanging wires swing to rest at 30 steps a second.
    for (int i = 0; i < 120 && canvas->m_bAnimating; ++i) {
        // At most 120 steps, 4 seconds of swinging, so a wire that never rests cannot hold up the
        // shot.
        canvas->SetFullRepaint();
        canvas->m_lLastPaint -= 33333334;
        PaintWindowTree(&root, CRect{0, 0, kCanvasWidth, kCanvasHeight});
    }
    // One last full repaint, so the picture does not depend on which parts earlier events redrew.
    canvas->SetFullRepaint();
    PaintWindowTree(&root, CRect{0, 0, kCanvasWidth, kCanvasHeight});

    for (int i = 0; i < canvas->m_iFrameCount; ++i) {
        const CFrame* f = canvas->m_pFrames[i];
        // The four numbers are the window's left and top, then the client area's right and bottom.
        if (f && f->m_pBox)
            ShotLog("frame %s %d %d %d %d", f->m_pBox->m_szName, f->m_rcWindow.left, f->m_rcWindow.top,
                    f->m_rcClient.right, f->m_rcClient.bottom);
    }
    for (int i = 0; i < canvas->m_iWireCount; ++i) {
        const CanvasWire& w = canvas->m_Wires[i];
        ShotLog("wire %s <- %s arrow %d %d", w.box->m_szName, w.source->m_szName, w.arrow[0], w.arrow[1]);
    }
    TakeShotPicture(root, kCanvasWidth, kCanvasHeight, r);
    // The canvas goes before its root, and the bitmaps it paints with are freed last.
    delete canvas;
    root.Destroy();
    g_pResource->FreeBitmaps();
    return 0;
}
