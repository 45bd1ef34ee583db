// The on-screen piano of the keyboard panel's display: key geometry, painting, the pressed
// keys and the mouse, the notes the module holds. The display sees no module: key commands
// leave through its CKeySink. Main thread only.
#include <cstring>

#include "gui/Bitmap.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

namespace {

constexpr int kWhiteSemitones[7] = {0, 2, 4, 5, 7, 9, 11};
// Black keys by slot of an octave; slot 2 is the gap between E and F.
constexpr int kBlackSemitones[6] = {1, 3, -1, 6, 8, 10};

// Colours of the key area, from the skin's colour theme 5.
uint32_t ThemeColour(int entry, int lighten)
{
    return (g_pResource ? g_pResource->GetThemeColor(5, entry, lighten, lighten, lighten) : 0u) | 0xFF000000u;
}

}   // namespace

int CKeyboardDisplay::KeyAtPoint(CPoint point, CPixelBlock* block)
{
    const int U = SkinMetrics::CellSize > 0 ? SkinMetrics::CellSize : 20;
    const int S = SkinMetrics::DisplayButtonsWidth;
    const int width = m_rcCreated.Width(), height = m_rcCreated.Height();
    const int W = width - S;
    const int y0 = U / 2;
    int h = height - (U + U / 2);
    if (h > 8 * U) h = 8 * U;
    const int N = m_bExpanded ? 8 : 10;
    const int O = m_bExpanded ? 1 : 0;
    const int G = 0;
    const int E = m_bExpanded ? 1 : 2;
    const int r6 = (6 * U + 10) / 20;

    // The widest white key that lets every octave fit.
    int w = W > 0 ? W / (7 * N) : 0;
    while (w > 0 && N * (E + 7 * (w + G)) >= W - r6) w--;
    m_iKeyAreaWidth = W;
    m_iKeyTop = y0;
    m_iKeyHeight = h;
    m_iOctaves = N;
    m_iFirstOctave = O;
    m_iKeyGap = G;
    m_iOctaveGap = E;
    m_iWhiteWidth = w;
    // Too narrow for keys a hand can tell apart, or no height: nothing to draw or hit.
    if (w < 2 || h <= 0) return -1;

    const int blackBottom = y0 + int(0.55 * double(h));
    const int x0 = (W - N * (E + 7 * (w + G))) / 2;
    uint32_t whiteColour = 0, blackColour = 0;
    if (block) {
        // White keys a shade below the key area's background, so the gaps between them show
        // and a sounding key (the same colour brightened) stands out; black keys in the
        // theme's ink.
        whiteColour = ThemeColour(4, 0);
        blackColour = ThemeColour(1, 0);
    }
    int hit = -1;
    for (int k = 0; k < N; k++) {
        const int start = x0 + k * (7 * (w + G) + E);
        const int base = 12 * (O + k);
        int cursor = 0;
        for (int j = 0; j < 7; j++) {
            const int x = start + j * (w + G);
            const int note = base + kWhiteSemitones[j];
            if (block) {
                uint32_t c = whiteColour;
                GetKeyColor(&c, &cursor, note);
                block->FillRect(x, y0, w - 1, h, c | 0xFF000000u);
            }
            if (point.x >= x && point.x < x + w && point.y >= y0 && point.y <= y0 + h) hit = note;
        }
        // The black keys after the white keys of their octave: they win where they overlap.
        cursor = 0;
        int x = start + w / 2;
        for (int i = 0; i < 6; i++) {
            if (i > 0) x += i == 3 ? w + G : w;
            const int semitone = kBlackSemitones[i];
            if (semitone < 0) continue;
            const int note = base + semitone;
            if (block) {
                uint32_t c = blackColour;
                GetKeyColor(&c, &cursor, note);
                block->FillRect(x, y0, w - 2, blackBottom - y0, c | 0xFF000000u);
            }
            if (point.x >= x && point.x <= x + w - 2 && point.y >= y0 && point.y <= blackBottom) hit = note;
        }
    }
    return hit;
}

void CKeyboardDisplay::OnPaint()
{
    CPixelBlock* block = TargetBlockOf(this);
    if (!block) return;
    const int S = SkinMetrics::DisplayButtonsWidth;
    block->FillRect(0, 0, m_rcCreated.Width() - S, m_rcCreated.Height(), ThemeColour(0, 0));
    PaintFrame();
    KeyAtPoint(CPoint{-1, -1}, block);
}

void CKeyboardDisplay::OnPaintOverlay(CPixelBlock* target)
{
    CBitmapPicture* b = m_pOverlayBitmap;
    if (!b) return;
    const int w = m_rcCreated.Width() - SkinMetrics::DisplayButtonsWidth;
    const int x = b->m_iCellPitch < w ? (w - b->m_iCellPitch) / 2 : SkinMetrics::WaveDisplayPost[0];
    PaintOverlayAt(target, x, nullptr);
}

void CKeyboardDisplay::PressKey(int note, int velocity, bool latch)
{
    if (note < 0 || note > 127 || m_iPressedCount >= kMaxPressedKeys) return;
    if (m_iPressedCount < 0) m_iPressedCount = 0;
    for (int i = 0; i < m_iPressedCount; i++)
        if ((m_aPressed[i] & 0xFF) == note) return;
    m_aPressed[m_iPressedCount++] = (latch ? kKeyLatched : 0) | note;
    if (velocity < 1) velocity = 1;
    if (velocity > 127) velocity = 127;
    if (m_pKeySink) m_pKeySink->SendKey((velocity << 8) | note);
}

void CKeyboardDisplay::ReleaseKey(int note, int mode)
{
    const int count = m_iPressedCount < 0 ? 0 : (m_iPressedCount > kMaxPressedKeys ? kMaxPressedKeys : m_iPressedCount);
    for (int i = 0; i < count; i++) {
        if ((m_aPressed[i] & 0xFF) != note) continue;
        if ((m_aPressed[i] & kKeyLatched) && !(mode & (m_aPressed[i] >> 8))) {
            m_aPressed[i] |= kKeyArmed;
            return;
        }
        for (int k = i; k + 1 < count; k++) m_aPressed[k] = m_aPressed[k + 1];
        m_iPressedCount = count - 1;
        if (m_pKeySink) m_pKeySink->SendKey(note & 0xFF);
        return;
    }
}

void CKeyboardDisplay::ReleaseUnlatchedKeys()
{
    // In press order; a released key's followers move up into its place.
    int i = 0;
    while (i < m_iPressedCount && i < kMaxPressedKeys) {
        const int before = m_iPressedCount;
        if (!(m_aPressed[i] & kKeyLatched)) ReleaseKey(m_aPressed[i] & 0xFF, 0);
        if (m_iPressedCount == before) i++;
    }
}

void CKeyboardDisplay::ReleaseAt(CPoint point)
{
    const int key = KeyAtPoint(point);
    if (key >= 0)
        ReleaseKey(key, 2);
    else
        ReleaseUnlatchedKeys();
    m_bMouseDown = false;
}

int CKeyboardDisplay::OnLButtonDown(uint32_t flags, CPoint point)
{
    SetCapture();
    PressKey(KeyAtPoint(point), 127, (flags & kMouseShift) != 0);
    m_bMouseDown = true;
    return 1;
}

int CKeyboardDisplay::OnLButtonUp(uint32_t, CPoint point)
{
    if (m_pRoot && m_pRoot->m_pCaptured == this) ReleaseCapture();
    ReleaseAt(point);
    return 1;
}

int CKeyboardDisplay::OnMouseMove(uint32_t flags, CPoint point)
{
    if (flags & kMouseButtonHeld) {
        const int key = KeyAtPoint(point);
        if (key < 0 || m_iPressedCount <= 0) return 1;
        for (int i = 0; i < m_iPressedCount && i < kMaxPressedKeys; i++)
            if ((m_aPressed[i] & 0xFF) == key) return 1;
        // A glissando: the keys before let go, the new one pressed.
        ReleaseUnlatchedKeys();
        PressKey(key, 127, (flags & kMouseShift) != 0);
        return 1;
    }
    // The button came up outside the window.
    if (m_bMouseDown) {
        if (m_pRoot && m_pRoot->m_pCaptured == this) ReleaseCapture();
        ReleaseAt(point);
    }
    return 1;
}

int CKeyboardDisplay::OnLButtonDblClk(uint32_t flags, CPoint point)
{
    const int key = KeyAtPoint(point);
    const bool shift = (flags & kMouseShift) != 0;
    PressKey(key, 127, shift);
    ReleaseKey(key, 0);
    PressKey(key, 127, shift);
    return 1;
}

void CKeyboardDisplay::SetSoundingNotes(int count, const int* notes, const int* velocities)
{
    if (count < 0 || !notes) count = 0;
    if (count > kMaxSoundingNotes) count = kMaxSoundingNotes;
    bool changed = count != m_iSoundingCount;
    for (int i = 0; i < count && !changed; i++) changed = notes[i] != m_aSoundingNotes[i];
    if (changed) {
        InvalidateRect(nullptr);
        m_bDirty = true;
    }
    m_iSoundingCount = count;
    int n = 0;
    for (int i = 0; i < count; i++) {
        m_aSoundingNotes[i] = notes[i];
        // A note outside the keys has no key to light.
        if (notes[i] < 0 || notes[i] > 127) continue;
        int v = velocities ? velocities[i] : 0;
        if (v < 0) v = 0;
        if (v > 127) v = 127;
        m_uHeld[n++] = uint32_t(v << 8) | uint32_t(notes[i]);
    }
    // By note, equal notes in their order.
    for (int pass = 0; pass + 1 < n; pass++)
        for (int i = 0; i + 1 < n - pass; i++)
            if ((m_uHeld[i] & 0xFF) > (m_uHeld[i + 1] & 0xFF)) {
                const uint32_t t = m_uHeld[i];
                m_uHeld[i] = m_uHeld[i + 1];
                m_uHeld[i + 1] = t;
            }
    m_iHeldCount = n;
}

void CKeyboardDisplay::RefreshKeyboardStatus()
{
    if (m_pStatus) {
        m_pStatus->OnIdle();
        if (m_bFirstDataPending) {
            StatusMessage("");
            m_bFirstDataPending = false;
        }
    }
    RefreshDisplay();
}
