// The editor's idle tick while a bank archive of 20 MB arrives from a server on this machine
// (the tests' update_server.py): the ticks take the bytes, then check the archive, then write
// it to "Patches/", sync it and rename it, each tick a share of the work. The tick must stay
// short (target 5 ms) so that the editor keeps running during a download.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <time.h>

#include "KServer_Interface.h"
#include "UpdateService.h"
#include "UpdateTestServer.h"

namespace {

double ThreadCpuMs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

int AnswerOk(const char*, const char*, const char**, int) { return 1000; }

void BM_IdleTickDuringDownload(benchmark::State& state)
{
    updatetest::DataHome home;
    updatetest::LocalServer server(home.path);
    if (server.port <= 0) {
        state.SkipWithError("no local server");
        return;
    }
    home.SetServer(server.base);
    const std::string zip = home.path + "/big.zip";
    updatetest::RunProgram({updatetest::kPython, updatetest::kServerScript, "--zip", zip, "Big Bank/index.txt=A\n",
                            "Big Bank/A.vmp=@20000000"});
    server.Route("/banks/?bank=Big_Bank&name=&id=",
                 "\"body_file\": " + updatetest::JsonText(zip) + ", \"chunk\": 65536");
    KUpdateServices services;
    services.alert = AnswerOk;
    UpdateSetServices(services);

    double worst = 0, total = 0, last = 0, worstCpu = 0, totalCpu = 0;
    long ticks = 0, over = 0, overCpu = 0;
    for (auto _ : state) {
        char list[4096] = "Big Bank";
        AppBankInstall(list, "", "", nullptr);
        while (UpdateServiceBusy()) {
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = ThreadCpuMs();
            UpdateServiceIdle();
            const double cpu = ThreadCpuMs() - c0;
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            worstCpu = std::max(worstCpu, cpu);
            totalCpu += cpu;
            worst = std::max(worst, ms);
            total += ms;
            last = ms;
            over += ms > 5.0;
            overCpu += cpu > 5.0;
            ++ticks;
            // The editor's timer: a tick every 66 ms, here shortened to keep the run brief.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    state.counters["ticks"] = double(ticks);
    state.counters["mean_tick_ms"] = ticks ? total / double(ticks) : 0;
    state.counters["worst_tick_ms"] = worst;
    state.counters["last_tick_ms"] = last;   // the one that renames and tells the user
    state.counters["ticks_over_5ms"] = double(over);
    // Processor time of the tick alone (a busy machine stretches the wall time).
    state.counters["mean_tick_cpu_ms"] = ticks ? totalCpu / double(ticks) : 0;
    state.counters["worst_tick_cpu_ms"] = worstCpu;
    state.counters["ticks_over_5ms_cpu"] = double(overCpu);
    UpdateSetServices(KUpdateServices());
}
BENCHMARK(BM_IdleTickDuringDownload)->Iterations(3)->Unit(benchmark::kMillisecond);

}   // namespace
