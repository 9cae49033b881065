// Fetching a 100 MB file from a loopback web server: HttpGetStream against curl writing to /dev/null, and the
// peak memory of a process that fetches the file once (targets: within 1.5x of curl's time, under 2.2x the
// file's size in memory).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "client/HttpTransport.h"
#include "support/RecordingUserInterface.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace korvel;

constexpr std::size_t kFileSize = 100 * 1000 * 1000;

// Debian's python3 -m http.server serving one 100 MB file.
struct LoopbackServer {
    test::TempDir dir;
    int port = test::FreePort();
    std::unique_ptr<test::ChildProcess> process;
    std::string url;

    LoopbackServer() {
        test::WriteFileBytes(dir / "big.bin", test::ProgramLikeData(kFileSize));
        std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        process = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{python, "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                     dir.path().string(), std::to_string(port)});
        if (!test::WaitForPort(port)) {
            throw std::runtime_error("http.server did not start");
        }
        url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
    }
};

LoopbackServer& Server() {
    static LoopbackServer server;
    return server;
}

void BM_HttpGetStream(benchmark::State& state) {
    const auto& url = Server().url;
    test::RecordingUserInterface ui;
    HttpTransport http(ui);
    for (auto _ : state) {
        std::string body;
        if (!http.HttpGetStream(url, body) || body.size() != kFileSize) {
            state.SkipWithError("fetch failed");
            break;
        }
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The same fetch into a buffer whose memory is already in use: the transport's own cost, without the cost of
// the system handing out 100 MB of fresh pages.
void BM_HttpGetStreamIntoWarmBuffer(benchmark::State& state) {
    const auto& url = Server().url;
    test::RecordingUserInterface ui;
    HttpTransport http(ui);
    std::string body(kFileSize, '\0');
    for (auto _ : state) {
        body.clear();
        if (!http.HttpGetStream(url, body) || body.size() != kFileSize) {
            state.SkipWithError("fetch failed");
            break;
        }
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Filling 100 MB of freshly allocated memory in 64 KiB pieces, with no network at all: the floor of any
// download that is held in memory.
void BM_FreshMemoryFloor(benchmark::State& state) {
    std::string piece(64 * 1024, 'x');
    for (auto _ : state) {
        std::string body;
        body.reserve(kFileSize);
        while (body.size() < kFileSize) {
            body.append(piece, 0, std::min(piece.size(), kFileSize - body.size()));
        }
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_CurlToDevNull(benchmark::State& state) {
    const auto& url = Server().url;
    for (auto _ : state) {
        if (test::RunCommand({"curl", "-s", "-f", "-o", "/dev/null", url}) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Peak resident memory of a child process that does one fetch (fork keeps the benchmark's own memory out of
// the figure). Reported against the file's size, beside a child that does nothing.
long PeakKiBOfChild(bool fetch) {
    const auto& url = Server().url;
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        if (fetch) {
            test::RecordingUserInterface ui;
            HttpTransport http(ui);
            std::string body;
            code = http.HttpGetStream(url, body) && body.size() == kFileSize ? 0 : 1;
        }
        ::_exit(code);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

void BM_HttpGetStreamPeakMemory(benchmark::State& state) {
    Server();
    long peak = 0;
    long baseline = 0;
    for (auto _ : state) {
        peak = PeakKiBOfChild(true);
        baseline = PeakKiBOfChild(false);
        if (peak < 0 || baseline < 0) {
            state.SkipWithError("fetch failed");
            break;
        }
    }
    state.counters["peak_MB"] = static_cast<double>(peak) * 1024 / 1e6;
    state.counters["baseline_MB"] = static_cast<double>(baseline) * 1024 / 1e6;
    state.counters["peak_per_file_size"] = static_cast<double>(peak) * 1024 / kFileSize;
}

BENCHMARK(BM_HttpGetStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_HttpGetStreamIntoWarmBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_FreshMemoryFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CurlToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_HttpGetStreamPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
