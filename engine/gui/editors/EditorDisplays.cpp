/*
 * Builds the composite displays: an editor, a status line below it and a column at the right for
 * buttons or scale labels, over two background bitmaps. Each derived constructor creates its
 * editor, hands it to m_pEditor, adds the status line and any buttons, and calls FinishCreate
 * last. Children aimed at the display report through OnCallback; those aimed at the panel bypass
 * it. The base deletes the children, so the typed editor pointers of the derived classes are
 * second names for m_pEditor and must not be deleted as well.
 */
#include "gui/editors/EditorDisplays.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "gui/Bitmap.h"
#include "gui/Composites.h"
#include "gui/ControlPlace.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/TextDraw.h"
#include "gui/editors/BitPatternControl.h"
#include "gui/editors/EnvelopeControl.h"
#include "gui/editors/FilterPlotControl.h"
#include "gui/editors/MultiCompControl.h"
#include "gui/editors/SampleControl.h"
#include "gui/editors/StickControl.h"



namespace {

int HeightOf(const CBitmapPicture* b)
{
    return b ? b->m_iCellHeight : 0;
}

int WidthOf(const CBitmapPicture* b)
{
    return b ? b->m_iCellPitch : 0;
}

int NotNegative(int v)
{
    return v < 0 ? 0 : v;
}

uint32_t FontThemeColour(int theme)
{
    if (!g_pResource || theme < 0 || theme >= kFontThemes) return 0;
    return g_pResource->m_FontThemes[theme].color & 0xFFFFFF;
}

// The text cut or padded with spaces to 50 characters.
void Pad50(const char* text, char* out)
{
    // The width pads and the precision cuts, so the result has 50 characters for any input and
    // `out` needs 51 bytes. BoxedLine counts on this length to place its boxes.
    std::snprintf(out, 51, "%-50.50s", text ? text : "");
}

// `count` spaces (at most 63: the widest gap of the status lines).
constexpr int kMaxGap = 63;
void Spaces(int count, char* out)
{
    // A status line narrower than its reserved columns gives a negative count, which ends as an
    // empty gap.
    if (count < 0) count = 0;
    if (count > kMaxGap) count = kMaxGap;
    std::memset(out, ' ', size_t(count));
    out[count] = 0;
}

// A status line with boxes at its right end: the text padded to 50 characters, the gap that
// puts the boxes (`boxes`, which take `reserved` - 50 columns) at the end of `columns` (held
// to `most`), then the boxes.
void BoxedLine(const char* text, int columns, int most, int reserved, const char* boxes, char* out)
{
    char padded[51], gap[kMaxGap + 1];
    Pad50(text, padded);
    if (columns > most) columns = most;
    // With 100 columns and 72 reserved the gap is 28, so the boxes start at column 50 + 28 = 78.
    // At a limit of 135 the gap is 63, the most that fits the buffer. Under 72 columns there is no
    // gap and the boxes follow the text at column 50.
    Spaces(columns - reserved, gap);
    std::snprintf(out, kControlTextSize, "%s%s%s", padded, gap, boxes);
}

int ColumnsOf(const CTextControl* status)
{
    const int g = SkinMetrics::DisplayGlyphWidth;
    // A glyph width of 0 would be a division by zero, so it counts as no columns, like a missing
    // status line.
    if (!status || g <= 0) return 0;
    return NotNegative(status->m_rcClient.right - status->m_rcClient.left) / g;
}

}   // namespace

// ---------------------------------------------------------------------------------------
// The family.

CEditorDisplay::CEditorDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner,
                               const char* className, const char* fontName, const char* backgroundName)
    : m_rcCreated{0, 0, 0, 0}, m_pSmallFont(SkinBitmap("Global.Font.Small")), m_pFont(SkinBitmap(fontName)),
      m_pBackground(SkinBitmap(backgroundName)), m_pPanelBackground(nullptr),
      m_pOverlayBitmap(SkinBitmapIfLoaded("Wave.Display.Post2")), m_pStatus(nullptr), m_pEditor(nullptr),
      m_pButtons{}, m_pPanel(owner), m_iSButtonY(-1), m_eOverlayClip(kClipStrip)
{
    m_pPanelBackground = SkinBitmapIfLoaded("Component.Display.Panel.Background");
    if (!m_pPanelBackground) m_pPanelBackground = SkinBitmap("Wave.Display.Panel.Background");
    width = NotNegative(width);
    height = NotNegative(height);
    PlaceControl(*this, className, x, y, width, height, id, owner);
    // Painting and the overlay clip use this copy of the size at creation, so they do not follow
    // later changes of m_rcClient.
    m_rcCreated = m_rcClient;
}

CEditorDisplay::~CEditorDisplay()
{
    // The display owns its editor, status line and buttons; the bitmaps are only borrowed and are
    // not deleted here.
    delete m_pEditor;
    m_pEditor = nullptr;
    delete m_pStatus;
    m_pStatus = nullptr;
    for (CSwitchControl*& b : m_pButtons) {
        delete b;
        b = nullptr;
    }
}

int CEditorDisplay::FontHeight() const
{
    return HeightOf(m_pFont);
}

int CEditorDisplay::StatusBase() const
{
    return m_iHeight - LayoutUnit(6);
}

int CEditorDisplay::EditorWidth() const
{
    // Leaves room for the button column and 8 units of margin; a display narrower than that gets
    // an editor of width 0.
    return NotNegative(m_iWidth - LayoutUnit(8) - SkinMetrics::DisplayButtonsWidth);
}

int CEditorDisplay::EditorHeight() const
{
    return NotNegative(m_iHeight - LayoutUnit(6) - FontHeight());
}

void CEditorDisplay::CreateStatus(int width)
{
    m_pStatus = CreateDisplayStatusLine(this, 0, StatusBase(), width, 0, m_pFont);
    if (!m_pStatus) return;
    // The status line is left without an owner and reports to this display's OnCallback;
    // CStickDisplay needs that for clicks on its boxes.
    m_pStatus->m_pOwner = nullptr;
    m_pStatus->m_pCallbackTarget = this;
}

CSwitchControl* CEditorDisplay::AddButton(int slot, int x, int y, int frame, CBitmapPicture* bitmap, uint32_t id,
                                          bool toPanel)
{
    // A slot keeps its button for the life of the display. A taken slot is refused, as overwriting
    // it would leak the first button.
    if (slot < 0 || slot >= kMaxButtons || m_pButtons[slot]) return nullptr;
    CSwitchControl* s = new (std::nothrow) CSwitchControl(x, y, frame, 0, bitmap, id, this);
    if (!s) return nullptr;
    s->m_pOwner = nullptr;
    // With `toPanel` the panel gets the button's notice directly; otherwise it comes to
    // OnCallback, which acts on the id or passes it on.
    s->m_pCallbackTarget = toPanel ? static_cast<CMyCallbackClass*>(m_pPanel) : this;
    m_pButtons[slot] = s;
    return s;
}

int CEditorDisplay::UpperButtonY(int k) const
{
    return LayoutUnit(3) + k * HeightOf(SkinBitmap("Wave.Display.Panel.Button"));
}

int CEditorDisplay::LowerDownY() const
{
    return m_iHeight - LayoutUnit(3) - HeightOf(SkinBitmap("ControlPanel.Button.Down"));
}

int CEditorDisplay::LowerUpY() const
{
    // The Up button sits directly on the Down button, whose foot is 3 units above the bottom edge.
    return LowerDownY() - HeightOf(SkinBitmap("ControlPanel.Button.Up"));
}

void CEditorDisplay::AddLowerPair(int slot, uint32_t upId, uint32_t downId, bool toPanel)
{
    const int x = m_iWidth - SkinMetrics::DisplayButtonsWidth;
    AddButton(slot, x, LowerUpY(), 0, SkinBitmap("ControlPanel.Button.Up"), upId, toPanel);
    AddButton(slot + 1, x, LowerDownY(), 0, SkinBitmap("ControlPanel.Button.Down"), downId, toPanel);
}

void CEditorDisplay::SelectButton(uint32_t first, int count, int index)
{
    // Works as a radio group over the ids first .. first + count - 1: the button at `index` gets
    // state 1 and the rest of the group 0, while buttons with other ids keep their state.
    for (CSwitchControl* b : m_pButtons)
        if (b && b->m_uCommandId >= first && b->m_uCommandId < first + uint32_t(count))
            b->SetState(int(b->m_uCommandId - first) == index ? 1 : 0);
}

void CEditorDisplay::FinishCreate()
{
    // The panel becomes the owner only now, when the children are in place. Until this call the
    // overlay is not asked for either.
    m_pOwner = m_pPanel;
    m_pCallbackTarget = nullptr;
    if (m_pOverlayBitmap) m_bPaintsOverlay = true;
}

int CEditorDisplay::OnCallback(int id, int)
{
    // The editor's id is compared first because several editors are created with id 0, which the
    // test below would drop. An editor's change reaches the owner as 0, a button's as its own id.
    if (m_pEditor && uint32_t(id) == m_pEditor->m_uCommandId) {
        NotifyOwner(0);
        return 0;
    }
    if (id != 0) NotifyOwner(uint32_t(id));
    return 0;
}

void CEditorDisplay::SetText(const char* text)
{
    if (!m_pStatus) return;
    // The text goes through a "%s" format so that a percent sign in it is not read as a
    // conversion.
    m_pStatus->SetTextF("%s", text ? text : "");
    m_pStatus->StartStatus(kEditorStatusMs);
}

void CEditorDisplay::Redraw()
{
    if (m_pEditor) m_pEditor->Redraw();
    if (m_pStatus) m_pStatus->Redraw();
}

void CEditorDisplay::OnIdle()
{
    if (m_pStatus) m_pStatus->OnIdle();
    if (m_pEditor) m_pEditor->OnIdle();
}

void CEditorDisplay::RefreshUnderOverlay()
{
    // Without an overlay nothing has to be painted again. With one, the display itself is marked
    // along with its children, since the overlay lies across them all.
    if (!m_pOverlayBitmap) return;
    RedrawWindow();
    m_bDirty = true;
    if (m_pEditor) {
        m_pEditor->RedrawWindow();
        m_pEditor->m_bDirty = true;
    }
    if (m_pStatus) {
        m_pStatus->RedrawWindow();
        m_pStatus->m_bDirty = true;
    }
}

void CEditorDisplay::OnPaint()
{
    CPixelBlock* block = TargetBlockOf(this);
    if (!block) return;
    const int B = SkinMetrics::DisplayButtonsWidth;
    const int right = m_rcCreated.right, bottom = m_rcCreated.bottom;
    if (m_pBackground) m_pBackground->DrawFrame(0, 0, NotNegative(right - B), bottom, *block, 4, 0);
    if (m_pPanelBackground) m_pPanelBackground->DrawFrame(right - B, 0, B, bottom, *block, 4, 0);
}

void CEditorDisplay::DrawLabel(CBitmapPicture* font, int x, int y, const char* text, uint32_t colour)
{
    CPixelBlock* block = TargetBlockOf(this);
    if (!block || !font) return;
    block->m_nTintColor = colour;
    CTextDraw draw;
    draw.DrawText(*block, font, x, y, text, 0, 3, 0);
}

void CEditorDisplay::PaintSLabel()
{
    // The initial value -1 means that the display has no S button and so needs no label.
    if (m_iSButtonY < 0) return;
    CBitmapPicture* font = SkinBitmap("Global.Font.Medium.Transparent");
    if (!font) return;
    CTextDraw draw;
    const int x = m_rcCreated.right - SkinMetrics::DisplayButtonsWidth / 2 - draw.GetTextWidth(font, "S") / 2;
    DrawLabel(font, x, m_iSButtonY - LayoutUnit(10), "S", FontThemeColour(2));
}

void CEditorDisplay::OnPaintOverlay(CPixelBlock* target)
{
    CBitmapPicture* b = m_pOverlayBitmap;
    if (!target || !b) return;
    const int blend = SkinMetrics::WaveDisplayPost[4];
    // Only 0 and 1 have a blit mode below; any other value in the skin means no overlay.
    if (blend != 0 && blend != 1) return;
    const CPoint at = OverlayOrigin(this, target);
    const CRect& r = m_rcCreated;
    int w = r.Width(), h = r.Height();
    // The clip sets how much of the display the overlay may cover: kClipStrip leaves out a strip
    // at the right and bottom, kClipCell one cell's width at the right, and kClipWhole nothing.
    if (m_eOverlayClip == kClipStrip) {
        w -= SkinMetrics::WaveDisplayPost[2];
        h -= SkinMetrics::WaveDisplayPost[3];
    } else if (m_eOverlayClip == kClipCell) {
        w -= SkinMetrics::CellSize;
    }
    target->SetClip(r.left, r.top, NotNegative(w), NotNegative(h), at.x, at.y);
    target->Blit(SkinMetrics::WaveDisplayPost[0], SkinMetrics::WaveDisplayPost[1], b->m_Image.m_iWidth,
                 b->m_Image.m_iHeight, b->m_Image, 0, 0, blend == 0 ? 2 : 4);
}

// ---------------------------------------------------------------------------------------
// The sample display.

BEGIN_MESSAGE_MAP(CSampleDisplay, CControl)
ON_COMMAND(kEditorButtonFirstId, CSampleDisplay, OnSampleCommand)
ON_COMMAND(kSampleIgnoredId, CSampleDisplay, OnIgnoredCommand)
END_MESSAGE_MAP()

CSampleDisplay::CSampleDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner)
    : CEditorDisplay(x, y, width, height, id, owner, "sampledisplay", "Sample.Display.Font",
                     "Sample.Display.Background"),
      m_pSample(nullptr), m_iView(0)
{
    const int B = SkinMetrics::DisplayButtonsWidth;
    const int w = NotNegative(m_iWidth - B - 1 - LayoutUnit(8));
    m_pSample = new (std::nothrow)
        CSampleControl(LayoutUnit(5), LayoutUnit(3), w, EditorHeight(), kSampleEditorId, this);
    if (m_pSample) {
        // The sample editor reports straight to the panel, so its changes do not pass through the
        // display's OnCallback.
        m_pSample->m_pOwner = nullptr;
        m_pSample->m_pCallbackTarget = owner;
    }
    m_pEditor = m_pSample;
    CreateStatus(m_iWidth);
    const int sx = m_iWidth - B;
    AddLowerPair(0, kSampleUpId, kSampleDownId, true);
    CBitmapPicture* button = SkinBitmap("Wave.Display.Panel.Button");
    AddButton(2, sx, UpperButtonY(0), 1, button, kSampleViewFirstId, true);
    AddButton(3, sx, UpperButtonY(1), 0, button, kSampleViewFirstId + 1, true);
    int sy = m_iHeight - LayoutUnit(33) - HeightOf(SkinBitmap("ControlPanel.Button.Down"));
    // In a low display the S button would come too near the top, so it moves 9 units down. At one
    // pixel a unit, with a height of 100, a Down button 20 high and a view button 30 high, sy is
    // 100 - 33 - 20 = 47; that is less than 23 + 30 = 53, so it becomes 56.
    if (sy < LayoutUnit(23) + HeightOf(button)) sy += LayoutUnit(9);
    m_iSButtonY = sy;
    AddButton(4, sx, sy, 0, SkinBitmap("Wave.Display.Panel.Button2"), kSustainButtonId, true);
    FinishCreate();
}

void CSampleDisplay::OnPaint()
{
    CEditorDisplay::OnPaint();
    PaintSLabel();
}

void CSampleDisplay::SetText(const char* text)
{
    if (!m_pStatus) return;
    // A pending timed status is not replaced: the new text is dropped and the status line just
    // gets its idle step. Otherwise the text becomes the idle text, cut to 255 characters.
    if (m_pStatus->m_bStatusPending) {
        m_pStatus->OnIdle();
        return;
    }
    char cut[kControlTextSize];
    std::snprintf(cut, sizeof cut, "%.255s", text ? text : "");
    m_pStatus->SetIdleText(cut);
}

void CSampleDisplay::SetView(int view)
{
    // A view other than 0 or 1 is ignored. This sets the buttons and m_iView but does not touch
    // the sample editor.
    if (view != 0 && view != 1) return;
    m_iView = view;
    SelectButton(kSampleViewFirstId, 2, view);
}

void CSampleDisplay::OnSampleCommand()
{
    // The button's command is passed to the panel under another id, kSampleCommandId.
    if (m_pPanel) CCmdTarget::DispatchCommand(m_pPanel, kSampleCommandId);
}

void CSampleDisplay::OnIgnoredCommand() {}

// ---------------------------------------------------------------------------------------
// The filter plot display.

BEGIN_MESSAGE_MAP(CFilterPlotDisplay, CControl)
ON_COMMAND(kFilterPlotId, CFilterPlotDisplay, OnPlotChange)
END_MESSAGE_MAP()

CFilterPlotDisplay::CFilterPlotDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner)
    : CEditorDisplay(x, y, width, height, id, owner, "filterplotdisplay", "Envelope.Display.Font",
                     "Envelope.Display.Background"),
      m_pPlot(nullptr), m_fScale(float(NotNegative(height)) / 60.0f)
{
    m_pPlot = new (std::nothrow)
        CFilterPlotControl(LayoutUnit(4), LayoutUnit(3), EditorWidth(), EditorHeight(), kFilterPlotId, this);
    // The plot and the labels in OnPaint share one scale in pixels per dB, the height over 60, so
    // a display 120 high has 2. Changing it in one place only would move the labels off the plot.
    if (m_pPlot) m_pPlot->m_fYScale = m_fScale;
    m_pEditor = m_pPlot;
    CreateStatus(m_iWidth);
    FinishCreate();
}

int CFilterPlotDisplay::OnCallback(int id, int)
{
    // Unlike the base, this drops every id but the plot's.
    if (uint32_t(id) == kFilterPlotId) OnPlotChange();
    return 0;
}

void CFilterPlotDisplay::OnPlotChange()
{
    NotifyOwner(0);
}

void CFilterPlotDisplay::OnPaint()
{
    CEditorDisplay::OnPaint();
    CBitmapPicture* font = SkinBitmap("Global.Font.Small.Transparent");
    if (!m_pPlot || !font) return;
    const CRect& g = m_pPlot->m_rcPlot;
    // The 0 dB line is near the middle of the plot. The plot's own m_iY is added because the
    // labels are drawn in the display's coordinates.
    const float y0 = float(m_pPlot->m_iY + g.top + (g.bottom - g.top - LayoutUnit(2)) / 2);
    const float s = m_fScale;
    const uint32_t colour = FontThemeColour(1);
    const int x = m_rcCreated.right - SkinMetrics::DisplayButtonsWidth;
    struct Label {
        float dB;
        const char* text;
        bool wide;
    };
    static const Label labels[5] = {
        {24, "+24", true}, {12, "+12", false}, {0, "0", false}, {-12, "-12", false}, {-24, "-24", true}};
    // With y0 = 60 and 2 pixels per dB, +12 stands at 36 and +24 at 12. The two 24 dB labels need
    // at least that scale, so a display under 120 high shows three labels.
    for (const Label& l : labels)
        if (!l.wide || s >= 2.0f) DrawLabel(font, x, int(y0 - l.dB * s), l.text, colour);
}

// ---------------------------------------------------------------------------------------
// The envelope display.

BEGIN_MESSAGE_MAP(CEnvelopeDisplay, CControl)
END_MESSAGE_MAP()

CEnvelopeDisplay::CEnvelopeDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner,
                                   bool modeButtons, bool sButton)
    : CEditorDisplay(x, y, width, height, id, owner, "envelopedisplay", "Envelope.Display.Font",
                     "Envelope.Display.Background"),
      m_pEnvelope(nullptr)
{
    m_eOverlayClip = kClipCell;
    const int h = NotNegative(m_iHeight - LayoutUnit(6) + SkinMetrics::WaveDisplayPost[6] - FontHeight());
    m_pEnvelope = new (std::nothrow) CEnvelopeControl(LayoutUnit(4), LayoutUnit(3), EditorWidth(), h, 0, this);
    m_pEditor = m_pEnvelope;
    CreateStatus(m_iWidth);
    const int B = SkinMetrics::DisplayButtonsWidth;
    // The first mode button starts as the chosen one. Slots of buttons left out stay null, which
    // SelectButton and the destructor allow for.
    if (modeButtons) {
        CBitmapPicture* button = SkinBitmap("Wave.Display.Panel.Button");
        AddButton(0, m_iWidth - B, UpperButtonY(0), 1, button, kEditorButtonFirstId, true);
        AddButton(1, m_iWidth - B, UpperButtonY(1), 0, button, kEditorButtonFirstId + 1, true);
    }
    if (sButton) {
        CBitmapPicture* b2 = SkinBitmap("Wave.Display.Panel.Button2");
        m_iSButtonY = m_iHeight - LayoutUnit(21);
        AddButton(2, m_iWidth - B / 2 - WidthOf(b2) / 2, m_iSButtonY, 0, b2, kSustainButtonId, true);
    }
    FinishCreate();
}

void CEnvelopeDisplay::OnPaint()
{
    CEditorDisplay::OnPaint();
    PaintSLabel();
}

void CEnvelopeDisplay::RefreshDisplay()
{
    RefreshUnderOverlay();
}

void CEnvelopeDisplay::Redraw()
{
    // The base redraws only the children; the display's own window is added so that its background
    // and label are painted again too.
    CEditorDisplay::Redraw();
    RedrawWindow();
}

// ---------------------------------------------------------------------------------------
// The bar-graph display.

BEGIN_MESSAGE_MAP(CStickDisplay, CControl)
END_MESSAGE_MAP()

CStickDisplay::CStickDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner, int barCount,
                             int mode)
    : CEditorDisplay(x, y, width, height, id, owner, "stickdisplay", "Envelope.Display.Font",
                     "Envelope.Display.Background"),
      m_pStick(nullptr), m_iScaleShown(0), m_fScale(float(NotNegative(height)) / 60.0f), m_iRange(0), m_iSelected(0),
      m_iButtonSet(-1), m_bKybdTrk(0), m_bAddNoise(0), m_pSetCallback(nullptr)
{
    int w = m_iWidth - LayoutUnit(8) - SkinMetrics::DisplayButtonsWidth;
    // In a wide display the bars stop growing at 600 units, less the one unit taken off below.
    if (w > LayoutUnit(600)) w = LayoutUnit(600);
    w = NotNegative(w - LayoutUnit(1));
    m_pStick = new (std::nothrow) CStickControl(LayoutUnit(4), LayoutUnit(3), w, EditorHeight(), 0, this, barCount);
    if (m_pStick) {
        // The bars report straight to the panel, so OnCallback here serves the status line and the
        // buttons.
        m_pStick->m_pOwner = nullptr;
        m_pStick->m_pCallbackTarget = owner;
        m_pStick->m_iMode = mode;
        m_pStick->m_fYScale = m_fScale;
    }
    m_pEditor = m_pStick;
    CreateStatus(m_iWidth);
    FinishCreate();
}

int CStickDisplay::StatusColumns() const
{
    return ColumnsOf(m_pStatus);
}

void CStickDisplay::ResponseLine(const char* text, char* out) const
{
    char boxes[32];
    // Character 2 stands for a set box and 1 for a clear one. StatusClick depends on this spacing:
    // in a line of n columns that has room for the gap, KybdTrk starts at n - 22 and AddNoise 12
    // columns later, at n - 10.
    std::snprintf(boxes, sizeof boxes, "%cKybdTrk    %cAddNoise", m_bKybdTrk ? 2 : 1, m_bAddNoise ? 2 : 1);
    BoxedLine(text, StatusColumns(), 135, 72, boxes, out);
}

void CStickDisplay::CreateButtonSet(int set, CMyCallbackClass* callback, int selected)
{
    // A set can be created once; later calls and unknown sets are ignored. Its buttons report to
    // this display, so that a click runs OnButton.
    if (m_iButtonSet != -1 || (set != kThreeButtons && set != kFourButtons)) return;
    const int count = set == kFourButtons ? 4 : 3;
    m_iButtonSet = set;
    m_pSetCallback = callback;
    if (selected < 0 || selected >= count) selected = 0;
    m_iSelected = selected;
    CBitmapPicture* button = SkinBitmap("Wave.Display.Panel.Button");
    for (int k = 0; k < count; k++)
        AddButton(k, m_iWidth - SkinMetrics::DisplayButtonsWidth, UpperButtonY(k), k == selected ? 1 : 0, button,
                  kEditorButtonFirstId + uint32_t(k), false);
}

void CStickDisplay::OnButton(uint32_t id)
{
    if (!m_pStick || m_iButtonSet < 0) return;
    static const char* const kFour[4] = {"Waveform", "Waveform Magnitude", "Harmonic Profile", "Frequency Response"};
    static const int kFourModes[4] = {CStickControl::kWaveform, CStickControl::kMagnitudes, CStickControl::kPhases,
                                      CStickControl::kResponse};
    static const char* const kThree[3] = {"Waveform", "Magnitude", "Phase"};
    static const int kThreeModes[3] = {CStickControl::kWaveform, CStickControl::kMagnitudes, CStickControl::kPhases};
    const int count = m_iButtonSet == kFourButtons ? 4 : 3;
    // Ids outside the set end here, which keeps the index inside the tables above.
    if (id < kEditorButtonFirstId || id >= kEditorButtonFirstId + uint32_t(count)) return;
    const int index = int(id - kEditorButtonFirstId);
    SelectButton(kEditorButtonFirstId, count, index);
    m_iSelected = index;
    // In the four-button set each choice resets offset and zoom, and m_pSetCallback is not called.
    // Only the view at index 3 draws from the centre line.
    if (m_iButtonSet == kFourButtons) {
        SetText(kFour[index]);
        m_pStick->m_fOffset = 0.0f;
        m_pStick->m_fZoom = 1.0f;
        m_pStick->m_iMode = kFourModes[index];
        m_pStick->m_bCentreBaseline = index == 3;
        m_pStick->Redraw();
        return;
    }
    SetText(kThree[index]);
    // In the three-button set offset and zoom survive a change between Magnitude and Phase but are
    // reset between the waveform and either of them.
    const int from = m_pStick->m_iMode, to = kThreeModes[index];
    const bool fromWave = from == CStickControl::kWaveform, toWave = to == CStickControl::kWaveform;
    const bool fromBars = from == CStickControl::kPhases || from == CStickControl::kMagnitudes;
    const bool toBars = to == CStickControl::kPhases || to == CStickControl::kMagnitudes;
    if ((fromWave && toBars) || (fromBars && toWave)) {
        m_pStick->m_fOffset = 0.0f;
        m_pStick->m_fZoom = 1.0f;
    }
    m_pStick->m_iMode = to;
    m_pStick->Redraw();
    // Told last, so the callback finds the new mode already set.
    if (m_pSetCallback) m_pSetCallback->OnCallback(int(id), 0);
}

void CStickDisplay::StatusClick()
{
    if (!m_pStatus || m_pStatus->m_iMouseEvent != kTextMouseDown || !ResponseView()) return;
    const int g = SkinMetrics::DisplayGlyphWidth, n = StatusColumns(), x = m_pStatus->m_ptMouse.x;
    if (n >= 22 && g > 0) {
        bool toggled = false;
        // The hit areas are in pixels and match the columns of ResponseLine: with g = 8 and n =
        // 100, KybdTrk takes x from 625 to 695 and AddNoise from 721 to 791.
        if (x > g * (n - 22) && x < g * (n - 13)) {
            m_bKybdTrk = m_bKybdTrk ? 0 : 1;
            toggled = true;
        } else if (x > g * (n - 10) && x < g * (n - 1)) {
            m_bAddNoise = m_bAddNoise ? 0 : 1;
            toggled = true;
        }
        if (toggled) {
            // The shown line keeps its text; both lines take the new boxes.
            char text[51], line[kControlTextSize];
            std::snprintf(text, sizeof text, "%.50s", m_pStatus->m_szText);
            ResponseLine("Frequency Response", line);
            std::snprintf(m_pStatus->m_szIdleText, sizeof m_pStatus->m_szIdleText, "%s", line);
            ResponseLine(text, line);
            // The pending flag is put back after SetTextF, so a click on a box neither starts nor
            // ends a timed status.
            const bool pending = m_pStatus->m_bStatusPending;
            m_pStatus->SetTextF("%s", line);
            m_pStatus->m_bStatusPending = pending;
        }
    }
    // The owner is told of each press in the response view, even when it hit no box.
    NotifyOwner(0);
}

int CStickDisplay::OnCallback(int id, int)
{
    if (uint32_t(id) == kEditorStatusId) {
        StatusClick();
        return 0;
    }
    OnButton(uint32_t(id));
    return 0;
}

void CStickDisplay::SetText(const char* text)
{
    if (!m_pStatus) return;
    if (ResponseView()) {
        char line[kControlTextSize];
        // The idle text is the view's name and the shown text the caller's, both with the current
        // boxes, so the boxes stay in place when one gives way to the other.
        ResponseLine("Frequency Response", line);
        std::snprintf(m_pStatus->m_szIdleText, sizeof m_pStatus->m_szIdleText, "%s", line);
        ResponseLine(text, line);
        m_pStatus->SetTextF("%s", line);
        m_pStatus->StartStatus(kEditorStatusMs);
        return;
    }
    // A text marked as transient leaves the idle text alone, so the earlier one is kept.
    if (m_iTransientText != 1) std::snprintf(m_pStatus->m_szIdleText, sizeof m_pStatus->m_szIdleText, "%s", text ? text : "");
    CEditorDisplay::SetText(text);
}

void CStickDisplay::OnPaint()
{
    CEditorDisplay::OnPaint();
    if (m_iScaleShown != 1 || !m_pStick) return;
    CBitmapPicture* font = SkinBitmap("Global.Font.Small.Transparent");
    if (!font) return;
    const int ph = m_pStick->PlotHeight();
    // The labels stand on the bars' base line: the centre line in the frequency-response view
    // and while the bars are drawn from the centre (the equaliser's gains), else the bottom.
    const bool centred = m_pStick->m_iMode == CStickControl::kResponse || m_pStick->m_bCentreBaseline;
    // With ph = 100, a centred base line and a scale of 2, y0 is 52 and the five labels stand at
    // 4, 28, 52, 76 and 100.
    const float y0 = float(centred ? ph / 2 + 2 : ph - 2);
    const float s = m_fScale;
    const uint32_t colour = FontThemeColour(1);
    const int x = m_rcCreated.right - 20;
    static const char* const kWide[5] = {"+24", "+12", "0", "-12", "-24"};
    static const char* const kNarrow[5] = {"+12", "+6", "0", "-6", "-12"};
    static const float kSteps[5] = {24, 12, 0, -12, -24};
    // The range changes only the wording. The same five places read 24 at the ends or 12, so in
    // the narrow range a dB takes twice the pixels.
    const char* const* texts = m_iRange == 1 ? kWide : kNarrow;
    for (int i = 0; i < 5; i++)
        if ((i != 0 && i != 4) || s >= 2.0f) DrawLabel(font, x, int(y0 - kSteps[i] * s), texts[i], colour);
}

// ---------------------------------------------------------------------------------------
// The step display.

BEGIN_MESSAGE_MAP(CStepDisplay, CControl)
END_MESSAGE_MAP()

CStepDisplay::CStepDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner)
    : CEditorDisplay(x, y, width, height, id, owner, "stepdisplay", "Envelope.Display.Font",
                     "Envelope.Display.Background"),
      m_pEnvelope(nullptr)
{
    m_eOverlayClip = kClipWhole;
    m_pEnvelope =
        new (std::nothrow) CEnvelopeControl(LayoutUnit(4), LayoutUnit(3), EditorWidth(), EditorHeight(), 0, this);
    if (m_pEnvelope) m_pEnvelope->m_iKind = CEnvelopeControl::kSteps;
    m_pEditor = m_pEnvelope;
    CreateStatus(m_iWidth);
    // These two report to the display, and the base OnCallback hands their ids on to the panel.
    AddLowerPair(0, kEditorButtonFirstId, kEditorButtonFirstId + 1, false);
    FinishCreate();
}

void CStepDisplay::RefreshDisplay()
{
    RefreshUnderOverlay();
}

// ---------------------------------------------------------------------------------------
// The note-pattern display.

BEGIN_MESSAGE_MAP(CNotePatternDisplay, CControl)
END_MESSAGE_MAP()

CNotePatternDisplay::CNotePatternDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner)
    : CEditorDisplay(x, y, width, height, id, owner, "notepatterndisplay", "Envelope.Display.Font",
                     "Envelope.Display.Background"),
      m_pEnvelope(nullptr), m_iView(0), m_bAutoTranspose(0)
{
    m_pPanelBackground = SkinBitmap("ControlPanel.Display.Panel.Background");
    m_pEnvelope =
        new (std::nothrow) CEnvelopeControl(LayoutUnit(4), LayoutUnit(3), EditorWidth(), EditorHeight(), 0, this);
    if (m_pEnvelope) {
        m_pEnvelope->m_iKind = CEnvelopeControl::kNotes;
        m_pEnvelope->m_iTop = LayoutUnit(15);
    }
    m_pEditor = m_pEnvelope;
    const int B = SkinMetrics::DisplayButtonsWidth;
    // Narrower by the button column, since the Up and Down pair takes up its lower end.
    CreateStatus(m_iWidth - B);
    CBitmapPicture* button = SkinBitmap("Wave.Display.Panel.Button");
    AddButton(0, m_iWidth - B, UpperButtonY(0), 1, button, kEditorButtonFirstId, false);
    AddButton(1, m_iWidth - B, UpperButtonY(1), 0, button, kEditorButtonFirstId + 1, false);
    AddLowerPair(2, kEditorButtonFirstId + 2, kEditorButtonFirstId + 3, false);
    CBitmapPicture* b2 = SkinBitmap("Wave.Display.Panel.Button2");
    m_iSButtonY = m_iHeight - LayoutUnit(46);
    AddButton(4, m_iWidth - B / 2 - WidthOf(b2) / 2, m_iSButtonY, 0, b2, kSustainButtonId, true);
    FinishCreate();
}

int CNotePatternDisplay::StatusColumns() const
{
    return ColumnsOf(m_pStatus);
}

void CNotePatternDisplay::AutoTransposeLine(const char* text, char* out) const
{
    char boxes[16];
    // The box uses characters 2 and 1 as in CStickDisplay. With 100 columns the gap is 100 - 65 =
    // 35, so the box stands at column 85.
    std::snprintf(boxes, sizeof boxes, "%cAutoTranspose", m_bAutoTranspose ? 2 : 1);
    BoxedLine(text, StatusColumns(), 128, 65, boxes, out);
}

void CNotePatternDisplay::SetView(int view)
{
    if (view != 0 && view != 1) return;
    m_iView = view;
    SelectButton(kEditorButtonFirstId, 2, view);
}

void CNotePatternDisplay::SetText(const char* text)
{
    if (!m_pStatus) return;
    char line[kControlTextSize];
    // View 1 puts the box into the idle text as well, so it remains when the timed text ends; view
    // 0 has an empty idle text.
    if (m_iView == 1) {
        AutoTransposeLine("", line);
        std::snprintf(m_pStatus->m_szIdleText, sizeof m_pStatus->m_szIdleText, "%s", line);
        AutoTransposeLine(text, line);
        CEditorDisplay::SetText(line);
        return;
    }
    m_pStatus->m_szIdleText[0] = 0;
    CEditorDisplay::SetText(text);
}

void CNotePatternDisplay::OnPaint()
{
    CEditorDisplay::OnPaint();
    PaintSLabel();
}

// ---------------------------------------------------------------------------------------
// The bit-pattern and multiband displays.

BEGIN_MESSAGE_MAP(CBitPatternDisplay, CControl)
END_MESSAGE_MAP()

CBitPatternDisplay::CBitPatternDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner)
    : CEditorDisplay(x, y, width, height, id, owner, "bitpatterndisplay", "Envelope.Display.Font",
                     "Envelope.Display.Background"),
      m_pBits(nullptr)
{
    // The editor's id is 0, so a notice from it passes the first test in
    // CEditorDisplay::OnCallback and reaches the panel as 0.
    m_pBits =
        new (std::nothrow) CBitPatternControl(LayoutUnit(4), LayoutUnit(3), EditorWidth(), EditorHeight(), 0, this);
    m_pEditor = m_pBits;
    CreateStatus(m_iWidth);
    FinishCreate();
}

BEGIN_MESSAGE_MAP(CMultiCompDisplay, CControl)
END_MESSAGE_MAP()

CMultiCompDisplay::CMultiCompDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner)
    : CEditorDisplay(x, y, width, height, id, owner, "bitpatterndisplay", "Envelope.Display.Font",
                     "Envelope.Display.Background"),
      m_pBands(nullptr)
{
    const int w = NotNegative(m_iWidth - LayoutUnit(9) - SkinMetrics::DisplayButtonsWidth);
    m_pBands = new (std::nothrow)
        CMultiCompControl(LayoutUnit(5), LayoutUnit(4), w, EditorHeight(), kMultiCompEditorId, this);
    m_pEditor = m_pBands;
    const int g = SkinMetrics::DisplayGlyphWidth;
    // Four columns are held back: a width of 400 and a glyph of 8 give 50 - 4 = 46. A glyph width
    // of 0 gives none.
    const int columns = g > 0 ? NotNegative(m_iWidth / g - 4) : 0;
    // Built here instead of by CreateStatus because it is sized in columns. StatusBase is 6 units
    // above the bottom, so adding 3 and taking off the font height ends the text 3 units above it.
    m_pStatus = new (std::nothrow) CTextControl(LayoutUnit(4), StatusBase() + LayoutUnit(3) - FontHeight(), columns,
                                                m_pFont, kEditorStatusId, this, 0);
    if (m_pStatus) m_pStatus->m_pCallbackTarget = this;
    FinishCreate();
}
