/*
 * Hands a module's settings to another module when a box switches between them. Parameters are
 * paired by index and must also have the same name. Ordinary parameters copy their values and
 * modulation sources, while "Mode" is translated through the mode texts, since the same entry
 * number may mean something else in the new module. Given a patch, it then moves an automation
 * link from a sibling candidate to the new parameter. The family test and the mode texts come from
 * the installed hooks.
 */
#include "ModuleCarry.h"

#include <cstdint>
#include <cstring>

#include "Box.h"
#include "EventControl.h"
#include "Instrument.h"
#include "Machine.h"
#include "Param.h"

namespace {

// Borrowed, not copied, so the hooks object must outlive its use here. While it is null no module
// counts as carrying settings and modes aren't translated.
const KModuleCarryHooks* s_pCarryHooks = nullptr;

CParam* ParamAt(CMachine* m, int i)
{
    return m && i >= 0 && i < m->m_iParamCount && i < kMaxParams ? m->m_pParams[i] : nullptr;
}

bool SameName(const CParam* a, const CParam* b)
{
    return a && b && a->m_pszName && b->m_pszName && std::strcmp(a->m_pszName, b->m_pszName) == 0;
}

const char* ModeText(CMachine* m, int entry)
{
    const KModuleCarryHooks* h = s_pCarryHooks;
    if (!h || !h->modeName || entry < 0 || entry >= h->modeEntries) return nullptr;
    return h->modeName(m, entry);
}

void CarryMode(CMachine* oldModule, CParam* oldParam, CMachine* newModule, CParam* newParam)
{
    const int entries = s_pCarryHooks ? s_pCarryHooks->modeEntries : 0;
    const float v = oldParam->m_fValue;
    // Written as a negated range test so that NaN is rejected too, before the value is converted
    // to an entry number. Without hooks entries is 0 and nothing passes.
    if (!(v >= 0.0f && v < float(entries))) return;
    const char* oldText = ModeText(oldModule, int(v));
    if (!oldText) return;
    // The mode's name without its last character, looked up in the new module's modes.
    char key[32];
    // At most 31 characters are read, leaving room for the terminator. Dropping the last one lets
    // variants match: "Low 2" becomes "Low ", which is found in "Low 4". The first entry
    // containing the key wins, and without a match the new parameter keeps its mode.
    size_t n = strnlen(oldText, sizeof key - 1);
    if (n > 0) n--;
    std::memcpy(key, oldText, n);
    key[n] = 0;
    for (int e = 0; e < entries; e++) {
        const char* text = ModeText(newModule, e);
        if (text && std::strstr(text, key)) {
            newParam->SetValue(float(e));
            return;
        }
    }
}

void CarryValues(CParam* from, CParam* to)
{
    to->SetValue(from->m_fValue);
    to->SetSecondValue(from->m_fValue2);
    to->m_iEditSide = from->m_iEditSide;
    // The range is copied only when both parameters share at least one of the three lowest flag
    // bits.
    if ((from->m_iFlags & to->m_iFlags & 7u) != 0) {
        to->m_iRangeIndex = from->m_iRangeIndex;
        to->m_fRangeFactor = from->m_fRangeFactor;
    }
    if ((to->m_iFlags & kParamPower) && to->m_iUnits == 8) to->m_iPower = from->m_iPower;
    int count = from->m_iSourceCount < 0 ? 0 : from->m_iSourceCount;
    if (count > kMaxModSources) count = kMaxModSources;
    for (int j = 0; j < count; j++) {
        to->SetModSource(j, from->m_pSources[j], from->m_fAmounts[j]);
        // A source not resolved to a box keeps its name.
        if (!from->m_pSources[j]) to->m_szSources.Set(j, from->m_szSources[j]);
    }
    // Set after the slots are filled, so it equals the clamped number copied, and 0 when the old
    // parameter had no sources. The modulation buffer is updated last, once sources, amounts and
    // count are all in place.
    to->m_iSourceCount = count;
    to->UpdateModBuffer(true);
}

bool IsTarget(const CEventControl& control, const CParam* p)
{
    for (int t = 0; t < control.m_iTargetCount && t < kMaxControlTargets; t++)
        if (control.m_pTargets[t] == p) return true;
    return false;
}

}   // namespace

void SetModuleCarryHooks(const KModuleCarryHooks* hooks)
{
    s_pCarryHooks = hooks;
}

bool CarriesModuleSettings(const CMachine* module)
{
    const KModuleCarryHooks* h = s_pCarryHooks;
    return module && h && h->carries && h->carries(module);
}

void CarryModuleSettings(CInstrument* patch, CBox* box, CMachine* oldModule, CMachine* newModule)
{
    if (!box || !oldModule || !newModule || oldModule == newModule) return;
    // Only indexes present in both modules can pair up: with 12 and 9 parameters, 0 to 8 are
    // compared.
    const int count =
        oldModule->m_iParamCount < newModule->m_iParamCount ? oldModule->m_iParamCount : newModule->m_iParamCount;
    for (int i = 0; i < count && i < kMaxParams; i++) {
        CParam* from = ParamAt(oldModule, i);
        CParam* to = ParamAt(newModule, i);
        if (!SameName(from, to)) continue;
        if (std::strcmp(to->m_pszName, "Mode") != 0)
            CarryValues(from, to);
        else
            CarryMode(oldModule, from, newModule, to);

        // An automation link of this parameter on another module of the family in the box
        // moves to the new module; the control keeps its range, controller and name.
        if (!patch) continue;
        // Ends both searches after the first link moved, so each parameter takes over at most one.
        bool moved = false;
        for (int s = 0; s < kAutomationSlots && !moved; s++) {
            CEventControl& control = patch->m_Controls[s];
            if (control.m_iTargetCount <= 0) continue;
            // Looks through the box's candidates rather than just oldModule, because the link may
            // sit on another member of the family. The new module itself is passed over.
            for (int c = 0; c < box->m_iCandidateCount && c < kMaxBoxCandidates && !moved; c++) {
                CMachine* m = box->m_pCandidates[c];
                if (!m || m == newModule || !CarriesModuleSettings(m)) continue;
                CParam* linked = ParamAt(m, i);
                if (!SameName(linked, to) || !IsTarget(control, linked)) continue;
                // The names are saved before the link calls and written back after them, so a
                // custom name survives whatever those calls do to it.
                char shortName[kControlShortNameSize], longName[kControlLongNameSize];
                std::memcpy(shortName, control.m_szShortName, sizeof shortName);
                std::memcpy(longName, control.m_szLongName, sizeof longName);
                const uint8_t custom = control.m_bCustomName;
                // Linked first, then unlinked: the control never runs empty (which would clear it).
                if (!control.AddControlLink(s, to)) break;
                // The old parameter's own automation state is cleared along with the control's
                // target entry, so that neither side still refers to the other.
                linked->m_iAutomationIndex = -1;
                linked->m_bHasControl = 0;
                linked->m_bChanged = 1;
                control.RemoveTarget(linked);
                if (custom) {
                    std::memcpy(control.m_szShortName, shortName, sizeof shortName);
                    std::memcpy(control.m_szLongName, longName, sizeof longName);
                    control.m_bCustomName = 1;
                }
                moved = true;
            }
        }
    }
}
