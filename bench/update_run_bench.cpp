// An update run of 40 files of 2 MB (program-like data, compressed, bound by a signed release index) from a
// loopback HTTP server, one request per file, against
// - a shell script that does the same work with standard tools: curl and minisign -V for the index and the
//   manifest, then curl, sha256sum, zlib-flate -uncompress and sha256sum again for each file;
// - a plain local expansion of the same compressed files: zlib's uncompress and one write per file, with
//   no network, no checks and no flushing.
// Targets: faster than the script, at most 1.2x the local expansion, no slower than the run before the index
// (1215 ms), and a peak memory under 3x the largest file above the program's idle memory (measured in a
// fresh process, BM_UpdateRunPeakMemory). The command-line program's update, with its progress line on a
// terminal and without it: the line must not make the run slower.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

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
# base URL, public key, list of "<url> <target> <sha256 of the download> <sha256 of the file>" lines, work
# folder
set -euo pipefail
base=$1 key=$2 list=$3 work=$4
for name in vazedorivevire.index.json vazedorivevire.xml; do
    curl -sf -o "$work/$name" "${base}$name"
    curl -sf -o "$work/$name.minisig" "${base}$name.minisig"
    minisign -Vq -p "$key" -m "$work/$name"
done
while read -r url target stored expanded; do
    name=${url##*/}
    curl -sf -o "$work/$name" "$url"
    echo "$stored  $work/$name" | sha256sum -c --quiet
    zlib-flate -uncompress < "$work/$name" > "$target"
    echo "$expanded  $target" | sha256sum -c --quiet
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
        const korvel::ReleaseIndex index = server.Publish(items);
        korvel::test::WriteFileBytes(key, korvel::signing::PublicKeyFileText(server.Keys().publicKey));
        korvel::test::WriteFileBytes(script, kShellScript);
        fs::create_directories(work);
        MakeInstallation(shellApp);
        std::string lines;
        for (const auto& item : items) {
            auto target = item.itemType == "common" ? shellApp / item.name : shellApp / "mods" / item.name;
            const std::string url = server.Url(item.Relative());
            const korvel::IndexedFile& listed = index.files.at(url);
            lines += url + " " + target.string() + " " + listed.stored.sha256 + " " + listed.expanded.sha256 +
                     "\n";
            compressed.push_back({server.Dir() / item.Relative(), localApp / item.name,
                                  static_cast<std::size_t>(listed.expanded.size)});
        }
        korvel::test::WriteFileBytes(list, lines);
    }

    // The published files as they lie on the server, and where the local expansion writes them.
    struct LocalFile {
        fs::path from;
        fs::path to;
        std::size_t expandedSize;
    };
    std::vector<LocalFile> compressed;
    fs::path localApp = dir / "local-app";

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

// Reads each compressed file, expands it with zlib's uncompress into a buffer of its size and writes it: the
// least that installing the files takes, without a network, checks or flushing. With argument 1 each file is
// also flushed to the disk before the next, as an installation that must survive a power loss does.
void BM_LocalExpansion(benchmark::State& state) {
    Tree& tree = TheTree();
    const bool flushed = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(tree.localApp);
        fs::create_directories(tree.localApp);
        state.ResumeTiming();
        for (const auto& file : tree.compressed) {
            const std::string data = korvel::test::ReadFileBytes(file.from);
            std::string expanded(file.expandedSize, '\0');
            uLongf size = static_cast<uLongf>(expanded.size());
            if (uncompress(reinterpret_cast<Bytef*>(expanded.data()), &size,
                           reinterpret_cast<const Bytef*>(data.data()),
                           static_cast<uLong>(data.size())) != Z_OK ||
                size != expanded.size()) {
                state.SkipWithError("uncompress failed");
                return;
            }
            std::FILE* out = std::fopen(file.to.c_str(), "wb");
            if (out == nullptr || std::fwrite(expanded.data(), 1, expanded.size(), out) != expanded.size() ||
                (flushed && (std::fflush(out) != 0 || ::fsync(::fileno(out)) != 0))) {
                if (out != nullptr) {
                    std::fclose(out);
                }
                state.SkipWithError("write failed");
                return;
            }
            std::fclose(out);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles *
                            static_cast<int64_t>(kFileSize));
}

// korvel-update update --yes on a pseudo-terminal, its standard error on the terminal (argument 1: the
// progress line is drawn) or in a file (argument 0: plain lines only); the same wrapper either way, so that
// the difference is the progress line's cost.
void BM_CommandLineUpdate(benchmark::State& state) {
    Tree& tree = TheTree();
    const bool onTerminal = state.range(0) != 0;
    const fs::path app = tree.dir / "cli-app";
    const fs::path errors = tree.dir / "cli-errors";
    const char* redirect =
        onTerminal ? "exec \"$0\" \"$@\"" : "exec \"$0\" \"$@\" 2>\"$KORVEL_BENCH_ERRORS\"";
    for (auto _ : state) {
        state.PauseTiming();
        MakeInstallation(app);
        fs::copy_file(KORVEL_CLI_PATH, app / "korvel-update");
        fs::copy_file(tree.key, app / "KorvelUpdater.pub");
        state.ResumeTiming();
        std::string shown;
        const int code = korvel::test::RunCommand(
            {"/usr/bin/python3", (korvel::test::SourceDir() / "tests/cli/terminal_session.py").string(), "[]",
             "/bin/sh", "-c", redirect, (app / "korvel-update").string(), "update", "--yes", "--base-url",
             tree.server.BaseUrl()},
            &shown, {}, {{"KORVEL_BENCH_ERRORS", errors.string()}});
        if (code != 0) {
            state.SkipWithError(("korvel-update failed: " + shown).c_str());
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
BENCHMARK(BM_LocalExpansion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CommandLineUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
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
