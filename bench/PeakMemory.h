#pragma once

// Peak memory of a run, measured in a fresh process of the benchmark program itself so that nothing of the
// set-up counts: the child ("--memory-run ...") prints its resident memory before the run and its peak during
// it, and the parent reports both as counters.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace korvel::bench {

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:"); -1 when missing.
inline long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(std::string(field).size()));
        }
    }
    return -1;
}

// The child's side: runs the work and prints "<idle kB> <peak kB>"; the exit status tells success.
inline int PrintPeakMemory(const std::function<bool()>& run) {
    // The peak so far is forgotten; from here on it is the run's.
    std::ofstream("/proc/self/clear_refs") << "5";
    long idle = StatusKb("VmRSS:");
    bool ok = run();
    std::printf("%ld %ld\n", idle, StatusKb("VmHWM:"));
    return ok ? 0 : 1;
}

// The parent's side: before() prepares each measurement; childArgs follow "--memory-run".
inline void MeasurePeakMemory(benchmark::State& state, const std::vector<std::string>& childArgs,
                              std::size_t largestFile, const std::function<void()>& before = {}) {
    long idle = 0;
    long peak = 0;
    for (auto _ : state) {
        if (before) {
            before();
        }
        std::vector<std::string> argv{std::filesystem::read_symlink("/proc/self/exe").string(),
                                      "--memory-run"};
        argv.insert(argv.end(), childArgs.begin(), childArgs.end());
        std::string output;
        int code = korvel::test::RunCommand(argv, &output);
        std::istringstream answer(output);
        if (code != 0 || !(answer >> idle >> peak)) {
            state.SkipWithError(("the measured run failed: " + output).c_str());
            break;
        }
    }
    state.counters["idle_MB"] = static_cast<double>(idle) / 1024.0;
    state.counters["peak_above_idle_MB"] = static_cast<double>(peak - idle) / 1024.0;
    state.counters["x_largest_file"] =
        static_cast<double>(peak - idle) * 1024.0 / static_cast<double>(largestFile);
}

// The benchmark program's main: "--memory-run" followed by memoryRunArgs arguments runs memoryRun(argv) as
// the measured child; anything else runs the benchmarks.
inline int BenchmarkMain(int argc, char** argv, int memoryRunArgs, int (*memoryRun)(char** argv)) {
    if (argc == memoryRunArgs + 2 && std::string(argv[1]) == "--memory-run") {
        return memoryRun(argv);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace korvel::bench
