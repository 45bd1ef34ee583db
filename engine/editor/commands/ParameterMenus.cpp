// The parameter menu of a module panel's control and the knob menu of a control panel knob,
// both built anew each time one opens (command 10009).
#include <cstdio>
#include <cstring>

#include "Box.h"
#include "EventControl.h"
#include "Instrument.h"
#include "KSynth.h"
#include "Machine.h"
#include "Param.h"
#include "ParamKinds.h"
#include "editor/ControlPanel.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "editor/commands/MenuMarks.h"
#include "gui/Composites.h"
#include "gui/Control.h"
#include "gui/PopupMenu.h"

namespace {

// States for SetItemState, which takes one per call, so an item that is both checked and disabled
// needs two calls, as "Show Mod" does. None of them is 0, which leaves 0 free to mean "no state"
// in the helpers below.
enum { kStateDisabled = 1, kStateEnabled = 2, kStateChecked = 3, kStateUnchecked = 4 };

// The order in which a parameter's "Input" lists the patch's boxes.
const int kSourceMenuOrder[kBoxCategories] = {kCatModulator, kCatGenerator, kCatController,
                                                   kCatAmplifier, kCatFilter,    kCatEffect};

const char* const kKeyNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// Two characters each, so that the octave can follow directly: note 60 becomes "C-5" (60 % 12 = 0,
// 60 / 12 = 5) and note 61 becomes "C#5".
const char* const kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
// In the byte order of m_iMidiAmounts: the lowest byte belongs to "Mod.Wheel", the highest to
// "Timbre".
const char* const kExpressionNames[4] = {"Mod.Wheel", "Aftertouch", "Velocity", "Timbre"};

// The MPE pitch-bend ranges of "MPE PB Range", in semitones.
const int kMpeRanges[6] = {2, 4, 12, 24, 48, 96};
// Depth items of an "Expression" group: 64, 56, ... -64.
constexpr int kExpressionItems = 17;

int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Appends an item and sets its state (0: leave it as it is).
void Item(CPopupMenu* menu, const char* text, uint32_t id, int state = 0)
{
    // After a failed append, m_iCount - 1 is still the item before, so returning here keeps the
    // state from landing on the wrong one.
    if (!menu->AppendMenuItem(text, id)) return;
    if (state) menu->SetItemState(menu->m_iCount - 1, state);
}

void Separator(CPopupMenu* menu)
{
    menu->AppendMenuItem("-", 0);
}

void SubmenuItem(CPopupMenu* menu, const char* text, CPopupMenu* child, int state = 0)
{
    // A null child means the submenu could not be made. The entry is then left out and the rest of
    // the menu is built as usual.
    if (!child || !menu->AppendSubmenu(text, child)) return;
    if (state) menu->SetItemState(menu->m_iCount - 1, state);
}

}   // namespace

// ---------------------------------------------------------------------------------------

int CInstrumentWindowComponent::OptionItemPosition(const CParam* param, unsigned offer)
{
    if (!param) return -1;
    // Positions start at 3 and count only the switches this parameter offers, in table order. If
    // just the second and fourth table entries are offered, they get 3 and 4. The result is the
    // offset of the item's command id from kCmdParamOptionFirst, so reordering the table or
    // changing the offers changes the ids.
    int position = 3;
    for (const ParamOptionSwitch& s : kParamOptionSwitches) {
        if (!(param->m_iFlags & s.offer)) continue;
        if (s.offer == offer) return position;
        position++;
    }
    return -1;
}

// The parameter of the control whose menu was opened last. It is null when no menu control is set,
// so callers have to test it.
CParam* CInstrumentWindowComponent::MenuParam() const
{
    return m_pMenuControl ? m_pMenuControl->m_pParam : nullptr;
}

// Frees the previous menu, then appends one section after another as the flags of p ask for them.
// Submenus come from sub() and are hung in with SubmenuItem. With a null p the menu stays empty.
void CInstrumentWindowComponent::BuildParameterMenu(CParam* p)
{
    // The submenus are deleted one by one through the array that sub() fills, and the count goes
    // back to 0 so the new build starts at its first entry. m_pSourceMenu only points at one of
    // them, so it is cleared and not deleted.
    for (int k = 0; k < m_iParamSubmenuCount && k < kMaxParamSubmenus; k++) delete m_pParamSubmenus[k];
    m_iParamSubmenuCount = 0;
    m_pSourceMenu = nullptr;
    delete m_pParamMenu;
    m_pParamMenu = NewMenu();
    CPopupMenu* menu = m_pParamMenu;
    if (!menu || !p) return;
    // Makes a submenu and records it for deletion at the next build. It gives null when the array
    // is full or no menu could be made, so each caller must test the result before filling it.
    auto sub = [this]() -> CPopupMenu* {
        if (m_iParamSubmenuCount >= kMaxParamSubmenus) return nullptr;
        CPopupMenu* m = NewMenu();
        if (m) m_pParamSubmenus[m_iParamSubmenuCount++] = m;
        return m;
    };
    char text[kMenuItemTextSize];
    const unsigned flags = p->m_iFlags;
    // The slot index counts only when m_bHasControl is set and the index lies within the slots.
    // This decides the check marks on the slot, on "none" and on "Control" itself.
    const bool linked = p->m_bHasControl && p->m_iAutomationIndex >= 0 && p->m_iAutomationIndex < kAutomationSlots;

    // The modulation sources.
    if (flags & kParamModulatable) {
        CPopupMenu* sources = sub();
        if (sources) {
            m_pSourceMenu = sources;
            Item(sources, "New", kCmdNewModulator);
            Separator(sources);
            // Ids run on across the categories and a null box takes none, so an id gives the
            // position in this list and not a category or box index.
            uint32_t id = kCmdModulationInputFirst;
            for (int k = 0; m_pPatch && k < kBoxCategories; k++) {
                const int c = kSourceMenuOrder[k];
                for (int i = 0; i < m_pPatch->m_iBoxCount[c] && i < kMaxCategoryBoxes; i++) {
                    CBox* b = m_pPatch->m_pBoxes[c][i];
                    // The last id of the range is never given to a box. It stays free for "none",
                    // which takes the id right after the last listed box and so moves with their
                    // number.
                    if (!b || id >= kCmdModulationInputLast) continue;
                    Item(sources, b->m_szName, id++);
                }
            }
            Item(sources, "none", id);
            const int n = Clamp(p->m_iSourceCount, 0, kMaxModSources);
            // Sources are matched by box name, not by id. Items 0 and 1 are "New" and its
            // separator, so the walk starts at 2 and a source called "New" cannot check the
            // command.
            for (int i = 2; i < sources->m_iCount; i++) {
                const char* t = sources->ItemText(i);
                if (NamedIn<kSourceNameSize>(t, p->m_szSources, n)) sources->SetItemState(i, kStateChecked);
            }
        }
        SubmenuItem(menu, "Input", sources);
        Item(menu, "Reset", kCmdResetParameter);
        CPopupMenu* mode = sub();
        if (mode) {
            Item(mode, "Linear", kCmdModModeLinear, p->m_iModMode == 0 ? kStateChecked : 0);
            Item(mode, "Range Scaled", kCmdModModeRangeScaled, p->m_iModMode == 1 ? kStateChecked : 0);
        }
        SubmenuItem(menu, "Mod.Mode", mode);
        Separator(menu);
        Item(menu, "Show Mod", kCmdToggleParamShowMod, p->m_bShowModulation ? kStateChecked : 0);
        // The global switch overrides the parameter's own setting: the item then shows as checked
        // and cannot be changed here.
        if (g_iShowModulation) {
            menu->SetItemState(menu->m_iCount - 1, kStateChecked);
            menu->SetItemState(menu->m_iCount - 1, kStateDisabled);
        }
    } else {
        Item(menu, "Reset", kCmdResetParameter);
        Separator(menu);
    }

    // The automation controls: links to parameters that were unlinked elsewhere go first.
    if (CPopupMenu* control = sub()) {
        CEventControl* slots = m_pPatch ? m_pPatch->m_Controls : nullptr;
        // This must run before the labels are made, because they read the target count and the
        // first target's name.
        for (int s = 0; slots && s < kAutomationSlots; s++) slots[s].PruneUnlinked();
        for (int s = 0; s < kAutomationSlots; s++) {
            const CEventControl* c = slots ? &slots[s] : nullptr;
            const int n = c ? Clamp(c->m_iTargetCount, 0, kMaxControlTargets) : 0;
            const char* name = n > 0 && c->m_pTargets[0] && c->m_pTargets[0]->m_pszName ? c->m_pTargets[0]->m_pszName : "";
            // Only the first target is named and " +" stands for the others: slot 3 with two
            // targets, the first called "Cutoff", reads "3: Cutoff +". Without a patch the slots
            // are still listed, as empty ones.
            if (n == 0) std::snprintf(text, sizeof text, "%d: ", s);
            else if (n == 1) std::snprintf(text, sizeof text, "%d: %s", s, name);
            else std::snprintf(text, sizeof text, "%d: %s +", s, name);
            Item(control, text, kCmdAssignSlotFirst + uint32_t(s),
                 linked && p->m_iAutomationIndex == s ? kStateChecked : 0);
        }
        Item(control, "none", kCmdAssignNoSlot, linked ? 0 : kStateChecked);
        SubmenuItem(menu, "Control", control, linked ? kStateChecked : 0);
    }

    // The range list (a parameter with an MPE pitch-bend range offers that instead).
    bool rangeAdded = false;
    if ((flags & kParamRangeIndex) && !(flags & kParamMpeRange)) {
        const int kind = p->m_iRangeKind;
        const ParamChoiceList& list = RangeKindChoices(kind);
        const int sel = p->m_iRangeIndex;
        // For these two kinds the title is itself a format, filled with a key name or with a
        // number counted from 420, so index 20 gives 440. Other titles go through "%s", which
        // prints a percent sign in them as it is.
        if (kind == kRangeKindBaseKey) std::snprintf(text, sizeof text, list.title, kKeyNames[Clamp(sel, 0, 11)]);
        else if (kind == kRangeKindTuning) std::snprintf(text, sizeof text, list.title, sel + 420);
        else std::snprintf(text, sizeof text, "%s", list.title);
        if (CPopupMenu* range = sub()) {
            const int n = RangeKindItemCount(kind, p->m_iRangeLimit);
            char item[kMenuItemTextSize];
            for (int i = 0; i < n; i++) {
                // A list without item strings is numbered instead, counting from 420 like the
                // tuning title: item 20 becomes 440.
                if (list.items) std::snprintf(item, sizeof item, "%s", list.items[i]);
                else std::snprintf(item, sizeof item, list.format ? list.format : "%d", 420 + i);
                Item(range, item, kCmdRangeSelectionFirst + uint32_t(i), i == sel ? kStateChecked : 0);
            }
            Separator(menu);
            SubmenuItem(menu, text, range);
            rangeAdded = true;
        }
    }

    // The scale list.
    if (flags & kParamPower) {
        // Range and scale form one group. The separator written ahead of the range serves both, so
        // another is needed only when no range was added.
        if (!rangeAdded) Separator(menu);
        const int kind = p->m_iUnits;
        const int value = p->m_iPower;
        const ParamChoiceList& list = ScaleKindChoices(kind);
        if (kind == kScaleKindNoteRange) {
            // Both notes are packed in one value, the minimum in the low byte and the maximum in
            // the next. 0x6024 gives lo 36 and hi 96, shown as "C-3" and "C-8".
            const int lo = value & 0xFF, hi = (value >> 8) & 0xFF;
            CPopupMenu* min = sub();
            CPopupMenu* max = sub();
            char item[kMenuItemTextSize];
            for (int n = 0; n < 128 && min && max; n++) {
                std::snprintf(item, sizeof item, "%s%d", kNoteNames[n % 12], n / 12);
                // Notes that would put the minimum above the maximum are disabled: with 36 and 96,
                // "Note Min" disables 97 to 127 and "Note Max" disables 0 to 35. Both menus start
                // empty, so note n is also item n, which the SetItemState calls rely on.
                Item(min, item, kCmdScaleValueFirst + uint32_t(n), n > hi ? kStateDisabled : 0);
                if (n == lo) min->SetItemState(n, kStateChecked);
                Item(max, item, kCmdNoteMaxFirst + uint32_t(n), n < lo ? kStateDisabled : 0);
                if (n == hi) max->SetItemState(n, kStateChecked);
            }
            std::snprintf(text, sizeof text, "Note Min\t[%s%d]", kNoteNames[lo % 12], lo / 12);
            SubmenuItem(menu, text, min);
            std::snprintf(text, sizeof text, "Note Max\t[%s%d]", kNoteNames[hi % 12], hi / 12);
            SubmenuItem(menu, text, max);
        } else if (CPopupMenu* scale = sub()) {
            int checked = value;
            // This kind packs two choices: the low byte picks the list item and the next byte the
            // curve. 0x0203 checks item 3 and "Exponential". For the other kinds the whole value
            // is the item index.
            if (kind == kScaleKindModLink) {
                CPopupMenu* curve = sub();
                if (curve) {
                    static const char* const kCurves[3] = {"Linear", "Parabolic", "Exponential"};
                    for (int i = 0; i < 3; i++)
                        Item(curve, kCurves[i], kCmdResponseCurveFirst + uint32_t(i),
                             i == ((value >> 8) & 0xFF) ? kStateChecked : 0);
                }
                SubmenuItem(scale, "Curve", curve);
                Separator(scale);
                checked = value & 0xFF;
            }
            for (int i = 0; i < list.count && list.items; i++)
                Item(scale, list.items[i], kCmdScaleValueFirst + uint32_t(i), i == checked ? kStateChecked : 0);
            if (kind == kScaleKindModLink) Separator(menu);
            // This title is a format too and counts from one: value 3 is shown as 4.
            if (kind == kScaleKindBaseOctave) std::snprintf(text, sizeof text, list.title, value + 1);
            else std::snprintf(text, sizeof text, "%s", list.title);
            // Inside a sub-patch the headroom entry stays visible but cannot be opened.
            const bool headroomLocked = kind == kScaleKindHeadroom && m_iSubPatchLevel > 0;
            SubmenuItem(menu, text, scale, headroomLocked ? kStateDisabled : 0);
        }
    }

    // The option switches.
    bool first = true;
    for (const ParamOptionSwitch& s : kParamOptionSwitches) {
        if (!(flags & s.offer)) continue;
        // The first offered switch opens the group and the linear one starts a group of its own.
        // When the linear one comes first, the single test still gives just one separator.
        if (first || s.offer == kParamOfferLinear) Separator(menu);
        first = false;
        const char* label = s.label;
        if (s.offer == kParamOfferConstantPower && p->m_pszName && std::strcmp(p->m_pszName, "Amp") == 0)
            label = "Power Gain";
        const bool set = (p->m_iFlags2 & s.bit) != 0;
        // m_iFlags tells whether a switch is offered, m_iFlags2 whether its bit is set. The analog
        // switch is stored inverted, so its item is checked while the bit is clear.
        const bool on = s.offer == kParamOfferAnalog ? !set : set;
        Item(menu, label, kCmdParamOptionFirst + uint32_t(OptionItemPosition(p, s.offer)), on ? kStateChecked : 0);
    }

    // The module's MPE pitch-bend range.
    if (flags & kParamMpeRange) {
        CFrame* frame = dynamic_cast<CFrame*>(m_pCurrent);
        CMachine* module = frame && frame->m_pBox ? frame->m_pBox->m_pMachine : p->m_pOwner;
        // 48 stands in when there is no module or no function to ask. It is one of kMpeRanges, so
        // an item is checked then as well; a range outside that table checks none.
        const int range = g_pfnGetMpeBendRange && module ? g_pfnGetMpeBendRange(module) : 48;
        if (CPopupMenu* mpe = sub()) {
            char item[kMenuItemTextSize];
            for (int i = 0; i < 6; i++) {
                std::snprintf(item, sizeof item, "%d Semitones", kMpeRanges[i]);
                Item(mpe, item, kCmdMpeRangeFirst + uint32_t(i), kMpeRanges[i] == range ? kStateChecked : 0);
            }
            std::snprintf(text, sizeof text, "%s\t[%3d]", "MPE PB Range", range);
            SubmenuItem(menu, text, mpe);
        }
    } else if (flags & kParamMidiAmounts) {
        // The MPE expression depths.
        CPopupMenu* expression = sub();
        for (int g = 0; g < 4 && expression; g++) {
            // Four signed depths are packed in one value, and the cast to int8_t restores the
            // sign: a low byte of 0xF8 is -8, which checks item 9 (64 - 8 * 9) under "Mod.Wheel".
            // A depth that is no multiple of 8 checks no item but still shows in the group's
            // label.
            const int depth = int(int8_t((uint32_t(p->m_iMidiAmounts) >> (8 * g)) & 0xFF));
            CPopupMenu* group = sub();
            if (!group) break;
            char item[kMenuItemTextSize];
            for (int i = 0; i < kExpressionItems; i++) {
                const int d = 64 - 8 * i;
                if (d) std::snprintf(item, sizeof item, "%+3d", d);
                else std::snprintf(item, sizeof item, "-%4d-", d);
                // Each group has 64 ids, more than its 17 items need, so the id offset holds both
                // numbers. "Velocity" (group 2) at depth 0 (item 8) has offset 136: 136 / 64 = 2,
                // 136 % 64 = 8.
                Item(group, item, kCmdExpressionDepthFirst + uint32_t(64 * g + i), d == depth ? kStateChecked : 0);
            }
            std::snprintf(text, sizeof text, "%s\t[%+3d]", kExpressionNames[g], depth);
            SubmenuItem(expression, text, group);
        }
        Separator(menu);
        SubmenuItem(menu, "Expression", expression);
    }

    // The edited side of a left/right pair.
    if (flags & kParamSplit) {
        CFrame* frame = dynamic_cast<CFrame*>(m_pCurrent);
        const bool stereo = frame && frame->m_pBox && frame->m_pBox->m_iChannels == 2;
        if (CPopupMenu* side = sub()) {
            static const char* const kSides[3] = {"L+R", "Left", "Right"};
            // On a box that is not stereo, "L+R" is checked whatever side the parameter holds. The
            // stored side is not changed, and the entry is disabled below.
            const int edited = stereo ? p->m_iEditSide : 0;
            for (int i = 0; i < 3; i++)
                Item(side, kSides[i], kCmdEditSideFirst + uint32_t(i), i == edited ? kStateChecked : 0);
            Separator(menu);
            SubmenuItem(menu, "Stereo", side, stereo ? 0 : kStateDisabled);
        }
    }
}

// The ids are the same for all slots, so the items do not tell which knob they belong to.
// OnParameterMenu stores the slot in m_iKnobSlot before it calls this. A slot out of range still
// gets a menu, with the plain MIDI label.
void CInstrumentWindowComponent::BuildControlKnobMenu(int slot)
{
    delete m_pKnobMenu;
    m_pKnobMenu = NewMenu();
    CPopupMenu* menu = m_pKnobMenu;
    if (!menu) return;
    const CEventControl* c =
        m_pPatch && slot >= 0 && slot < kAutomationSlots ? &m_pPatch->m_Controls[slot] : nullptr;
    Item(menu, "Unlink Control", kCmdUnlinkControl);
    Item(menu, "Rename Control", kCmdRenameControl);
    Separator(menu);
    Item(menu, "Set Max", kCmdSetControlMax);
    Item(menu, "Set Min", kCmdSetControlMin);
    Item(menu, "Clear Min/Max", kCmdClearControlRange);
    Separator(menu);
    char text[kMenuItemTextSize];
    // A negative controller means none is assigned. Controller 74 reads "Assign Midi Control
    // (0x4a)".
    if (!c || c->m_iController < 0) std::snprintf(text, sizeof text, "%s", "Assign Midi Control");
    else std::snprintf(text, sizeof text, "%s (0x%x)", "Assign Midi Control", unsigned(c->m_iController));
    // Within a sub-patch only the two MIDI entries are disabled; unlinking, renaming and the
    // min/max items stay available.
    const int state = m_iSubPatchLevel > 0 ? kStateDisabled : 0;
    Item(menu, text, kCmdLearnMidiControl, state);
    Item(menu, "Clear Midi Control", kCmdClearMidiControl, state);
}

void CInstrumentWindowComponent::OnParameterMenu()
{
    NoteCommand("OnParameterMenu", kCmdParamMenu);
    // A control panel slot knob reports to this window directly.
    CWnd* sender = CWindowPanel::m_pCurrentControl;
    // Taken once and cleared, so a knob left over from this call cannot divert the next menu from
    // a frame's control.
    CWindowPanel::m_pCurrentControl = nullptr;
    if (sender && m_pControlPanel) {
        for (int i = 0; i < kPanelSlotKnobs; i++) {
            CKnob* knob = m_pControlPanel->SlotKnob(i);
            // The sender may be the knob itself or the inner window it holds; both stand for the
            // same slot.
            if (!knob || (sender != knob && sender != knob->m_pInner)) continue;
            // Slots are numbered on across the pages, so the first knob of page 1 is slot
            // kPanelSlotKnobs.
            m_iKnobSlot = m_pControlPanel->m_iPage * kPanelSlotKnobs + i;
            m_pKnobControl = knob;
            BuildControlKnobMenu(m_iKnobSlot);
            RunPopupMenu(m_pKnobMenu, m_ptSaved.x, m_ptSaved.y);
            return;
        }
        // A sender that is no slot knob opens nothing. Going on from here would open the menu of
        // whichever frame control happens to be current.
        return;
    }
    // A frame's control: the frame is the canvas's current window.
    CFrame* frame = dynamic_cast<CFrame*>(m_pCurrent);
    CControl* control = frame ? dynamic_cast<CControl*>(frame->m_pCurrentControl) : nullptr;
    if (!frame || !control || !control->m_pParam || !m_pPatch) return;
    // Set before the menu runs, because the commands it sends find their parameter and module
    // through these two members.
    m_pMenuControl = control;
    m_pMenuFrame = frame;
    if (frame->m_pBox) {
        // The length is limited to one less than the destination, which leaves room for the
        // terminating zero; a longer box name is cut.
        const size_t n = strnlen(frame->m_pBox->m_szName, sizeof m_szCurrentBoxName - 1);
        std::memcpy(m_szCurrentBoxName, frame->m_pBox->m_szName, n);
        m_szCurrentBoxName[n] = 0;
    }
    BuildParameterMenu(control->m_pParam);
    RunPopupMenu(m_pParamMenu, frame->m_ptSaved.x, frame->m_ptSaved.y);
}
