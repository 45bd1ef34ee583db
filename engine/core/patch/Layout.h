#pragma once
// Layout words that the patch model shares with the skin resource manager: the cell size that
// box positions are laid out in. The manager (gui/Resource) writes them when a skin is loaded;
// patches, boxes and sub-patches read them.
//
// The engine object and the static initialiser drive the manager through the calls at the
// end, which the manager's own layer defines: the core never sees the manager's class.

constexpr int kDefaultCellSize = 20;

// The skin cell size (20 by default). Values below 1 are refused.
void SetLayoutCellSize(int size);
int LayoutCellSize();
// The layout defaults, set by the static initialiser before a skin is read.
void SetLayoutDefaults();

// The skin resource manager's life: made by the static initialiser (and freed at exit), set
// up by each engine's Init once the data folder is known, its bitmaps freed when the last
// engine shuts down.
void CreateResourceManager();
void InitResourceManager();
void FreeResourceBitmaps();
