// A file URI from a desktop chooser on arbitrary bytes: what comes back is an absolute path
// without NUL, and the path's own URI (each byte outside the unreserved set
// escaped) reads back to the same path.
#include "FileChooser.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string uri(reinterpret_cast<const char*>(data), size);
    std::string path;
    if (!FileUriToPath(uri, &path)) return 0;
    if (path.empty() || path[0] != '/') std::abort();
    if (path.find('\0') != std::string::npos) std::abort();
    static const char kHex[] = "0123456789ABCDEF";
    std::string again = "file://";
    for (unsigned char c : path) {
        if (c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || (c >= '0' && c <= '9') ||
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            again += char(c);
        } else {
            again += '%';
            again += kHex[c >> 4];
            again += kHex[c & 15];
        }
    }
    std::string back;
    if (!FileUriToPath(again, &back) || back != path) std::abort();
    return 0;
}
