// guishot: opens the engine's editor headless as a plug-in's view does, plays events into it,
// prints the editor's calls and writes its frame buffer as a PNG.
#include <cstdio>
#include <string>

#include "EditorShot.h"
#include "EnvelopeShot.h"
#include "SampleShot.h"
#include "GuiShot.h"
#include "PngWriter.h"

// Exit status: 0 when done, 2 for wrong arguments or bad input to a module shot, 1 for other
// failures. Requested results go to stdout and errors to stderr, so a script can read the output
// by itself.
int main(int argc, char** argv)
{
    GuiShotOptions options;
    std::string error;
    if (!ParseGuiShotArguments(argc, argv, &options, &error)) {
        std::fprintf(stderr, "guishot: %s\n%s%s", error.c_str(), kGuiShotUsage, kEditorShotUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kGuiShotUsage, stdout);
        std::fputs(kEditorShotUsage, stdout);
        std::fputs(kEnvelopeShotUsage, stdout);
        std::fputs(kSampleShotUsage, stdout);
        return 0;
    }
    GuiShotResult result;
    const int status = RunGuiShot(options, &result);
    if (options.skinReport) std::fputs(result.skinReport.c_str(), stdout);
    if (status == 0 && !options.sheet.empty()) std::printf("wrote %s\n", options.sheet.c_str());
    // The log and the dump are printed before the status is looked at, so a failed run still shows
    // how far it got.
    if (options.calls)
        for (const std::string& line : result.log) std::printf("%s\n", line.c_str());
    for (const std::string& line : result.dump) std::printf("%s\n", line.c_str());
    if (status != 0) {
        std::fprintf(stderr, "guishot: %s\n", result.error.c_str());
        return status == 2 ? 2 : 1;   // 2: bad input of a module shot
    }
    // Having no editor is not a failure: the run ends with 0, and no PNG is written even if one
    // was asked for.
    if (!result.editorOpened) {
        std::printf("editor not opened: no engine library (give --engine)\n");
        return 0;
    }
    std::printf("editor %d x %d at scale %d\n", result.width, result.height, result.scale);
    if (!options.png.empty()) {
        // An empty picture is reported like a failed write, and WritePng is not called for it.
        if (result.pixels.empty() ||
            !WritePng(options.png.c_str(), result.pixels.data(), result.width, result.height)) {
            std::fprintf(stderr, "guishot: cannot write %s\n", options.png.c_str());
            return 1;
        }
        std::printf("wrote %s\n", options.png.c_str());
    }
    return 0;
}
