/*
 * Carries calls between a native editor view and the engine's window tree. Open has the engine
 * build its GUI and keeps the root window in m_pRoot; painting, input and dialog answers go
 * through that pointer and do nothing while it is null. Idle moves downloads on, serves update
 * requests, then runs the engine's idle step. Painting turns a view rectangle into GUI pixels and
 * walks the tree recursively, drawing windows into pixel blocks and copying each window's own
 * block into its parent's. Close and DetachServer clear both server and root, after which the
 * editor cannot be opened again.
 */
#include "PluginEditor.h"
#include "UpdateService.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "CShellPlugin.h"
#include "KServer_Interface.h"
#include "KSynth_Interface.h"
#include "PluginEditorRegistry.h"

namespace {

// Edits made in the engine's editor since the last look reach the host as a change of the
// plug-in's state (only a shell's own host services know how to tell the host).
void ReportEdits(KServer_Interface* server, KSynth_Interface* synth)
{
    if (!server || !synth || synth->TakeEditCount() <= 0) return;
    if (CShellPlugin* shell = dynamic_cast<CShellPlugin*>(server)) shell->StateChanged();
}

constexpr uint32_t kKindControlPanel = FourCC('C', 'N', 'T', 'L');

// Sets the clip of a block to r with origin (0, 0), cut at the block's size.
void SetClipDirect(CPixelBlock* b, const CRect& r)
{
    // SetClip takes a width and height, so right and bottom are exclusive: {10, 20, 50, 60}
    // becomes a 40 by 40 clip at (10, 20).
    b->SetClip(r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0);
}

// True when r lies inside the window's valid rectangle; otherwise the valid rectangle grows to
// cover r as well and the answer is false.
bool InsideValid(CWnd* w, const CRect& r)
{
    CRect& v = w->m_rcValid;
    if (r.right <= v.right && r.bottom <= v.bottom && r.left >= v.left && r.top >= v.top) return true;
    // An all-zero rectangle means nothing is valid yet. Merged like any other it would drag the
    // corner in: a request for {100, 50, 200, 80} would give {0, 0, 200, 80}.
    if (v.left == 0 && v.top == 0 && v.right == 0 && v.bottom == 0) {
        v = r;
    } else {
        if (r.left < v.left) v.left = r.left;
        if (r.top < v.top) v.top = r.top;
        if (r.right > v.right) v.right = r.right;
        if (r.bottom > v.bottom) v.bottom = r.bottom;
    }
    return false;
}

// Runs for each visited window that has its own buffer, before its children are walked, so overlay
// windows below it draw again in the same walk. The recursion stops at an overlay window, whose
// subtree is left to InvalidateChildren.
void MarkOverlayChildren(CWnd* w)
{
    for (CWnd* c = w->m_pFirstChild; c; c = c->m_pNext) {
        if (c->m_bPaintsOverlay) {
            c->m_bDirty = true;
            c->InvalidateChildren();
        } else {
            MarkOverlayChildren(c);
        }
    }
}

// Paints a list of siblings and their subtrees and returns the number of OnPaint calls. R is in
// the parent's coordinates; O is the parent's origin inside the block being drawn to.
int PaintList(CWnd* first, const CRect R, const CPoint O, int depth)
{
    if (!first || depth > 64) return 0;
    int painted_count = 0;
    first->m_rcPaint = R;
    for (CWnd* W = first; W; W = W->m_pNext) {
        if (!W->m_bVisible) continue;
        // R in this window's coordinates. With R = {100, 100, 300, 200} and the window at (120,
        // 50), L is {-20, 50, 180, 150}; a client area of {0, 0, 100, 80} then gives I = {0, 50,
        // 100, 80}.
        const CRect L = {R.left - W->m_rcWindow.left, R.top - W->m_rcWindow.top, R.right - W->m_rcWindow.left,
                         R.bottom - W->m_rcWindow.top};
        const CRect& K = W->m_rcClient;
        // The comparisons are strict, so a window that merely touches the rectangle goes on with
        // an empty intersection.
        if (K.bottom < L.top || K.left > L.right || K.right < L.left || K.top > L.bottom) continue;
        CRect I = {L.left > K.left ? L.left : K.left, L.top > K.top ? L.top : K.top,
                   L.right < K.right ? L.right : K.right, L.bottom < K.bottom ? L.bottom : K.bottom};
        if (I.right < I.left) I.right = I.left;
        if (I.bottom < I.top) I.bottom = I.top;
        const CPoint P = {O.x + W->m_rcWindow.left, O.y + W->m_rcWindow.top};
        // Stays true for a window with its own buffer even when OnPaint was not needed. It turns
        // false when there is no block to draw to, or when a clean window's pixels are already in
        // a back buffer.
        bool painted = true;
        CPixelBlock* B = W->m_pBackBuffer;
        if (B) {
            SetClipDirect(B, I);
            if (!InsideValid(W, I)) {
                SetClipDirect(B, K);
                W->m_rcValid = K;
                W->m_bDirty = true;
                W->InvalidateChildren();
            }
            // The control panel's children are drawn again on every walk that crosses it
            // (below), some with alpha: its background is drawn again first, so that they do
            // not pile up on their own earlier pixels.
            if (W->m_bDirty || W->m_uKind == kKindControlPanel) {
                W->OnPaint();
                W->m_bDirty = false;
                ++CPixelBlock::m_iNumPaintCalls;
                ++painted_count;
            }
        } else {
            CPixelBlock* T = TargetBlockOf(W);
            if (!T) {
                painted = false;
            } else {
                T->SetClip(I.left, I.top, I.right - I.left, I.bottom - I.top, P.x, P.y);
                // A back buffer keeps its pixels between walks, so clean windows are skipped. Any
                // other target is drawn to on every walk, whatever the dirty flag says.
                if (T->m_bBackBuffer) {
                    if (!W->m_bDirty) {
                        painted = false;
                    } else {
                        // The dirty flag is cleared below, so the whole client area must be drawn,
                        // not just I; otherwise the rest would never be filled in. Passing right
                        // and bottom as the size relies on the client area starting at (0, 0).
                        T->SetClip(0, 0, K.right, K.bottom, P.x, P.y);
                        W->OnPaint();
                        W->m_bDirty = false;
                        ++CPixelBlock::m_iNumPaintCalls;
                        ++painted_count;
                    }
                } else {
                    W->OnPaint();
                    ++CPixelBlock::m_iNumPaintCalls;
                    ++painted_count;
                }
            }
        }
        if (painted) {
            if (W->m_uKind == kKindControlPanel) W->InvalidateChildren();
            if (B) MarkOverlayChildren(W);
        }
        if (W->m_pFirstChild) {
            CPixelBlock* T2 = TargetBlockOf(W);
            // Children with neither a target nor a buffer borrow this back buffer for the
            // recursion; the loop after it takes the pointer away again.
            const bool setTargets = T2 && T2->m_bBackBuffer;
            if (setTargets)
                for (CWnd* c = W->m_pFirstChild; c; c = c->m_pNext)
                    if (!c->m_pTarget && !c->m_pBackBuffer) c->m_pTarget = T2;
            // Inside a window's own buffer the children's origin starts again at (0, 0); without
            // one, the offsets add up in P.
            painted_count += PaintList(W->m_pFirstChild, I, B ? CPoint{0, 0} : P, depth + 1);
            if (setTargets)
                for (CWnd* c = W->m_pFirstChild; c; c = c->m_pNext)
                    if (c->m_pTarget == T2) c->m_pTarget = nullptr;
        }
        // Comes after the children, so the copy holds their pixels too. A root has no parent and
        // is not copied; GetPixels reads its block directly.
        if (B && W->m_pParent) {
            CPixelBlock* PT = TargetBlockOf(W->m_pParent);
            if (PT) {
                PT->SetClip(I.left, I.top, I.right - I.left, I.bottom - I.top, P.x, P.y);
                // Drawing the window or its children may have changed this clip, so it is set
                // again before the copy.
                SetClipDirect(B, I);
                PT->CopyBlock(*B);
                W->OnPaintAfterChildren(PT);
            }
        }
        if (painted && W->m_bPaintsOverlay) W->OnPaintOverlay(TargetBlockOf(W->m_pParent ? W->m_pParent : W));
    }
    return painted_count;
}

}   // namespace

int PaintWindowTree(KGUI* root, CRect r)
{
    if (!root) return 0;
    // Only the high side is cut here. For a root 800 wide, 900 to 950 collapses to an empty span
    // at 800; negative edges are cut later, at each window's client area.
    if (r.right > root->m_iWidth) r.right = root->m_iWidth;
    if (r.bottom > root->m_iHeight) r.bottom = root->m_iHeight;
    if (r.left > r.right) r.left = r.right;
    if (r.top > r.bottom) r.top = r.bottom;
    return PaintList(root, r, CPoint{0, 0}, 0);
}

// Returns null when memory runs out or the registry has no free slot.
IPluginEditor* KCreatePluginEditor(KServer_Interface* server)
{
    PluginEditor* editor = new (std::nothrow) PluginEditor(server);
    if (editor && !RegisterPluginEditor(editor)) {
        delete editor;
        editor = nullptr;
    }
    return editor;
}

PluginEditor::PluginEditor(KServer_Interface* server)
    : m_pRoot(nullptr), m_pServer(server), m_pUpdateCheck(nullptr), m_pBankInstall(nullptr)
{
    m_szInstallBankName[0] = 0;
}

PluginEditor::~PluginEditor()
{
    // After an earlier Close or DetachServer the server is null, and this does nothing.
    Close();
    UnregisterPluginEditor(this);
}

KGUI* PluginEditor::Open(int width, int height, void* view)
{
    KSynth_Interface* synth = m_pServer ? m_pServer->GetSynth() : nullptr;
    if (!synth) return nullptr;
    if (synth->GetGUI()) {
        // Another view's GUI is open: it is closed, and that view's later Close leaves ours.
        synth->CloseEditor();
        synth->SetEditorFlags(synth->GetEditorFlags() | kEditorKeepWindow);
    }
    // What a bank install killed while it wrote left in "Patches/" goes now.
    UpdateRemoveStaleDownloads();
    synth->OpenEditor(view, 0, 0, width, height);
    m_pRoot = synth->GetGUI();
    return m_pRoot;
}

void PluginEditor::Reserved() {}

void PluginEditor::Start(int width, int height, void* view)
{
    KSynth_Interface* synth = m_pServer ? m_pServer->GetSynth() : nullptr;
    // The root is not fetched here, so painting and input stay without effect until Open succeeds.
    if (synth) synth->OpenEditor(view, kEditorKindStart, 0, width, height);
}

void PluginEditor::Idle()
{
    if (!m_pRoot || !m_pServer) return;
    // A running bank download moves on with every tick.
    UpdateServiceIdle();
    // The service may show alerts while it runs, and the editor can be closed during them.
    if (!m_pServer) return;
    // A request is served once: the alerts it opens keep this tick running meanwhile.
    const int request = m_bServingRequest ? 0 : m_pServer->GetUpdateRequest();
    // Request 3 goes to the bank install, 1 and 2 to the version check, with 2 setting its last
    // argument. Other values are left unanswered.
    if (request != 0) {
        m_bServingRequest = true;
        char version[40] = {0};
        const char name[48] = {0};   // the user's name and id: none are kept
        const char id[32] = {0};
        if (KSynth_Interface* synth = m_pServer->GetSynth()) synth->GetVersion(version);
        version[sizeof version - 1] = 0;
        if (request == 3) {
            char list[kBankListSize];
            // The buffer goes both ways: it carries the chosen bank name in, and on result 1 it is
            // handed to the server as the bank list.
            std::snprintf(list, sizeof list, "%s", m_szInstallBankName);
            const int result = m_pBankInstall ? m_pBankInstall(list, name, id, m_pServer) : 0;
            list[sizeof list - 1] = 0;
            m_pServer->InitiateUpdate(true);
            if (result == 1) m_pServer->SetBankUpdate(0, list);
        } else if (request == 1 || request == 2) {
            if (m_pUpdateCheck) m_pUpdateCheck(version, name, id, request == 2);
            m_pServer->InitiateUpdate(true);
        }
        m_bServingRequest = false;
    }
    if (!m_pServer) return;
    if (KSynth_Interface* synth = m_pServer->GetSynth()) {
        synth->EditorIdle();
        // After the engine's idle step, so edits made in it are reported in the same tick.
        ReportEdits(m_pServer, synth);
    }
}

bool PluginEditor::IsDirty()
{
    return m_pRoot && m_pRoot->m_bDirtyList;
}

void PluginEditor::Close()
{
    // A bank download of this editor ends with it: nothing is installed.
    if (m_pServer) UpdateServiceAbort(m_pServer);
    if (m_pServer) {
        // Edits of the last moments before the close are not lost to the host.
        ReportEdits(m_pServer, m_pServer->GetSynth());
        m_pServer->EditorClosed();
        if (KSynth_Interface* synth = m_pServer->GetSynth()) {
            const uint32_t flags = synth->GetEditorFlags();
            // The bit serves one Close: it is cleared here and the engine's GUI stays open for the
            // view that now uses it.
            if (flags & kEditorKeepWindow)
                synth->SetEditorFlags(flags & ~kEditorKeepWindow);
            else
                synth->CloseEditor();
        }
    }
    m_pServer = nullptr;
    m_pRoot = nullptr;
}

void PluginEditor::DetachServer()
{
    // The shell is going away and its engine closes the GUI with it: the root is not ours to
    // reach any more either (a view that still gets events must not paint into a freed root).
    m_pServer = nullptr;
    m_pRoot = nullptr;
}

void PluginEditor::FlushDirtyRects()
{
    if (m_pRoot) m_pRoot->SendDirtyRects();
}

void PluginEditor::Paint(void*, int x, int y, int w, int h)
{
    if (!m_pRoot) return;
    const int64_t S = m_pRoot->m_iScale > 0 ? m_pRoot->m_iScale : 256;
    // 64 bits, so neither x + w nor the multiplication by 256 can overflow.
    int64_t l = x, t = y, r = int64_t(x) + w, b = int64_t(y) + h;
    if (S != 256) {
        l = l * 256 / S;
        t = t * 256 / S;
        // The extra pixel covers the fraction lost in the division. At scale 512, x = 101 and w =
        // 50 end at 151, which is 75.5 GUI pixels: 75 + 1 = 76.
        r = r * 256 / S + 1;
        b = b * 256 / S + 1;
    }
    const int64_t W = m_pRoot->m_iWidth, H = m_pRoot->m_iHeight;
    if (r > W) r = W;
    if (b > H) b = H;
    if (l > r) l = r;
    if (t > b) t = b;
    // Far outside on the low side: nothing of the GUI is asked for.
    if (r < 0 || b < 0) return;
    // The view counts y upward, the GUI downward. With H = 600, view rows 0 to 100 become GUI rows
    // 500 to 600.
    const CRect rect = {int(l), int(H - b), int(r), int(H - t)};
    PaintWindowTree(m_pRoot, rect);
}

int PluginEditor::GetXRes()
{
    return m_pRoot ? m_pRoot->m_iWidth : 0;
}
int PluginEditor::GetYRes()
{
    return m_pRoot ? m_pRoot->m_iHeight : 0;
}
int PluginEditor::GetScale()
{
    return m_pRoot ? m_pRoot->m_iScale : 256;
}
bool PluginEditor::GetRetina()
{
    return m_pRoot && m_pRoot->m_bHighResolution;
}

uint32_t* PluginEditor::GetPixels(int x, int y)
{
    if (!m_pRoot) return nullptr;
    CPixelBlock* block = m_pRoot->m_pBackBuffer ? m_pRoot->m_pBackBuffer : m_pRoot->m_pTarget;
    if (!block || !block->m_pPixels) return nullptr;
    // Painting leaves a narrow clip behind; it is opened to the whole block even when the position
    // turns out to be outside.
    block->SetClip(0, 0, block->m_iWidth, block->m_iHeight, 0, 0);
    if (x < 0 || y < 0 || x >= m_pRoot->m_iWidth || y >= m_pRoot->m_iHeight || x >= block->m_iWidth ||
        y >= block->m_iHeight)
        return nullptr;
    // Rows are as long as the block is wide: in a block 800 wide, (10, 2) lies 1610 pixels in.
    return block->m_pPixels + size_t(y) * size_t(block->m_iWidth) + size_t(x);
}

void PluginEditor::Mouse(uint32_t code, int x, int y, uint32_t flags)
{
    if (!m_pRoot) return;
    if (code == kMouseWEEL)
        m_pRoot->DeliverWheel(flags, y);
    else
        m_pRoot->OnShellMouse(code, flags, CPoint{x, y});
}

int PluginEditor::Key(uint32_t code, int key)
{
    // Keys go to the root's first child alone, and its answer is returned; 0 also stands for no
    // window or another code.
    if (!m_pRoot || !m_pRoot->m_pFirstChild) return 0;
    if (code == kKeyDown) return m_pRoot->m_pFirstChild->OnKeyDown(key, 1);
    if (code == kKeyUp) return m_pRoot->m_pFirstChild->OnKeyUp(key, 1);
    return 0;
}

void PluginEditor::AnswerForm(int answered)
{
    if (m_pRoot) m_pRoot->AnswerForm(answered);
}

void PluginEditor::AnswerChoice(int choice)
{
    if (m_pRoot) m_pRoot->AnswerChoice(choice);
}

void PluginEditor::AnswerFileDialog(int answered, const char* path)
{
    if (m_pRoot) m_pRoot->AnswerFileDialog(answered, path);
}

bool PluginEditor::FileDialogPending()
{
    return m_pRoot && m_pRoot->FileDialogPending();
}

void PluginEditor::SetModifiers(int word)
{
    if (m_pRoot) m_pRoot->m_iModifiers = word;
}

// These callbacks live in the root window, so one set before Open is dropped, and a new root needs
// them set again.
#define ROOT_SETTER(Name, Type)                                                                                        \
    void PluginEditor::Set##Name(Type fn)                                                                              \
    {                                                                                                                  \
        if (m_pRoot) m_pRoot->Name = fn;                                                                               \
    }
ROOT_SETTER(AppInvalidateCallback, AppInvalidateCallbackFn)
ROOT_SETTER(AppCreateMenu, AppCreateMenuFn)
ROOT_SETTER(AppDestroyMenu, AppDestroyMenuFn)
ROOT_SETTER(AppAddMenuItem, AppAddMenuItemFn)
ROOT_SETTER(AppShowMenu, AppShowMenuFn)
ROOT_SETTER(AppAddMenu, AppAddMenuFn)
ROOT_SETTER(AppClientToScreen, AppClientToScreenFn)
ROOT_SETTER(AppScreenToClient, AppScreenToClientFn)
ROOT_SETTER(AppSetMenuItem, AppSetMenuItemFn)
ROOT_SETTER(AppClearMenu, AppClearMenuFn)
ROOT_SETTER(AppAlert, AppAlertFn)
ROOT_SETTER(AppShowCursor, AppShowCursorFn)
ROOT_SETTER(AppOpenFileDialog, AppOpenFileDialogFn)
ROOT_SETTER(AppSaveFileDialog, AppSaveFileDialogFn)
ROOT_SETTER(AppAboutDialog, AppAboutDialogFn)
ROOT_SETTER(AppDialogGetString, AppDialogGetStringFn)
ROOT_SETTER(AppDialogProperties, AppDialogPropertiesFn)
ROOT_SETTER(AppDialogSize, AppDialogSizeFn)
ROOT_SETTER(AppResize, AppResizeFn)
ROOT_SETTER(AppGetPixelSize, AppGetPixelSizeFn)
#undef ROOT_SETTER

void PluginEditor::SetAppUpdateCheck(AppUpdateCheckFn fn)
{
    // Kept in the editor rather than the root, so it may be set before Open.
    m_pUpdateCheck = fn;
}
void PluginEditor::SetAppBankInstall(AppBankInstallFn fn)
{
    m_pBankInstall = fn;
}

void PluginEditor::SetInstallBankName(const char* name)
{
    // A longer name is cut to fit and null becomes an empty text; Idle reads it when it serves
    // request 3.
    std::snprintf(m_szInstallBankName, sizeof m_szInstallBankName, "%s", name ? name : "");
}
