// The shared part of the sample panels: the sample display, the text buttons and what they do
// to the module's sample list, the status and caption lines, recording, stepping through the
// list or the sample's folder, and the per-tick markers.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "EngineLock.h"
#include "KFile.h"
#include "Machine.h"
#include "MsgBox.h"
#include "Param.h"
#include "SampleInfo.h"
#include "Tables.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/HostFile.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/SampleControl.h"
#include "modules/samplers/SampleList.h"
#include "panels/samplers/SamplerPanels.h"

namespace {

int ButtonStyle(uint32_t id)
{
    if (id == kSampleLoadButton) return 25;
    if (id == kSampleRecordButton) return 8;   // latching: stays down while recording
    return 9;
}

int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Copies at most size - 1 characters and always terminates.
void CopyText(char* out, int size, const char* text)
{
    if (!out || size <= 0) return;
    std::snprintf(out, size_t(size), "%s", text ? text : "");
}

// A list operation that rebuilds what the render reads (the key map, the clones' lists, which
// the render adds to) runs with the render and a host's reads held off (the patch-read scope,
// taken before the sample and engine locks the module takes); a message raised meanwhile is
// queued and shown once the hold is left.
class RenderHold {
public:
    explicit RenderHold(CEditHost* host) : m_pHost(host)
    {
        MsgBoxHoldBegin();
        if (m_pHost) m_pHost->BeginPatchRead();
    }
    ~RenderHold()
    {
        if (m_pHost) m_pHost->EndPatchRead();
        MsgBoxHoldEnd();
        if (!MsgBoxHeld()) MsgBoxShowQueued();
    }
    RenderHold(const RenderHold&) = delete;
    RenderHold& operator=(const RenderHold&) = delete;

private:
    CEditHost* m_pHost;
};

// A load or import holds the render off only while it changes the list, not while it reads its
// file: the patch plays on meanwhile.
class RenderHoldScope : public CSampleInstallScope {
public:
    explicit RenderHoldScope(CEditHost* host) : m_pHost(host) {}
    void Enter() override { m_hold.emplace(m_pHost); }
    void Leave() override { m_hold.reset(); }

private:
    CEditHost* m_pHost;
    std::optional<RenderHold> m_hold;
};

}   // namespace

CSamplePanel::CSamplePanel(const PanelSpec& spec, const int* widths, int sampleWidth, bool folderBrowse)
    : CTablePanel(spec), m_pSampleDisplay(nullptr), m_pTextButtons{}, m_fFirstRedraw(-1.0f), m_iSeenTrigger(-1),
      m_iMarkersShown(0), m_pButtonWidths(widths), m_iSampleWidth(sampleWidth), m_bFolderBrowse(folderBrowse)
{
}

CSamplePanel::~CSamplePanel()
{
    delete m_pSampleDisplay;
    m_pSampleDisplay = nullptr;
}

// ---------------------------------------------------------------------------------------
// Building.

bool MadeBySamplePanel(const CMachine*)
{
    return false;
}

bool SamplePanelExpanded(const PanelGrid& g)
{
    return g.H > 5 * g.U;
}

void SetCompactKnobFlag(CParam* p, bool compact)
{
    if (!p) return;
    const unsigned flags = compact ? p->m_iFlags | unsigned(kParamLevel) : p->m_iFlags & ~unsigned(kParamLevel);
    if (flags == p->m_iFlags) return;
    // The flags are saved with the parameter, which a host thread's state save reads under the
    // engine lock.
    KEngineLockGuard hold;
    p->m_iFlags = flags;
}

int SampleButtonRowY(const PanelGrid& g)
{
    // Just under the sample display, which ends a button height (less its spacing) above the
    // panel's bottom spacing.
    return g.H - g.Y0 - g.TBH + g.BY + g.r(1);
}

int SampleButtonX(const PanelGrid& g, const int* widths, int index)
{
    int x = 10 * g.U - (3 * g.X0) / 4 + SkinMetrics::ButtonSpacing[0];
    for (int j = 0; j < index && j < CSamplePanel::kTextButtons; j++) x += g.r(widths[j]) + g.r(2);
    return x;
}

void CSamplePanel::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    m_pSampleDisplay = nullptr;
    CTablePanel::CreatePanel(x, y, background, style, frame);
    const PanelGrid& g = m_Grid;
    const int u = g.U;
    int sh = m_iPanelHeight - 2 * g.Y0 - g.TBH + g.BY;
    if (sh < 0) sh = 0;
    m_pSampleDisplay =
        new (std::nothrow) CSampleDisplay(10 * u - (3 * g.X0) / 4, g.Y0, m_iSampleWidth * u, sh, 0, this);

    CBitmapPicture* strip = g_pResource && g_pResource->IsLoaded("Global.Textbutton.Background")
        ? g_pResource->Get("Global.Textbutton.Background")
        : nullptr;
    for (int i = 0; i < kTextButtons; i++) {
        const uint32_t id = kSampleLoadButton + uint32_t(i);
        const PanelRow* row = RowOf(int(id));
        CControl*& slot = m_pSwitches[id - kSwitchBase];
        if (!row || slot) continue;
        m_pTextButtons[i] =
            new (std::nothrow) CSwitch(row->caption, row->x.Resolve(g, false), row->y.Resolve(g, true),
                                       g.r(m_pButtonWidths[i]), g.TBH, 0, ButtonStyle(id), strip, id, this);
        slot = m_pTextButtons[i];
    }
}

void CSamplePanel::AttachMachine()
{
    CTablePanel::AttachMachine();
    if (!Player()) return;
    RefreshSampleDisplay();
    ShowSampleStatus();
    m_fFirstRedraw = -1.0f;
}

// ---------------------------------------------------------------------------------------
// The list.

CSamplePlayer* CSamplePanel::Player() const
{
    return dynamic_cast<CSamplePlayer*>(m_pMachine);
}

int CSamplePanel::SelectedIndex() const
{
    const CSamplePlayer* p = Player();
    if (!p) return 0;
    const int count = Clamp(p->m_nSamples, 0, kMaxSamples);
    return count > 0 ? Clamp(p->m_nSelected, 0, count - 1) : 0;
}

CSampleInfo* CSamplePanel::SelectedSample() const
{
    const CSamplePlayer* p = Player();
    if (!p || p->m_nSamples <= 0 || p->m_nSamples > kMaxSamples) return nullptr;
    return p->m_pSamples[SelectedIndex()];
}

bool CSamplePanel::Recording() const
{
    const CSwitch* r = m_pTextButtons[kSampleRecordButton - kSampleLoadButton];
    return r && r->m_pButton && r->m_pButton->m_iFrame != 0;
}

void CSamplePanel::OnSwitchCommand(uint32_t id)
{
    if (id == kSampleRecordButton) {
        OnRecord();
        return;
    }
    if (Recording()) return;
    switch (id) {
    case kSampleLoadButton: OnLoadSample(); return;
    case kSampleClearButton: OnClearSamples(); return;
    case kSampleNormalizeButton: OnNormalize(); return;
    case kSampleReverseButton: OnReverse(); return;
    case kSampleAddButton: OnAddSample(); return;
    case kSampleRemoveButton: OnRemoveSample(); return;
    case kSampleImportButton: OnImport(); return;
    default: CTablePanel::OnSwitchCommand(id); return;
    }
}

void CSamplePanel::OnLoadSample()
{
    // The list ends with an empty entry.
    CHostFile::AskOpen(m_pRoot, CHostFile::Make(SampleFileChosen, this, kSampleLoadButton), "wav\0", "wav",
                       "Load Sample");
}

void CSamplePanel::SampleFileChosen(CHostFile& dialog, bool chosen)
{
    CSamplePanel* self = dynamic_cast<CSamplePanel*>(dialog.m_pTarget);
    if (!chosen || !self || self->Recording()) return;
    if (dialog.m_iValue == kSampleLoadButton) {
        self->LoadSampleFile(dialog.Path());
    } else {
        self->ImportFile(dialog.Path());
        self->AfterListChange();
    }
}

void CSamplePanel::OnClearSamples()
{
    CSamplePlayer* p = Player();
    if (!p) return;
    {
        RenderHold hold(EditHost());
        p->ClearSamples();
    }
    {
        KEngineLockGuard hold;   // the name is saved with the list (a host thread's save)
        if (CSampleInfo* e = SelectedSample()) e->m_szName[0] = 0;
    }
    ShowSampleStatus();
    RefreshSampleDisplay();
    AfterListChange();
}

void CSamplePanel::OnNormalize()
{
    if (CSamplePlayer* p = Player()) p->NormalizeSample();
    RefreshSampleDisplay();
}

void CSamplePanel::OnReverse()
{
    if (CSamplePlayer* p = Player()) p->ReverseSample();
    RefreshSampleDisplay();
}

void CSamplePanel::OnAddSample()
{
    CSamplePlayer* p = Player();
    if (!p) return;
    {
        RenderHold hold(EditHost());
        p->AddSample();
    }
    RefreshSampleDisplay();
    AfterListChange();
}

void CSamplePanel::OnRemoveSample()
{
    CSamplePlayer* p = Player();
    if (!p) return;
    {
        RenderHold hold(EditHost());
        p->RemoveSample();
    }
    RefreshSampleDisplay();
    AfterListChange();
}

void CSamplePanel::OnImport()
{
    CHostFile::AskOpen(m_pRoot, CHostFile::Make(SampleFileChosen, this, kSampleImportButton), "sfz\0sf2\0", "sf2",
                       "Import Sample");
}

void CSamplePanel::OnRecord()
{
    CSamplePlayer* p = Player();
    if (!p) return;
    bool outOfMemory = false;
    {
        // The patch-edit lock, left on every way out; the sample lock (with the engine lock)
        // inside it. The message waits until both are released.
        struct EditScope {
            CEditHost* host;
            explicit EditScope(CEditHost* h) : host(h)
            {
                if (host) host->BeginPatchEdit();
            }
            ~EditScope()
            {
                if (host) host->EndPatchEdit();
            }
        } scope(EditHost());
        const int state = p->m_nRecordState;
        if (state != -1 && state != 1 && state != 2) return;   // a stop is already on its way
        if (Recording()) {
            CSampleControl* c = m_pSampleDisplay ? m_pSampleDisplay->m_pSample : nullptr;
            if (c) c->m_iSelStart = c->m_iSelEnd = 0;
            outOfMemory = !p->BeginRecording();
            RefreshSampleDisplay();
        } else {
            p->m_nRecordState = 3;
        }
    }
    if (outOfMemory) MsgBox(0, "Out of Memory");
}

bool CSamplePanel::LoadSampleFile(const char* path)
{
    CSamplePlayer* p = Player();
    if (!p || !path) return false;
    RenderHoldScope scope(EditHost());
    if (!p->LoadSample(SelectedIndex(), path, &scope)) return false;
    CSampleInfo* e = SelectedSample();
    if (e) {
        KEngineLockGuard hold;   // the name is saved with the list (a host thread's save)
        CopyText(e->m_szName, kSampleNameSize, path);
    }
    ShowSampleStatus();
    RefreshSampleDisplay();
    CSampleControl* c = m_pSampleDisplay ? m_pSampleDisplay->m_pSample : nullptr;
    if (c && e) {
        c->m_fZoom = 1.0f;
        c->m_iViewStart = 0;
        c->SetFrameCount(int64_t(e->m_nFrames));
        c->Redraw();
    }
    AfterListChange();
    return true;
}

bool CSamplePanel::ImportFile(const char* path)
{
    CSamplePlayer* p = Player();
    if (!p || !path) return false;
    char ext[KFile::kSplitPathMax];
    ext[0] = 0;
    KFile::SplitPath(path, nullptr, nullptr, nullptr, ext);
    const bool sf2 = strcasecmp(ext, ".sf2") == 0;
    if (!sf2 && strcasecmp(ext, ".sfz") != 0) return false;
    RenderHoldScope scope(EditHost());
    if (!(sf2 ? p->ImportSoundFont(path, &scope) : p->ImportSfz(path, &scope))) return false;
    p->m_nSelected = 0;
    ShowSampleStatus();
    RefreshSampleDisplay();
    return true;
}

int CSamplePanel::OnDropFile(const char* path)
{
    // Whatever its extension, a dropped file is read as a WAV file.
    LoadSampleFile(path);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Stepping.

void CSamplePanel::BaseName(const char* path, char* out, int size)
{
    if (!out || size <= 0) return;
    char name[KFile::kSplitPathMax];
    name[0] = 0;
    KFile::SplitPath(path ? path : "", nullptr, nullptr, name, nullptr);
    CopyText(out, size, name);
}

bool CSamplePanel::BrowseFolder(const char* folder, const char* file, int direction, char* out, int size)
{
    if (!folder || !file || !out || size <= 0) return false;
    const char* dot = std::strrchr(file, '.');
    const char* ext = dot ? dot : "";
    DIR* dir = opendir(folder);
    if (!dir) return false;
    KStringArray<kMaxBrowseNames>* names = new (std::nothrow) KStringArray<kMaxBrowseNames>;
    if (!names || !names->m_pPool) {
        delete names;
        closedir(dir);
        return false;
    }
    char full[2048];
    while (dirent* d = readdir(dir)) {
        const char* n = d->d_name;
        const char* nd = std::strrchr(n, '.');
        if (strcasecmp(nd ? nd : "", ext) != 0) continue;
        std::snprintf(full, sizeof full, "%s%s", folder, n);
        struct stat st;
        if (stat(full, &st) != 0 || S_ISDIR(st.st_mode)) continue;
        // The list holds at most 256 names and 64 KB of text; further names are left out.
        if (!names->Add(n)) break;
    }
    closedir(dir);
    names->Sort();
    int at = -1;
    for (int i = 0; i < names->GetCount(); i++)
        if (std::strcmp(names->Get(i), file) == 0) at = i;
    int pick = -1;
    if (direction == 0 && at > 0) pick = at - 1;
    if (direction == 1 && at < names->GetCount() - 1) pick = at + 1;
    bool ok = false;
    if (pick >= 0) {
        const int n = std::snprintf(out, size_t(size), "%s%s", folder, names->Get(pick));
        ok = n > 0 && n < size;
    }
    delete names;
    return ok;
}

void CSamplePanel::StepSample(int direction)
{
    CSamplePlayer* p = Player();
    if (!p) return;
    const bool shift = m_pRoot && (m_pRoot->m_iModifiers & kModShift);
    if (!shift || !m_bFolderBrowse) {
        int s = SelectedIndex();
        if (direction == 0 && s > 0) --s;
        if (direction == 1 && s < p->m_nSamples - 1) ++s;
        p->m_nSelected = s;
        ShowSampleStatus();
        RefreshSampleDisplay();
        return;
    }
    CSampleInfo* e = SelectedSample();
    if (!e || !e->m_szName[0]) return;
    char path[kSampleNameSize];
    CopyText(path, sizeof path, e->m_szName);
    char drive[KFile::kSplitPathMax], folderPart[KFile::kSplitPathMax], name[KFile::kSplitPathMax],
        ext[KFile::kSplitPathMax];
    drive[0] = folderPart[0] = name[0] = ext[0] = 0;
    KFile::SplitPath(path, drive, folderPart, name, ext);
    char folder[2 * KFile::kSplitPathMax], file[2 * KFile::kSplitPathMax], chosen[2048];
    std::snprintf(folder, sizeof folder, "%s%s", drive, folderPart);
    std::snprintf(file, sizeof file, "%s%s", name, ext);
    if (BrowseFolder(folder, file, direction, chosen, int(sizeof chosen))) LoadSampleFile(chosen);
}

// ---------------------------------------------------------------------------------------
// What the panel shows.

void CSamplePanel::ShowSampleStatus()
{
    CSamplePlayer* p = Player();
    if (!p) return;
    char text[256];
    const CSampleInfo* e = SelectedSample();
    if (p->m_nRecordState != -1)
        CopyText(text, sizeof text, "Recording...");
    else if (e && e->m_nFrames > 0)
        std::snprintf(text, sizeof text, "%dHz %dBit %s   ", int(e->m_nSampleRate), int(e->m_nBits),
                      e->m_nChannels > 1 ? "Stereo" : "Mono");
    else
        CopyText(text, sizeof text, "no sample");
    if (m_pDisplay) {
        // The sample's status is no placeholder for the first signal to clear.
        m_pDisplay->m_bFirstDataPending = false;
        m_pDisplay->SetTextF("%s", text);
    }
    if (m_pSampleDisplay) m_pSampleDisplay->SetText("");
}

void CSamplePanel::RefreshSampleDisplay()
{
    if (!m_pSampleDisplay) return;
    CSampleInfo* e = SelectedSample();
    if (CSampleControl* c = m_pSampleDisplay->m_pSample) {
        const int channels = e && e->m_nChannels > 0 ? int(e->m_nChannels) : 1;
        int64_t frames = e ? int64_t(e->m_nFrames) : 0;
        // The entry being recorded grows as the render publishes its frames (its own count
        // stays 0 until the recording ends); the values up to there are written and stay.
        CSamplePlayer* p = Player();
        if (e && p && p->m_nRecordState != -1 && SelectedIndex() == p->m_nRecordSample)
            frames = int64_t(p->RecordedFrames());
        // The same record keeps its view and selection (held inside a changed length).
        if (c->m_pSample == e) {
            c->m_iChannels = channels;
            c->SetFrameCount(frames);
        } else {
            c->SetSample(e, frames, channels);
        }
        c->Redraw();
    }
    if (CSwitchControl* s = m_pSampleDisplay->m_pButtons[4]) s->SetState(e && e->m_bLoop ? 1 : 0);
    InvalidateChildren();
}

void CSamplePanel::PollMachine()
{
    CSamplePlayer* p = Player();
    if (!p || !m_pSampleDisplay || !m_pSampleDisplay->m_pSample) return;
    if (m_fFirstRedraw != 1.0f) {
        m_pSampleDisplay->Redraw();
        m_pSampleDisplay->InvalidateRect(&m_pSampleDisplay->m_rcClient);
        m_fFirstRedraw = 1.0f;
    }
    if (p->m_nRecordState != -1) {
        RefreshSampleDisplay();
        ShowSampleStatus();
        if (p->m_nRecordState == 3) {
            CSwitch* r = m_pTextButtons[kSampleRecordButton - kSampleLoadButton];
            if (r && r->m_pButton) r->m_pButton->SetState(0);
            if (!p->EndRecording()) MsgBox(0, "Out of memory");
            RefreshSampleDisplay();
            ShowSampleStatus();
            AfterListChange();
        }
    }
    UpdateMarkers();
}

void CSamplePanel::UpdateMarkers()
{
    CSamplePlayer* p = Player();
    CSampleControl* c = m_pSampleDisplay ? m_pSampleDisplay->m_pSample : nullptr;
    if (!p || !c) return;
    const int view = m_pSampleDisplay->m_iView;

    if (view == CSampleControl::kKeyMapView) {
        // The top key of the module and of each voice clone, as the render published them at the
        // end of their last blocks; more than 16 keys show the first 16.
        int entries[CSampleControl::kMaxMarkers];
        int n = 0;
        const int voices = Clamp(int(p->m_iShownVoices), 0, kMaxVoices);
        for (int v = 0; v <= voices && n < CSampleControl::kMaxMarkers; v++) {
            const int word = p->m_iShownKeys[v];
            if (word >= 0) entries[n++] = Clamp(word & 0xFF, 0, 127) | (Clamp((word >> 8) & 0xFF, 0, 127) << 8);
        }
        if (n > 0 || n != m_iMarkersShown) {
            // A stable exchange sort by key.
            for (int i = 1; i < n; i++)
                for (int j = i; j > 0 && (entries[j - 1] & 0xFF) > (entries[j] & 0xFF); j--) {
                    const int t = entries[j];
                    entries[j] = entries[j - 1];
                    entries[j - 1] = t;
                }
            int notes[CSampleControl::kMaxMarkers];
            CSampleInfo* samples[CSampleControl::kMaxMarkers];
            for (int i = 0; i < n; i++) {
                notes[i] = entries[i] & 0xFF;
                const int idx = p->KeyMapSample(notes[i], entries[i] >> 8);
                samples[i] = idx >= 0 && idx < p->m_nSamples && idx < kMaxSamples ? p->m_pSamples[idx] : nullptr;
            }
            // Only a change of what is shown repaints the map.
            bool same = n == c->m_iMarkerCount;
            for (int i = 0; same && i < n; i++)
                same = c->m_iMarkerNotes[i] == notes[i] && c->m_pMarkerSamples[i] == samples[i];
            if (!same) c->SetMarkers(n, notes, samples);
            m_iMarkersShown = n;
        }
    }

    CSampleInfo* e = SelectedSample();
    int frame = 0;
    if (e && PlayPosition(&frame)) {
        const int frames = int(e->m_nFrames > 0x7FFFFFFFu ? 0x7FFFFFFF : e->m_nFrames);
        frame = frames > 0 ? Clamp(frame, 0, frames - 1) : 0;
        bool moved = frame != c->m_iDragStateA;
        int counter = 0, start = 0;
        if (TriggerState(&counter, &start) && counter != m_iSeenTrigger) {
            c->m_iDragAnchor = frames > 0 ? Clamp(start, 0, frames - 1) : 0;
            m_iSeenTrigger = counter;
            moved = true;
        }
        if (moved) {
            c->SetPlayPosition(frame);
            c->Redraw();
        }
    }

    if (!e) return;
    char text[512];
    const int count = p->m_nSamples;
    if (view == CSampleControl::kKeyMapView) {
        char root[8], low[8], high[8];
        auto note = [](int k, char* out) {
            const char* n = GetNoteName(Clamp(k, 0, 127));
            CopyText(out, 8, n ? n : "");
        };
        note(e->m_nRootKey, root);
        note(e->m_nKeyLow, low);
        note(e->m_nKeyHigh, high);
        std::snprintf(text, sizeof text, "%d/%d: RootKey:%s (%03d)  Keys:%s-%s  Vel:%d-%d", SelectedIndex() + 1, count,
                      root, int(e->m_nRootKey), low, high, int(e->m_nVelLow), int(e->m_nVelHigh));
    } else {
        char name[KFile::kSplitPathMax];
        BaseName(e->m_szName, name, int(sizeof name));
        std::snprintf(text, sizeof text, "%d/%d: %-30s", SelectedIndex() + 1, count, name);
    }
    m_pSampleDisplay->SetText(text);
}

// ---------------------------------------------------------------------------------------
// The display's buttons and the sample control.

int CSamplePanel::OnCallback(int id, int value)
{
    CSampleDisplay* d = m_pSampleDisplay;
    switch (id) {
    case kSampleViewFirstId:
    case kSampleViewFirstId + 1:
        if (d) {
            d->SetView(id - int(kSampleViewFirstId));
            if (d->m_pSample) {
                d->m_pSample->SetView(id - int(kSampleViewFirstId));
                if (id != int(kSampleViewFirstId)) {
                    d->m_pSample->SetMarkers(0, nullptr, nullptr);
                    m_iMarkersShown = 0;
                }
            }
        }
        return 0;
    case kSampleUpId:
    case kSampleDownId: {
        if (Recording()) return 0;
        StepSample(id == int(kSampleUpId) ? 0 : 1);
        // The pressed button springs back.
        if (d)
            if (CSwitchControl* b = d->m_pButtons[id == int(kSampleUpId) ? 0 : 1]) b->SetState(0);
        UpdateLoopRegion();
        return 0;
    }
    case kSustainButtonId: {
        CSampleInfo* e = SelectedSample();
        const int on = d && d->m_pButtons[4] ? d->m_pButtons[4]->m_iFrame != 0 : value != 0;
        if (e) {
            // The render plays the flag and a save writes it: both held off while it turns.
            CEditHost* host = EditHost();
            if (host) host->BeginPatchRead();
            {
                KEngineLockGuard hold;
                e->m_bLoop = uint8_t(on ? 1 : 0);
            }
            if (host) host->EndPatchRead();
        }
        if (d) d->CEditorDisplay::SetText(on ? "Sustain ON" : "Sustain OFF");
        RefreshSampleDisplay();
        UpdateLoopRegion();
        return 0;
    }
    case kSampleEditorId:
        // The end of a mouse edit: key and velocity ranges and root keys take effect at once.
        if (CSamplePlayer* p = Player()) {
            RenderHold hold(EditHost());
            p->BuildKeyMap();
        }
        UpdateMarkers();
        UpdateLoopRegion();
        return 0;
    case kSampleRenameCommand:
    case kSampleSaveCommand:
    case kSampleZoomCommand:
    case kSampleCutCommand:
    case kSampleCropCommand:
    case kSampleSilenceCommand:
    case kSampleFadeInCommand:
    case kSampleFadeOutCommand:
    case kSampleReverseCommand:
    case kSampleCrossfadeCommand:
        // The sample control's menu: only with the module, the display and its control.
        if (!Player() || !d || !d->m_pSample) return 0;
        if (id == kSampleRenameCommand)
            OnRenameSample();
        else if (id == kSampleSaveCommand)
            OnSaveSample();
        else
            OnSampleEdit(id);
        return 0;
    default: return CTablePanel::OnCallback(id, value);
    }
}
