#pragma once
// What the level meters of the editor (the control panel's, the "Input" panel's) read of a
// module's output: the peaks of the last finished block, and their value in decibels.
//
// A module that keeps an output history writes each block into a page of its own and hands the
// page over to the editor (m_iReadBlock) only once the block is finished; the meters read that
// page, as the display does, never the page the audio thread is writing. Main thread only; the
// buffer is read without a lock, so a peak may belong to the block before for one tick.
class CBarControl;
class CBitmapPicture;
class CSignalBuffer;

// Per-channel peak magnitude of the block the editor may read: peaks[1] is peaks[0] for a
// one-channel block; `channels` (when given) gets 1 or 2. False, with both peaks 0, when there
// is no buffer or no storage to read.
bool FinishedBlockPeaks(const CSignalBuffer* block, float peaks[2], int* channels = nullptr);

// 20 log10(level) in double precision; -1000 below 9e-51 (silence, a negative level, NaN).
float MeterDecibels(float level);

// Puts a level meter on the editor's decibel scale: -30 to 0 dB over the bitmap's frames (one
// frame without any), resting at -30 until the first levels arrive. Nothing for a null meter.
void SetDecibelScale(CBarControl* meter, const CBitmapPicture* bitmap);

// Shows the peaks of the block the editor may read, each multiplied by `scale`, on the two
// meters in decibels (a one-channel block on both); a null meter is passed over. False, with
// the meters left as they are, when there are no peaks to read.
bool ShowBlockPeaks(const CSignalBuffer* block, float scale, CBarControl* left, CBarControl* right);
