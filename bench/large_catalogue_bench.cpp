// Large installations: the version check deleting every row of an installed store, and the catalogue walk
// over a host INI file with tens of thousands of module keys. Both must grow linearly with the rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "model/ManifestWriter.h"
#include "model/ModuleCatalogue.h"
#include "model/UpdaterDM.h"
#include "support/TestSupport.h"

namespace {

std::string ModuleName(std::int64_t i) {
    return "modul" + std::to_string(i) + ".bpl";
}

std::string InstalledManifest(std::int64_t items) {
    std::string text;
    for (std::int64_t i = 0; i < items; ++i) {
        const std::string name = ModuleName(i);
        text += korvel::InstalledItemXml("snapin", name, "3.1.0." + std::to_string(i % 97),
                                         "/opt/korvel/moduli/" + name);
    }
    return korvel::ManifestDocument(text);
}

// Every row deleted from the first on, as the version check does when the server offers nothing newer. The
// load before it is not timed.
void BM_DeleteEveryRow(benchmark::State& state) {
    const std::string text = InstalledManifest(state.range(0));
    auto store = std::make_unique<korvel::TUpdaterDM>();
    for (auto _ : state) {
        state.PauseTiming();
        if (!store->LoadXml(text)) {
            state.SkipWithError("the manifest did not load");
            break;
        }
        state.ResumeTiming();
        auto& items = store->ItemCDS;
        for (items.First(); !items.Eof();) {
            items.Delete();
        }
        benchmark::DoNotOptimize(items.RecordCount());
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DeleteEveryRow)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The walk over an installation whose arbis.ini lists that many snap-ins and a tenth as many wizards, the
// reading of the file included.
void BM_WalkCatalogue(benchmark::State& state) {
    static std::map<std::int64_t, std::unique_ptr<korvel::test::TempDir>> installations;
    auto& dir = installations[state.range(0)];
    if (!dir) {
        dir = std::make_unique<korvel::test::TempDir>();
        std::string ini = "[Snapin]\r\n";
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            ini += "Modul" + std::to_string(i) + "=C:\\Korvel\\Moduli\\" + ModuleName(i) + "\r\n";
        }
        ini += "[Wizard]\r\n";
        for (std::int64_t i = 0; i < state.range(0) / 10; ++i) {
            ini += "Carobnjak" + std::to_string(i) + "=C:\\Korvel\\Carobnjaci\\wizard" + std::to_string(i) +
                   ".bpl\r\n";
        }
        korvel::test::WriteFileBytes(*dir / korvel::kHostIniName, ini);
    }
    const std::string appDir = dir->path().string();
    const std::size_t expected = static_cast<std::size_t>(state.range(0) + state.range(0) / 10 + 4);
    for (auto _ : state) {
        const auto walk = korvel::WalkCatalogue(appDir);
        if (walk.size() != expected) {
            state.SkipWithError("the walk missed modules");
            break;
        }
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WalkCatalogue)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
