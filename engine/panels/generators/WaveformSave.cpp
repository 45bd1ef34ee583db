/*
 * Renders an additive module's harmonics into a table of samples and stores such a table as a WAV
 * file in the data folder, with the two dialogs that lead up to the write. The dialogs only start
 * a question: the answer reaches the caller's continuation, with the name in the form's text. The
 * write checks the name itself, so the typed text can be passed on as it is. It reports an
 * existing file through its result instead of asking, so the caller can put the replace question
 * and call again with replace set.
 */
#include "panels/generators/WaveformSave.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "KWavFile.h"
#include "MsgBox.h"
#include "Param.h"
#include "gui/KGUI.h"
#include "gui/HostForm.h"
#include "modules/generators/Additive.h"

bool IsWaveformName(const char* name)
{
    if (!name || !name[0] || name[0] == '.') return false;
    const size_t n = std::strlen(name);
    if (n > size_t(kWaveformNameMax)) return false;
    // Unsigned bytes matter: as signed chars, UTF-8 bytes from 0x80 up would compare below 0x20
    // and be refused.
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p)
        if (*p < 0x20 || *p == 0x7F || *p == '/' || *p == '\\') return false;
    return true;
}

void AskWaveformName(KGUI* root, CWnd* panel, void (*done)(CHostForm& form, bool answered))
{
    CHostForm* form = CHostForm::Make(done, panel);
    if (!form) return;
    std::snprintf(form->m_szText, sizeof form->m_szText, "%s", "Untitled");
    CHostForm::AskText(root, "Save Waveform", "Waveform name:", form);
}

void AskReplaceWaveform(KGUI* root, CWnd* panel, const char* name, void (*done)(CHostForm& form, bool answered))
{
    CHostForm* form = CHostForm::Make(done, panel);
    if (!form) return;
    std::snprintf(form->m_szText, sizeof form->m_szText, "%s", name ? name : "");
    const std::string question = std::string("Replace ") + KShownName(form->m_szText).c_str() + "?";
    CHostForm::AskQuestion(root, MB_YESNO, question.c_str(), form);
}

EWaveformSave SaveWaveformFile(const char* dataPath, const char* name, const float* table, bool replace)
{
    if (!IsWaveformName(name)) {
        MsgBox(0, "Unable to save waveform %s: a name has 1 to %d characters, no \"/\", \"\\\" or control characters "
                  "and does not begin with \".\"",
               KShownName(name ? name : "").c_str(), kWaveformNameMax);
        return EWaveformSave::kBadName;
    }
    char path[1400];
    const int n = std::snprintf(path, sizeof path, "%s/%s%s.wav", dataPath ? dataPath : "", "Waveforms/", name);
    // snprintf returns the length it wanted, so 1400 or more means a cut path, which would name a
    // different file.
    if (!table || n < 0 || size_t(n) >= sizeof path) {
        MsgBox(0, "Unable to create Wavefile");
        return EWaveformSave::kFailed;
    }
    struct stat st;
    // lstat does not follow links, so a symbolic link to nowhere also counts as an existing file.
    if (!replace && lstat(path, &st) == 0) return EWaveformSave::kExists;
    KWavFile wav;
    if (!wav.Create(path, 1, 32, 44100) || !wav.Write(table, unsigned(kWaveformFrames * sizeof(float))) ||
        !wav.Finish()) {
        MsgBox(0, "Unable to create Wavefile");
        return EWaveformSave::kFailed;
    }
    return EWaveformSave::kSaved;
}

bool RenderWaveformToSave(const CAdditive* module, float* table)
{
    if (!module || !table) return false;
    const CAdditiveData* data = module->m_pData ? module->m_pData : &module->m_Data;
    CAdditiveData copy;
    copy.CopyFrom(*data);
    // A copy with another count or a missing value array is incomplete and must not be rendered.
    if (copy.m_iCount != data->m_iCount || !copy.m_pValuesA || !copy.m_pValuesB) return false;
    std::unique_ptr<float[]> out(new (std::nothrow) float[kAdditiveTableSize]);
    if (!out) return false;
    const float scale = module->m_pScale ? module->m_pScale->m_fValue : 1.0f;
    const float offset = module->m_pOffset ? module->m_pOffset->m_fValue : 0.0f;
    const float gibbs = module->m_pGibbs ? module->m_pGibbs->m_fValue : 0.0f;
    std::memset(out.get(), 0, sizeof(float) * kAdditiveTableSize);
    BuildAdditiveTable(out.get(), module->HarmonicCount(), &copy, 1, nullptr, scale, offset, gibbs);
    // One NaN or infinity would end up in the file, so such samples become silence.
    for (int i = 0; i < kAdditiveTableSize; i++)
        if (!std::isfinite(out[i])) out[i] = 0.0f;
    std::memcpy(table, out.get(), sizeof(float) * kWaveformFrames);
    return true;
}
