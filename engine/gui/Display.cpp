/*
 * Builds and paints the display strip of a module panel: a status line, a waveform view, an expand
 * switch and mode switches over a skinned frame. The constructors share a fixed run of steps:
 * choose bitmaps, create the window, make the children inside it, then set the owner. Data enters
 * through SetDisplayData, which feeds the view first and the status line second. A mode click
 * arrives in OnCallback, changes the switches and view, and is passed on to the owner. Painting
 * draws the frame, and the overlay bitmap goes on separately, clipped to the display's place in
 * the target block.
 */
#include "gui/Display.h"

#include <cstring>
#include <new>

#include "SignalBuffer.h"
#include "gui/Bitmap.h"
#include "gui/Composites.h"
#include "gui/ControlPlace.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/WaveControl.h"

namespace {

// Entry i here and entry i of kBackgrounds form one skin pair, so both tables must keep the same
// order. The lookups mask with 7 and rely on exactly eight entries.
const char* const kFonts[8] = {"Wave.Display.Font",  "Wave.Display.Font2",  "Wave.Display.Font3", "Wave.Display.Font4",
                               "Wave.Display.Font5", "Sample.Display.Font", "Wave.Display.Font6", "Wave.Display.Font7"};
const char* const kBackgrounds[8] = {
    "Wave.Display.Background",  "Wave.Display.Background2",  "Wave.Display.Background3", "Wave.Display.Background4",
    "Wave.Display.Background5", "Sample.Display.Background", "Wave.Display.Background6", "Wave.Display.Background7"};

// A missing bitmap counts as height 0, so the layout sums in the constructors still work when the
// skin lacks a resource.
int CellHeightOf(const CBitmapPicture* b)
{
    return b ? b->m_iCellHeight : 0;
}

int CellWidthOf(const CBitmapPicture* b)
{
    return b ? b->m_iCellPitch : 0;
}

const char* const kModeNames[3] = {"Time", "Frequency", "Modulation"};

// Draws the position marker as a column one pixel wide. The position is in frames and is scaled to
// the display's width: position 512 of 1024 frames in a display 200 wide gives x = 100.
void ScopeMarker(CDisplay* display, CPixelBlock* target, CPoint)
{
    CScopeDisplay* d = static_cast<CScopeDisplay*>(display);
    CWaveControl* v = d->m_pWave;
    if (!d->m_bMarker || !d->m_pMarkerPosition || !v || v->m_iMode != CWaveControl::kTime || !v->m_pData) return;
    const int frames = v->m_pData->m_iLength;
    if (frames <= 0) return;
    const float x = float(d->m_rcCreated.Width()) * *d->m_pMarkerPosition / float(frames);
    // Written as a negated comparison so that a NaN position is rejected together with negative
    // ones.
    if (!(x >= 0.0f) || x > float(d->m_rcCreated.Width())) return;
    const uint32_t c = g_pResource ? g_pResource->GetThemeColor(5, 1, 0, 0, 0) : 0;
    target->FillRect(int(x), 0, 1, d->m_rcCreated.Height(), c | 0xFF000000u);
}

}   // namespace

// The mask keeps any index inside the table: 9 gives entry 1.
const char* DisplayFontName(int skin)
{
    return kFonts[skin & 7];
}

const char* DisplayBackgroundName(int skin)
{
    return kBackgrounds[skin & 7];
}

// Sets fields only. The subclasses start from here because they lay out their own window and
// children; the mode comes from the low five bits of the style.
CDisplay::CDisplay(uint32_t id, CWindowPanel* owner, int style, bool expanded)
    : m_rcCreated{0, 0, 0, 0}, m_bOverflowShown(false), m_bFirstDataPending(true), m_pFont(nullptr),
      m_pBackground(nullptr), m_pPanelBackground(nullptr), m_pOverlayBitmap(nullptr), m_pButtonBitmap(nullptr),
      m_pExpandBitmap(nullptr), m_pStatus(nullptr), m_pExpand(nullptr), m_pModeSwitches{nullptr, nullptr, nullptr},
      m_pWave(nullptr), m_bExpanded(expanded), m_iMode(style & 0x1F), m_bPhaseLabel(false), m_pPanel(owner),
      m_uFramePaints(0), m_uOverlayPaints(0), m_pOverlayLimit(nullptr)
{
    m_uCommandId = id;
    m_pParentWindow = owner;
}

// Must run before the layout, which reads cell sizes from these bitmaps. The hollow flag is set on
// the bitmap object itself, so it holds for every use of that object.
void CDisplay::ChooseSkin(int skin)
{
    m_pFont = SkinBitmap(DisplayFontName(skin));
    m_pBackground = SkinBitmap(DisplayBackgroundName(skin));
    if (m_pBackground) m_pBackground->m_bHollow = true;
    m_pButtonBitmap = SkinBitmap("Wave.Display.Panel.Button");
    m_pExpandBitmap = SkinBitmap("Wave.Display.Panel.Button2");
}

// The first lookup is silent, so a skin without the component's own panel causes no message; only
// the fallback reports a missing resource.
void CDisplay::ChoosePanelBackground()
{
    m_pPanelBackground = SkinBitmapIfLoaded("Component.Display.Panel.Background");
    if (!m_pPanelBackground) m_pPanelBackground = SkinBitmap("Wave.Display.Panel.Background");
}

void CDisplay::CreateWindowIn(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner)
{
    // The id and owner are the ones the fields were made with.
    PlaceControl(*this, "display", x, y, width, height, id, owner);
    // Frame, overlay and marker all measure from this copy of the client rectangle, so it has to
    // be taken after the window is placed.
    m_rcCreated = m_rcClient;
}

// The line is a child of the display, but its reports are meant for the panel, so the owner is
// replaced and the callback target cleared.
void CDisplay::ReportStatusTo(CWindowPanel* owner)
{
    if (!m_pStatus) return;
    m_pStatus->m_pOwner = owner;
    m_pStatus->m_pCallbackTarget = nullptr;
}

// With no owner and the panel as callback target, a click on this switch goes to the panel and
// does not pass through the display's OnCallback.
void CDisplay::CreateExpandSwitch(int x, int y, int state, CWindowPanel* owner)
{
    m_pExpand = new (std::nothrow) CSwitchControl(x, y, state, 0, m_pExpandBitmap, kDisplayExpandId, this);
    if (!m_pExpand) return;
    m_pExpand->m_pOwner = nullptr;
    m_pExpand->m_pCallbackTarget = owner;
}

void CDisplay::CreateModeSwitches(int x, int bottom, int mode)
{
    const int bh = CellHeightOf(m_pButtonBitmap);
    for (int i = 0; i < 3; i++) {
        // Stacks the switches upwards from the bottom edge with mode 0 on top: bottom 100 and a
        // cell height of 20 give tops at 40, 60 and 80.
        const int k = 3 - i;
        CSwitchControl* s = new (std::nothrow)
            CSwitchControl(x, bottom - k * bh, mode == i ? 1 : 0, 0, m_pButtonBitmap, kDisplayModeFirstId + i, this);
        if (s) {
            s->m_pOwner = nullptr;
            s->m_pCallbackTarget = this;
        }
        m_pModeSwitches[i] = s;
    }
}

void CDisplay::FinishCreate(CWindowPanel* owner)
{
    m_pOwner = owner;
    m_pCallbackTarget = nullptr;
    // Without an overlay bitmap the flag stays as it was, and the status line also checks it
    // before asking for an overlay.
    if (m_pOverlayBitmap) m_bPaintsOverlay = true;
}

CDisplay::CDisplay(int x, int y, bool expanded, int style, uint32_t id, CWindowPanel* owner)
    : CDisplay(id, owner, style, expanded)
{
    // A style of 0x82, for example, means skin 2 and mode 2 with the size taken from the skin
    // metrics.
    const int skin = (style >> kDisplayStyleSkinShift) & 7;
    ChooseSkin(skin);
    m_pPanelBackground = SkinBitmap("Wave.Display.Panel.Background");
    m_pOverlayBitmap = SkinBitmapIfLoaded("Wave.Display.Post");
    const int* P = SkinMetrics::WaveDisplayPost;
    const int c = SkinMetrics::CellSize, B = SkinMetrics::DisplayButtonsWidth;
    int W = SkinMetrics::DisplayTextWidth, H = SkinMetrics::DisplayHeight;
    // The owner's client area less 40 each way replaces the metric size: 640 by 480 gives 600 by
    // 440. The P[6] correction below applies to either source.
    if ((style & kDisplayStyleOwnerSize) && owner) {
        W = owner->m_rcClient.Width() - 40;
        H = owner->m_rcClient.Height() - 40;
    }
    H += P[6];
    const int fontH = CellHeightOf(m_pFont);
    const int width = W + 2 * P[7] + B;
    // Terms such as (c + 10) / 20 are c / 20 rounded to the nearest integer: 50 gives 3.
    // Collapsed, only the font height and the two margins remain.
    const int height = expanded ? fontH + H + 2 * P[8] - (c + 10) / 20 : fontH + 2 * P[8];
    CreateWindowIn(x, y, width, height, id, owner);

    int statusY = P[6];
    if (expanded) {
        m_pWave = new (std::nothrow) CWaveControl(P[7], P[8], W, H, nullptr, 0, this);
        if (m_pWave) {
            m_pWave->m_iMode = m_iMode;
            m_pWave->m_iColorTheme = skin;
        }
        // H already contains P[6], so the line sits below the view when expanded and at the top
        // margin when collapsed.
        statusY = H;
    }
    const int columns = SkinMetrics::DisplayChars;
    // Moves the text right until it clears the background's cell width, but by P[5] at most. With
    // P[5] = 10, P[7] = 4 and a cell width of 9 the indent is 5.
    int indent = 0;
    while (indent < P[5] && P[7] + indent < CellWidthOf(m_pBackground)) indent++;
    m_pStatus = new (std::nothrow) CDisplayStatusText(P[7] + indent, statusY + P[8], columns, m_pFont, kDisplayStatusId,
                                                      this, W - columns * SkinMetrics::DisplayGlyphWidth - 2 * indent);
    ReportStatusTo(owner);

    const int u2 = (2 * c + 10) / 20, u3 = (3 * c + 10) / 20;
    // Centres the switch in the buttons strip widened to the left by u2. Width 300, B = 30, u2 = 4
    // and a bitmap 20 wide give 266 + 7 = 273.
    const int bx = width - B - u2 + (B - CellWidthOf(m_pExpandBitmap) + u2 + 1) / 2;
    CreateExpandSwitch(bx, u3, expanded ? 1 : 0, owner);
    if (expanded) CreateModeSwitches(bx, height - u3, m_iMode & 3);
    FinishCreate(owner);
}

// The children were made with this display as parent, so they go while it still exists. The
// bitmaps come from the skin's resources and are not deleted here.
CDisplay::~CDisplay()
{
    delete m_pWave;
    m_pWave = nullptr;
    delete m_pStatus;
    m_pStatus = nullptr;
    delete m_pExpand;
    m_pExpand = nullptr;
    for (CSwitchControl*& s : m_pModeSwitches) {
        delete s;
        s = nullptr;
    }
}

// Does not tell the owner; OnModeSwitch adds that for clicks. A negative mode turns all three
// switches off, and an unchanged mode spares the view a redraw.
void CDisplay::SetMode(int mode)
{
    for (int i = 0; i < 3; i++)
        if (m_pModeSwitches[i]) m_pModeSwitches[i]->SetState(mode >= 0 && i == mode ? 1 : 0);
    m_iMode = mode;
    if (m_pWave && m_pWave->m_iMode != mode) {
        m_pWave->m_iMode = mode;
        m_pWave->Redraw();
    }
}

void CDisplay::StatusMessage(const char* text)
{
    if (!m_pStatus) return;
    // The text passes through "%s" so that a percent sign in it is not read as a format.
    // StartStatus acts on the text just set and must follow it.
    m_pStatus->SetTextF("%s", text ? text : "");
    m_pStatus->StartStatus(kDisplayStatusMs);
}

void CDisplay::SetText(const char* text)
{
    // Texts are dropped until SetSignalData has run once with a status line present.
    if (m_bFirstDataPending) return;
    StatusMessage(text);
    RefreshDisplay();
}

int CDisplay::OnCallback(int id, int)
{
    OnModeSwitch(id);
    return 0;
}

// Ids outside the three mode switches are ignored; 6152 gives mode 1, "Frequency". The owner is
// notified last, so it finds the new mode already in place.
void CDisplay::OnModeSwitch(int id)
{
    if (id < int(kDisplayModeFirstId) || id > int(kDisplayModeFirstId) + 2) return;
    const int mode = id - int(kDisplayModeFirstId);
    SetMode(mode);
    StatusMessage(mode == 2 && m_bPhaseLabel ? "Phase" : kModeNames[mode]);
    NotifyOwner(m_uCommandId);
}

void CDisplay::SetSignalData(CSignalBuffer* signal)
{
    if (!m_pStatus) return;
    m_pStatus->OnIdle();
    if (m_bFirstDataPending) {
        StatusMessage("");
        m_bFirstDataPending = false;
    }
    // The overflow text is the idle text, so it stays while the signal is broken. It is cleared
    // once, on the first unbroken signal after an overflow; a null signal leaves it standing.
    if (signal && signal->m_bBroken) {
        m_bOverflowShown = true;
        m_pStatus->SetIdleText("     Overflow!");
    } else if (m_bOverflowShown && signal && !signal->m_bBroken) {
        m_bOverflowShown = false;
        m_pStatus->SetIdleText("");
    }
}

// Nothing to do for the plain display; the subclasses redraw themselves here.
void CDisplay::RefreshDisplay() {}

int CDisplay::OnLButtonDblClk(uint32_t, CPoint)
{
    return 1;
}

void PaintDisplayFrame(CControl* display, const CRect& created, CBitmapPicture* background,
                       CBitmapPicture* panelBackground)
{
    CPixelBlock* block = TargetBlockOf(display);
    if (!block) return;
    const int w = created.Width(), h = created.Height(), B = SkinMetrics::DisplayButtonsWidth;
    if (background) background->DrawFrame(0, 0, w - B, h, *block, 4, 0);
    if (panelBackground) panelBackground->DrawFrame(w - B, 0, B, h, *block, 4, 0);
}

// On false neither the clip nor `at` has been touched. On true the clip is left changed, and a
// caller that needs the old one must have saved it.
bool ClipDisplayOverlay(CWnd* display, CPixelBlock* target, CBitmapPicture* overlay, const CRect& created, CPoint* at)
{
    if (!target || !overlay || overlay->m_iFrameCount < 1) return false;
    const int blend = SkinMetrics::WaveDisplayPost[4];
    if (blend != 0 && blend != 1) return false;
    // The display's place in the block it is painted into: the root's, or the back buffer of
    // the window that holds that block.
    *at = display->RootOffset();
    // If an ancestor's back buffer is the target, coordinates count from that ancestor: a display
    // at (120, 80) under a buffer window at (100, 50) gets (20, 30). Otherwise the root offset
    // stands.
    for (CWnd* w = display->m_pParent; w; w = w->m_pParent) {
        if (w->m_pBackBuffer == target) {
            const CPoint o = w->RootOffset();
            at->x -= o.x;
            at->y -= o.y;
            break;
        }
    }
    target->SetClip(created.left, created.top, created.Width() - SkinMetrics::WaveDisplayPost[2],
                    created.Height() - SkinMetrics::WaveDisplayPost[3], at->x, at->y);
    return true;
}

// Relies on ClipDisplayOverlay having returned true: it has set the clip and origin and refused
// blends other than 0 and 1, so the second case here can only be 1.
void BlitDisplayOverlay(CPixelBlock* target, CBitmapPicture* overlay, int x)
{
    const int blend = SkinMetrics::WaveDisplayPost[4];
    target->Blit(x, SkinMetrics::WaveDisplayPost[1], overlay->m_iCellPitch, overlay->m_iCellHeight, overlay->m_Image,
                 0, 0, blend == 0 ? 2 : 4);
}

void CDisplay::PaintFrame()
{
    ++m_uFramePaints;
    PaintDisplayFrame(this, m_rcCreated, m_pBackground, m_pPanelBackground);
}

void CDisplay::OnPaint()
{
    PaintFrame();
}

void CDisplay::PaintOverlayAt(CPixelBlock* target, int x, void (*marker)(CDisplay*, CPixelBlock*, CPoint))
{
    CPoint at;
    // Noted before the clip test, so an overlay that is refused still counts as done. A paint
    // bounded by m_pOverlayLimit leaves the count alone.
    if (!m_pOverlayLimit) m_uOverlayPaints = m_uFramePaints;
    if (!ClipDisplayOverlay(this, target, m_pOverlayBitmap, m_rcCreated, &at)) return;
    if (const CRect* r = m_pOverlayLimit) {
        // Intersects the display's clip with the limit, both in display coordinates; an empty
        // intersection draws nothing.
        const int left = target->m_iClipLeft > r->left ? target->m_iClipLeft : r->left;
        const int top = target->m_iClipTop > r->top ? target->m_iClipTop : r->top;
        const int right = target->m_iClipRight < r->right ? target->m_iClipRight : r->right;
        const int bottom = target->m_iClipBottom < r->bottom ? target->m_iClipBottom : r->bottom;
        if (right <= left || bottom <= top) return;
        target->SetClip(left, top, right - left, bottom - top, at.x, at.y);
    }
    // The marker goes first so that the overlay bitmap is blended over it.
    if (marker) marker(this, target, at);
    BlitDisplayOverlay(target, m_pOverlayBitmap, x);
}

void CDisplay::OnPaintOverlay(CPixelBlock* target)
{
    PaintOverlayAt(target, SkinMetrics::WaveDisplayPost[0], nullptr);
}

// ---------------------------------------------------------------------------------------
// CDisplayStatusText.

namespace {

// The window's offset in an ancestor's client coordinates.
CPoint OffsetIn(const CWnd* w, const CWnd* ancestor)
{
    CPoint p = {0, 0};
    for (; w && w != ancestor; w = w->m_pParent) {
        p.x += w->m_rcWindow.left;
        p.y += w->m_rcWindow.top;
    }
    return p;
}

}   // namespace

void CDisplayStatusText::OnPaint()
{
    CPixelBlock* block = TargetBlockOf(this);
    if (!block) return;
    // Clip and origin are saved because the ancestors' painting below changes them; they are put
    // back before the text is drawn and again at the end.
    const int cl = block->m_iClipLeft, ct = block->m_iClipTop, cr = block->m_iClipRight, cb = block->m_iClipBottom;
    const int ox = block->m_iOriginX, oy = block->m_iOriginY;
    // What lies beneath: the ancestors that draw into the same block, from the one that owns
    // it down to the parent. A block no ancestor owns (the frame buffer) is painted whole by
    // every walk, so there is nothing to restore.
    constexpr int kMaxDepth = 8;
    CWnd* chain[kMaxDepth];
    int n = 0;
    bool owned = false;
    for (CWnd* a = m_pParent; a && n < kMaxDepth && TargetBlockOf(a) == block; a = a->m_pParent) {
        chain[n++] = a;
        if (a->m_pBackBuffer == block) {
            owned = true;
            break;
        }
    }
    if (owned && !(m_bShowBackground && m_pBackground) && cr > cl && cb > ct) {
        // Runs from the outermost ancestor inwards, so that nearer windows cover farther ones as
        // in a full paint.
        for (int i = n - 1; i >= 0; --i) {
            const CPoint d = OffsetIn(this, chain[i]);
            // Moves the clip into the ancestor's coordinates and the origin back by the same
            // amount, so the same pixels stay selected: with d.x = 4, left 0 at origin 24 becomes
            // left 4 at origin 20.
            block->SetClip(cl + d.x, ct + d.y, cr - cl, cb - ct, ox - d.x, oy - d.y);
            chain[i]->OnPaint();
        }
        block->SetClip(cl, ct, cr - cl, cb - ct, ox, oy);
    }
    CTextControl::OnPaint();
    // The display's overlay over the line, unless the display itself was painted in this walk
    // and the walk is still to draw its overlay over the whole of it.
    CDisplay* display = dynamic_cast<CDisplay*>(m_pParent);
    if (owned && display && display->m_bPaintsOverlay && display->m_uFramePaints == display->m_uOverlayPaints) {
        const CPoint d = OffsetIn(this, display);
        const CRect limit = {d.x + cl, d.y + ct, d.x + cr, d.y + cb};
        // Points at a local variable, so it must be reset before this function returns.
        display->m_pOverlayLimit = &limit;
        display->OnPaintOverlay(block);
        display->m_pOverlayLimit = nullptr;
    }
    block->SetClip(cl, ct, cr - cl, cb - ct, ox, oy);
}

// The view keeps the pointer, not a copy, so the buffer must outlive its use there. Null data
// empties the view's pointer but leaves its last length.
void SetDisplayData(CDisplay* display, CSignalBuffer* data)
{
    if (!display) return;
    if (CWaveControl* v = display->m_pWave) {
        v->m_pData = data;
        if (data) v->m_iLength = data->m_iLength;
        v->Redraw();
    }
    display->SetSignalData(data);
    display->RefreshDisplay();
}

// ---------------------------------------------------------------------------------------

CScopeDisplay::CScopeDisplay(int x, int y, int width, int height, bool expanded, int style, uint32_t id,
                             CWindowPanel* owner)
    : CDisplay(id, owner, style, expanded), m_bMarker(false), m_pMarkerPosition(nullptr)
{
    const int skin = (style >> kDisplayStyleSkinShift) & 7;
    // Makes OnModeSwitch announce the third mode as "Phase".
    m_bPhaseLabel = true;
    ChooseSkin(skin);
    ChoosePanelBackground();
    m_pOverlayBitmap = SkinBitmapIfLoaded("Wave.Display.Post3");
    const int* P = SkinMetrics::WaveDisplayPost;
    const int c = SkinMetrics::CellSize, B = SkinMetrics::DisplayButtonsWidth;
    CreateWindowIn(x, y, width, height, id, owner);
    const int fontH = CellHeightOf(m_pFont);
    // The view gets what the buttons strip, side margins and text line leave. Width 300, B = 30
    // and P[7] = 5 give 260; a display too small for them gets 0, not a negative size.
    int vw = width - B - 2 * P[7], vh = height + P[6] - fontH;
    if (vw < 0) vw = 0;
    if (vh < 0) vh = 0;
    m_pWave = new (std::nothrow) CWaveControl(P[7], P[8], vw, vh, nullptr, 0, this);
    if (m_pWave) {
        m_pWave->m_iMode = m_iMode;
        m_pWave->m_iColorTheme = skin;
        m_pWave->m_bPhase = 1;
    }
    m_pStatus = CreateDisplayStatusLine(this, 0, P[8] + vh - (c + 10) / 20, width, 0, m_pFont);
    ReportStatusTo(owner);
    const int u3 = (3 * c + 10) / 20;
    // The frames are the reverse of the plain display's: expanded shows frame 0. The view is made
    // whatever `expanded` says.
    CreateExpandSwitch(width - B, u3, expanded ? 0 : 1, owner);
    CreateModeSwitches(width - B, height - u3, m_iMode);
    FinishCreate(owner);
}

void CScopeDisplay::RefreshDisplay()
{
    if (!m_pOverlayBitmap) return;
    // The display is redrawn before the children that lie on it.
    RedrawWindow();
    if (m_pExpand) m_pExpand->RedrawWindow();
    for (CSwitchControl* s : m_pModeSwitches)
        if (s) s->RedrawWindow();
    if (m_pWave) m_pWave->Redraw();
    if (m_pStatus) m_pStatus->RedrawWindow();
}

void CScopeDisplay::OnPaintOverlay(CPixelBlock* target)
{
    CBitmapPicture* b = m_pOverlayBitmap;
    if (!b) return;
    const int w = m_rcCreated.Width();
    // A bitmap narrower than the display is centred: 200 in 300 gives x = 50. A wider one starts
    // at the skin's own offset.
    const int x = b->m_iCellPitch < w ? (w - b->m_iCellPitch) / 2 : SkinMetrics::WaveDisplayPost[0];
    PaintOverlayAt(target, x, &ScopeMarker);
}

// ---------------------------------------------------------------------------------------

CKeyboardDisplay::CKeyboardDisplay(int x, int y, int width, int height, bool expanded, int style, uint32_t id,
                                   CWindowPanel* owner)
    : CDisplay(id, owner, style, expanded), m_iHeldCount(0), m_bKeyFlag(0)
{
    std::memset(m_uHeld, 0, sizeof m_uHeld);
    std::memset(m_uKeyState, 0xFF, sizeof m_uKeyState);
    // Font and background are fixed, so the skin bits of the style have no effect here. No mode
    // switches or view are made, and their pointers stay null.
    m_pFont = SkinBitmap("Sample.Display.Font");
    m_pBackground = SkinBitmap("Sample.Display.Background");
    if (m_pBackground) m_pBackground->m_bHollow = true;
    m_pExpandBitmap = SkinBitmap("Wave.Display.Panel.Button2");
    ChoosePanelBackground();
    m_pOverlayBitmap = SkinBitmapIfLoaded("Wave.Display.Post3");
    const int* P = SkinMetrics::WaveDisplayPost;
    const int c = SkinMetrics::CellSize, B = SkinMetrics::DisplayButtonsWidth;
    CreateWindowIn(x, y, width, height, id, owner);
    const int fontH = CellHeightOf(m_pFont);
    m_pStatus = CreateDisplayStatusLine(this, 0, height + P[6] + P[8] - (c + 10) / 20 - fontH, width, 0, m_pFont);
    ReportStatusTo(owner);
    CreateExpandSwitch(width - B, 3, expanded ? 0 : 1, owner);
    FinishCreate(owner);
}

void CKeyboardDisplay::RefreshDisplay()
{
    if (!m_pOverlayBitmap) return;
    RedrawWindow();
    if (m_pExpand) m_pExpand->RedrawWindow();
    if (m_pWave) m_pWave->Redraw();
    if (m_pStatus) m_pStatus->RedrawWindow();
}

// Meant to be called with ascending notes and one shared cursor, so that a whole keyboard costs a
// single pass over the held list. A note lower than those already passed is not found, and its
// colour stays unchanged.
void CKeyboardDisplay::GetKeyColor(uint32_t* colour, int* cursor, int note)
{
    if (!colour || !cursor) return;
    // The count is cut to the array's size, so a wrong value cannot lead the walk outside it.
    int count = m_iHeldCount < 0 ? 0 : (m_iHeldCount > kMaxHeldNotes ? kMaxHeldNotes : m_iHeldCount);
    if (*cursor < 0) *cursor = 0;
    while (*cursor < count && int(m_uHeld[*cursor] & 0xFF) <= note) {
        const uint32_t e = m_uHeld[*cursor];
        (*cursor)++;
        if (int(e & 0xFF) == note) {
            // Entry 0x643C is note 60 with velocity 100, giving 100 / 4 + 40 = 65. If a note is
            // listed twice, the later entry decides the colour.
            const int v = int((e >> 8) & 0xFF) / 4 + 40;
            *colour = g_pResource ? g_pResource->GetThemeColor(5, 4, v, v, v) : *colour;
        }
    }
}
