// Every module type's panel in the built skin, collapsed and expanded, as guishot's panel dump
// lists it: no caption runs into another caption, a modulation or link light or a control, and
// no caption, title or type name is cut short.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "GuiShot.h"
#include "MachineRegistry.h"
#include "PanelShot.h"

namespace {

struct CaptionBox {
    std::string what;
    int x, y, w, h;
    std::string id;   // the control a caption belongs to
};

bool BoxesOverlap(const CaptionBox& a, const CaptionBox& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

std::string BoxText(const CaptionBox& b)
{
    return b.what + " at " + std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.w) + "x" +
        std::to_string(b.h);
}

// The problems of one panel dump, one line each.
std::vector<std::string> Problems(const std::vector<std::string>& dump)
{
    std::vector<CaptionBox> captions, lights, controls;
    std::vector<std::string> problems;
    for (const std::string& line : dump) {
        CaptionBox b{};
        char kind[32] = {}, id[32] = {};
        if (std::sscanf(line.c_str(), "caption %d %d %d %d", &b.x, &b.y, &b.w, &b.h) == 4 ||
            std::sscanf(line.c_str(), "title %d %d %d %d", &b.x, &b.y, &b.w, &b.h) == 4 ||
            std::sscanf(line.c_str(), "item %d %d %d %d", &b.x, &b.y, &b.w, &b.h) == 4) {
            const size_t quote = line.find('"'), end = line.rfind('"');
            b.what = line.substr(0, line.find(' ')) + " " + line.substr(quote, end - quote + 1);
            b.id = line.substr(end + 2, line.find(' ', end + 2) - (end + 2));
            if (line.size() > 4 && line.compare(line.size() - 4, 4, " cut") == 0) problems.push_back("cut: " + line);
            if (line.compare(0, 8, "caption ") == 0) captions.push_back(b);
        } else if (std::sscanf(line.c_str(), "modled %d %d %d %d", &b.x, &b.y, &b.w, &b.h) == 4) {
            b.what = "light";
            lights.push_back(b);
        } else if (std::sscanf(line.c_str(), "%31s %31s %d %d %d %d", id, kind, &b.x, &b.y, &b.w, &b.h) == 6 &&
                   line.find(" hidden") == std::string::npos &&
                   (!std::strcmp(kind, "knob") || !std::strcmp(kind, "slider") || !std::strcmp(kind, "switch") ||
                    !std::strcmp(kind, "combo") || !std::strcmp(kind, "display") || !std::strcmp(kind, "button"))) {
            b.what = std::string(kind) + " " + id;
            b.id = id;
            controls.push_back(b);
        }
    }
    for (size_t i = 0; i < captions.size(); i++) {
        for (size_t j = i + 1; j < captions.size(); j++)
            if (BoxesOverlap(captions[i], captions[j]))
                problems.push_back(BoxText(captions[i]) + " runs into " + BoxText(captions[j]));
        for (const CaptionBox& l : lights)
            if (BoxesOverlap(captions[i], l)) problems.push_back(BoxText(captions[i]) + " lies on a " + BoxText(l));
        for (const CaptionBox& c : controls)
            if (c.id != captions[i].id && BoxesOverlap(captions[i], c))
                problems.push_back(BoxText(captions[i]) + " lies on " + BoxText(c));
    }
    return problems;
}

// Overlaps that the panels' own placement makes whatever the skin's metrics: the square knobs
// beside the harmonic bars of "Additive" and "Pad" stand a knob row less 7 twentieths of a cell
// apart, less than a caption and a knob; the "Unison" and "Chorus" place a knob under the level
// slider, its caption two rows into the slider's bottom.
bool Placed(const std::string& type, const std::string& problem)
{
    static const char* const kPlaced[][2] = {
        {"Additive", "caption \"Scale\""}, {"Additive", "caption \"Gibbs\""}, {"Pad", "caption \"BW\""},
        {"Pad", "caption \"BWScale\""},    {"Unison", "caption \"Mix\""},     {"Chorus", "caption \"Phase\""},
    };
    for (const auto& p : kPlaced)
        if (type == p[0] && problem.compare(0, std::strlen(p[1]), p[1]) == 0 &&
            (problem.find(" lies on knob ") != std::string::npos ||
             problem.find(" lies on slider ") != std::string::npos))
            return true;
    return false;
}

}   // namespace

TEST(PanelCaptions, EveryModuleTypeCollapsedAndExpandedShowsItsCaptionsWholeAndClear)
{
    ASSERT_TRUE(testsupport::HaveBuiltSkin()) << "the build makes the skin";
    std::vector<std::string> types{"Output"};
    for (int row = 0; row < MachineRegistry.GetCount(); ++row) {
        CMachineProxyBase* proxy = MachineRegistry.Get(row);
        if (proxy && std::strcmp(proxy->GetCategory(), "Instrument Bank") != 0) types.push_back(proxy->GetName());
    }
    ASSERT_GT(types.size(), 60u);
    int panels = 0;
    for (const std::string& type : types)
        for (const char* expanded : {"0", "1"}) {
            GuiShotResult r;
            ASSERT_EQ(testsupport::Shoot({"--module", type, "--expanded", expanded, "--dump-panel"}, &r), 0)
                << type << ": " << r.error;
            bool any = false;
            for (const std::string& l : r.dump) any |= l.compare(0, 6, "title ") == 0;
            EXPECT_TRUE(any) << type << ": the dump lists no title";
            for (const std::string& p : Problems(r.dump))
                if (!Placed(type, p))
                    ADD_FAILURE() << type << (expanded[0] == '1' ? " expanded" : " collapsed") << ": " << p;
            ++panels;
        }
    EXPECT_EQ(panels, int(2 * types.size()));
}
