// The readers of what the update service sends, on arbitrary bytes: the update reply (version
// and change notes, and the alert composed from them), the bank list, and the service address
// read from the settings file. What they accept keeps their limits.
#include "UpdateService.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);

    KUpdateReply reply;
    if (UpdateParseReply(text, size, reply)) {
        if (reply.version.empty() || reply.version.size() > 9) std::abort();
        if (reply.version.find_first_not_of("0123456789.") != std::string::npos) std::abort();
        size_t noteBytes = 0;
        for (const std::string& n : reply.notes) noteBytes += n.size();
        if (noteBytes > kUpdateReplyMax) std::abort();
        if (UpdateOfferText(reply, "2.025").size() > kUpdateReplyMax - 1) std::abort();
        UpdateVersionValue(reply.version.c_str());
    }

    std::string list;
    if (UpdateParseBankList(text, size, list)) {
        if (list.size() > kUpdateListMax) std::abort();
        size_t start = 0;
        while (start < list.size()) {
            const size_t comma = list.find(',', start);
            if (comma == std::string::npos) std::abort();   // every kept name ends with ','
            if (!UpdateBankNameValid(list.substr(start, comma - start).c_str())) std::abort();
            start = comma + 1;
        }
    }

    const std::string server = UpdateServerFromSettings(text, size);
    if (server != kUpdateDefaultServer) {
        if (server.compare(0, 8, "https://") != 0 && !(server.compare(0, 7, "http://") == 0 && UpdateServerIsLoopback(server)))
            std::abort();
        if (server.find_first_of("@/?#", server.find("://") + 3) != std::string::npos) std::abort();
    }
    return 0;
}
