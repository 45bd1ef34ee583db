#pragma once
// A header of the lower room that includes one of the higher room: the order check must refuse it.
#include "High.h"
