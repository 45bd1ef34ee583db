#pragma once
// The declaration is shared with the plug-in shells: see window/KGUI.h.
#include "window/KGUI.h"
