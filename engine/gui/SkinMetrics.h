#pragma once
// SkinMetrics: the process-wide layout integers of the current skin. The skin script sets most
// of them (CResource's setters, each command's arguments in order); CResource::DeriveMetrics
// computes the rest after every script. Main thread only.
struct SkinMetrics {
    static int CellSize;
    static int BaseCellSize;
    static int ComponentSpacing[2];
    static int KnobSpacing[8];
    static int SwitchSpacing[6];
    static int WaveDisplayPost[9];
    static int DropShadow[6];
    static int ComboSpacing[2];
    static int ButtonSpacing[2];
    static int ConnectionHighlight[5];
    static int SliderSpacing[2];
    static int ComboBorder[4];
    static int TextProps[13];
    static int GradientLines[3];
    static int TrailMarker[4];
    static int PopupMenu[2];

    // Derived.
    static int DisplayButtonsWidth;
    static int DisplayMargin;
    static int DisplayTextWidth;
    static int DisplayHeight;
    static int DisplayGlyphWidth;
    static int DisplayGlyphHeight;
    static int DisplayChars;
    static int SliderWidth;
    static int SliderHeight;
    static int SmallFontHeight;
    static int HasKnobScale;
    static int TextButtonHeight;
};
