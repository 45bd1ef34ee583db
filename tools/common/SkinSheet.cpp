/*
 * Loads a skin through a resource manager of its own, collects what was loaded, missing or shown
 * in message boxes, and draws the resources into one labelled PNG. LoadSkinReport diverts message
 * boxes into the report while the manager lives and lends the manager to a callback, the point at
 * which its bitmaps can still be drawn. WriteSkinSheet runs one layout twice, first without a
 * pixel block to learn the height, then into a sheet of that height. FormatSkinReport joins the
 * stored report with the global SkinMetrics.
 */
#include "SkinSheet.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>

#include "CReg.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "PngWriter.h"
#include "gui/Bitmap.h"
#include "gui/PixelBlock.h"
#include "gui/Resource.h"
#include "gui/TextDraw.h"

namespace {

// Points into the report being filled and is null outside LoadSkinReport; the hook reaches the
// report through it.
std::vector<std::string>* g_messages = nullptr;

int RecordMessage(const char*, const char* text, const char**, int)
{
    // A null text is recorded as an empty string, so the box still counts as a message.
    if (g_messages) g_messages->push_back(text ? text : "");
    return 1000;
}

std::string Metrics()
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "CellSize %d BaseCellSize %d ComponentSpacing %d %d KnobSpacing %d %d %d\n"
                  "DisplayButtonsWidth %d DisplayMargin %d DisplayTextWidth %d DisplayHeight %d DisplayGlyph %d x %d "
                  "DisplayChars %d\nSlider %d x %d SmallFontHeight %d HasKnobScale %d TextButtonHeight %d "
                  "SwitchSpacing %d %d\n",
                  SkinMetrics::CellSize, SkinMetrics::BaseCellSize, SkinMetrics::ComponentSpacing[0],
                  SkinMetrics::ComponentSpacing[1], SkinMetrics::KnobSpacing[0], SkinMetrics::KnobSpacing[1],
                  SkinMetrics::KnobSpacing[2], SkinMetrics::DisplayButtonsWidth, SkinMetrics::DisplayMargin,
                  SkinMetrics::DisplayTextWidth, SkinMetrics::DisplayHeight, SkinMetrics::DisplayGlyphWidth,
                  SkinMetrics::DisplayGlyphHeight, SkinMetrics::DisplayChars, SkinMetrics::SliderWidth,
                  SkinMetrics::SliderHeight, SkinMetrics::SmallFontHeight, SkinMetrics::HasKnobScale,
                  SkinMetrics::TextButtonHeight, SkinMetrics::SwitchSpacing[0], SkinMetrics::SwitchSpacing[1]);
    return text;
}

// Labels in DejaVu Sans, drawn with FreeType into the sheet.
class Labels {
public:
    // On any failure m_face ends up null, so Ok() is the one test needed before Draw, which uses
    // the face unchecked.
    Labels()
    {
        if (FT_Init_FreeType(&m_lib)) return;
        if (FT_New_Face(m_lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &m_face) ||
            FT_Set_Pixel_Sizes(m_face, 0, 11)) {
            if (m_face) FT_Done_Face(m_face);
            m_face = nullptr;
        }
    }
    ~Labels()
    {
        // The face belongs to the library and has to go first.
        if (m_face) FT_Done_Face(m_face);
        if (m_lib) FT_Done_FreeType(m_lib);
    }
    bool Ok() const { return m_face != nullptr; }
    static const int kHeight = 14;
    void Draw(CPixelBlock& block, int x, int y, const std::string& text, uint32_t ink) const
    {
        // FreeType metrics are in 1/64 pixel; y is the top of the line, so the ascent leads down
        // to the baseline.
        const int ascent = (int)(m_face->size->metrics.ascender >> 6);
        // Each byte is taken as one character code; one that cannot be rendered is skipped without
        // advancing.
        for (unsigned char c : text) {
            if (FT_Load_Char(m_face, c, FT_LOAD_RENDER)) continue;
            const FT_GlyphSlot g = m_face->glyph;
            for (unsigned r = 0; r < g->bitmap.rows; r++)
                for (unsigned k = 0; k < g->bitmap.width; k++) {
                    const int px = x + g->bitmap_left + (int)k, py = y + ascent - g->bitmap_top + (int)r;
                    if (px < 0 || py < 0 || px >= block.m_iWidth || py >= block.m_iHeight) continue;
                    uint32_t& d = block.m_pPixels[(size_t)py * block.m_iWidth + px];
                    // The glyph's grey value is the ink's weight; the alpha is then forced to
                    // opaque.
                    d = MixPixel(d, ink, g->bitmap.buffer[r * g->bitmap.pitch + k]) | 0xFF000000u;
                }
            // Rounds the advance to whole pixels: 420/64 is 6.56, and (420 + 32) >> 6 gives 7.
            x += (int)((g->advance.x + 32) >> 6);
        }
    }

private:
    FT_Library m_lib = nullptr;
    FT_Face m_face = nullptr;
};

const int kSheetWidth = 1600, kPad = 8, kGap = 3;
const uint32_t kRed = 0xFFE03020;

// A checkerboard behind a cell shows its transparency; a dark one behind light ink.
void Checker(CPixelBlock& block, int x, int y, int w, int h, bool dark)
{
    const uint32_t a = dark ? 0xFF303236u : 0xFFE4E4E4u, b = dark ? 0xFF45484Du : 0xFFFFFFFFu;
    // Pixels are written directly, so the loops are clamped to the block; the pattern of 4-pixel
    // squares still starts at the cell's own corner.
    for (int j = std::max(y, 0); j < std::min(y + h, block.m_iHeight); j++)
        for (int i = std::max(x, 0); i < std::min(x + w, block.m_iWidth); i++)
            block.m_pPixels[(size_t)j * block.m_iWidth + i] = (((i - x) / 4 + (j - y) / 4) & 1) ? a : b;
}

// Whether the image's drawn pixels are mostly light (white text of an alpha font).
bool LightInk(const CBitmap& image)
{
    // The weights 3, 6 and 1 add up to 10, so white scores 2550. A grey of 180 scores 1800 and is
    // not light yet, 181 is. An image without drawn pixels counts as not light.
    uint64_t sum = 0, count = 0;
    const size_t n = (size_t)image.m_iWidth * image.m_iHeight;
    for (size_t i = 0; i < n; i++) {
        const uint32_t p = image.m_pPixels[i];
        if (image.m_bHasAlpha && (p >> 24) < 128) continue;
        sum += ((p >> 16) & 255) * 3 + ((p >> 8) & 255) * 6 + (p & 255);
        count++;
    }
    return count > 0 && sum / count > 1800;
}

// A bitmap of three frames whose image holds three rows of cells is a nine-slice frame; one of
// a single row is a three-cell bar (frame f three cells wide).
bool IsNineSlice(const CBitmapPicture& b)
{
    // With cells 8 high, an image 24 or more high is a nine-slice and a lower one a three-cell
    // bar.
    return b.m_iFrameCount == 3 && b.m_iCellHeight > 0 && b.m_iImageHeight >= 3 * b.m_iCellHeight;
}
bool IsThreeCell(const CBitmapPicture& b)
{
    return b.m_iFrameCount == 3 && b.m_iCellHeight > 0 && b.m_iImageHeight < 3 * b.m_iCellHeight;
}

// Lays out (and, with a block, draws) one resource from `y`; returns the y below it.
int Place(CPixelBlock* block, const Labels& labels, const char* name, CBitmapPicture* b, int y)
{
    // Both passes run this same code, so the measured height fits what is drawn; anything that
    // moves x or y must not depend on block.
    char title[256];
    if (!b)
        std::snprintf(title, sizeof title, "%s  (not loaded)", name);
    else
        std::snprintf(title, sizeof title, "%s  %d x %d, %d frames, image %d x %d", name, b->m_iCellPitch,
                      b->m_iCellHeight, b->m_iFrameCount, b->m_iImageWidth, b->m_iImageHeight);
    if (block) labels.Draw(*block, kPad, y, title, b ? 0xFF2E2C28u : kRed);
    y += Labels::kHeight + 2;
    // A missing or empty resource still takes up its title line.
    if (!b || b->m_iCellPitch <= 0 || b->m_iCellHeight <= 0 || b->m_Image.m_iWidth <= 0) return y + kPad;
    const int cw = b->m_iCellPitch, ch = b->m_iCellHeight;
    // Fonts in light ink are shown on dark squares.
    const bool dark = b->m_iFrameCount == kGlyphCount && LightInk(b->m_Image);
    int x = kPad, rowHeight = 0;
    // A box of w x h at the next place of the row (or of a new row), drawn by draw(x, y).
    auto box = [&](int w, int h, const std::function<void(int, int)>& draw) {
        // A box wider than the sheet stays at the start of its row, since the x > kPad test keeps
        // it from leaving an empty row behind.
        if (x + w > kSheetWidth - kPad && x > kPad) {
            x = kPad;
            y += rowHeight + kGap;
            rowHeight = 0;
        }
        if (block) {
            Checker(*block, x, y, w, h, dark);
            // Opens the clip to the whole sheet again, so that no earlier drawing limits this box.
            block->SetClip(0, 0, block->m_iWidth, block->m_iHeight, 0, 0);
            draw(x, y);
        }
        x += w + kGap;
        rowHeight = std::max(rowHeight, h);
    };
    // Frames are drawn by copying: an overlay with transparency is shown as it is only.
    if ((IsNineSlice(*b) || IsThreeCell(*b)) && !b->m_Image.m_bHasAlpha) {
        const bool nine = IsNineSlice(*b);
        // A bar's frames lie side by side, each three cells wide: an image 72 wide with cells of 8
        // holds 72 / 24 = 3. A nine-slice is shown as one frame.
        const int frames = nine ? 1 : std::max(1, b->m_iImageWidth / (3 * cw));
        for (int f = 0; f < frames; f++) {
            // The cells as drawn, then stretched over sizes that end in part cells.
            const int w0 = 3 * cw, h0 = nine ? 3 * ch : ch;
            box(w0, h0, [&](int bx, int by) { block->Blit(bx, by, w0, h0, b->m_Image, f * w0, 0, b->m_iBlendMode); });
            // With 8-pixel cells the widths are 61, 17 and 163: seven cells and a part, less than
            // the three cells of the source, and a long run.
            const int sizes[3][2] = {{7 * cw + cw / 2 + 1, nine ? 4 * ch + ch / 3 : ch},
                                     {2 * cw + 1, nine ? 9 * ch + 1 : ch},
                                     {20 * cw + 3, nine ? 2 * ch : ch}};
            for (const auto& s : sizes)
                box(s[0], s[1], [&](int sx, int sy) { b->DrawFrame(sx, sy, s[0], s[1], *block, nine ? 4 : 1, f); });
        }
        return y + rowHeight + kPad;
    }
    // The cap bounds the sheet and the work when a bitmap claims a huge number of frames.
    for (int f = 0; f < b->m_iFrameCount && f < 4096; f++) {
        const int w = cw;
        // Square cells with an odd frame count above 3 are taken for a knob, as only an odd count
        // has a middle frame: 65 frames give frame 32. Its box is 2 pixels higher to hold the
        // underline.
        const bool knob = cw == ch && b->m_iFrameCount > 3 && b->m_iFrameCount % 2 == 1;
        box(w, knob ? ch + 2 : ch, [&](int fx, int fy) {
            b->DrawCell(fx, fy, *block, f, 0);
            // The middle frame of a knob strip, the pointer straight up, is underlined.
            if (knob && f == b->m_iFrameCount / 2) block->FillRect(fx, fy + ch, w, 2, kRed);
        });
    }
    return y + rowHeight + kPad;
}

}   // namespace

SkinReport LoadSkinReport(const char* dataFolder, const std::function<void(CResource&, SkinReport&)>& whileLoaded)
{
    SkinReport report;
    std::snprintf(g_szDataPath, kDataPathSize, "%s", dataFolder);
    // The settings are dropped before the folder changes, and once more at the end so that none of
    // this skin's stay behind.
    CReg::Unload();
    CReg::SetFolder(dataFolder);
    g_messages = &report.messages;
    MsgBoxSetCallback(&RecordMessage);
    {
        // The inner scope ends the manager while the message hook is still set, so boxes shown
        // during its teardown are recorded too.
        CResource res;
        res.Init();
        report.skin = res.m_szSkinName;
        report.count = res.m_iCount;
        for (int i = 0; i < CResource::kNameCount; i++) {
            if (res.IsLoaded(kResourceNames[i]))
                report.loaded++;
            else
                report.missing.push_back(kResourceNames[i]);
        }
        report.activeScaleSet = res.m_iActiveScaleSet;
        // Has to come before FreeBitmaps, as the callback may draw from the bitmaps; it can also
        // write to the report, for instance sheetError.
        if (whileLoaded) whileLoaded(res, report);
        res.FreeBitmaps();
    }
    MsgBoxSetCallback(nullptr);
    // The report is about to be returned, so the pointer into it must not outlive this call.
    g_messages = nullptr;
    CReg::Unload();
    return report;
}

std::string FormatSkinReport(const SkinReport& r)
{
    std::string text =
        "skin: " + r.skin + "\nbitmaps loaded: " + std::to_string(r.loaded) + " of " + std::to_string(r.count) + "\n";
    for (const std::string& m : r.missing) text += "  missing: " + m + "\n";
    text += "messages: " + std::to_string(r.messages.size()) + "\n";
    for (const std::string& m : r.messages) text += "  " + m + "\n";
    text += "scale set " + std::to_string(r.activeScaleSet) + "\n" + Metrics();
    // The editor is 60 by 30 cells: a cell size of 16 gives 960 x 480.
    text += "editor " + std::to_string(SkinMetrics::CellSize * 60) + " x " +
        std::to_string(SkinMetrics::CellSize * 30) + "\n";
    return text;
}

bool WriteSkinSheet(CResource& res, const char* path, std::string* error)
{
    Labels labels;
    if (!labels.Ok()) {
        *error = "cannot read the DejaVu Sans font (fonts-dejavu-core) for the sheet's labels";
        return false;
    }
    // Goes through kResourceNames rather than the loaded entries, so a missing resource appears
    // too, with a red title.
    auto layout = [&](CPixelBlock* block) {
        int y = kPad;
        if (block) labels.Draw(*block, kPad, y, "Skin " + std::string(res.m_szSkinName), 0xFF2E2C28u);
        y += Labels::kHeight + kPad;
        for (const char* name : kResourceNames) {
            // A negative index means the name is unknown to the manager; Place then gets null.
            const int index = res.FindResource(name);
            y = Place(block, labels, name, index >= 0 ? res.m_Entries[index].bitmap : nullptr, y);
        }
        return y;
    };
    // The measuring pass draws nothing; its height is checked before any memory is taken for the
    // sheet.
    const int height = layout(nullptr);
    CPixelBlock sheet;
    if (height > kMaxPixelSize || !sheet.Create(kSheetWidth, height)) {
        *error = "the sheet would be too large";
        return false;
    }
    // Labels and cells cover only parts of the sheet, so the rest needs a defined opaque white.
    sheet.FillRect(0, 0, kSheetWidth, height, 0xFFFFFFFFu);
    layout(&sheet);
    if (!WritePng(path, sheet)) {
        *error = std::string("cannot write ") + path;
        return false;
    }
    return true;
}
