#pragma once
// CEnvelopeControl: the graphic editor of a point list (CEnvelopeContainer) inside the
// envelope, step and note-pattern displays. It draws
//   kind 0  a breakpoint envelope ("Envelope"): the curve in the container's interpolation
//           mode, point handles, loop markers;
//   kind 1  a step sequence ("Step"): one bar per step and the signal the module plays;
//   kind 2  a note pattern ("Pattern"): note bars, on boxes and note names;
// or, while the owner has it in scale mode, a one-octave keyboard of the container's scale.
// A play marker (with an optional fading trail) and per-step highlights show what plays.
//
// The mouse edits the container (EnvelopeMouse.cpp): points, values, curves, step times,
// velocities, loop markers, steps switched on and off, the scale keyboard's keys; pan and zoom
// change only the view. What is being edited shows as a status text in the status window. The
// owner hears of an edit once, at the end of each drag (NotifyOwner(0) with the release flag
// set); the popup menus' choices are forwarded to it unchanged (ids 9602..9701), and the owner
// applies them.
//
// The container is the module's own: the editor writes its fields in place (single 32-bit
// stores), the module reads them at its next block. Painting in kinds 1 and 2 sets the loop
// to steps 0..steps. The editor owns nothing it edits. Every step count, level count, index
// and value it reads is bounded first; nothing is drawn outside the shared surface or the
// block it paints into. Main thread only (the shared surface makes painting non-reentrant).
#include <cstdint>
#include <vector>

#include "gui/editors/EditorControl.h"

class CEnvelopeContainer;
class CPopupMenu;

class CEnvelopeControl : public CEditorControl {
public:
    enum { kEnvelope = 0, kSteps = 1, kNotes = 2 };
    static constexpr int kMaxSteps = 64;

    // A child of `parent`, which also shows the status texts.
    CEnvelopeControl(int x, int y, int width, int height, uint32_t id, CWindowPanel* parent);
    ~CEnvelopeControl() override;

    static constexpr uint32_t kFirstMenuId = 9602, kLastMenuId = 9701;
    static constexpr uint32_t kFirstScaleId = 9622;
    static constexpr uint32_t kNoteSemiUpId = 9699, kNoteSemiDownId = 9700, kExportMidiId = 9701;

    void OnPaint() override;
    int OnMouseMove(uint32_t flags, CPoint point) override;
    int OnLButtonDblClk(uint32_t flags, CPoint point) override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnLButtonUp(uint32_t flags, CPoint point) override;
    int OnMButtonDblClk(uint32_t flags, CPoint point) override;
    int OnMButtonDown(uint32_t flags, CPoint point) override;
    int OnMButtonUp(uint32_t flags, CPoint point) override;
    int OnRButtonDblClk(uint32_t flags, CPoint point) override;
    int OnRButtonDown(uint32_t flags, CPoint point) override;
    int OnRButtonUp(uint32_t flags, CPoint point) override;
    // Zooms time (values with Shift) around the last mouse point.
    int OnMouseWheel(uint32_t flags, int delta) override;
    // Ends a drag that is still going.
    void OnMouseLeave(int flag) override;
    // A menu choice, passed to the owner as it is.
    virtual void OnMenuCommand(uint32_t id);
    DECLARE_MESSAGE_MAP()

    // Hit tests in control coordinates, on the container's points bounded to its count.
    // The last point within u(4) of (x, y) in both directions; -1 none.
    int PointAt(int x, int y) const;
    // The last segment (kind 0) or step (kinds 1 and 2) i with time_i < t(x) < time_i+1; -1 none.
    int SegmentAt(int x) const;
    // The loop marker grabbed at (x, y) in the top or bottom band: 2 the loop start, 3 the
    // loop end, 0 none.
    int MarkerAt(int x, int y) const;
    // The scale keyboard's key (pitch class) under (x, y), a black key before the white one
    // under it; -1 none.
    int KeyAt(int x, int y) const;
    // True while a drag (point, value, curve, step, marker or pan) is going.
    bool Dragging() const { return m_iSelection != -1 || m_iDragState != 0; }

    // The play marker (and its trail) over the painted control.
    void OnPaintAfterChildren(CPixelBlock* target) override;
    // Marks the whole control for painting and has the status window refresh.
    void Redraw() override;

    // Where the play marker goes: the x of a time (in the kind's time scale); the level is
    // not shown.
    void SetPlayPosition(float time, float level);
    // The step that plays: on a new step the trail restarts at the x of its time.
    void SetStepPosition(int step, float time);
    // Lowers every step highlight by 16 per call; after a second without a call they all go
    // out at once. On the monotonic clock (g_pfnMonotonicSeconds).
    void FadeTrail();

    // Draws the editor into the shared surface (no copy). Tests and benchmarks call it.
    void Render();

    // Geometry. Time of a point divided by the time scale (steps / 64 in kinds 1 and 2, 1 in
    // kind 0), then to a column; value to a row (value 1 at the top margin, 0 at H - B).
    int X(float t) const;
    float Y(float v) const;
    // The time under a column and the value under a row (not clamped).
    float TimeAt(int x) const;
    float ValueAt(int y) const;
    float TimeScale() const;
    // The owner's step count held to 1..64, the note levels to at least 1.
    int Steps() const;
    int Levels() const;
    int Width() const { return m_rcClient.right - m_rcClient.left; }
    int Height() const { return m_rcClient.bottom - m_rcClient.top; }
    int Bottom() const { return m_iBottom; }

    // The curve the editor draws, column by column: value of the container at time tc for
    // kind 0 (envelope) or kind 1 (step sequence), searching forward from *segment (start a
    // pass with 0). curveAmount is the exponent's scaling as painting uses it.
    float EnvelopeValueAt(float tc, int* segment, float curveAmount) const;
    float StepValueAt(float tc, int* segment, float curveAmount) const;
    // The curve amount painting uses: the square of 10 x curve amount for a positive amount
    // with the exponential type in kind 0, else the amount.
    float PaintCurveAmount() const;

    // The scale keyboard's key of pitch class k (0..11) in control coordinates; false for k
    // outside 0..11.
    bool KeyRect(int k, CRect* r) const;
    // The text of the note name of step i in kind 2 (null when the step is off or has no
    // name); the number is stored in *note.
    const char* StepNoteName(int i, int* note) const;

    CPixelBlock* m_pSurface;   // the shared scratch surface painting uses
    float m_fDuration;   // milliseconds per time unit, for the position text
    CControl* m_pStatusWindow;   // receives the status texts
    bool m_bShowMarkers;   // loop markers (kind 0)
    bool m_bBipolar;   // values centred on 0.5
    bool m_bUnitless;   // position without milliseconds, a centre line
    int m_iKind;
    int m_iSteps;   // kinds 1 and 2
    int m_iCurveType;   // 1 exponential; the envelope panel keeps it equal to the container's
    int m_iScaleMode;   // not 0: the scale keyboard
    float m_fXOffset, m_fYOffset;   // scroll position in time and value units
    float m_fXZoom, m_fYZoom;
    int m_iSelection;   // point, step or segment being dragged; -1 none
    CEnvelopeContainer* m_pContainer;   // the edited data, not owned
    uint16_t m_iKeyHighlight[12];   // glow of the scale keyboard's keys
    int m_iOwnerStepMarks[2];   // kept for the owners
    uint8_t m_iStepHighlight[kMaxSteps];   // glow of the steps, 0..255
    CPoint m_ptDragAnchor;
    CPopupMenu* m_pScaleMenu;
    CPopupMenu* m_pPatternMenu;
    int m_iStepToggle;   // 1 switching steps on, 0 off, -1 neither
    int m_iNoteLevels;   // L: note levels of kind 2
    int m_iBaseNote;   // note of the lowest level
    bool m_bUseScale;   // note names through the scale table's row of the base note
    uint64_t m_lTrailTime;   // ms of the last fade
    int m_iCurrentSegment;
    float m_fValueFactor;
    int m_iDragState;   // 0 point or value, 1 curve or step time, 2/3 loop start/end, 10 pan
    float m_fCurveAmount;   // kind 1: glide curve; kind 0: curve scaling
    float m_fStepGate;   // kind 1: hold part added to each step's own
    bool m_bGlide;   // kind 1: a step glides to the next instead of falling to 0
    int m_iMargin;   // M, left and right
    int m_iTop;   // T
    int m_iBottom;   // B

private:
    std::vector<float> m_CurveRows;   // the curve's height per column, while a paint draws it

    void ShowZoom();
    void DeleteOrStep(CPoint point);
    void MoveSteps(uint32_t flags, CPoint point);
    void MoveEnvelope(uint32_t flags, CPoint point);
    // The time a dragged point may take: t held between its neighbours (and to 0..1).
    float NeighbourTime(int i, float t) const;
    void SwitchStep(int step, bool on);
    void TrackScaleMenu(CPoint point);
    void TrackPatternMenu(CPoint point);

    bool m_bMenuRunning;
    bool m_bMiddlePan;   // the pan drag belongs to the middle button, which the moves do not report
    void PaintStepBars(CPixelBlock& s);
    void PaintNoteBars(CPixelBlock& s);
    void PaintMarkers(CPixelBlock& s);
    void PaintHandles(CPixelBlock& s);
    void PaintCurve(CPixelBlock& s);
    void PaintNoteNames(CPixelBlock& target);
    void PaintKeyboard(CPixelBlock& target);
    int StepX(float time) const;   // the bar x of a scaled time, before margins and rounding
};
