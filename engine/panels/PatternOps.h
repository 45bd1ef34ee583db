#pragma once
// The edit operations of the 64-step patterns that the "Step" and "Pattern" panels share.
// Each works on a CEnvelopeContainer whose points 0..63 are the steps (step i sits on the grid
// time i / 64, possibly displaced by an offset) and point 64 closes the pattern. n, the number
// of steps an operation covers, is the container's loop end (m_iMarker2), which the callers set
// to the step count first; it is bounded to 0..64 here. A step that moves from index j to
// index i takes its value, curve and fourth value along and keeps its offset from the grid.
// Every operation leaves the point count at 64. Main thread only.
#include <cstdint>

class CEnvelopeContainer;

// The pattern generator: s <- s * 196314165 + 907633515 (mod 2^32), and its value, the float
// whose bits are (s >> 9) | 0x40000000, minus 3 (uniform in [-1, 1)).
uint32_t PatternNextSeed(uint32_t s);
float PatternRandomValue(uint32_t s);

// Mode 1: steps (i / 64, 1, 1, 0.75), point 64 (1, 0, 1, 0.75). Other modes (the note
// patterns, range in semitones): steps (i / 64, x, 1, 1) with x the middle note of the range,
// point 64 (1, 0.5, 1, 1).
void ResetPattern(CEnvelopeContainer& c, int mode, int range);
// d = +1: pushes the seed onto the history and adds a generator value to every step value
// (wrapped into 0..1). d = -1: pops the last seed and subtracts the same values again; nothing
// at all when the history is empty.
void RandomizePattern(CEnvelopeContainer& c, int d);
// k = +1 moves steps 0..n-1 one place down (step 0 to n - 1), k = -1 one place up.
void RotatePattern(CEnvelopeContainer& c, int k);
// Reverses the order of steps 0..n-1.
void MirrorPattern(CEnvelopeContainer& c);
// Value of steps 0..n-1 becomes 1 - value.
void FlipPattern(CEnvelopeContainer& c);
// d = +1: pushes the seed, then swaps neighbours i, i + 1 (the last with step 0) where the
// generator says so. d = -1: pops the seed and undoes those swaps exactly; with an empty
// history only the point count is set.
void ShufflePattern(CEnvelopeContainer& c, int d);
// Repeats steps 0..n-1 over all 64 steps (n taken as at least 1).
void FillPattern(CEnvelopeContainer& c);
// Copies steps 0..63 (all four values) and the scale mask from src and rebuilds the scale
// table.
void PastePattern(CEnvelopeContainer& c, const CEnvelopeContainer& src);
// Copies the whole content (points, count, markers, curve type, scale data, seed and
// history) of src into dst.
void CopyPatternContent(CEnvelopeContainer& dst, const CEnvelopeContainer& src);

// The clipboard every "Step" panel's "Copy" fills: one per process, empty (point count 0)
// until the first copy.
CEnvelopeContainer& StepClipboard();

// The clipboard of the note-pattern ("Pattern") panels, apart from the step panels' one: one
// per process, empty (point count 0) until the first copy.
CEnvelopeContainer& PatternClipboard();

// Moves the note of every step below the loop end (held to 0..64) by k rows of a grid of
// `rows` rows (at least 1): v <- (k + floor((v - 0.5) rows + 0.5)) / rows + 0.5, held to 0..1.
void TransposePatternNotes(CEnvelopeContainer& c, int k, int rows);
