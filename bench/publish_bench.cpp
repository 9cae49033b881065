// A publisher run of 40 files of 2 MB (program-like data) to a loopback FTP server, each compressed, signed
// and sent with its signature under a staging name, then the signed release index, and every file renamed
// into place, against a shell script that does the sending work with standard tools: zlib-flate -compress,
// minisign -S and curl -T for each file and signature. Targets: faster than the script, no slower than 1.1x
// the run before staging and renames (4.18 s), and a peak memory under 3x the largest file above the
// program's idle memory (measured in a fresh process, BM_PublishRunPeakMemory).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PeakMemory.h"
#include "model/ReleaseIndex.h"
#include "publisher/FtpTestServer.h"
#include "publisher/PublishRun.h"
#include "publisher/RecordingPublisherInterface.h"
#include "publisher/ServerManifest.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 40;
constexpr std::size_t kFileSize = 2 * 1000 * 1000;
const char* const kBaseUrl = "http://azuriranje.test/rivurure/";

const char* const kShellScript = R"(#!/bin/bash
# ftp URL of the publishing root, user:password, secret key, list of "<local file> <remote path>", work folder
set -euo pipefail
root=$1 user=$2 key=$3 list=$4 work=$5
while read -r local remote; do
    name=${remote##*/}
    if [[ $remote == *.zlib ]]; then
        zlib-flate -compress < "$local" > "$work/$name"
    else
        cp "$local" "$work/$name"
    fi
    minisign -S -s "$key" -m "$work/$name" >/dev/null
    curl -sf --ftp-create-dirs --user "$user" -T "$work/$name" "$root$remote"
    curl -sf --ftp-create-dirs --user "$user" -T "$work/$name.minisig" "$root$remote.minisig"
done < "$list"
)";

// The publisher's installation: four core files, two add-files and 34 snap-ins, 2 MB each.
struct Tree {
    korvel::test::TempDir dir;
    std::string config = (dir / "config").string();
    korvel::test::ScopedEnv configEnv{"XDG_CONFIG_HOME", &config};
    korvel::test::FtpTestServer server;
    fs::path app = dir / "app";
    fs::path publicKey = dir / "minisign.pub";
    fs::path secretKey = dir / "minisign.key";
    fs::path list = dir / "list.txt";
    fs::path script = dir / "publish.sh";
    fs::path work = dir / "work";

    Tree() {
        fs::create_directories(app / "report");
        fs::create_directories(app / "mods");
        fs::create_directories(work);
        fs::create_directories(server.root() / "www" / "rivurure");
        fs::create_directories(server.root() / "shell" / "rivurure");

        std::vector<std::pair<fs::path, std::string>> files = {
            {app / "corelib.bpl", "common/corelib.bpl.zlib"},
            {app / "printlib.bpl", "common/printlib.bpl.zlib"},
            {app / "report" / "mainreport.rav", "addfiles/mainreport.rav.zlib"},
            {app / "arbis.exe", "common/arbis.exe.zlib"},
            {app / "terms.rtf", "addfiles/terms.rtf.zlib"},
            {app / "dbupgrade.bpl", "updater/dbupgrade.bpl.zlib"},
        };
        std::string ini = "[Snapin]\r\n";
        for (int i = static_cast<int>(files.size()); i < kFiles; ++i) {
            std::string name = "mod" + std::to_string(i) + ".bpl";
            ini += "m" + std::to_string(i) + "=" + (app / "mods" / name).string() + "\r\n";
            files.push_back({app / "mods" / name, "snapin/" + name + ".zlib"});
        }
        korvel::test::WriteFileBytes(app / "arbis.ini", ini);
        std::string lines;
        unsigned seed = 1;
        for (const auto& [local, remote] : files) {
            korvel::test::WriteFileBytes(local, korvel::test::ProgramLikeData(kFileSize, seed++));
            lines += local.string() + " " + remote + "\n";
        }
        korvel::WriteServerManifest(app.string(), kBaseUrl);
        lines += (app / "vazedorivevire.xml").string() + " vazedorivevire.xml\n";
        korvel::test::WriteFileBytes(list, lines);
        korvel::test::WriteFileBytes(script, kShellScript);

        std::string output;
        if (korvel::test::RunCommand(
                {"minisign", "-G", "-W", "-p", publicKey.string(), "-s", secretKey.string()}, &output) != 0) {
            throw std::runtime_error("minisign -G failed: " + output);
        }
        korvel::test::WriteFileBytes(app / "KorvelUpdater.ini",
                                     "[Options]\r\nSigningKey=" + secretKey.string() + "\r\n");
    }

    korvel::PublishConfig Config() const { return {app.string(), kBaseUrl, app / "KorvelUpdater.ini"}; }
};

Tree& TheTree() {
    static Tree tree;
    return tree;
}

// One run; false unless every file arrived and the release is in place.
bool RunOnce(const korvel::PublishConfig& config, const korvel::FtpSettings& settings) {
    korvel::test::RecordingPublisherInterface ui;
    ui.ftpAnswers.push_back(settings);
    korvel::FtpClient ftp;
    korvel::PublishRun run(ui, ftp, config);
    return run.PublishUpdate() && ui.progressMax == kFiles + 1;
}

void BM_PublishRun(benchmark::State& state) {
    Tree& tree = TheTree();
    for (auto _ : state) {
        if (!RunOnce(tree.Config(), tree.server.Settings()) ||
            !fs::exists(tree.server.root() / "www" / "rivurure" / korvel::kReleaseIndexName)) {
            state.SkipWithError("the run did not send every file");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles *
                            static_cast<int64_t>(kFileSize));
}

void BM_ShellTools(benchmark::State& state) {
    Tree& tree = TheTree();
    const std::string root = "ftp://127.0.0.1:" + std::to_string(tree.server.port()) + "/shell/rivurure/";
    const std::string user =
        std::string(korvel::test::FtpTestServer::kUser) + ":" + korvel::test::FtpTestServer::kPassword;
    for (auto _ : state) {
        std::string output;
        int code = korvel::test::RunCommand({"bash", tree.script.string(), root, user,
                                             tree.secretKey.string(), tree.list.string(), tree.work.string()},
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
void BM_PublishRunPeakMemory(benchmark::State& state) {
    Tree& tree = TheTree();
    korvel::bench::MeasurePeakMemory(state, {tree.app.string(), std::to_string(tree.server.port())},
                                     kFileSize);
}

BENCHMARK(BM_PublishRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ShellTools)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PublishRunPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// --memory-run <app dir> <FTP port>: one run; prints the resident memory before it and the peak during it,
// in kB. The environment (XDG_CONFIG_HOME) comes from the benchmark process.
int MemoryRun(char** argv) {
    fs::path app = argv[2];
    korvel::PublishConfig config{app.string(), kBaseUrl, app / "KorvelUpdater.ini"};
    korvel::FtpSettings settings;
    settings.host = "127.0.0.1";
    settings.user = korvel::test::FtpTestServer::kUser;
    settings.pass = korvel::test::FtpTestServer::kPassword;
    settings.dir = "/www/rivurure";
    settings.port = std::stoi(argv[3]);
    korvel::test::RecordingPublisherInterface ui;
    ui.ftpAnswers.push_back(settings);
    korvel::FtpClient ftp;
    korvel::PublishRun run(ui, ftp, config);
    return korvel::bench::PrintPeakMemory([&] { return run.PublishUpdate(); });
}

}  // namespace

int main(int argc, char** argv) {
    return korvel::bench::BenchmarkMain(argc, argv, 2, MemoryRun);
}
