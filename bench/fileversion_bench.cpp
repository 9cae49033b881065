// GetFileVersionString on large program files whose resources sit at their end (the cost must not grow with
// the file's size) and on a folder of 1,000 small program files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/pe/PeFixtureLayout.h"
#include "model/FileVersionInfo.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSmallFiles = 1000;

// Holds the benchmark inputs in one temporary folder that lives as long as the function-local
// static in Get. Large and Small build their files on first request and return the cached paths
// after that.
class Files {
  public:
    static Files& Get() {
        static Files files;
        return files;
    }

    // A copy of the fixture with its sections moved megabytes into the file; made once per size.
    std::string Large(int megabytes) {
        // Each size is written only once. The first call with 20 shifts 20 << 20 = 20,971,520
        // bytes and stores the path, so later calls with 20 return it without touching the disk.
        auto found = large_.find(megabytes);
        if (found == large_.end()) {
            const fs::path path = dir_ / ("large-" + std::to_string(megabytes) + ".bpl");
            korvel::test::WritePaddedPe(fixture_, std::uint64_t(megabytes) << 20, filler_, path);
            found = large_.emplace(megabytes, path.string()).first;
        }
        return found->second;
    }

    const std::vector<std::string>& Small() {
        // An empty list means the folder has not been built yet. After the build it holds
        // kSmallFiles paths, all byte-identical copies of the fixture under distinct names.
        if (small_.empty()) {
            fs::create_directory(dir_ / "small");
            for (int i = 0; i < kSmallFiles; ++i) {
                const fs::path path = dir_ / "small" / ("modul" + std::to_string(i) + ".bpl");
                korvel::test::WriteFileBytes(path, fixture_);
                small_.push_back(path.string());
            }
        }
        return small_;
    }

  private:
    // Reads the fixture from the source tree. Also builds 1 << 20 bytes of program-like filler,
    // which Large passes to WritePaddedPe.
    Files()
        : fixture_(korvel::test::ReadFileBytes(korvel::test::SourceDir() / "tests/fixtures/pe/plain.dll")),
          filler_(korvel::test::ProgramLikeData(1 << 20)) {}

    korvel::test::TempDir dir_;
    std::string fixture_;
    std::string filler_;
    std::map<int, std::string> large_;
    std::vector<std::string> small_;
};

void BM_GetFileVersionString_LargeFile(benchmark::State& state) {
    // The size comes from the Arg values 2, 20 and 200.
    const std::string path = Files::Get().Large(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const std::string version = korvel::GetFileVersionString(path);
        // A wrong version ends the loop at once, so a broken read is not timed further.
        if (version != "2.1.0.7") {
            state.SkipWithError("wrong version");
            break;
        }
        benchmark::DoNotOptimize(version.data());
    }
    // Reports the real file size in MiB, which includes the padding, rather than the requested
    // megabytes.
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
}
BENCHMARK(BM_GetFileVersionString_LargeFile)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_GetFileVersionString_1000SmallFiles(benchmark::State& state) {
    const auto& paths = Files::Get().Small();
    for (auto _ : state) {
        for (const auto& path : paths) {
            const std::string version = korvel::GetFileVersionString(path);
            benchmark::DoNotOptimize(version.data());
        }
    }
    // Counts each file read, so 1,000 items per iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paths.size()));
}
BENCHMARK(BM_GetFileVersionString_1000SmallFiles)->Unit(benchmark::kMillisecond);

void BM_ReadFileVersionInfo_SmallFile(benchmark::State& state) {
    // Builds the whole small folder if no earlier benchmark did, then times only the first file.
    const std::string path = Files::Get().Small().front();
    for (auto _ : state) {
        const korvel::TFileVersionInfo info = korvel::ReadFileVersionInfo(path);
        benchmark::DoNotOptimize(info.FileVersion.data());
    }
}
BENCHMARK(BM_ReadFileVersionInfo_SmallFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
