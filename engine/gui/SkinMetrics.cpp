/*
 * Holds the storage and start values of the layout integers that the skin code shares
 * process-wide, so they are usable before a script has run; a script that omits a command leaves
 * the matching values as they were.
 */
#include "gui/SkinMetrics.h"

// The values before any skin is read.
int SkinMetrics::CellSize = 20;
// Written directly by the script's cell size command, with the clamped size.
int SkinMetrics::BaseCellSize = 20;
int SkinMetrics::ComponentSpacing[2] = {8, 6};
int SkinMetrics::KnobSpacing[8] = {36, 48, 5, 0, 0, 0, 0, 0};
int SkinMetrics::SwitchSpacing[6] = {0, 0, 0, 0, 2, 1};
// Nine entries, matching the nine numbers its script command reads.
int SkinMetrics::WaveDisplayPost[9] = {0, 0, 0, 0, 0, 0, 0, 5, 4};
int SkinMetrics::DropShadow[6] = {0, 0, 0, 0, 0, 0};
int SkinMetrics::ComboSpacing[2] = {0, 0};
int SkinMetrics::ButtonSpacing[2] = {0, 0};
int SkinMetrics::ConnectionHighlight[5] = {0, 0, 0, 0, 0};
int SkinMetrics::SliderSpacing[2] = {0, 1};
int SkinMetrics::ComboBorder[4] = {3, 2, 3, 2};
int SkinMetrics::TextProps[13] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
int SkinMetrics::GradientLines[3] = {0, 0, 0};
int SkinMetrics::TrailMarker[4] = {0, 0, 0, 0};
int SkinMetrics::PopupMenu[2] = {255, 0};

// These start out consistent with each other: 21 characters of width 7 make the text width of 147.
int SkinMetrics::DisplayButtonsWidth = 21;
int SkinMetrics::DisplayMargin = 12;
int SkinMetrics::DisplayTextWidth = 147;
int SkinMetrics::DisplayHeight = 41;
int SkinMetrics::DisplayGlyphWidth = 7;
int SkinMetrics::DisplayGlyphHeight = 11;
int SkinMetrics::DisplayChars = 21;
int SkinMetrics::SliderWidth = 20;
int SkinMetrics::SliderHeight = 63;
int SkinMetrics::SmallFontHeight = 7;
int SkinMetrics::HasKnobScale = 0;
int SkinMetrics::TextButtonHeight = 16;
