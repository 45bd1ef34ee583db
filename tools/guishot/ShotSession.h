#pragma once
// What guishot's in-process pictures (the gallery, the display panel, the control panel, the
// canvas) share: the data folder, the skin loaded afresh with message boxes logged, the log
// lines, the pointer gestures of scripted events and the frame buffer handed to the result.
#include <cstddef>
#include <cstdint>

#include "GuiShot.h"
#include "window/Wnd.h"

class KGUI;

// The data folder: --data's, else the installed one. False with result->error.
bool ShotDataFolder(const GuiShotOptions& options, GuiShotResult* result, char* data, size_t size);

// One formatted line into the log of the picture being made; nothing outside one.
void ShotLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While it lives, ShotLog writes into the result's log and message boxes go to `box` (which
// logs them and answers); both are let go of at its end.
class ShotLogScope {
public:
    ShotLogScope(GuiShotResult* result, int (*box)(const char*, const char*, const char**, int));
    ~ShotLogScope();
    ShotLogScope(const ShotLogScope&) = delete;
    ShotLogScope& operator=(const ShotLogScope&) = delete;
};

// Points the engine at the data folder and loads its skin afresh. False with result->error
// when no skin could be loaded.
bool LoadShotSkin(const char* data, GuiShotResult* result);

// The root window's frame buffer, width x height, as the result's picture.
void TakeShotPicture(const KGUI& root, int width, int height, GuiShotResult* result);

// The pointer gestures of a scripted event: a click (and its double click) and a drag (the left
// button held through its moves) with their modifiers set around them, and a move. `mouse(code,
// x, y, flags)` delivers one mouse event, `modifiers(word)` sets the modifier word. False for
// the other kinds of event, which the caller plays.
template <class Mouse, class Modifiers>
bool PlayPointerGesture(const GuiCommand& c, Mouse mouse, Modifiers modifiers)
{
    switch (c.kind) {
    case GuiCommand::kClick: {
        modifiers(c.modifiers);
        const uint32_t down = c.button == 0 ? kMouseLBDN : c.button == 1 ? kMouseRBDN : kMouseMBDN;
        const uint32_t dbl = c.button == 0 ? kMouseLBDC : c.button == 1 ? kMouseRBDC : kMouseMBDC;
        const uint32_t up = c.button == 0 ? kMouseLBUP : c.button == 1 ? kMouseRBUP : kMouseMBUP;
        mouse(kMouseMMOV, c.x, c.y, 0);
        mouse(down, c.x, c.y, 0);
        if (c.hold) {
            modifiers(0);
            return true;
        }
        mouse(up, c.x, c.y, 0);
        if (c.doubleClick) {
            mouse(dbl, c.x, c.y, 0);
            mouse(up, c.x, c.y, 0);
        }
        modifiers(0);
        return true;
    }
    case GuiCommand::kDrag: {
        modifiers(c.modifiers);
        const bool right = c.button == 1;
        mouse(kMouseMMOV, c.x, c.y, 0);
        mouse(right ? kMouseRBDN : kMouseLBDN, c.x, c.y, 0);
        for (int i = 1; i <= c.steps; ++i) {
            const int x = c.x + int(int64_t(c.x2 - c.x) * i / c.steps);
            const int y = c.y + int(int64_t(c.y2 - c.y) * i / c.steps);
            mouse(kMouseMMOV, x, y, right ? 0u : uint32_t(kMouseButtonHeld));
        }
        mouse(right ? kMouseRBUP : kMouseLBUP, c.x2, c.y2, 0);
        modifiers(0);
        return true;
    }
    case GuiCommand::kMove: mouse(kMouseMMOV, c.x, c.y, 0); return true;
    default: return false;
    }
}

// A file dialog of the events' "desktop" answer: the desktop's choosers as the shells ask them
// (the portal, then zenity or kdialog), with the title, types (an open dialog's list, or a
// save's extension), start folder (path's) and proposed name. 1 chosen (the path in `path`,
// kAppPathSize bytes), 0 cancelled, kAppFileDialogOwnPanel when the desktop has none.
int ShotDesktopDialog(bool save, char* path, const char* typesOrExt, const char* name, const char* title);
