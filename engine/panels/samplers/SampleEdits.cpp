// The sample control's menu commands in the sample panels: the range edits of the selected
// entry ("Zoom", "Cut", "Crop", "Silence", "Fade In", "Fade Out", "Reverse", "Crossfade"),
// "Rename..." and "Save Sample..." with the WAV writer.
//
// The range edits run on the main thread under the module's sample lock (the audio thread
// renders silence meanwhile), released on every way out; the sample lock takes the engine lock
// first, so a host thread's state save never reads a record half edited or a data block
// already freed. "Cut" and "Crop" also bound the voices' play positions, which the render
// moves and whose clone list it changes: they hold the render off with the patch-read scope,
// taken before the sample lock (the order everywhere: patch scope, engine lock, sample lock). The selection is clamped into the
// entry's frames after the lock is taken, so a selection left over from a longer sample never
// reaches past the data. Every edit is one pass over the affected values, in place; "Cut" and
// "Crop" shrink the data block's used size without reallocating it.
#include <cstdio>
#include <cstring>

#include "EngineLock.h"
#include "KWavFile.h"
#include "MsgBox.h"
#include "SampleInfo.h"
#include "gui/HostFile.h"
#include "gui/HostForm.h"
#include "gui/KGUI.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/SampleControl.h"
#include "modules/samplers/Granular.h"
#include "modules/samplers/SampleList.h"
#include "modules/samplers/Sampler.h"
#include "panels/samplers/SamplerPanels.h"

namespace {

// 16-bit results: truncated toward zero, held inside the 16-bit range.
inline void Store(int16_t& out, float v)
{
    if (!(v == v)) v = 0.0f;
    out = v >= 32767.0f ? int16_t(32767) : v <= -32768.0f ? int16_t(-32768) : int16_t(int32_t(v));
}
inline void Store(float& out, float v)
{
    out = v;
}

// A gain of at most 1 keeps a 16-bit product inside the 16-bit range: it only needs the
// truncation toward zero.
inline void Scaled(int16_t& v, float k)
{
    v = int16_t(int32_t(float(v) * k));
}
inline void Scaled(float& v, float k)
{
    v *= k;
}

// Value i of the range takes g = (i / ch) x (1 / len): one gain per frame.
template <typename T, unsigned C, bool Out>
void FadeFrames(T* v, uint32_t len)
{
    const float step = 1.0f / float(len);
    for (uint32_t f = 0; f < len; f++) {
        const float g = float(f) * step;
        const float k = Out ? 1.0f - g : g;
        for (unsigned c = 0; c < C; c++) Scaled(v[size_t(f) * C + c], k);
    }
}

template <typename T>
void Fade(T* x, uint32_t lo, uint32_t len, unsigned ch, bool out)
{
    T* v = x + size_t(lo) * ch;
    if (ch == 2)
        out ? FadeFrames<T, 2, true>(v, len) : FadeFrames<T, 2, false>(v, len);
    else
        out ? FadeFrames<T, 1, true>(v, len) : FadeFrames<T, 1, false>(v, len);
}

template <typename T>
void Reverse(T* x, uint32_t lo, uint32_t hi, unsigned ch)
{
    const uint32_t len = hi - lo;
    for (uint32_t k = 0; k < len / 2; k++) {
        T* a = x + size_t(lo + k) * ch;
        T* b = x + size_t(hi - 1 - k) * ch;
        for (unsigned c = 0; c < ch; c++) {
            const T t = a[c];
            a[c] = b[c];
            b[c] = t;
        }
    }
}

template <typename T>
void Crossfade(T* x, uint32_t frames, uint32_t lo, uint32_t hi, unsigned ch)
{
    const uint32_t len = hi - lo;
    const uint32_t pre = lo < len ? lo : len;
    const uint32_t post = len < frames - hi ? len : frames - hi;
    // The frames after the range start as a copy of its beginning and fade into their own
    // content.
    for (uint32_t k = 0; k < post; k++) {
        float g = float(k + 1) / float(post);
        if (g > 1.0f) g = 1.0f;
        const T* a = x + size_t(lo + k) * ch;
        T* b = x + size_t(hi + k) * ch;
        for (unsigned c = 0; c < ch; c++) Store(b[c], float(a[c]) + (float(b[c]) - float(a[c])) * g);
    }
    // The range's last frames fade into a copy of the frames before it.
    for (uint32_t k = 0; k < pre; k++) {
        float f = float(k + 1) / float(pre);
        if (f > 1.0f) f = 1.0f;
        T* a = x + size_t(hi - pre + k) * ch;
        const T* b = x + size_t(lo - pre + k) * ch;
        for (unsigned c = 0; c < ch; c++) Store(a[c], float(a[c]) * (1.0f - f) + float(b[c]) * f);
    }
}

template <typename T>
bool Edit(CSampleInfo* e, T* x, int command, uint32_t frames, uint32_t lo, uint32_t hi)
{
    const unsigned ch = e->m_nChannels;
    const uint32_t len = hi - lo;
    switch (command) {
    case kSampleCutCommand:
        if (len >= frames) return false;
        std::memmove(x + size_t(lo) * ch, x + size_t(hi) * ch, size_t(frames - hi) * ch * sizeof(T));
        e->m_nFrames = frames - len;
        return true;
    case kSampleCropCommand:
        if (len >= frames) return false;
        std::memmove(x, x + size_t(lo) * ch, size_t(len) * ch * sizeof(T));
        e->m_nFrames = len;
        return true;
    case kSampleSilenceCommand: std::memset(x + size_t(lo) * ch, 0, size_t(len) * ch * sizeof(T)); return false;
    case kSampleFadeInCommand: Fade(x, lo, len, ch, false); return false;
    case kSampleFadeOutCommand: Fade(x, lo, len, ch, true); return false;
    case kSampleReverseCommand:
        if (len >= 2) Reverse(x, lo, hi, ch);
        return false;
    case kSampleCrossfadeCommand: Crossfade(x, frames, lo, hi, ch); return false;
    default: return false;
    }
}

// Copies at most size - 1 characters and always terminates.
void CopyText(char* out, int size, const char* text)
{
    if (!out || size <= 0) return;
    std::snprintf(out, size_t(size), "%s", text ? text : "");
}

// The render and a host's reads held off (patch-read scope), released on every way out.
struct PatchReadScope {
    CEditHost* host;
    explicit PatchReadScope(CEditHost* h) : host(h)
    {
        if (host) host->BeginPatchRead();
    }
    ~PatchReadScope()
    {
        if (host) host->EndPatchRead();
    }
    PatchReadScope(const PatchReadScope&) = delete;
    PatchReadScope& operator=(const PatchReadScope&) = delete;
};

}   // namespace

uint32_t EditableFrames(const CSampleInfo* e)
{
    return e ? e->PlayableFrames() : 0;
}

void ClampSampleSelection(int a, int b, uint32_t frames, uint32_t* lo, uint32_t* hi)
{
    const int64_t F = frames;
    int64_t x = a < 0 ? 0 : a > F ? F : a;
    int64_t y = b < 0 ? 0 : b > F ? F : b;
    if (x > y) {
        const int64_t t = x;
        x = y;
        y = t;
    }
    *lo = uint32_t(x);
    *hi = uint32_t(y);
}

bool EditSampleRange(CSampleInfo* e, int command, uint32_t lo, uint32_t hi)
{
    const uint32_t frames = EditableFrames(e);
    if (frames == 0) return false;
    if (hi > frames) hi = frames;
    if (lo > hi) lo = hi;
    if (lo == hi) return false;
    unsigned char* data = e->m_pData->m_pData;
    const bool changed = e->m_nBits == 16 ? Edit(e, reinterpret_cast<int16_t*>(data), command, frames, lo, hi)
                                          : Edit(e, reinterpret_cast<float*>(data), command, frames, lo, hi);
    if (!changed) return false;
    const uint32_t F = e->m_nFrames;
    e->m_pData->SetSize(unsigned(size_t(F) * e->FrameBytes()));
    if (e->m_nLoopStart >= F) e->m_nLoopStart = F - 1;
    if (e->m_nLoopEnd >= F) e->m_nLoopEnd = F - 1;
    return true;
}

void CrossfadeSampleRange(CSampleInfo* e, uint32_t lo, uint32_t hi)
{
    EditSampleRange(e, kSampleCrossfadeCommand, lo, hi);
}

float SampleZoomFor(uint32_t frames, uint32_t length, int width)
{
    if (width <= 0 || frames == 0 || int64_t(frames) < int64_t(width)) return 1.0f;
    const uint32_t shown = length < frames ? length : frames;
    const float divisor = float(shown > uint32_t(width) ? shown : uint32_t(width));
    return float(frames) / divisor;
}

bool WriteSampleWav(const CSampleInfo* e, const char* path)
{
    if (!e || !path || !path[0]) return false;
    const uint32_t frames = EditableFrames(e);
    // Exactly the frames, never the block's used size (a recording's or a conversion's
    // padding stays out of the file).
    const size_t bytes = size_t(frames) * e->FrameBytes();
    if (bytes > 0xFFFFFFFFull - 64) return false;
    KWavFile wav;
    if (!wav.Create(path, int(e->m_nChannels), e->m_nBits == 16 ? 16 : 32, int(e->m_nSampleRate & 0x7FFFFFFF)))
        return false;
    if (bytes > 0 && !wav.Write(e->Data(), unsigned(bytes))) return false;   // the old file stays
    return wav.Finish();
}

void ProposedSampleFileName(const char* name, char* out, int size)
{
    if (!out || size <= 0) return;
    char base[kSampleNameSize];
    CSamplePanel::BaseName(name, base, int(sizeof base));
    out[0] = 0;
    if (!base[0]) return;
    if (size < 6) return;
    // A long name is cut so that the extension fits.
    size_t n = std::strlen(base);
    if (n + 5 > size_t(size)) n = size_t(size) - 5;
    std::memcpy(out, base, n);
    std::memcpy(out + n, ".wav", 5);
}

namespace {

// The record a save dialog answered inside its call asks about (the caller's, still there).
const CSampleInfo* s_pSavingNow = nullptr;

// A save answered later writes the entry its panel has selected then, unless a recording runs.
void SampleSaveChosen(CHostFile& dialog, bool chosen)
{
    if (!chosen) return;
    const CSampleInfo* e = s_pSavingNow;
    if (!e) {
        CSamplePanel* panel = dynamic_cast<CSamplePanel*>(dialog.m_pTarget);
        CSamplePlayer* p = panel ? panel->Player() : nullptr;
        if (!p || p->m_nRecordState != -1) return;
        e = panel->SelectedSample();
    }
    if (e && !WriteSampleWav(e, dialog.Path())) MsgBox(0, "Error writing wavefile !");
}

}   // namespace

void SaveSampleAs(CComponent* panel, const CSampleInfo* e, const char* proposedName)
{
    if (!e) return;
    CHostFile* dialog = CHostFile::Make(SampleSaveChosen, panel);
    if (!dialog) return;
    char name[kAppPathSize];
    CopyText(name, int(sizeof name), proposedName);
    const CSampleInfo* outer = s_pSavingNow;
    s_pSavingNow = e;
    CHostFile::AskSave(panel ? panel->m_pRoot : nullptr, dialog, name, "wav", "Save Sample");
    s_pSavingNow = outer;
}

// ---------------------------------------------------------------------------------------
// The panel's commands.

void CSamplePanel::OnSampleEdit(int command)
{
    CSamplePlayer* p = Player();
    CSampleControl* c = m_pSampleDisplay ? m_pSampleDisplay->m_pSample : nullptr;
    if (!p || !c || command < kSampleZoomCommand || command > kSampleCrossfadeCommand) return;
    // The recorded entry is being written.
    if (p->m_nRecordState != -1) return;
    {
        // Only "Cut" and "Crop" move play positions; the other edits leave the render going.
        const bool resizes = command == kSampleCutCommand || command == kSampleCropCommand;
        PatchReadScope hold(resizes ? EditHost() : nullptr);
        struct SampleLock {
            CSamplePlayer* player;
            explicit SampleLock(CSamplePlayer* q) : player(q) { player->LockSamples(); }
            ~SampleLock() { player->UnlockSamples(); }
        } lock(p);
        CSampleInfo* e = SelectedSample();
        const uint32_t frames = EditableFrames(e);
        uint32_t lo = 0, hi = 0;
        ClampSampleSelection(c->m_iSelStart, c->m_iSelEnd, frames, &lo, &hi);
        if (!e || lo == hi) return;   // an empty range changes nothing
        if (command == kSampleZoomCommand) {
            // View only: the selection stays.
            c->m_fZoom = SampleZoomFor(frames, hi - lo, c->Width());
            c->m_iViewStart = int(lo);
            c->SetFrameCount(int64_t(frames));   // holds the view start in its range
        } else {
            if (EditSampleRange(e, command, lo, hi)) {
                AfterSampleResize();
                BoundPlayPositions(e->m_nFrames);
            } else if (command == kSampleCropCommand && hi - lo >= frames) {
                AfterSampleResize();
            }
            c->m_iSelStart = c->m_iSelEnd = 0;
        }
        ShowSampleStatus();
        RefreshSampleDisplay();
    }
    c->Redraw();
    UpdateLoopRegion();
}

void CSamplePanel::OnRenameSample()
{
    CSampleInfo* e = SelectedSample();
    if (!e || !m_pRoot || !m_pRoot->AppDialogGetString) return;
    // The shell writes at most kAppTextSize bytes, terminator included.
    CHostForm* form = CHostForm::Make(RenameSampleAnswered, this);
    if (!form) return;
    CopyText(form->m_szText, int(sizeof form->m_szText), e->m_szName);
    CHostForm::AskText(m_pRoot, "Rename Sample", "Filename:", form);
}

void CSamplePanel::RenameSampleAnswered(CHostForm& form, bool answered)
{
    CSamplePanel* self = dynamic_cast<CSamplePanel*>(form.m_pTarget);
    if (!answered || !self) return;
    // The entry selected now: the list may have changed while the dialog was up.
    {
        // The name is saved with the list: written under the engine lock a save reads it under.
        KEngineLockGuard hold;
        CSampleInfo* now = self->SelectedSample();
        if (!now) return;
        CopyText(now->m_szName, kSampleNameSize, form.m_szText);
    }
    self->AfterRename();
}

void CSamplePanel::OnSaveSample()
{
    CSamplePlayer* p = Player();
    CSampleInfo* e = SelectedSample();
    if (!p || !e || p->m_nRecordState != -1) return;
    char name[kSampleNameSize];
    ProposedSampleFileName(e->m_szName, name, int(sizeof name));
    SaveSampleAs(this, e, name);
}

// ---------------------------------------------------------------------------------------
// What each panel bounds after a cut.

// Both run inside OnSampleEdit's patch-read scope: the render neither moves the positions nor
// adds or trims clones meanwhile.
void CSamplerComponent::BoundPlayPositions(uint32_t frames)
{
    CSampler* s = dynamic_cast<CSampler*>(m_pMachine);
    if (!s || frames == 0) return;
    const int entry = SelectedIndex();
    const int64_t last = int64_t(frames - 1) << 32;
    for (int v = -1; v < s->m_iVoiceCount && v < kMaxVoices; v++) {
        CSampler* m = v < 0 ? s : dynamic_cast<CSampler*>(s->CMachine::Voice(v));
        if (!m || m->m_Voice.index != entry) continue;
        if ((m->m_Voice.pos >> 32) >= int64_t(frames)) m->m_Voice.pos = last;
    }
}

void CGranularComponent::AfterSampleResize()
{
    if (CSamplePlayer* p = Player()) p->UpdateSamples();
}

void CGranularComponent::BoundPlayPositions(uint32_t frames)
{
    CGranular* g = dynamic_cast<CGranular*>(m_pMachine);
    if (!g || frames == 0) return;
    const int64_t last = int64_t(frames - 1) << 32;
    for (int v = -1; v < g->m_iVoiceCount && v < kMaxVoices; v++) {
        CGranular* m = v < 0 ? g : dynamic_cast<CGranular*>(g->Voice(v));
        if (m && (m->m_lPlayhead >> 32) >= int64_t(frames)) m->m_lPlayhead = last;
    }
}

void CGranularComponent::AfterRename()
{
    RefreshSampleDisplay();
}
