#pragma once
// PanelGrid: the layout symbols of the module panels, worked out from the current skin's
// metrics (SkinMetrics) for one panel: the height of the display the panel built (D) and the
// panel's own height (H). Every panel places its controls through these numbers, so a skin
// with another cell size or other spacings moves them all alike. Main thread only.
//
//   U            layout unit, the skin's cell size
//   X0, Y0       component spacing
//   KX, KY       knob column and row pitch; KX0 x of column 0; KY0 y that every knob adds
//   SW, SH       LED switch width and height (the "Global.Button.Led" cell when the skin sets 0)
//   SX, SY       switch offsets;  CX, CY combo offsets;  SLX, SLY slider offsets
//   r(n)         n twentieths of a cell, rounded: (n U + 10) / 20
//   DX           x of the display: r(3) + X0
//   D            height of the display as built (0 without one)
//   T            top of the control area: D + r(1)
//   H            panel height in pixels
//   BOTTOM       y of the bottom switch row: H - U + SY + (U - SH) / 2
//   UPPER        y of the LED row above it: BOTTOM + r(1) - SH
//   COMBO_Y      y of a combo row one knob row below the first: T + Y0 + KY + KY0 + CY - 2
//   BY           button spacing; TBH the text button height ("Global.Textbutton.Background", 16)
// All divisions are integer divisions.
struct PanelGrid {
    int U;
    int X0, Y0;
    int KX, KY, KX0, KY0;
    int SW, SH, SX, SY;
    int CX, CY;
    int SLX, SLY;
    int DX, D, T, H;
    int BOTTOM, UPPER, COMBO_Y;
    int BY, TBH;
    int SliderWidth;   // the "Global.Slider" cell width

    // The symbols of the current skin for a display of height d and a panel of height h.
    static PanelGrid Current(int d, int h);

    int r(int n) const { return (n * U + 10) / 20; }
    // Knob column i and row j (the knob adds KY0 itself).
    int KnobX(int i) const { return X0 + KX0 + i * KX; }
    int KnobY(int j) const { return T + Y0 + j * KY; }
    // The level slider 6171 at the display's right edge, one r(1) below the first knob row's top.
    int LevelSliderX() const { return 10 * U - DX + SLX - SliderWidth; }
    int LevelSliderY() const { return D + Y0 + KY0 + r(1) + SLY; }

private:
    void Derive();
};
