// The skin resource manager on small skins in a temporary data folder: the name table, skin
// choice from settings (folder and archive skins), scale sets, metrics, themes, lists and banks.
#include "CReg.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "TestSupport.h"
#include "gui/Bitmap.h"
#include "gui/Resource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Shared by all tests of this file. The DataFolder constructor clears it, so a test that creates
// two folders sees just the messages since the second one.
std::vector<std::string>& Messages()
{
    static std::vector<std::string> m;
    return m;
}
// Takes the place of the message box and keeps the text, so a failing load can be checked without
// a window.
int RecordBox(const char*, const char* text, const char**, int)
{
    Messages().push_back(text);
    return 1000;
}

// Appends the low byte first, as BMP and ZIP headers need: 0x1234 becomes 34 12. Bits above the
// sixteenth are dropped.
void Put16(std::string& s, uint32_t v)
{
    s += (char)(v & 0xff);
    s += (char)((v >> 8) & 0xff);
}
// Writes the low half before the high half, which keeps the whole value in low-byte-first order.
void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xffff);
    Put16(s, v >> 16);
}

// A 24-bit BMP of one colour.
std::string Bmp(int w, int h, uint32_t rgb = 0x808080)
{
    // BMP rows are padded to a multiple of four bytes. For w = 5 a row has 15 bytes and -15 & 3
    // gives 1; for w = 40 it has 120 bytes and needs none.
    const int pad = (-3 * w) & 3;
    std::string s = "BM";
    // The file size field and the reserved field are left at 0.
    Put32(s, 0);
    Put32(s, 0);
    // Pixels start at byte 54: 14 bytes of file header plus the 40 bytes of the info header whose
    // length comes next.
    Put32(s, 54);
    Put32(s, 40);
    Put32(s, (uint32_t)w);
    // A positive height means rows stored from the bottom up, which makes no difference for an
    // image of one colour.
    Put32(s, (uint32_t)h);
    Put16(s, 1);
    Put16(s, 24);
    // Compression 0 is plain pixels. The five zeros after it are the image size, the two
    // resolutions and the two palette counts, which may be 0 for this format.
    Put32(s, 0);
    for (int i = 0; i < 5; i++) Put32(s, 0);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // BMP keeps a pixel as blue, green, red, so the low byte of rgb goes first.
            s += (char)(rgb & 255);
            s += (char)((rgb >> 8) & 255);
            s += (char)((rgb >> 16) & 255);
        }
        s.append((size_t)pad, '\0');
    }
    return s;
}

// A zip of stored entries.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& files)
{
    // Both parts grow in one pass: out takes each entry's local header and data, dir the matching
    // central directory record, which is appended once all entries are written.
    std::string out, dir;
    for (const auto& f : files) {
        const uint32_t crc = (uint32_t)crc32(0, (const Bytef*)f.second.data(), (uInt)f.second.size());
        // The offset of the local header has to be taken before this entry is added to out,
        // because its directory record must point at the start of the entry.
        const uint32_t at = (uint32_t)out.size();
        // These 26 bytes, from the version needed to the extra field length, are the same in the
        // local header and in the directory record, so they are built once and used twice.
        std::string head;
        Put16(head, 20);
        Put16(head, 0);
        Put16(head, 0);
        Put16(head, 0);
        Put16(head, 0);
        Put32(head, crc);
        // Written twice, as compressed and as uncompressed size. They are equal because the method
        // above is 0, stored.
        Put32(head, (uint32_t)f.second.size());
        Put32(head, (uint32_t)f.second.size());
        Put16(head, (uint32_t)f.first.size());
        Put16(head, 0);
        out += "PK\3\4" + head + f.first + f.second;
        dir += "PK\1\2";
        Put16(dir, 20);
        dir += head;
        Put16(dir, 0);
        Put16(dir, 0);
        Put16(dir, 0);
        Put32(dir, 0);
        Put32(dir, at);
        dir += f.first;
    }
    // Taken before dir is appended, so it is the offset at which the directory begins. A reader
    // finds the entries through this value in the end record.
    const uint32_t dirAt = (uint32_t)out.size();
    out += dir + "PK\5\6";
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, (uint32_t)files.size());
    Put16(out, (uint32_t)files.size());
    Put32(out, (uint32_t)dir.size());
    Put32(out, dirAt);
    Put16(out, 0);
    return out;
}

// A data folder with its settings; each test gets a fresh manager.
struct DataFolder {
    // As a member it is destroyed after the destructor body has run, so the folder still exists
    // while the settings are unloaded there.
    testsupport::TempDir dir;
    // Prepares global state, the data path, the settings folder and the message callback, so just
    // one DataFolder should be in use at a time. It must exist before Init, which reads from that
    // folder.
    DataFolder(const std::string& settings = "")
    {
        mkdir(dir.file("Skins").c_str(), 0755);
        mkdir(dir.file("Waveforms").c_str(), 0755);
        mkdir(dir.file("Presets").c_str(), 0755);
        // Without settings no file is created. NoSkinSettingLoadsIvoryAndWritesNothing depends on
        // that when it checks that the file is still absent.
        if (!settings.empty()) dir.write("Aurelith.ini", settings);
        // Copies at most kDataPathSize - 1 characters and leaves the last byte of the buffer as it
        // was.
        std::strncpy(g_szDataPath, dir.path().c_str(), kDataPathSize - 1);
        // The settings state is static and shared between tests, so it is pointed at the new
        // folder and unloaded before any manager asks for a value.
        CReg::SetFolder(dir.path().c_str());
        CReg::Unload();
        Messages().clear();
        MsgBoxSetCallback(&RecordBox);
    }
    // Tests declare the manager before the folder, so this runs first and the manager is destroyed
    // with no callback set. They call FreeBitmaps themselves while the folder still exists.
    ~DataFolder()
    {
        MsgBoxSetCallback(nullptr);
        CReg::Unload();
    }
    // Writes a skin as plain files below Skins, with res.txt as its script. Bitmap names are given
    // without the folder and with their extension.
    void Folder(const std::string& name, const std::string& script,
                const std::vector<std::pair<std::string, std::string>>& files = {})
    {
        mkdir(dir.file("Skins/" + name).c_str(), 0755);
        dir.write("Skins/" + name + "/res.txt", script);
        for (const auto& f : files) dir.write("Skins/" + name + "/" + f.first, f.second);
    }
    // Entries carry the skin name as a folder inside the archive, for example Ivory/res.txt.
    // Messages about a bitmap show the same form of path.
    void Archive(const std::string& name, const std::string& script,
                 const std::vector<std::pair<std::string, std::string>>& files = {})
    {
        std::vector<std::pair<std::string, std::string>> entries{{name + "/res.txt", script}};
        for (const auto& f : files) entries.push_back({name + "/" + f.first, f.second});
        dir.write("Skins/" + name + ".zip", Zip(entries));
    }
    std::string Setting(const std::string& key)
    {
        CReg reg;
        return reg.GetString(key.c_str(), "<none>");
    }
};

bool Has(const std::string& text)
{
    for (const std::string& m : Messages())
        if (m == text) return true;
    return false;
}

}   // namespace

TEST(Resource, NameTableIsSortedAndCaseSensitive)
{
    CResource res;
    DataFolder data;
    data.Archive("Ivory", "cellsize 20\n");
    res.Init();
    ASSERT_EQ(res.m_iCount, 69);
    // Strictly less also rules out a name that occurs twice.
    for (int i = 1; i < res.m_iCount; i++) EXPECT_LT(std::strcmp(res.m_Entries[i - 1].name, res.m_Entries[i].name), 0);
    for (const char* name : kResourceNames) EXPECT_GE(res.FindResource(name), 0) << name;
    EXPECT_EQ(res.FindResource("global.knob"), -1);
    // A known name without a loaded bitmap and an unknown name both give null, but with different
    // messages. The first one carries the entry's index, which is why the expected text below asks
    // FindResource for it.
    EXPECT_EQ(res.Get("Global.Knob"), nullptr);
    EXPECT_EQ(res.Get("Nope"), nullptr);
    EXPECT_TRUE(Has("Unable to find resource: Nope"));
    EXPECT_TRUE(Has("Error: Resource.Get is returning nullpointer for Global.Knob (" +
                    std::to_string(res.FindResource("Global.Knob")) + ")"));
    res.FreeBitmaps();
    EXPECT_EQ(res.m_iCount, 0);
    EXPECT_FALSE(res.m_bInitialized);
}

TEST(Resource, NoSkinSettingLoadsIvoryAndWritesNothing)
{
    CResource res;
    DataFolder data;
    // setfileformat comes before the bitmap line so that the file is looked for as .bmp. Two
    // frames of 40 make the 80 pixels of width, so no size warning is raised.
    data.Archive("Ivory", "setfileformat bmp\ncellsize 25\nbitmap Global.Knob 40 40 2 0\n",
                 {{"Global.Knob.bmp", Bmp(80, 40)}});
    res.Init();
    EXPECT_STREQ(res.m_szSkinName, "Ivory");
    EXPECT_TRUE(res.IsLoaded("Global.Knob"));
    EXPECT_EQ(SkinMetrics::CellSize, 25);
    EXPECT_TRUE(Messages().empty()) << Messages()[0];
    struct stat st;
    // A result other than 0 from stat means that the settings file does not exist: starting with
    // defaults must not store them.
    EXPECT_NE(stat(data.dir.file("Aurelith.ini").c_str(), &st), 0);
    res.FreeBitmaps();
}

TEST(Resource, FolderAndArchiveSkinsOfOneName)
{
    CResource res;
    // The " [DIR]" ending is what picks the folder where a folder and an archive share one name.
    // The three skins have cell sizes 20, 22 and 24, so the size tells which one was loaded.
    DataFolder data("Skin=\"Dark [DIR]\"\nWindowSize=1966830\n");
    data.Archive("Ivory", "cellsize 20\n");
    data.Folder("Dark", "cellsize 22\n");
    data.Archive("Dark", "cellsize 24\n");
    res.Init();
    // Both skins named Dark are listed, the folder one under its longer name, in sorted order.
    ASSERT_EQ(res.m_Skins.GetCount(), 3);
    EXPECT_STREQ(res.m_Skins.Get(0), "Dark");
    EXPECT_STREQ(res.m_Skins.Get(1), "Dark [DIR]");
    EXPECT_STREQ(res.m_Skins.Get(2), "Ivory");
    EXPECT_TRUE(res.m_bSkinIsFolder);
    EXPECT_EQ(SkinMetrics::CellSize, 22);

    // Switches to the archive. The choice is written to the settings as part of the call.
    res.SelectSkin("Dark");
    EXPECT_FALSE(res.m_bSkinIsFolder);
    EXPECT_EQ(SkinMetrics::CellSize, 24);
    EXPECT_EQ(data.Setting("Skin"), "Dark");
    EXPECT_EQ(data.Setting("WindowSize"), "0");   // the cell size changed

    {
        // Stores a window size again, since the switch before has set it to 0 and the next check
        // needs a value that could be lost.
        CReg reg;
        reg.SetInt("WindowSize", 1966830);
    }
    res.SelectSkin("Dark");   // same cell size: the window size stays
    EXPECT_EQ(data.Setting("WindowSize"), "1966830");

    res.SelectSkin("Missing");   // falls back to Ivory; the request is stored
    EXPECT_EQ(SkinMetrics::CellSize, 20);
    EXPECT_EQ(data.Setting("Skin"), "Missing");
    EXPECT_TRUE(Messages().empty()) << Messages()[0];
    res.FreeBitmaps();
}

TEST(Resource, WindowScaleSelectsAScaleSetOfTheSkin)
{
    // Set 2 is the only one defined beside the base: 30 over 20 gives a factor of 1.5.
    const std::string script =
        "cellsize 20\nsetscaleset 2 30 \"150%\" Big\nbitmap Global.Knob 40 40 1 0\nsetcomponentspacing 8 6\n";
    // The set's suffix goes between name and extension. The Big file is 60 x 60, the scaled size
    // of the 40 x 40 cell, so neither file raises a size warning.
    const std::vector<std::pair<std::string, std::string>> files{{"Global.Knob_Big.bmp", Bmp(60, 60)},
                                                                 {"Global.Knob.bmp", Bmp(40, 40)}};
    // A negative windowScale of -n asks for set n. The stored text is the setting after Init,
    // which rewrites a request that cannot be met to 0.
    struct Case {
        int windowScale;
        int active;
        int cell;
        int knob;
        const char* stored;
    };
    // Set 3 lies within the sets but is undefined, set 9 lies beyond them, and both end at the
    // base. -2147483647 is the lowest int that can still be negated without overflow.
    const Case cases[] = {
        {-2, 2, 30, 60, "-2"},         {-3, 0, 20, 40, "0"},   // the skin does not define set 3
        {-9, 0, 20, 40, "0"},   // beyond the sets
        {-2147483647, 0, 20, 40, "0"}, {0, 0, 20, 40, "0"},
    };
    // Manager and folder are made anew for each row, because Init writes the setting back.
    for (const Case& c : cases) {
        CResource res;
        DataFolder data("WindowScale=" + std::to_string(c.windowScale) + "\n");
        data.Archive("Ivory", script, files);
        res.Init();
        EXPECT_EQ(res.m_iActiveScaleSet, c.active) << c.windowScale;
        EXPECT_EQ(SkinMetrics::CellSize, c.cell) << c.windowScale;
        ASSERT_TRUE(res.IsLoaded("Global.Knob"));
        // The pitch tells which file was used: 60 for the Big bitmap, 40 for the plain one.
        EXPECT_EQ(res.Get("Global.Knob")->m_iCellPitch, c.knob) << c.windowScale;
        // The spacing scales with the active set: 8 * 1.5 = 12.
        EXPECT_EQ(SkinMetrics::ComponentSpacing[0], c.active ? 12 : 8);
        EXPECT_EQ(data.Setting("WindowScale"), c.stored) << c.windowScale;
        // The layout entry of set 2 is filled in whichever set is active, so it can be offered as
        // a choice.
        EXPECT_TRUE(g_LayoutEntries[2].defined);
        EXPECT_FLOAT_EQ(g_LayoutEntries[2].factor, 1.5f);
        res.FreeBitmaps();
    }
}

TEST(Resource, BrokenScriptKeepsWhatWasSetAndDerivesMetrics)
{
    CResource res;
    DataFolder data;
    data.Archive("Ivory", "cellsize 30\nsetcomponentspacing 4 4\nbitmap Global.Knob 40 40 1\nnonsense\n");
    res.Init();
    // The order matters: first the interpreter's message with its position and the archive's path,
    // then the manager's own.
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"ResourceFile: [Load] Number expected in line 3 char 27\n(" +
                                            data.dir.file("Skins/Ivory.zip") + ")",
                                        "fatal error reading resource script !"}));
    EXPECT_EQ(SkinMetrics::CellSize, 30);
    EXPECT_EQ(SkinMetrics::ComponentSpacing[0], 4);
    // With a cell size of 30 this is 100 / 20 = 5, plus the spacing of 4, so 9. It shows that
    // metrics are derived even after the script has failed.
    EXPECT_EQ(SkinMetrics::DisplayMargin, (30 * 3 + 10) / 20 + 4);
    EXPECT_EQ(SkinMetrics::DisplayHeight, 61);
    // Works out to 251. The 9 equals the margin checked above.
    EXPECT_EQ(SkinMetrics::DisplayTextWidth, 300 - 21 - 2 * 5 - 2 * 9);
    // Integer division: 251 / 7 gives 35 whole characters, and the remaining 6 pixels are not
    // used.
    EXPECT_EQ(SkinMetrics::DisplayChars, 251 / 7);
    EXPECT_EQ(res.ScratchBlock(1)->m_iWidth, 900);
    EXPECT_EQ(res.ScratchBlock(2)->m_iHeight, 480);
    res.FreeBitmaps();

    // No script at all: its message, then the fatal one; the defaults stay.
    CResource none;
    // The second folder clears Messages, so the two texts of the broken script are not counted
    // below.
    DataFolder empty;
    none.Init();
    ASSERT_EQ(Messages().size(), 2u);
    // rfind with position 0 tests for a prefix. The rest of the text, the part in parentheses, is
    // left unchecked.
    EXPECT_EQ(
        Messages()[0].rfind("ResourceFile: [Load] Unable to read resource file: Ivory/res.txt in line 1 char 1", 0),
        0u);
    // The metrics are static and were left at 30 by the first manager, so 20 proves that Init
    // starts again from the defaults.
    EXPECT_EQ(SkinMetrics::CellSize, 20);
    none.FreeBitmaps();
}

TEST(Resource, MetricsFromBitmapsAndGlyphWidths)
{
    CResource res;
    DataFolder data;
    // Each bitmap file has exactly the size its line announces, for example 4 * 12 = 48 for the
    // Led and 6 * 87 = 522 for the font, so no warning is expected. setspacing follows the font
    // line because it changes the font loaded last.
    data.Archive("Ivory",
                 "cellsize 20\nbitmap Global.Button.Led 12 10 4 0\nbitmap Global.Slider 18 60 1 0\n"
                 "bitmap Wave.Display.Panel.Background 9 9 1 0\nbitmap Global.Knob.Scale 40 40 1 0\n"
                 "bitmap Wave.Display.Font 6 9 87 0\nsetspacing _ 2\n",
                 {{"Global.Button.Led.bmp", Bmp(48, 10)},
                  {"Global.Slider.bmp", Bmp(18, 60)},
                  {"Wave.Display.Panel.Background.bmp", Bmp(9, 9)},
                  {"Global.Knob.Scale.bmp", Bmp(40, 40)},
                  {"Wave.Display.Font.bmp", Bmp(6 * 87, 9)}});
    res.Init();
    EXPECT_TRUE(Messages().empty()) << Messages()[0];
    // Taken from the cell of Global.Button.Led, 12 x 10, as the script sets no switch spacing of
    // its own. The slider size comes from its bitmap in the same way.
    EXPECT_EQ(SkinMetrics::SwitchSpacing[0], 12);
    EXPECT_EQ(SkinMetrics::SwitchSpacing[1], 10);
    EXPECT_EQ(SkinMetrics::SliderWidth, 18);
    EXPECT_EQ(SkinMetrics::SliderHeight, 60);
    EXPECT_EQ(SkinMetrics::DisplayButtonsWidth, 27);
    EXPECT_EQ(SkinMetrics::HasKnobScale, 1);
    // The blank starts at the cell width 6 and gets 2 from "setspacing _ 2", which makes 8.
    EXPECT_EQ(SkinMetrics::DisplayGlyphWidth, 8);   // the blank of a proportional font
    EXPECT_EQ(SkinMetrics::DisplayGlyphHeight, 9);
    EXPECT_EQ(SkinMetrics::SmallFontHeight, 7);
    EXPECT_EQ(SkinMetrics::TextButtonHeight, 16);
    // The font loaded last answers the glyph-width calls.
    EXPECT_EQ(res.GetCharWidth(' '), 8);
    EXPECT_EQ(res.GetCharWidth('0'), 6);
    res.SetCharWidth('0', 4);
    // Glyph widths are stored by position in the font, not by character code: '0' has code 48 but
    // sits at index 68.
    EXPECT_EQ(res.Get("Wave.Display.Font")->m_pGlyphWidths[68], 4);
    // '~' has no glyph, so its width reads 0 and setting it changes nothing.
    EXPECT_EQ(res.GetCharWidth('~'), 0);
    res.SetCharWidth('~', 5);
    EXPECT_EQ(res.GetCharWidth('~'), 0);
    res.FreeBitmaps();
}

TEST(Resource, LoadWarnings)
{
    CResource res;
    DataFolder data;
    // Four frames of 40 need a width of 160 but the file has 100: a warning, not a failure. The
    // repeated Knob line causes the warning about multiple loads.
    data.Archive("Ivory", "bitmap Global.Knob 40 40 4 0\nbitmap Global.Knob 40 40 4 0\nbitmap Global.Slider 0 0 1 0\n",
                 {{"Global.Knob.bmp", Bmp(100, 40)}, {"Global.Slider.bmp", Bmp(5, 5)}});
    res.Init();
    EXPECT_TRUE(Has("Warning: Resource bitmap Ivory/Global.Knob.bmp is 100 x 40. Was expecting 160 x 40."));
    EXPECT_TRUE(Has("Warning: Multiple loads of same resource: Global.Knob\n in resource script"));
    EXPECT_TRUE(res.IsLoaded("Global.Slider"));   // a cell of 0 x 0 is loaded without dividing by it
    // An unknown format is refused and the one in force, bmp, stays. A known one is accepted in
    // any case and stored in lower case.
    res.SetFileFormat("gif");
    EXPECT_TRUE(Has("Invalid file format: gif"));
    EXPECT_STREQ(res.m_szFileFormat, "bmp");
    res.SetFileFormat("PNG");
    EXPECT_STREQ(res.m_szFileFormat, "png");
    res.FreeBitmaps();
}

TEST(Resource, ColorThemesDeriveEntriesAndRejectBadIndexes)
{
    CResource res;
    // Themes can be set without Init. Entries 0 to 2 are given here and 3 to 5 are derived from
    // them: 3 equals entry 0, 5 equals entry 1, and 4 is a grey between black and white.
    EXPECT_TRUE(res.SetColorTheme(2, 0, 0, 0, 0));
    EXPECT_TRUE(res.SetColorTheme(2, 1, 1, 2, 3));
    EXPECT_TRUE(res.SetColorTheme(2, 2, 255, 255, 255));
    EXPECT_EQ(res.m_ColorThemes[2].color[3], 0u);
    EXPECT_EQ(res.m_ColorThemes[2].color[4], 0x4F4F4Fu);
    EXPECT_EQ(res.m_ColorThemes[2].color[5], 0x010203u);
    // Setting entry 4 directly makes entry 5 follow it, so the order of the calls matters when
    // both are to be given.
    EXPECT_TRUE(res.SetColorTheme(2, 4, 9, 9, 9));
    EXPECT_EQ(res.m_ColorThemes[2].color[5], 0x090909u);
    // The offsets are added to 0x010203 from the lowest byte up, each result held within 0 to 255:
    // 3 + 300 gives FF, 2 - 5 gives 00 and 1 + 0 stays 01.
    EXPECT_EQ(res.GetThemeColor(2, 1, 300, -5, 0), 0x0100FFu);
    // The first index past the end and -1 are both refused: there are 10 colour themes with 6
    // entries each, 3 wire themes and 5 font themes.
    EXPECT_FALSE(res.SetColorTheme(10, 0, 1, 1, 1));
    EXPECT_FALSE(res.SetColorTheme(-1, 0, 1, 1, 1));
    EXPECT_FALSE(res.SetColorTheme(0, 6, 1, 1, 1));
    EXPECT_FALSE(res.SetWireTheme(3, 1, 1, 1, 1, 1));
    EXPECT_FALSE(res.SetFontTheme(5, 1, 1, 1, 1, 1, "x"));
    EXPECT_FALSE(res.SetScaleSet(-1, 30, "", ""));
    EXPECT_TRUE(res.SetScaleSet(9, 30, "", ""));   // ignored
    EXPECT_TRUE(res.SetScaleSet(1, 500, "", ""));
    EXPECT_EQ(res.m_ScaleSets[1].size, kMaxCellSize);
    // A theme out of range gives 0, which is also the value of black, so the result alone does not
    // show the error.
    EXPECT_EQ(res.GetThemeColor(10, 0, 0, 0, 0), 0u);

    // A dodge of zero in every value leaves colours as given; a value dodge brightens.
    res.SetColorDodgeHSV(0, 0, 50);
    // The dodge is applied when a colour is stored, so it has to be set first: 100 + 50 = 150,
    // which is 0x96 in each channel.
    res.SetColorTheme(0, 1, 100, 100, 100);
    EXPECT_EQ(res.m_ColorThemes[0].color[1], 0x969696u);
}

TEST(Resource, BankListsAndNames)
{
    CResource res;
    struct Case {
        std::string text;
        std::vector<std::string> names;
    };
    // Names are cut to 63 characters, so 70 tests the cut and the "x" after it shows that the next
    // name is still read properly.
    const std::string longName(70, 'b');
    // Empty pieces are skipped: a doubled, leading or trailing comma adds no name, and a text of
    // commas alone gives an empty list.
    const Case cases[] = {
        {"One,,Two,Three", {"One", "Two", "Three"}},      {"One,", {"One"}}, {"", {}}, {",,", {}},
        {longName + ",x", {longName.substr(0, 63), "x"}},
    };
    for (const Case& c : cases) {
        // Each call replaces the previous list; otherwise the counts would grow from case to case.
        res.SetBankList(c.text.c_str(), false);
        ASSERT_EQ(res.m_iBankListCount, (int)c.names.size()) << c.text;
        for (size_t i = 0; i < c.names.size(); i++) EXPECT_EQ(res.m_szBankList[i], c.names[i]);
    }
    std::string many;
    // More names than the list can hold; those past kMaxBanks are dropped.
    for (int i = 0; i < 100; i++) many += "b" + std::to_string(i) + ",";
    res.SetBankList(many.c_str(), false);
    EXPECT_EQ(res.m_iBankListCount, kMaxBanks);

    // The count is a global that other tests may have changed, so it is compared with its value
    // from before the refused calls.
    const int before = g_iInstalledBankCount;
    res.SetBankName(kMaxBanks, "past");
    res.SetBankName(-1, "before");
    EXPECT_EQ(g_iInstalledBankCount, before);
    // Writing the last slot raises the count to include it, whether or not the slots before it
    // have been set.
    res.SetBankName(kMaxBanks - 1, longName.c_str());
    EXPECT_EQ(g_iInstalledBankCount, kMaxBanks);
    EXPECT_EQ(std::string(g_szInstalledBanks[kMaxBanks - 1]), longName.substr(0, 63));
}

TEST(Resource, ListsStopWhenFull)
{
    KStringArray<256> list;
    // The list refuses names past its 256 places and keeps the earlier ones.
    for (int i = 0; i < 300; i++) list.Add(("n" + std::to_string(i)).c_str());
    EXPECT_EQ(list.GetCount(), 256);
    KStringArray<256> bytes;
    const std::string big(1000, 'x');
    int added = 0;
    while (bytes.Add(big.c_str())) added++;
    // The text store is a second limit: each name takes 1000 characters plus a terminator, so 65
    // fit into 65536 bytes, long before the 256 places are used up.
    EXPECT_EQ(added, 65536 / 1001);
    KStringArray<256> sorted;
    // Sorting and searching ignore case: the order becomes Alpha, ALPHA2, beta, gamma, which puts
    // "GAMMA" at index 3. Alpha precedes ALPHA2 because it is its beginning.
    for (const char* s : {"beta", "Alpha", "gamma", "ALPHA2"}) sorted.Add(s);
    sorted.Sort();
    EXPECT_STREQ(sorted.Get(0), "Alpha");
    EXPECT_STREQ(sorted.Get(1), "ALPHA2");
    EXPECT_EQ(sorted.Find("GAMMA"), 3);
    EXPECT_EQ(sorted.Find("delta"), -1);

    CResource res;
    DataFolder data;
    // The start of the file name picks the list and the extension is matched in any case.
    // "Generator.txt" has a fitting start but the wrong extension, so it must not be counted.
    for (const char* f : {"Generator Saw.vmr", "Filter Low.VMR", "Generator.txt", "Output x.vmr"})
        data.dir.write(std::string("Presets/") + f, "x");
    data.dir.write("Waveforms/Sine.wav", "x");
    data.dir.write("Waveforms/notes.txt", "x");
    data.Archive("Ivory", "cellsize 20\n");
    res.Init();
    ASSERT_EQ(res.m_Presets[0].GetCount(), 1);
    // Names are listed without their extension.
    EXPECT_STREQ(res.m_Presets[0].Get(0), "Generator Saw");
    EXPECT_EQ(res.m_Presets[1].GetCount(), 1);
    EXPECT_EQ(res.m_Presets[6].GetCount(), 1);
    ASSERT_EQ(res.m_Waveforms.GetCount(), 1);
    EXPECT_STREQ(res.m_Waveforms.Get(0), "Sine");
    res.FreeBitmaps();
}

namespace {

// PNG stores numbers with the high byte first, unlike BMP and ZIP: 5000 becomes 00 00 13 88.
void PutBE32(std::string& s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) s += (char)((v >> shift) & 0xff);
}

// The length counts the data alone, while the checksum covers type and data together, which is why
// both are joined in body first. The type must have four characters.
void PngChunk(std::string& png, const char* type, const std::string& data)
{
    PutBE32(png, (uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    png += body;
    PutBE32(png, (uint32_t)crc32(0, (const Bytef*)body.data(), (uInt)body.size()));
}

// A grey 8-bit PNG of w x h black pixels: a small file that decodes to a large image.
std::string BlackPng(uint32_t w, uint32_t h)
{
    std::string ihdr;
    PutBE32(ihdr, w);
    PutBE32(ihdr, h);
    // Bit depth 8, then colour type 0 for grey, and 0 for compression, filter and interlace. The
    // explicit length is needed because the literal contains zero bytes that would end it early.
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);
    // Each row has one filter byte before its w pixels, and 0 there means no filter. All bytes are
    // 0, so filters and black pixels need no further filling.
    const std::vector<unsigned char> raw((size_t)(w + 1) * h, 0);
    // compressBound gives the largest size the result can have. compress2 replaces it with the
    // real one, to which the string is then cut.
    uLongf packed = compressBound((uLong)raw.size());
    std::string idat(packed, '\0');
    compress2((Bytef*)&idat[0], &packed, raw.data(), (uLong)raw.size(), 1);
    idat.resize(packed);
    std::string png = "\x89PNG\r\n\x1a\n";
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", idat);
    PngChunk(png, "IEND", "");
    return png;
}

}   // namespace

// A skin bitmap of more than 4096 x 4096 pixels is refused before it is decoded (a 5000 x 4000
// PNG here fits in a few KB), and the skin's bitmaps together stay within the skin's budget;
// each refusal names the file, and the other bitmaps load.
TEST(Resource, BitmapsBeyondThePixelBudgetsAreRefused)
{
    {
        CResource res;
        DataFolder data;
        // 5000 * 4000 is 20,000,000 pixels against a limit of 4096 * 4096 = 16,777,216. The width
        // equals the script's 125 frames of 40, so the limit is the one thing wrong with it.
        const std::string big = BlackPng(5000, 4000);
        ASSERT_LT(big.size(), 100000u);
        data.Archive("Ivory",
                     "setfileformat png\nbitmap Global.Knob 40 40 125 0\nbitmap Global.Slider 20 60 1 0\n",
                     {{"Global.Knob.png", big}, {"Global.Slider.png", BlackPng(20, 60)}});
        res.Init();
        EXPECT_TRUE(Has("Skin bitmap Ivory/Global.Knob.png holds more than 4096 x 4096 pixels; it is not loaded"));
        EXPECT_EQ(Messages().size(), 1u) << Messages().back();
        // A refused bitmap still counts as loaded, but its image width is 0, so code that asks for
        // it gets an object and not null.
        ASSERT_TRUE(res.IsLoaded("Global.Knob"));
        EXPECT_EQ(res.Get("Global.Knob")->m_iImageWidth, 0);
        EXPECT_EQ(res.Get("Global.Slider")->m_iImageWidth, 20);
        res.FreeBitmaps();
    }
    {
        // A strip longer than 4096 pixels within the area is a usual knob strip.
        CBitmap strip;
        // 5160 x 40 is wider than 4096 but holds just 206,400 pixels: the limit is on the area,
        // not on one side.
        const std::string png = BlackPng(40 * 129, 40);
        EXPECT_EQ(strip.ReadPng((const unsigned char*)png.data(), png.size(), "s"), 24);
        EXPECT_EQ(strip.m_iWidth, 40 * 129);
    }
    {
        CResource res;
        // Lowered before Init so that small files reach it: each bitmap has 3600 pixels, two make
        // 7200, and the third would bring the sum to 10800.
        res.m_nMaxSkinPixels = 10000;
        DataFolder data;
        data.Archive("Ivory",
                     "bitmap Global.Knob 60 60 1 0\nbitmap Global.Slider 60 60 1 0\n"
                     "bitmap Global.Background 60 60 1 0\n",
                     {{"Global.Knob.bmp", Bmp(60, 60)},
                      {"Global.Slider.bmp", Bmp(60, 60)},
                      {"Global.Background.bmp", Bmp(60, 60)}});
        res.Init();
        EXPECT_TRUE(
            Has("The skin's bitmaps hold more than 10000 pixels together; Ivory/Global.Background.bmp is not loaded"));
        // Bitmaps are counted in script order, so the two loaded before the budget ran out stay
        // intact.
        EXPECT_EQ(res.Get("Global.Knob")->m_iImageWidth, 60);
        EXPECT_EQ(res.Get("Global.Slider")->m_iImageWidth, 60);
        EXPECT_EQ(res.Get("Global.Background")->m_iImageWidth, 0);
        res.FreeBitmaps();
    }
}
