// Every program of data/patches, built from its description as patchtool builds the banks,
// loaded while the default skin (25-pixel cells) is shown: its frames sit on the skin's grid,
// apart from each other, inside the 60 x 30 cells of the window and clear of the control panel
// (26 x 5 cells at the bottom centre); saved again, it gives the bytes it was loaded from.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BuiltSkin.h"
#include "Box.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "Layout.h"
#include "PatchBoxes.h"
#include "PatchText.h"
#include "Storage.h"
#include "editor/ComponentWindow.h"
#include "editor/Frame.h"
#include "gui/KGUI.h"
#include "gui/SkinMetrics.h"

namespace {

// Filled by RecordBox and read once, at the end of the test, where a single entry fails it.
std::vector<std::string> g_messages;

// Handed to LoadBuiltSkin as its message callback, so a message raised during the run is kept as
// text for the last check of the test.
int RecordBox(const char*, const char* text, const char**, int)
{
    g_messages.push_back(text);
    return 1000;
}

bool LoadIvory()
{
    // 0 means not tried yet, 1 loaded, 2 failed. A failure is remembered too, so the load is
    // attempted once per process, and the static folder outlives the call that filled it.
    static int state = 0;
    if (state) return state == 1;
    static testsupport::TempDir data;
    state = testsupport::LoadBuiltSkin(data, &RecordBox, "Component.Background") ? 1 : 2;
    return state == 1;
}

// Looks exactly one folder deep: root, bank, file. A missing root gives an empty list, which the
// count check in the test then reports.
std::vector<std::string> Descriptions()
{
    std::vector<std::string> files;
    const std::string root = std::string(MERVANE_SOURCE_DIR) + "/data/patches";
    DIR* banks = opendir(root.c_str());
    if (!banks) return files;
    while (dirent* b = readdir(banks)) {
        if (b->d_name[0] == '.') continue;
        const std::string bank = root + "/" + b->d_name;
        DIR* dir = opendir(bank.c_str());
        // A plain file lying beside the bank folders fails to open as a directory and is passed
        // over.
        if (!dir) continue;
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            // The length test comes first so that size() - 4 cannot wrap around; a file named just
            // ".txt" is left out.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) files.push_back(bank + "/" + name);
        }
        closedir(dir);
    }
    closedir(banks);
    // readdir promises no order, so sorting keeps the order of the checks the same on each
    // machine.
    std::sort(files.begin(), files.end());
    return files;
}

// The patch image of a description at the default cell, as the bank files hold it.
bool BuildImage(const std::string& path, CStorage* image, std::string* error)
{
    // The cell size is shared state. It is put back on failure as well, because nothing returns
    // between the two SetLayoutCellSize calls, and the image is written before it changes back.
    const int cell = LayoutCellSize();
    SetLayoutCellSize(kDefaultCellSize);
    CInstrumentBox box;
    const bool ok = BuildPatchFromText(path, &box, error);
    if (ok) image->WriteObject(&box);
    SetLayoutCellSize(cell);
    return ok;
}

struct CellRect {
    int left, top, right, bottom;
    // Right and bottom are exclusive, so frames that only touch do not overlap: a frame ending at
    // column 17 is clear of a panel starting at 17, as 17 < 17 is false.
    bool Overlaps(const CellRect& o) const
    {
        return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
};

TEST(PatchLayout, EveryProgramsFramesApartInsideTheWindowAndClearOfTheControlPanel)
{
    if (!LoadIvory()) GTEST_SKIP() << "the build has no skin";
    ASSERT_EQ(SkinMetrics::CellSize, 25);
    ASSERT_EQ(LayoutCellSize(), 25);
    SetSampleFolder(std::string(MERVANE_BINARY_DIR) + "/data/Samples");
    const int c = SkinMetrics::CellSize;
    const CellRect window{0, 0, 60, 30};
    // 26 cells centred in 60 leave 17 on each side, hence columns 17 to 43; the lowest 5 of 30
    // rows are 25 to 30.
    const CellRect controlPanel{17, 25, 43, 30};
    const std::vector<std::string> files = Descriptions();
    // Keeps the loop below from passing on an empty or partial list; adding or removing a
    // description means changing this number.
    EXPECT_EQ(files.size(), 31u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        CStorage image;
        std::string error;
        ASSERT_TRUE(BuildImage(path, &image, &error)) << error;
        image.Rewind();
        std::unique_ptr<CInstrumentBox> program(CInstrumentBank::ReadPatchImage(&image, path.c_str()));
        ASSERT_TRUE(program && program->GetInstrument());

        KGUI root;
        root.Init(60 * c, 30 * c, 256, false, nullptr, "layout");
        auto* canvas = new CComponentWindowComponent;
        canvas->m_pPatch = program->GetInstrument();
        canvas->CreateIn(0, 0, nullptr, 0, &root);
        canvas->BuildFramesFromPatch();
        std::vector<std::pair<std::string, CellRect>> frames;
        for (int i = 0; i < canvas->m_iFrameCount; ++i) {
            const CFrame* f = canvas->m_pFrames[i];
            if (!f || !f->m_pBox) continue;
            const int x = f->m_rcWindow.left, y = f->m_rcWindow.top;
            EXPECT_EQ(x % c, 0) << f->m_pBox->m_szName;
            EXPECT_EQ(y % c, 0) << f->m_pBox->m_szName;
            EXPECT_EQ(f->m_iWidth % c, 0) << f->m_pBox->m_szName;
            EXPECT_EQ(f->m_iHeight % c, 0) << f->m_pBox->m_szName;
            // The far edges round up, so a partly covered cell counts as occupied: x = 50 and
            // width 110 end at pixel 160, and (160 + 24) / 25 gives 7, not 6.
            const CellRect r{x / c, y / c, (x + f->m_iWidth + c - 1) / c, (y + f->m_iHeight + c - 1) / c};
            EXPECT_TRUE(r.left >= window.left && r.top >= window.top && r.right <= window.right &&
                        r.bottom <= window.bottom)
                << f->m_pBox->m_szName << " at cells " << r.left << "," << r.top << " to " << r.right << ","
                << r.bottom;
            EXPECT_FALSE(r.Overlaps(controlPanel)) << f->m_pBox->m_szName << " covers the control panel";
            // Only frames already accepted are compared, so each pair is tested once and no frame
            // meets itself.
            for (const auto& other : frames)
                EXPECT_FALSE(r.Overlaps(other.second)) << f->m_pBox->m_szName << " overlaps " << other.first;
            frames.push_back({f->m_pBox->m_szName, r});
        }
        EXPECT_GE(frames.size(), 2u);
        // The canvas holds a plain pointer to the program's instrument, so it goes while the
        // program is still alive, and before the root it was created in is destroyed.
        delete canvas;
        root.Destroy();

        // Saved while shown at 25-pixel cells: the bytes it was loaded from.
        CStorage again;
        again.WriteObject(program.get());
        // Must stop the test on a mismatch, since std::equal reads this many bytes from both
        // buffers.
        ASSERT_EQ(again.m_nPos, image.m_nPos);
        EXPECT_TRUE(std::equal(image.m_pBuffer, image.m_pBuffer + image.m_nPos, again.m_pBuffer));
    }
    // The streamed part is evaluated only on failure, so front() is not called on an empty vector.
    EXPECT_TRUE(g_messages.empty()) << g_messages.front();
}

}   // namespace
