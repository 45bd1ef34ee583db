/*
 * Keeps one cell size for the whole program, 20 until set otherwise.
 */
#include "Layout.h"

namespace {
int s_iCellSize = kDefaultCellSize;
}

void SetLayoutCellSize(int size)
{
    if (size >= 1) s_iCellSize = size;
}

int LayoutCellSize()
{
    return s_iCellSize;
}

void SetLayoutDefaults()
{
    s_iCellSize = kDefaultCellSize;
}
