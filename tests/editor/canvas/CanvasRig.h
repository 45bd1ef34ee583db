#pragma once
// A patch canvas in a root window of the built skin "Ivory", over a patch the test builds box
// by box, with every message box recorded (and answered as the test says), mouse events in
// canvas pixels and the number of DrawShadows calls.
#include <string>
#include <vector>

#include "Box.h"
#include "Instrument.h"
#include "editor/ComponentWindow.h"
#include "editor/Frame.h"
#include "gui/KGUI.h"

namespace canvastest {

// Loads "Ivory" into the process's resource manager once; false when the build has no skin.
bool LoadIvory();

// Message boxes: every text, and the answer the next ones get (6 Yes by default).
extern std::vector<std::string> g_messages;
extern int g_answer;

class TestCanvas : public CComponentWindowComponent {
public:
    bool DrawShadows() override
    {
        ++shadowCalls;
        return DrawFrameShadows();
    }
    int shadowCalls = 0;
};

struct CanvasRig {
    KGUI root;
    CInstrument patch;
    TestCanvas* canvas = nullptr;

    CanvasRig(int width = 900, int height = 600);
    ~CanvasRig();
    // A box of the category at (cellX, cellY) cells with the module type selected (empty: the
    // first candidate).
    CBox* Add(const char* category, int cellX, int cellY, const char* type = "");
    // Frames for every box, wires rebuilt, one paint.
    void Build();
    CFrame* FrameOf(const CBox* box) const { return canvas->FindFrame(box); }
    void Paint();
    // A paint as if `seconds` had passed since the previous one.
    void PaintAfter(double seconds);
    // Mouse events at canvas pixels (y down), with Control held when asked.
    void Mouse(uint32_t code, int x, int y, bool control = false);
    void Click(int x, int y, bool control = false);
    uint32_t Pixel(int x, int y) const;
    // The title bar's middle left part (over the title, away from the buttons), canvas pixels.
    CPoint TitlePoint(const CBox* box) const;
};

// Saves and restores the skin metrics a test changes.
struct ScopedSkin {
    int drop[6], highlight[5], wireType;
    ScopedSkin();
    ~ScopedSkin();
};

}   // namespace canvastest
