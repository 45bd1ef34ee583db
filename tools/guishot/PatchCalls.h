#pragma once
// guishot --calls: where the frames of the shown patch and their panels' controls lie, for
// scripts that click them. Read from the patch window under the editor's root window (the
// engine library's own objects: the same classes, built from the same sources).
#include <string>
#include <vector>

class KGUI;

// "frame BOX X Y W H" for every module frame of the shown patch, each followed by
// "control BOX ID X Y W H" for every control of its panel (the window a person clicks), in
// root pixels; nothing for hidden controls.
std::vector<std::string> ListShownPatch(KGUI* root);
