/*
 * Turns the live window tree into text lines that a click script can read. The tree is searched
 * for frames, the controls of a frame's panel are gathered and put in command id order, and a
 * control is reduced to the window that takes the click. The positions hold only for the layout at
 * the moment of the call.
 */
#include "PatchCalls.h"

#include <algorithm>
#include <cstdio>

#include "Box.h"
#include "editor/Frame.h"
#include "gui/Component.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/KGUI.h"

namespace {

// The window a person clicks for a control: a composite's working part.
CWnd* PointedWindow(CControl* c)
{
    if (!c) return nullptr;
    if (CModControl* m = dynamic_cast<CModControl*>(c)) return m->m_pInner;
    if (CSwitch* s = dynamic_cast<CSwitch*>(c)) return s->m_pButton;
    if (CCombo* k = dynamic_cast<CCombo*>(c)) return k->m_pMenu;
    return c->m_bCreated ? c : nullptr;
}

// The whole parent chain must be visible, not just the window itself. Null counts as shown, so
// callers test the pointer first.
bool Shown(const CWnd* w)
{
    for (; w; w = w->m_pParent)
        if (!w->m_bVisible) return false;
    return true;
}

void Walk(CWnd* w, int depth, std::vector<CFrame*>* frames)
{
    for (CWnd* c = w ? w->m_pFirstChild : nullptr; c && depth < 8; c = c->m_pNext) {
        // The kind tag is what vouches for the cast to CFrame. A found frame is not searched
        // further.
        if (c->m_uKind == FourCC('F', 'R', 'M', 'E')) {
            frames->push_back(static_cast<CFrame*>(static_cast<CWindowPanel*>(c)));
            continue;
        }
        Walk(c, depth + 1, frames);
    }
}

}   // namespace

std::vector<std::string> ListShownPatch(KGUI* root)
{
    std::vector<std::string> lines;
    std::vector<CFrame*> frames;
    Walk(root, 0, &frames);
    char line[512];
    for (CFrame* f : frames) {
        if (!f->m_pBox) continue;
        const char* box = f->m_pBox->m_szName;
        const CPoint at = f->RootOffset();
        std::snprintf(line, sizeof line, "frame %s %d %d %d %d", box, at.x, at.y, f->m_rcClient.right,
                      f->m_rcClient.bottom);
        lines.push_back(line);
        CComponent* p = f->m_pComponent;
        if (!p || !Shown(p)) continue;
        std::vector<CControl*> controls;
        auto table = [&](CControl* const* t, int n) {
            // Slot 0 is passed over, and empty slots are skipped.
            for (int i = 1; i < n; ++i)
                if (t[i]) controls.push_back(t[i]);
        };
        table(p->m_pKnobs, 20);
        table(p->m_pCombos, 10);
        table(p->m_pSwitches, 20);
        table(p->m_pSliders, 20);
        // Controls sharing an id stay in table order: knobs, combos, switches, sliders.
        std::stable_sort(controls.begin(), controls.end(),
                         [](CControl* a, CControl* b) { return a->m_uCommandId < b->m_uCommandId; });
        for (CControl* c : controls) {
            CWnd* w = PointedWindow(c);
            if (!w || !Shown(w)) continue;
            const CPoint cat = w->RootOffset();
            std::snprintf(line, sizeof line, "control %s %u %d %d %d %d", box, c->m_uCommandId, cat.x, cat.y,
                          w->m_rcClient.right, w->m_rcClient.bottom);
            lines.push_back(line);
        }
    }
    return lines;
}
