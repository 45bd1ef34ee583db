// Module presets: "Presets" of the module menu. A preset file is exactly what a module's Save
// writes, in "Presets/<Category>_<Type>_<Name>.vmr" of the data folder. Loading one keeps the
// patch's modulation routing.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "Box.h"
#include "InstrumentBank.h"
#include "KSynth.h"
#include "Machine.h"
#include "MsgBox.h"
#include "Param.h"
#include "Storage.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "gui/HostForm.h"
#include "gui/KGUI.h"
#include "gui/PopupMenu.h"
#include "gui/Resource.h"

namespace {

constexpr int kPresetPathSize = 1400;

// The category index of a box's category word in the preset lists' order, or -1.
int PresetCategory(const CBox* box)
{
    if (!box) return -1;
    for (int k = 0; k < CResource::kPresetCategories; k++)
        if (std::strcmp(box->m_szCategory, kPresetCategoryNames[k]) == 0) return k;
    return -1;
}

// A type name as preset file names hold it: a "/" or "\\" (as in "Mid/Side") would make a
// folder of the rest of the name, so each becomes "-".
void PresetTypeName(const char* type, char* out, size_t size)
{
    std::snprintf(out, size, "%s", type ? type : "");
    for (char* c = out; *c; ++c)
        if (*c == '/' || *c == '\\') *c = '-';
}

// The preset name of a listed file name "Category_Type_Name" when its type is exactly `type`;
// null otherwise (and for names with fewer than two "_").
const char* PresetName(const char* listed, const char* category, const char* typeName)
{
    char type[64];
    PresetTypeName(typeName, type, sizeof type);
    const size_t c = std::strlen(category), t = std::strlen(type);
    if (std::strncmp(listed, category, c) != 0 || listed[c] != '_') return nullptr;
    const char* rest = listed + c + 1;
    if (std::strncmp(rest, type, t) != 0 || rest[t] != '_') return nullptr;
    return rest + t + 1;
}

const char* DataRoot(const CInstrumentBank* bank)
{
    return bank && bank->m_szDataPath[0] ? bank->m_szDataPath : g_szDataPath;
}

}   // namespace

void CInstrumentWindowComponent::BuildPresetMenu(const char* typeName, int category)
{
    m_iPresetCategory = category;
    m_iPresetCount = 0;
    CPopupMenu* menu = m_pPresetMenu;
    if (!menu) return;
    menu->Clear();
    menu->AppendMenuItem("Default", kCmdPresetDefault);
    if (g_pResource && typeName && category >= 0 && category < CResource::kPresetCategories) {
        const KStringArray<256>& list = g_pResource->m_Presets[category];
        for (int i = 0; i < list.GetCount() && m_iPresetCount < 256; i++) {
            const char* name = PresetName(list.Get(i), kPresetCategoryNames[category], typeName);
            if (!name || !IsSafeFileName(name)) continue;
            if (kCmdPresetLoadFirst + uint32_t(m_iPresetCount) > kCmdPresetLast) break;
            menu->AppendMenuItem(name, kCmdPresetLoadFirst + uint32_t(m_iPresetCount));
            m_iPresetIndex[m_iPresetCount++] = i;
        }
    }
    menu->AppendMenuItem("<Save Preset>", kCmdPresetSave);
}

void CInstrumentWindowComponent::SavePresetAnswered(CHostForm& form, bool answered)
{
    CInstrumentWindowComponent* self = static_cast<CInstrumentWindowComponent*>(form.m_pTarget);
    if (answered && self) self->SavePresetNamed(form.m_iValue, form.m_szText);
}

// The module of the menu's frame as it is now (loads wait while the form is open), saved when it
// is still of the category the menu was for.
void CInstrumentWindowComponent::SavePresetNamed(int category, const char* text)
{
    CFrame* frame = m_pMenuFrame;
    CBox* box = frame ? frame->m_pBox : nullptr;
    CMachine* module = box ? box->m_pMachine : nullptr;
    if (!module || category < 0 || PresetCategory(box) != category || !module->m_pszType) return;
    char path[kPresetPathSize];
    // The name becomes part of a file name in the presets folder and nothing else.
    if (!IsSafeFileName(text)) {
        MsgBox(0,
               "Unable to save preset %s: the name may not hold \"/\", \"\\\", control characters or begin with \".\"",
               KShownName(text).c_str());
        return;
    }
    char type[64];
    PresetTypeName(module->m_pszType, type, sizeof type);
    const int n = std::snprintf(path, sizeof path, "%s/%s%s_%s_%s.vmr", DataRoot(m_pBank), "Presets/",
                                kPresetCategoryNames[category], type, text);
    if (n < 0 || size_t(n) >= sizeof path) {
        MsgBox(0, "Unable to save preset %s: the name is too long", KShownName(text).c_str());
        return;
    }
    // The presets folder is made when it is missing.
    char folder[kPresetPathSize];
    std::snprintf(folder, sizeof folder, "%s/%s", DataRoot(m_pBank), "Presets");
    if (mkdir(folder, 0777) != 0 && errno != EEXIST) {
        MsgBox(0, "Unable to save preset %s: the folder %s cannot be made (%s)", KShownName(text).c_str(),
               KShownName(folder).c_str(), std::strerror(errno));
        return;
    }
    CStorage* storage = new (std::nothrow) CStorage();
    if (!storage) return;
    module->Save(storage);
    const bool written = storage->m_bError == 0 && storage->WriteFile(path) != 0;
    delete storage;
    if (!written) MsgBox(0, "Unable to save preset %s", KShownName(text).c_str());
    if (g_pResource)
        for (int k = 0; k < CResource::kPresetCategories; k++) g_pResource->ScanPresets(k);
}

void CInstrumentWindowComponent::OnPreset(uint32_t id)
{
    NoteCommand("OnPreset", id);
    CFrame* frame = m_pMenuFrame;
    CBox* box = frame ? frame->m_pBox : nullptr;
    CMachine* module = box ? box->m_pMachine : nullptr;
    const int category = PresetCategory(box);
    if (!module || category < 0 || !module->m_pszType) return;

    if (id == kCmdPresetDefault) {
        BeginPatchEdit();
        delete frame->m_pComponent;
        frame->m_pComponent = nullptr;
        for (int i = 0; i < module->m_iParamCount && i < kMaxParams; i++) {
            CParam* p = module->m_pParams[i];
            if (!p) continue;
            p->m_bChanged = 1;
            p->SetValue(p->m_fDefault);
            if (p->m_iFlags2Default >= 0) p->m_iFlags2 = p->m_iFlags2Default;
            p->m_bValueChanged = 1;
            p->RequestRefresh();
        }
        frame->CreateComponent();
        EndPatchEdit();
        InvalidateWires(true);
        return;
    }

    char path[kPresetPathSize];
    if (id == kCmdPresetSave) {
        CHostForm* form = CHostForm::Make(SavePresetAnswered, this, category);
        if (!form) return;
        std::snprintf(form->m_szText, sizeof form->m_szText, "%s", "NewPreset");
        CHostForm::AskText(m_pRoot, "Save Preset", "Preset name:", form);
        return;
    }

    // Load the k-th listed preset.
    const int k = int(id) - int(kCmdPresetLoadFirst);
    if (k < 0 || k >= m_iPresetCount || m_iPresetCategory != category || !g_pResource) return;
    const char* listed = g_pResource->m_Presets[category].Get(m_iPresetIndex[k]);
    if (!PresetName(listed, kPresetCategoryNames[category], module->m_pszType)) return;
    const int n = std::snprintf(path, sizeof path, "%s/%s%s.vmr", DataRoot(m_pBank), "Presets/", listed);
    if (n < 0 || size_t(n) >= sizeof path) return;
    CStorage* file = new (std::nothrow) CStorage();
    CStorage* backup = new (std::nothrow) CStorage();
    if (!file || !backup || !file->ReadFile(path)) {
        // The module stays as it is.
        delete file;
        delete backup;
        MsgBox(0, "Unable to load preset %s", KShownName(listed).c_str());
        return;
    }
    module->Save(backup);

    delete frame->m_pComponent;
    frame->m_pComponent = nullptr;
    CPatchChange change;
    Edit().LoadModulePreset(module, file, backup, &change);
    const bool failed = change.m_iResult == 0;
    delete file;
    delete backup;
    frame->CreateComponent();
    InvalidateWires(false);
    if (failed) MsgBox(0, "Unable to load preset %s", KShownName(listed).c_str());
}
