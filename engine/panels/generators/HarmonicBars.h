#pragma once
// The bar display of the "Additive" and "Pad" panels: its transform, its buttons and the edits
// both panels make on the harmonic arrays. Main thread only.
#include <cstdint>

class CComponent;
class CParam;
class CStickControl;
class CStickData;
class CStickDisplay;
struct PanelGrid;

// The previous and next buttons in the strip's lower pair; they report to the panel.
enum : uint32_t {
    kWaveformPreviousId = 6160,
    kWaveformNextId = 6161,
};

// Gives the bar editor a 4096-point transform (its waveform view and the waveform files'
// analysis need one). False when there is no editor or no memory.
bool AttachWaveformAnalyser(CStickControl* bars);

// The view buttons (three: waveform, magnitude, phase; with `pad` four: waveform, waveform
// magnitude, harmonic profile, frequency response) stacked from the top of the strip, `view`
// lit, and the previous/next pair at its bottom. The three-button set hands its ids on to the
// owner's OnCallback after the editor switched its view.
void CreateBarDisplayButtons(CStickDisplay* display, int view, CComponent* owner, bool pad);

// The bar display both panels place right of the standard knobs, `height` pixels tall, with
// the analyser, the magnitude curve, zooming and the buttons (view 0) set up; null without
// memory.
CStickDisplay* NewHarmonicBars(const PanelGrid& g, int height, uint32_t id, CComponent* owner, bool pad);

// The column of square knobs right of the bar display: its x and the y of its second and third
// knob (the first stands at the top of the panel grid).
int SquareKnobX(const PanelGrid& g);
int SquareKnobSecondY(const PanelGrid& g);
int SquareKnobThirdY(const PanelGrid& g);

// A parameter's value, or `fallback` without the parameter or for what is no number.
float FiniteValueOr(const CParam* p, float fallback);

// The harmonic count of a "Monics" value: 2^(10 x value) with the value at most 1, within
// 1..1024 (1024 for what is no number).
int HarmonicCountOf(float monics);

// The label of a status text cut to `room` characters (none below 0) into out.
void CutLabel(char* out, int size, const char* label, int room);

// Edits of one array of `count` values (the harmonics' amplitudes or phases).
// "Reset to saw": entry i = 0.7 / (i + 1).
void ResetToSaw(float* values, int count);
// Entry i multiplied by 0.7 / sqrt(i + 1) (squareRoot) or by 0.7 / (i + 1).
void RampDown(float* values, int count, bool squareRoot);
// Divided by the largest entry when that is above 0.
void NormalizeArray(float* values, int count);
// Entry i takes entry i + 1, the last becomes 0 (left); entry i + 1 takes entry i, the first
// becomes 0 (right).
void ShiftArray(float* values, int count, bool left);
// The phases turned by a running offset that grows by step / (i + 1) per harmonic (step -0.25
// or +0.25); each result kept within 0..1.
void OffsetPhases(float* phases, int count, float step);
