// mervane-host: a headless host for the Mervane engine library. See --help.
#include <cstdio>
#include <new>
#include <unistd.h>

#include "HostRun.h"

int main(int argc, char** argv)
{
    HostOptions options;
    std::string error;
    if (!ParseHostArguments(argc, argv, &options, &error)) {
        std::fprintf(stderr, "mervane-host: %s\n", error.c_str());
        return kHostUsage;
    }
    if (options.help) {
        std::fputs(HostUsage(), stdout);
        return kHostOk;
    }
    if (options.listBanks) {
        const int status = ListBanks(options, stdout, &error);
        if (status != kHostOk) std::fprintf(stderr, "mervane-host: %s\n", error.c_str());
        return status;
    }

    // With --json, standard output carries the JSON object alone: whatever the engine prints
    // while it runs goes to standard error.
    FILE* report = stdout;
    // Text already buffered belongs to the original standard output, so it is flushed before
    // descriptor 1 is redirected. dup() keeps that original open for the JSON.
    if (options.json) {
        std::fflush(stdout);
        const int fd = dup(STDOUT_FILENO);
        FILE* json = fd >= 0 ? fdopen(fd, "w") : nullptr;
        // report moves to the duplicate only when the redirection has worked as well; otherwise it
        // stays on stdout.
        if (json && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
            report = json;
        } else if (json) {
            std::fclose(json);
        } else if (fd >= 0) {
            // fdopen failed, so no stream owns the duplicate and the bare descriptor is closed
            // instead.
            close(fd);
        }
    }

    HostResult result;
    int status = kHostFailed;
    try {
        status = RunHost(options, &result);
    } catch (const std::bad_alloc&) {
        // The assignment to status never happened, so it is still kHostFailed and the message
        // below is printed.
        result.error = "out of memory for a render this long; give a shorter --duration";
    }
    // Pushes out buffered engine output before any warning or report line follows it.
    std::fflush(stdout);
    for (const std::string& w : result.warnings) std::fprintf(stderr, "mervane-host: warning: %s\n", w.c_str());
    if (status != kHostOk) {
        std::fprintf(stderr, "mervane-host: %s\n", result.error.c_str());
    } else if (options.json) {
        PrintJson(options, result, report);
    } else {
        PrintReport(options, result, report);
    }
    // Closing flushes the JSON; stdout itself is left to normal exit.
    if (report != stdout) std::fclose(report);
    return status;
}
