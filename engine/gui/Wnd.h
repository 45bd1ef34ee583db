#pragma once
// The declaration is shared with the plug-in shells: see window/Wnd.h.
#include "window/Wnd.h"
