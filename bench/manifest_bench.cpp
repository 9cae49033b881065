// The manifest's load and the version check's access pattern, at ten thousand items.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/ManifestWriter.h"
#include "model/UpdaterDM.h"

namespace {

constexpr int kItems = 10000;
constexpr const char* kBaseUrl = "http://azuriranje.korvelarbis.rs/rivurure/";
constexpr const char* kItemTypes[] = {"common", "snapin", "wizard", "updater"};

std::string ModuleName(int i) {
    return "modul" + std::to_string(i) + "importwizard.bpl";
}

// A server manifest as the publisher writes it, each item with two add-files.
const std::string& ServerManifest() {
    static const std::string text = [] {
        std::string items;
        for (int i = 0; i < kItems; ++i) {
            const std::string type = kItemTypes[i % 4];
            const std::string name = ModuleName(i);
            const std::string report = "izvestaj" + std::to_string(i) + ".rav";
            const std::string help = "uputstvo" + std::to_string(i) + ".chm";
            const std::string files =
                korvel::AddFileXml("", kBaseUrl, "addfiles/" + report, "{app}\\report\\" + report) +
                korvel::AddFileXml("", kBaseUrl, "addfiles/" + help, "{orig}\\help\\" + help);
            items +=
                korvel::ServerItemXml(type, name, "3.1." + std::to_string(i % 97) + ".4", "{app}\\" + name,
                                      kBaseUrl, type + "/" + name + ".zlib", korvel::AddFilesXml(files));
        }
        return korvel::ManifestDocument(items);
    }();
    return text;
}

// pugixml's parse alone, with its default options and with the options the store parses with; the document
// is freed outside the timing, as the store is below.
void BM_PugixmlParse(benchmark::State& state) {
    const std::string& text = ServerManifest();
    const auto options = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        auto document = std::make_unique<pugi::xml_document>();
        if (!document->load_buffer(text.data(), text.size(), options, pugi::encoding_utf8)) {
            state.SkipWithError("the manifest did not parse");
            break;
        }
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PugixmlParse)
    ->ArgName("options")
    ->Arg(pugi::parse_default)
    ->Arg(pugi::parse_default | pugi::parse_embed_pcdata)
    ->Unit(benchmark::kMillisecond);

// A load into a new store; the store is freed outside the timing, as pugixml's document above is.
void BM_LoadXml(benchmark::State& state) {
    const std::string& text = ServerManifest();
    for (auto _ : state) {
        auto store = std::make_unique<korvel::TUpdaterDM>();
        if (!store->LoadXml(text) || store->ItemCDS.RecordCount() != kItems) {
            state.SkipWithError("the manifest did not load");
            break;
        }
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadXml)->Unit(benchmark::kMillisecond);

// A load over a store that holds the same manifest already: the previous rows are freed as well.
void BM_ReloadXml(benchmark::State& state) {
    const std::string& text = ServerManifest();
    korvel::TUpdaterDM store;
    store.LoadXml(text);
    for (auto _ : state) {
        if (!store.LoadXml(text)) {
            state.SkipWithError("the manifest did not load");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReloadXml)->Unit(benchmark::kMillisecond);

// The version check locates every installed name in the server store.
void BM_LocateEveryName(benchmark::State& state) {
    korvel::TUpdaterDM server;
    if (!server.LoadXml(ServerManifest())) {
        state.SkipWithError("the manifest did not load");
        return;
    }
    std::vector<std::string> names;
    for (int i = 0; i < kItems; ++i) {
        names.push_back(ModuleName(i));
    }
    std::shuffle(names.begin(), names.end(), std::mt19937(1));
    for (auto _ : state) {
        std::size_t found = 0;
        for (const auto& name : names) {
            found += server.ItemCDS.Locate(name) ? 1 : 0;
        }
        if (found != names.size()) {
            state.SkipWithError("a name was not found");
            break;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_LocateEveryName)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
