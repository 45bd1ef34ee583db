// guishot's event language: any bytes as a script.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "GuiScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<GuiCommand> commands;
    std::string error;
    ParseGuiScript(text, &commands, &error);
    return 0;
}
