#pragma once
// A 5 x 7 pixel alphabet for the test card's own font strips: one entry per glyph cell of a
// font strip (capitals, small letters drawn as capitals, codes 0x20-0x3F, three symbols).

// Rows of glyph `cell` (7 strings of 5 characters, '#' inked); null for an empty cell.
const char* const* GlyphRows(int cell);
