#pragma once
// A header of the higher room; including the lower room is allowed.
#include "Low.h"
