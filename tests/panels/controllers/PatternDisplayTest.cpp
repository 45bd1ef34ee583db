// The note-pattern display's commands on the "Pattern" panel (modes, pattern arrows, the
// AutoTranspose box, the scale mask, presets, transposition) and "Export MIDI...": the file's
// bytes against listings written from the file layout by hand, the bounds on notes,
// velocities, steps and the track buffer, and the file replaced as a whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "Containers.h"
#include "MsgBox.h"
#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "Tables.h"
#include "TestSupport.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/EnvelopeControl.h"
#include "modules/controllers/Pattern.h"
#include "panels/PatternOps.h"
#include "panels/controllers/MidiExport.h"
#include "panels/controllers/PatternPanel.h"

using testsupport::PanelRig;
using Bytes = std::vector<uint8_t>;

namespace {

// The file around a track of events: header, tempo, key and time signature, the events, the
// end of track one tick after the last event.
Bytes FileAround(const Bytes& events)
{
    const uint32_t n = uint32_t(events.size()) + 25;
    Bytes f = {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x40,
               0x4D, 0x54, 0x72, 0x6B, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n),
               0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,
               0x00, 0xFF, 0x59, 0x02, 0x00, 0x00,
               0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x30, 0x08};
    f.insert(f.end(), events.begin(), events.end());
    f.insert(f.end(), {0x01, 0xFF, 0x2F, 0x00});
    return f;
}

Bytes Repeat(const Bytes& unit, int times)
{
    Bytes b;
    for (int i = 0; i < times; i++) b.insert(b.end(), unit.begin(), unit.end());
    return b;
}

// A fresh module's pattern and settings: "Steps" 16, "Oct" 1 (25 rows), "Note" 0, "Octave" 3.
struct Fresh {
    CEnvelopeContainer c;
    MidiPatternSettings s{16, 25, 0, 3, false};
    Fresh() { CNotePattern::InitDefaultPattern(&c); }
    Bytes Export()
    {
        MidiTrackBuffer b;
        EXPECT_TRUE(BuildPatternTrack(c, s, b));
        uint8_t out[kMidiFileMaxSize];
        const int n = BuildMidiFile(b, out);
        return n < 0 ? Bytes() : Bytes(out, out + n);
    }
};

Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int EntriesIn(const std::string& folder)
{
    int n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))) ++n;
        closedir(d);
    }
    return n;
}

}   // namespace

// The Standard MIDI File of a pattern, byte for byte.
TEST(PatternMidiExport, FilesMatchTheirListings)
{
    {
        Fresh f;   // 16 full steps of note 72 at 127: 175 bytes, track length 153
        const Bytes want = FileAround(Repeat({0x00, 0x90, 0x48, 0x7F, 0x10, 0x80, 0x48, 0x00}, 16));
        ASSERT_EQ(want.size(), 175u);
        EXPECT_EQ(f.Export(), want);
    }
    {
        Fresh f;   // length 0.5: deltas 0/8, then 8/8
        for (int i = 0; i < 64; i++) f.c.m_Points[i][3] = 0.5f;
        Bytes events = {0x00, 0x90, 0x48, 0x7F, 0x08, 0x80, 0x48, 0x00};
        const Bytes rest = Repeat({0x08, 0x90, 0x48, 0x7F, 0x08, 0x80, 0x48, 0x00}, 15);
        events.insert(events.end(), rest.begin(), rest.end());
        EXPECT_EQ(f.Export(), FileAround(events));
    }
    {
        Fresh f;   // "Sustain" with full lengths: one note held for 16 steps, 256 ticks (82 00)
        f.s.sustain = true;
        const Bytes want = FileAround({0x00, 0x90, 0x48, 0x7F, 0x82, 0x00, 0x80, 0x48, 0x00});
        ASSERT_EQ(want.size(), 56u);
        EXPECT_EQ(f.Export(), want);
    }
    {
        Fresh f;   // rests only: the meta events alone, track length 25
        for (int i = 0; i < 64; i++) f.c.m_Points[i][2] = 0.0f;
        const Bytes want = FileAround({});
        ASSERT_EQ(want.size(), 47u);
        EXPECT_EQ(f.Export(), want);
        EXPECT_EQ(want[21], 25);
    }
    {
        // "Sustain": a held note goes on through rests and ends at the next pitch; a short
        // step ends its note inside the step.
        Fresh f;
        f.s.sustain = true;
        f.s.steps = 4;
        f.c.m_Points[1][2] = 0.0f;   // a rest
        f.c.m_Points[2][1] = 0.5f + 2.0f / 25.0f;   // note 74
        f.c.m_Points[3][1] = 0.5f + 2.0f / 25.0f;
        f.c.m_Points[3][3] = 0.25f;
        const Bytes want = FileAround({0x00, 0x90, 0x48, 0x7F,      // step 0, held
                                       0x20, 0x80, 0x48, 0x00,      // at step 2: off after 32 ticks
                                       0x00, 0x90, 0x4A, 0x7F,      // note 74, held into step 3
                                       0x14, 0x80, 0x4A, 0x00});    // 16 + 4 ticks
        EXPECT_EQ(f.Export(), want);
    }
}

// Notes beyond the byte's range are held to 0..127 (never a status byte); a sounding step never
// writes a note-on of velocity 0; "Steps" beyond 32 covers 32 steps.
TEST(PatternMidiExport, NotesVelocitiesAndStepsAreBounded)
{
    Fresh f;
    f.s.rows = 49;
    f.s.octave = 9;
    f.s.steps = 2;
    f.c.m_Points[0][1] = 1.0f;   // the top row: 24 + 24 + 108 + 24 above 0
    f.c.m_Points[1][1] = 0.0f;
    f.c.m_Points[1][2] = 0.001f;   // 0.127 x: below one
    f.s.note = -1000;
    Bytes low = f.Export();
    f.s.note = 0;
    const Bytes high = f.Export();
    EXPECT_EQ(high, FileAround({0x00, 0x90, 0x7F, 0x7F, 0x10, 0x80, 0x7F, 0x00,
                                0x00, 0x90, 0x7F, 0x01, 0x10, 0x80, 0x7F, 0x00}));
    EXPECT_EQ(low, FileAround({0x00, 0x90, 0x00, 0x7F, 0x10, 0x80, 0x00, 0x00,
                               0x00, 0x90, 0x00, 0x01, 0x10, 0x80, 0x00, 0x00}));

    for (const int steps : {1000000, -5, 0}) {
        Fresh g;
        g.s.steps = steps;
        const size_t pairs = steps > 0 ? 32 : 1;
        EXPECT_EQ(g.Export().size(), 47 + 8 * pairs) << steps;
    }
    // A value that is not a number plays the middle row; a length that is not one plays full.
    Fresh n;
    n.s.steps = 1;
    n.c.m_Points[0][1] = std::numeric_limits<float>::quiet_NaN();
    n.c.m_Points[0][3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(n.Export(), FileAround({0x00, 0x90, 0x48, 0x7F, 0x10, 0x80, 0x48, 0x00}));
}

// Every append checks the 4096-byte bound: an event that does not fit fails the export and
// nothing is written; long deltas take up to four bytes.
TEST(PatternMidiExport, TheTrackBufferIsBounded)
{
    MidiTrackBuffer b;
    int events = 0;
    while (WriteMidiNoteOn(b, 0, 60, 100)) ++events;
    EXPECT_EQ(events, MidiTrackBuffer::kCapacity / 4);
    EXPECT_TRUE(b.overflow);
    EXPECT_EQ(b.length, MidiTrackBuffer::kCapacity);
    uint8_t out[kMidiFileMaxSize];
    EXPECT_EQ(BuildMidiFile(b, out), -1);
    testsupport::TempDir dir;
    EXPECT_EQ(WriteMidiFile(b, dir.file("over.mid").c_str()), 0);
    EXPECT_FALSE(Exists(dir.file("over.mid")));

    MidiTrackBuffer d;
    const struct {
        int delta;
        Bytes vlq;
    } cases[] = {{0, {0x00}},         {127, {0x7F}},           {128, {0x81, 0x00}},
                 {256, {0x82, 0x00}}, {16383, {0xFF, 0x7F}},   {16384, {0x81, 0x80, 0x00}},
                 {-3, {0x00}},        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}}};
    for (const auto& c : cases) {
        d.length = 0;
        ASSERT_TRUE(WriteMidiNoteOff(d, c.delta, 200));
        Bytes got(d.events, d.events + d.length);
        Bytes want = c.vlq;
        want.insert(want.end(), {0x80, 0x7F, 0x00});
        EXPECT_EQ(got, want) << c.delta;
    }
}

// The file is replaced as a whole: a write that fails half-way leaves the previous file as it
// was and no temporary file beside it.
TEST(PatternMidiExport, AFailedWriteKeepsThePreviousFile)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("p.mid");
    Fresh f;
    MidiTrackBuffer b;
    ASSERT_TRUE(BuildPatternTrack(f.c, f.s, b));
    ASSERT_EQ(WriteMidiFile(b, path.c_str()), 1);
    const Bytes before = ReadFile(path);
    ASSERT_EQ(before.size(), 175u);

    // A longer file that the file-size limit cuts short.
    MidiTrackBuffer big;
    for (int i = 0; i < 200; i++) WriteMidiNoteOn(big, 0, 60, 100);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 300;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int written = WriteMidiFile(big, path.c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(EntriesIn(dir.path()), 1);
    // A folder in the file's place is refused.
    EXPECT_EQ(WriteMidiFile(b, dir.path().c_str()), 0);
}

// "Semi +1" and "Semi -1" move the notes of the steps in use by a grid row, held to 0..1; the
// loop end taken from the container is bounded.
TEST(PatternTranspose, MovesNotesWithinTheGrid)
{
    const struct {
        float v;
        int k, rows;
        float want;
    } cases[] = {
        {0.5f, 1, 25, 0.5f + 1.0f / 25.0f}, {0.5f, -1, 25, 0.5f - 1.0f / 25.0f}, {1.0f, 1, 25, 1.0f},
        {0.0f, -1, 25, 0.0f},               {0.98f, 1, 25, 1.0f},                  {0.5f, 1, 0, 1.0f},
        {0.5f + 3.0f / 49.0f, -1, 49, 0.5f + 2.0f / 49.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1, 13, 0.5f + 1.0f / 13.0f},
    };
    for (const auto& c : cases) {
        CEnvelopeContainer p;
        CNotePattern::InitDefaultPattern(&p);
        p.m_Points[0][1] = c.v;
        p.m_iMarker2 = 1;
        TransposePatternNotes(p, c.k, c.rows);
        EXPECT_FLOAT_EQ(p.m_Points[0][1], c.want) << c.v << " " << c.k << " " << c.rows;
        EXPECT_EQ(p.m_Points[1][1], 0.5f);
    }
    for (const int end : {1000000, 64, -5, 0}) {
        CEnvelopeContainer p;
        CNotePattern::InitDefaultPattern(&p);
        p.m_iCount = kEnvelopeMaxPoints;
        for (int i = 0; i < kEnvelopeMaxPoints; i++) p.m_Points[i][1] = 0.5f;
        p.m_iMarker2 = end;
        TransposePatternNotes(p, 1, 25);
        const int moved = end < 0 ? 0 : (end > 64 ? 64 : end);
        for (int i = 0; i < kEnvelopeMaxPoints; i++)
            EXPECT_EQ(p.m_Points[i][1] != 0.5f, i < moved) << end << " " << i;
    }
}

namespace {

struct DisplayRig {
    PanelRig rig;
    CNotePatternComponent* panel = nullptr;
    CNotePattern* module = nullptr;
    CEnvelopeControl* editor = nullptr;
    CNotePatternDisplay* display = nullptr;

    bool Open()
    {
        if (!rig.Open("Controller", "Pattern")) return false;
        panel = dynamic_cast<CNotePatternComponent*>(rig.Panel());
        module = dynamic_cast<CNotePattern*>(rig.Module());
        editor = panel ? panel->Editor() : nullptr;
        display = panel ? panel->m_pPattern : nullptr;
        return panel && module && editor && display;
    }
    CEnvelopeContainer& Pattern() { return *editor->m_pContainer; }
    CSwitchControl* Button(uint32_t id)
    {
        for (CSwitchControl* b : display->m_pButtons)
            if (b && b->m_uCommandId == id) return b;
        return nullptr;
    }
    // A click on the status line at x.
    void StatusClick(int x)
    {
        display->m_pStatus->m_iMouseEvent = kTextMouseDown;
        display->m_pStatus->m_ptMouse = CPoint{x, 2};
        display->OnCallback(int(kEditorStatusId), 0);
    }
};

}   // namespace

// The mode switches choose what the editor edits; the arrows step "Pattern" through the "Ptn"
// combo (making the slot) and spring back.
TEST(PatternDisplay, ModesAndArrows)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    DisplayRig r;
    ASSERT_TRUE(r.Open());
    r.display->OnCallback(6152, 0);
    EXPECT_EQ(r.display->m_iView, 1);
    EXPECT_EQ(r.editor->m_iScaleMode, 1);
    EXPECT_EQ(r.Button(6152)->m_iFrame, 1);
    EXPECT_EQ(r.Button(6151)->m_iFrame, 0);
    EXPECT_NE(std::string(r.display->m_pStatus->m_szText).find("Note Mask"), std::string::npos);
    r.display->OnCallback(6151, 0);
    EXPECT_EQ(r.display->m_iView, 0);
    EXPECT_EQ(r.editor->m_iScaleMode, 0);
    EXPECT_STREQ(r.display->m_pStatus->m_szText, "Pattern");
    // The trigger switch of the panel, which shares the id, is not touched.
    EXPECT_EQ(r.module->m_pTrigger->m_fValue, 1.0f);

    const struct {
        uint32_t id;
        int from, to;
    } arrows[] = {{6154, 0, 1}, {6154, 6, 7}, {6154, 7, 7}, {6153, 3, 2}, {6153, 0, 0}};
    for (const auto& a : arrows) {
        r.module->m_pPattern->m_fValue = float(a.from);
        r.Button(a.id)->SetState(1);
        r.display->OnCallback(int(a.id), 0);
        EXPECT_EQ(r.module->m_pPattern->m_fValue, float(a.to)) << a.id << " " << a.from;
        EXPECT_NE(r.module->PatternAt(a.to), nullptr);
        EXPECT_EQ(r.editor->m_pContainer, r.module->PatternAt(a.to));
        EXPECT_EQ(r.Button(6153)->m_iFrame, 0);
        EXPECT_EQ(r.Button(6154)->m_iFrame, 0);
    }
}

// In "Note Mask" the menu moves or replaces the scale mask; the status click on the
// AutoTranspose box toggles it, and every click reports the flag to the module.
TEST(PatternDisplay, NoteMaskCommands)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    DisplayRig r;
    ASSERT_TRUE(r.Open());
    r.display->OnCallback(6152, 0);
    CEnvelopeContainer& c = r.Pattern();
    c.m_iScaleMask = 0x156A;   // C major
    c.UpdateScaleTable();
    r.display->OnCallback(9602, 0);   // "Semi +1"
    EXPECT_EQ(c.m_iScaleMask, 0x0AD6u);   // pitch classes 1, 3, 5, 6, 8, 10, 0
    EXPECT_EQ(c.m_iScaleTable[0][0], 0);   // 0 is allowed now
    EXPECT_NE(c.m_iScaleTable[0][2], 0);
    r.display->OnCallback(9603, 0);   // "Semi -1"
    EXPECT_EQ(c.m_iScaleMask, 0x156Au);
    r.display->OnCallback(9622 + 5, 0);
    EXPECT_EQ(c.m_iScaleMask, g_uScaleMasks[5]);
    // Ids past the 30 scales and the pattern commands change nothing in this mode.
    const unsigned mask = c.m_iScaleMask;
    float points[64][4];
    std::memcpy(points, c.m_Points, sizeof points);
    for (uint32_t id : {9652u, 9680u, 9699u, 9700u, 9701u}) r.display->OnCallback(int(id), 0);
    EXPECT_EQ(c.m_iScaleMask, mask);
    EXPECT_EQ(std::memcmp(points, c.m_Points, sizeof points), 0);

    const int g = SkinMetrics::DisplayGlyphWidth, n = r.display->StatusColumns();
    ASSERT_GT(n, 16);
    r.module->m_pAutoTrans->m_fValue = 1.0f;   // differs from the box: a report shows
    r.StatusClick(g * (n - 20));   // left of the box
    EXPECT_EQ(r.display->m_bAutoTranspose, 0);
    EXPECT_EQ(r.module->m_pAutoTrans->m_fValue, 0.0f);
    r.StatusClick(g * (n - 8));   // on it
    EXPECT_EQ(r.display->m_bAutoTranspose, 1);
    EXPECT_TRUE(r.editor->m_bUseScale);
    EXPECT_EQ(r.module->m_pAutoTrans->m_fValue, 1.0f);
    r.StatusClick(g * (n - 15));   // its left edge is outside
    EXPECT_EQ(r.display->m_bAutoTranspose, 1);
}

// In "Pattern" the menu sets presets (the 40 there are), moves the notes by a semitone, and
// leaves the scale alone.
TEST(PatternDisplay, PatternCommands)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    DisplayRig r;
    ASSERT_TRUE(r.Open());
    CEnvelopeContainer& c = r.Pattern();
    c.m_Points[0][1] = 1.0f;
    r.display->OnCallback(int(CEnvelopeControl::kNoteSemiUpId), 0);
    EXPECT_EQ(c.m_Points[0][1], 1.0f);
    EXPECT_FLOAT_EQ(c.m_Points[1][1], 0.5f + 1.0f / 25.0f);
    EXPECT_FLOAT_EQ(c.m_Points[15][1], 0.5f + 1.0f / 25.0f);
    EXPECT_FLOAT_EQ(c.m_Points[16][1], 0.5f);   // beyond "Steps" 16
    r.display->OnCallback(int(CEnvelopeControl::kNoteSemiDownId), 0);
    EXPECT_FLOAT_EQ(c.m_Points[1][1], 0.5f);

    CEnvelopeContainer preset;
    preset.SetPresetPattern(3, false, 25, false);
    r.display->OnCallback(9602 + 3, 0);
    EXPECT_EQ(std::memcmp(preset.m_Points, c.m_Points, 32 * sizeof c.m_Points[0]), 0);
    const unsigned mask = c.m_iScaleMask;
    float points[64][4];
    std::memcpy(points, c.m_Points, sizeof points);
    for (uint32_t id : {9642u, 9660u, 9698u}) r.display->OnCallback(int(id), 0);
    EXPECT_EQ(std::memcmp(points, c.m_Points, sizeof points), 0);
    EXPECT_EQ(c.m_iScaleMask, mask);
}

namespace {

std::string g_savePath;
std::string g_saveName, g_saveExt, g_saveTitle;
bool g_saveAnswer = true;
std::vector<std::string> g_messages;

int SaveAnswer(char* path, char* name, const char* ext, const char* title)
{
    g_saveName = name ? name : "";
    g_saveExt = ext ? ext : "";
    g_saveTitle = title ? title : "";
    if (!g_saveAnswer) return 0;
    std::snprintf(path, 1024, "%s", g_savePath.c_str());
    return 1;
}

int RecordMessage(const char*, const char* text, const char**, int)
{
    g_messages.push_back(text ? text : "");
    return 1000;
}

}   // namespace

// "Export MIDI..." asks for a name ("pattern<slot + 1>.mid"), writes the shown pattern there
// with the module's settings, writes nothing when cancelled and says so when it cannot write.
TEST(PatternDisplay, ExportWritesThePatternWhereTheUserSays)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    DisplayRig r;
    ASSERT_TRUE(r.Open());
    testsupport::TempDir dir;
    SetSaveFileDialogCallback(&SaveAnswer);
    MsgBoxSetCallback(&RecordMessage);
    g_messages.clear();
    g_savePath = dir.file("p.mid");
    g_saveAnswer = true;
    r.display->OnCallback(int(CEnvelopeControl::kExportMidiId), 0);
    EXPECT_EQ(g_saveName, "pattern1.mid");
    EXPECT_EQ(g_saveExt, "mid");
    EXPECT_EQ(g_saveTitle, "Export MIDI");
    EXPECT_EQ(ReadFile(g_savePath), FileAround(Repeat({0x00, 0x90, 0x48, 0x7F, 0x10, 0x80, 0x48, 0x00}, 16)));
    EXPECT_TRUE(g_messages.empty());

    g_savePath = dir.file("q.mid");
    g_saveAnswer = false;
    r.display->OnCallback(int(CEnvelopeControl::kExportMidiId), 0);
    EXPECT_FALSE(Exists(g_savePath));
    EXPECT_TRUE(g_messages.empty());

    g_saveAnswer = true;
    g_savePath = dir.path();   // a folder: refused
    r.display->OnCallback(int(CEnvelopeControl::kExportMidiId), 0);
    EXPECT_EQ(g_messages, std::vector<std::string>{"Error writing MIDI file !"});
    EXPECT_EQ(EntriesIn(dir.path()), 1);
    SetSaveFileDialogCallback(nullptr);
    MsgBoxSetCallback(&testsupport::PanelRigBox);
}

// Through guishot, as a person exports: the editor's right-click menu, "Export MIDI...", a name
// in the save dialog.
TEST(PatternDisplay, ExportFromTheEditorsMenu)
{
    if (!testsupport::HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    testsupport::TempDir dir;
    const std::string path = dir.file("p.mid");
    auto run = [&](const std::string& answer, GuiShotResult* r) {
        return testsupport::Shoot({"--module", "Pattern", "--do", answer, "--do", "menu 9701", "--do",
                                   "press notepatterndisplay right"},
                                  r);
    };
    GuiShotResult saved;
    ASSERT_EQ(run("save \"" + path + "\"", &saved), 0) << saved.error;
    EXPECT_EQ(ReadFile(path), FileAround(Repeat({0x00, 0x90, 0x48, 0x7F, 0x10, 0x80, 0x48, 0x00}, 16)));
    bool asked = false;
    for (const std::string& l : saved.log) asked |= l.find("save file dialog \"Export MIDI\" name \"pattern1.mid\"") == 0;
    EXPECT_TRUE(asked);

    GuiShotResult cancelled;
    const std::string other = dir.file("q.mid");
    ASSERT_EQ(testsupport::Shoot({"--module", "Pattern", "--do", "cancel", "--do", "menu 9701", "--do",
                                  "press notepatterndisplay right"},
                                 &cancelled),
              0);
    EXPECT_FALSE(Exists(other));
    EXPECT_EQ(EntriesIn(dir.path()), 1);

    // A place that cannot take the file: a folder of that name (and, for a user without the
    // rights of root, a folder that is read-only) says so and leaves what was there.
    const std::string blocked = dir.file("blocked.mid");
    ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
    GuiShotResult refused;
    ASSERT_EQ(run("save \"" + blocked + "\"", &refused), 0);
    bool told = false;
    for (const std::string& l : refused.log) told |= l == "message Error writing MIDI file !";
    EXPECT_TRUE(told);
    EXPECT_EQ(EntriesIn(dir.path()), 2);
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
        GuiShotResult readOnly;
        ASSERT_EQ(run("save \"" + path + "\"", &readOnly), 0);
        chmod(dir.path().c_str(), 0755);
        bool said = false;
        for (const std::string& l : readOnly.log) said |= l == "message Error writing MIDI file !";
        EXPECT_TRUE(said);
        EXPECT_EQ(ReadFile(path).size(), 175u);
        EXPECT_EQ(EntriesIn(dir.path()), 2);
    }
}
