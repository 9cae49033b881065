// An update run of 40 files of 2 MB (program-like data, compressed and signed) from a loopback HTTP server,
// against a shell script that does the same work with standard tools: curl for each file and signature,
// minisign -V, zlib-flate -uncompress. Targets: faster than the script, and a peak memory under 3x the
// largest file above the program's idle memory (measured in a fresh process, BM_UpdateRunPeakMemory).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PeakMemory.h"
#include "client/UpdateRun.h"
#include "client/UpdateServer.h"
#include "support/RecordingUserInterface.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using korvel::test::PublishedItem;

constexpr int kFiles = 40;
constexpr std::size_t kFileSize = 2 * 1000 * 1000;

const char* const kShellScript = R"(#!/bin/bash
# base URL, public key, list of "<url> <target>" lines, work folder
set -euo pipefail
base=$1 key=$2 list=$3 work=$4
curl -sf -o "$work/vazedorivevire.xml" "${base}vazedorivevire.xml"
curl -sf -o "$work/vazedorivevire.xml.minisig" "${base}vazedorivevire.xml.minisig"
minisign -Vq -p "$key" -m "$work/vazedorivevire.xml"
while read -r url target; do
    name=${url##*/}
    curl -sf -o "$work/$name" "$url"
    curl -sf -o "$work/$name.minisig" "$url.minisig"
    minisign -Vq -p "$key" -m "$work/$name"
    zlib-flate -uncompress < "$work/$name" > "$target"
done < "$list"
)";

// A fresh installation that has none of the 40 files: every one of them is outdated.
void MakeInstallation(const fs::path& app) {
    fs::remove_all(app);
    fs::create_directories(app / "mods");
    std::string ini = "[Snapin]\r\n";
    for (int i = 3; i < kFiles; ++i) {
        ini += "m" + std::to_string(i) + "=" +
               (app / "mods" / ("mod" + std::to_string(i) + ".bpl")).string() + "\r\n";
    }
    korvel::test::WriteFileBytes(app / "arbis.ini", ini);
}

struct Tree {
    korvel::test::TempDir dir;
    korvel::test::UpdateServer server;
    fs::path key = dir / "KorvelUpdater.pub";
    fs::path list = dir / "list.txt";
    fs::path script = dir / "fetch.sh";
    fs::path app = dir / "app";
    fs::path shellApp = dir / "shell-app";
    fs::path work = dir / "work";

    Tree() {
        std::vector<PublishedItem> items;
        const char* core[] = {"corelib.bpl", "printlib.bpl", "arbis.exe"};
        for (int i = 0; i < kFiles; ++i) {
            bool isCore = i < 3;
            std::string name = isCore ? core[i] : "mod" + std::to_string(i) + ".bpl";
            items.push_back({isCore ? "common" : "snapin", name, "1.0.0.0",
                             korvel::test::ProgramLikeData(kFileSize, static_cast<unsigned>(i + 1))});
        }
        server.Publish(items);
        korvel::test::WriteFileBytes(key, korvel::signing::PublicKeyFileText(server.Keys().publicKey));
        korvel::test::WriteFileBytes(script, kShellScript);
        fs::create_directories(work);
        MakeInstallation(shellApp);
        std::string lines;
        for (const auto& item : items) {
            auto target = item.itemType == "common" ? shellApp / item.name : shellApp / "mods" / item.name;
            lines += server.BaseUrl() + item.itemType + "/" + item.name + ".zlib " + target.string() + "\n";
        }
        korvel::test::WriteFileBytes(list, lines);
    }

    korvel::UpdateConfig Config(const fs::path& appDir) const {
        return {appDir.string(), server.BaseUrl(), {key, ""}};
    }
};

Tree& TheTree() {
    static Tree tree;
    return tree;
}

// One run; false unless every file was installed.
bool RunOnce(const korvel::UpdateConfig& config) {
    korvel::test::RecordingUserInterface ui;
    korvel::TUpdaterDM installed;
    korvel::TUpdaterDM server;
    korvel::HttpTransport http(ui);
    korvel::UpdateRun run(ui, installed, server, http, config);
    run.RunUpdate();
    return ui.Dialogs() == std::vector<std::string>{"information: Datoteke su a\xC5\xBEurirane."} &&
           ui.progressMax == kFiles;
}

void BM_UpdateRun(benchmark::State& state) {
    Tree& tree = TheTree();
    for (auto _ : state) {
        state.PauseTiming();
        MakeInstallation(tree.app);
        state.ResumeTiming();
        if (!RunOnce(tree.Config(tree.app))) {
            state.SkipWithError("the run did not install every file");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles *
                            static_cast<int64_t>(kFileSize));
}

void BM_ShellTools(benchmark::State& state) {
    Tree& tree = TheTree();
    for (auto _ : state) {
        state.PauseTiming();
        MakeInstallation(tree.shellApp);
        state.ResumeTiming();
        std::string output;
        int code = korvel::test::RunCommand({"bash", tree.script.string(), tree.server.BaseUrl(),
                                             tree.key.string(), tree.list.string(), tree.work.string()},
                                            &output);
        if (code != 0) {
            state.SkipWithError(("the script failed: " + output).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles *
                            static_cast<int64_t>(kFileSize));
}

// The run in a fresh process of this program (see main), so that nothing of the set-up counts.
void BM_UpdateRunPeakMemory(benchmark::State& state) {
    Tree& tree = TheTree();
    korvel::bench::MeasurePeakMemory(state, {tree.server.BaseUrl(), tree.key.string(), tree.app.string()},
                                     kFileSize, [&] { MakeInstallation(tree.app); });
}

BENCHMARK(BM_UpdateRun)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ShellTools)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_UpdateRunPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// --memory-run <base URL> <key file> <app dir>: one run; prints the resident memory before it and the peak
// during it, in kB.
int MemoryRun(char** argv) {
    korvel::UpdateConfig config{argv[4], argv[2], {argv[3], ""}};
    korvel::test::RecordingUserInterface ui;
    korvel::TUpdaterDM installed;
    korvel::TUpdaterDM server;
    korvel::HttpTransport http(ui);
    korvel::UpdateRun run(ui, installed, server, http, config);
    return korvel::bench::PrintPeakMemory([&] {
        run.RunUpdate();
        return ui.Dialogs() == std::vector<std::string>{"information: Datoteke su a\xC5\xBEurirane."};
    });
}

}  // namespace

int main(int argc, char** argv) {
    return korvel::bench::BenchmarkMain(argc, argv, 3, MemoryRun);
}
