#pragma once
// What the tools show of a skin: a report of the skin of a data folder as the resource manager
// loads it (bitmaps loaded, messages shown, metrics), and a sheet PNG of every resource with
// all its frames, named, and each stretchable frame drawn stretched as the controls draw it.
// Shared by skingen (--report, --sheet) and guishot (--skin-report, --sheet).
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class CResource;

struct SkinReport {
    std::string skin;   // the skin as listed ("Ivory", "Dark [DIR]")
    int loaded = 0, count = 0;
    std::vector<std::string> missing;   // names without a bitmap
    std::vector<std::string> messages;   // every message box shown while loading
    int activeScaleSet = 0;
    std::string sheetError;   // why the sheet was not written
    // Every bitmap loaded and nothing shown.
    bool Complete() const { return count > 0 && loaded == count && messages.empty(); }
};

// Loads the skin that the data folder's settings choose through a fresh resource manager and
// fills the report; `whileLoaded` runs on the manager before it is freed. Uses the settings
// folder and the message-box hook of this process, and leaves both as it found them.
SkinReport LoadSkinReport(const char* dataFolder, const std::function<void(CResource&, SkinReport&)>& whileLoaded = {});

// The report as text: the skin, "bitmaps loaded: N of 69", missing names, messages, the metrics
// (set and derived) and the editor size they give. Call it right after LoadSkinReport: the
// metrics are the process's current ones.
std::string FormatSkinReport(const SkinReport& report);

// Writes the sheet of the loaded skin; false with a reason.
bool WriteSkinSheet(CResource& resource, const char* path, std::string* error);
