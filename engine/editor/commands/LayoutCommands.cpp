// Layout commands of the patch window: Minimize All, Maximize All (with Shift: the display
// strips, opened for everything but the scopes), Auto Arrange and Remove Unused.
//
// Auto Arrange walks the graph upstream from the Output frame (audio inputs first, then the
// modulation sources of every parameter) and lays the frames out in rows from the far end of
// that walk, so the sources come first and the Output frame last; modulators wait and are
// placed ahead of the next audio frame that starts a row. Remove Unused deletes what that walk
// does not reach and every disabled module, bridging a removed module's inputs into the modules
// it fed.
#include <cstdio>
#include <cstring>
#include <new>

#include "Box.h"
#include "EngineLock.h"
#include "Instrument.h"
#include "Param.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "editor/commands/CanvasGrid.h"
#include "gui/Controls.h"
#include "gui/KGUI.h"
#include "gui/SkinMetrics.h"

namespace {

constexpr int kArrangeEntries = 256;   // frames the walk visits
constexpr int kArrangeRows = 40;   // rows the layout tracks; later frames stay in the last one
// Room for the boxes a removed box feeds (every box's inputs).
constexpr int kMaxFed = (kBoxCategories * kMaxCategoryBoxes + 1) * kMaxBoxInputs;

using canvasgrid::Cell;

bool IsScope(const CBox* box)
{
    return box && box->m_pMachine && box->m_pMachine->m_pszType && std::strcmp(box->m_pMachine->m_pszType, "Scope") == 0;
}

struct ArrangeEntry {
    CFrame* frame;
    uint8_t kind;   // 0 reached over audio inputs, 1 over a modulation source
    uint8_t placed;
};

struct ArrangeList {
    ArrangeEntry entries[kArrangeEntries];
    int count = 0;

    bool Holds(const CFrame* f) const
    {
        for (int i = 0; i < count; i++)
            if (entries[i].frame == f) return true;
        return false;
    }
};

// The breadth-first walk upstream from the Output frame: every reached frame once, each with
// the way it was first reached (an audio input keeps the kind of the frame it feeds).
void WalkFromOutput(CInstrumentWindowComponent* w, ArrangeList* order)
{
    order->count = 0;
    CInstrument* patch = w->m_pPatch;
    CFrame* out = patch ? w->FindFrame(patch->GetOutputBox()) : nullptr;
    if (!out) return;
    ArrangeList queue;
    int head = 0;
    queue.entries[queue.count++] = {out, 0, 0};
    auto enqueue = [&](CBox* box, uint8_t kind) {
        CFrame* f = box ? w->FindFrame(box) : nullptr;
        if (!f || order->Holds(f) || queue.Holds(f) || queue.count >= kArrangeEntries) return;
        queue.entries[queue.count++] = {f, kind, 0};
    };
    while (head < queue.count && order->count < kArrangeEntries) {
        const ArrangeEntry e = queue.entries[head++];
        order->entries[order->count++] = e;
        CBox* box = e.frame->m_pBox;
        if (!box) continue;
        const int inputs = box->m_iInputCount < kMaxBoxInputs ? box->m_iInputCount : kMaxBoxInputs;
        for (int i = 0; i < inputs; i++)
            if (box->m_pInputBoxes[i] != box) enqueue(box->m_pInputBoxes[i], e.kind);
        CMachine* m = box->m_pMachine;
        const int params = m ? (m->m_iParamCount < kMaxParams ? m->m_iParamCount : kMaxParams) : 0;
        for (int p = 0; p < params; p++) {
            CParam* q = m->m_pParams[p];
            if (!q) continue;
            const int sources = q->m_iSourceCount < kMaxModSources ? q->m_iSourceCount : kMaxModSources;
            for (int s = 0; s < sources; s++) {
                CBox* src = q->m_pSources[s] ? q->m_pSources[s] : patch->FindBox(q->m_szSources[s]);
                if (src != box) enqueue(src, 1);
            }
        }
    }
}

// The walk, then the scopes it missed that watch something it missed too, in front.
void ArrangeOrder(CInstrumentWindowComponent* w, ArrangeList* order)
{
    WalkFromOutput(w, order);
    CInstrument* patch = w->m_pPatch;
    if (!patch || order->count == 0) return;
    for (int j = 0; j < w->m_iFrameCount; j++) {
        CFrame* f = w->m_pFrames[j];
        CBox* box = f ? f->m_pBox : nullptr;
        if (!IsScope(box) || order->count >= kArrangeEntries || order->Holds(f)) continue;
        bool watchesUnreached = false;
        const int inputs = box->m_iInputCount < kMaxBoxInputs ? box->m_iInputCount : kMaxBoxInputs;
        for (int i = 0; i < inputs && !watchesUnreached; i++) {
            CFrame* in = box->m_pInputBoxes[i] ? w->FindFrame(box->m_pInputBoxes[i]) : nullptr;
            if (in && !order->Holds(in)) watchesUnreached = true;
        }
        if (!watchesUnreached) continue;
        for (int i = order->count; i > 0; i--) order->entries[i] = order->entries[i - 1];
        order->entries[0] = {f, 0, 0};
        order->count++;
    }
}

// Moves a frame (and its box) to a cell of the window, kept inside it.
void PlaceFrame(CFrame* frame, int column, int row, int width, int height)
{
    const int g = Cell();
    const int maxColumn = width / g - 1, maxRow = height / g - 1;
    if (column > maxColumn) column = maxColumn;
    if (row > maxRow) row = maxRow;
    if (column < 0) column = 0;
    if (row < 0) row = 0;
    const int x = g * column, y = g * row;
    if (frame->m_pBox) {
        // A host thread's state save reads the place under the engine lock.
        KEngineLockGuard hold;
        frame->m_pBox->m_iX = x;
        frame->m_pBox->m_iY = y;
    }
    frame->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

struct RowLayout {
    int cols;
    int width, height;   // the window in pixels
    int used[kArrangeRows] = {};
    int tallest[kArrangeRows] = {};
    int row = 0, top = 0;

    void Size(const CFrame* f, int* w, int* h) const
    {
        // The whole frame, its title bar included.
        *w = (f->m_rcWindow.right - f->m_rcWindow.left) / Cell();
        *h = (f->m_rcWindow.bottom - f->m_rcWindow.top) / Cell();
    }
    // The next row begins unless the last tracked one is reached.
    void NextRow(int* r, int* t) const
    {
        if (*r + 1 >= kArrangeRows) return;
        *t += tallest[*r];
        (*r)++;
    }
};

void ArrangeLayout(ArrangeList* order, int width, int height)
{
    RowLayout layout;
    const int g = Cell();
    layout.cols = (width / (10 * g)) * 10;
    layout.width = width;
    layout.height = height;
    int pending[kArrangeEntries];
    int pendingCount = 0;
    for (int i = order->count - 1; i >= 0; i--) {
        ArrangeEntry& e = order->entries[i];
        if (e.kind == 1) {
            bool held = e.placed != 0;
            for (int k = 0; k < pendingCount && !held; k++)
                if (order->entries[pending[k]].frame == e.frame) held = true;
            if (!held) pending[pendingCount++] = i;
            continue;
        }
        int w, h;
        layout.Size(e.frame, &w, &h);
        if (i == 0 || layout.used[layout.row] + w > layout.cols) {
            // The modulators set aside go first, the last one set aside first.
            int r = layout.row, t = layout.top;
            for (int k = pendingCount - 1; k >= 0; k--) {
                ArrangeEntry& m = order->entries[pending[k]];
                int mw, mh;
                layout.Size(m.frame, &mw, &mh);
                if (layout.used[r] + mw > layout.cols) layout.NextRow(&r, &t);
                PlaceFrame(m.frame, layout.used[r], t, width, height);
                layout.used[r] += mw;
                if (mh > layout.tallest[r]) layout.tallest[r] = mh;
                m.placed = 1;
            }
            pendingCount = 0;
            layout.row = r;
            layout.top = t;
        }
        if (layout.used[layout.row] + w > layout.cols) layout.NextRow(&layout.row, &layout.top);
        PlaceFrame(e.frame, layout.used[layout.row], layout.top, width, height);
        layout.used[layout.row] += w;
        if (h > layout.tallest[layout.row]) layout.tallest[layout.row] = h;
        e.placed = 1;
    }
}

// Sets one of the editor flags the box saves with the patch, which a host thread's state save
// reads under the engine lock.
void SetSavedFlag(uint8_t& flag, uint8_t value)
{
    KEngineLockGuard hold;
    flag = value;
}

void SetMinimizeButton(CFrame* f, bool on)
{
    if (f->m_pCaption && f->m_pCaption->m_pMinimize) f->m_pCaption->m_pMinimize->SetState(on ? 1 : 0);
}

void RefreshTitle(CFrame* f)
{
    if (!f->m_pCaption || !f->m_pBox) return;
    const bool output = std::strcmp(f->m_pBox->m_szCategory, "Output") == 0;
    f->m_pCaption->SetTitle(output ? "Output" : f->m_pBox->m_szName);
}

}   // namespace

void CInstrumentWindowComponent::MinimizeAll()
{
    NoteCommand("MinimizeAll", kCmdMinimizeAll);
    const bool shift = m_pRoot && (m_pRoot->m_iModifiers & kModShift);
    for (int i = 0; i < m_iFrameCount; i++) {
        CFrame* f = m_pFrames[i];
        if (!f) continue;
        if (shift) {
            // Only the scopes keep their display strips open.
            if (f->m_pBox) SetSavedFlag(f->m_pBox->m_bEditorFlag2, IsScope(f->m_pBox) ? 1 : 0);
        } else {
            f->m_bMinimized = 1;
            if (f->m_pBox) SetSavedFlag(f->m_pBox->m_bPanelOpen, 0);
            SetMinimizeButton(f, true);
            RefreshTitle(f);
        }
        f->OnRebuild();
    }
}

void CInstrumentWindowComponent::MaximizeAll()
{
    NoteCommand("MaximizeAll", kCmdMaximizeAll);
    const bool shift = m_pRoot && (m_pRoot->m_iModifiers & kModShift);
    for (int i = 0; i < m_iFrameCount; i++) {
        CFrame* f = m_pFrames[i];
        if (!f) continue;
        if (shift) {
            // Every open frame shows its display strip, except the scopes.
            CBox* box = f->m_pBox;
            if (box && box->m_bPanelOpen)
                SetSavedFlag(box->m_bEditorFlag2, box->m_pMachine ? (IsScope(box) ? 0 : 1) : 1);
        } else {
            f->m_bMinimized = 0;
            if (f->m_pBox) SetSavedFlag(f->m_pBox->m_bPanelOpen, 1);
            SetMinimizeButton(f, false);
            RefreshTitle(f);
        }
        f->OnRebuild();
    }
}

void CInstrumentWindowComponent::AutoArrange()
{
    NoteCommand("AutoArrange", kCmdAutoArrange);
    if (!m_pPatch) return;
    ArrangeList* order = new (std::nothrow) ArrangeList;
    if (!order) return;
    ArrangeOrder(this, order);
    const int width = m_iWidth > 0 ? m_iWidth : m_rcClient.right;
    const int height = m_iHeight > 0 ? m_iHeight : m_rcClient.bottom;
    ArrangeLayout(order, width, height);
    delete order;
    InvalidateWires(true);
}

void CInstrumentWindowComponent::RemoveUnused()
{
    NoteCommand("RemoveUnused", kCmdRemoveUnused);
    if (!m_pPatch) return;
    ArrangeList* used = new (std::nothrow) ArrangeList;
    CBox** inputs = new (std::nothrow) CBox*[kMaxBoxInputs];
    CBox** fed = new (std::nothrow) CBox*[kMaxFed];
    if (!used || !inputs || !fed) {
        delete used;
        delete[] inputs;
        delete[] fed;
        return;
    }
    BeginPatchEdit();
    bool removed = true, anyRemoved = false;
    while (removed) {
        removed = false;
        WalkFromOutput(this, used);
        CFrame* listed[kMaxCanvasFrames];
        int listedCount = 0;
        CBox* output = m_pPatch->GetOutputBox();
        for (int i = 0; i < m_iFrameCount; i++) {
            CFrame* f = m_pFrames[i];
            if (!f || !f->m_pBox || f->m_pBox == output) continue;
            if (!used->Holds(f) || !f->m_pBox->m_bEnabled) listed[listedCount++] = f;
        }
        auto isListed = [&](const CFrame* f) {
            for (int k = 0; k < listedCount; k++)
                if (listed[k] == f) return true;
            return false;
        };
        // A scope stays while it watches a frame that stays.
        CFrame* keep[kMaxCanvasFrames];
        int keepCount = 0;
        for (int k = 0; k < listedCount; k++) {
            CBox* box = listed[k]->m_pBox;
            if (!IsScope(box)) continue;
            const int n = box->m_iInputCount < kMaxBoxInputs ? box->m_iInputCount : kMaxBoxInputs;
            for (int i = 0; i < n; i++) {
                CFrame* in = box->m_pInputBoxes[i] ? FindFrame(box->m_pInputBoxes[i]) : nullptr;
                if (in && !isListed(in)) {
                    keep[keepCount++] = listed[k];
                    break;
                }
            }
        }
        for (int k = 0; k < listedCount; k++) {
            CFrame* f = listed[k];
            bool kept = false;
            for (int j = 0; j < keepCount && !kept; j++) kept = keep[j] == f;
            if (kept || !f->m_pBox) continue;
            CBox* box = f->m_pBox;
            std::snprintf(m_szCurrentBoxName, sizeof m_szCurrentBoxName, "%.35s", box->m_szName);
            if (m_pCurrent == f) m_pCurrent = nullptr;
            // The removed module's inputs feed what it fed.
            CPatchChange change;
            Edit().RemoveJoiningInputs(box, inputs, fed, kMaxFed, &change);
            ApplyChange(change);
            removed = anyRemoved = true;
        }
    }
    // The current box went, or another one took its name.
    if (anyRemoved) m_szCurrentBoxName[0] = 0;
    RefreshCaptions();
    EndPatchEdit();
    delete used;
    delete[] inputs;
    delete[] fed;
    InvalidateWires(false);
}
