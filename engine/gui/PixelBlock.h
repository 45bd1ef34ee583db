#pragma once
// The declaration is shared with the plug-in shells: see window/PixelBlock.h.
#include "window/PixelBlock.h"
