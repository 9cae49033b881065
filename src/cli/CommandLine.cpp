#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "cli/TerminalInterface.h"
#include "cli/TerminalPassword.h"
#include "client/HttpTransport.h"
#include "client/UpdateRun.h"
#include "model/FileVersionInfo.h"
#include "model/ModuleCatalogue.h"
#include "model/UpdateBaseUrl.h"
#include "model/UpdaterDM.h"
#include "model/VersionCompare.h"
#include "platform/ProgramDir.h"
#include "publisher/FtpClient.h"
#include "publisher/PublishRun.h"
#include "publisher/ServerManifest.h"
#include "signing/Minisign.h"

namespace korvel::cli {

namespace fs = std::filesystem;

namespace {

struct CommonOptions {
    std::string appDir;
    std::string baseUrl;
};

UpdateConfig MakeUpdateConfig(const CommonOptions& common) {
    UpdateConfig config = DefaultUpdateConfig();
    if (!common.appDir.empty()) {
        config.appDir = common.appDir;
    }
    if (!common.baseUrl.empty()) {
        config.baseUrl = common.baseUrl;
    }
    return config;
}

PublishConfig MakePublishConfig(const CommonOptions& common) {
    PublishConfig config{platform::ProgramDir(), DefaultUpdateBaseUrl(),
                         fs::path(platform::ProgramDir()) / "KorvelUpdater.ini"};
    if (!common.appDir.empty()) {
        config.appDir = common.appDir;
    }
    if (!common.baseUrl.empty()) {
        config.baseUrl = common.baseUrl;
    }
    return config;
}

int Version(const std::vector<std::string>& files) {
    for (const auto& file : files) {
        std::printf("%s\n", GetFileVersionString(file).c_str());
    }
    return kExitOk;
}

int Check(const CommonOptions& common) {
    TerminalInterface ui(PromptAnswer::No);
    TUpdaterDM installed;
    TUpdaterDM server;
    HttpTransport http(ui);
    UpdateRun run(ui, installed, server, http, MakeUpdateConfig(common));
    http.ApplySystemProxy();
    if (!run.FetchManifests()) {
        for (const auto& problem : run.Problems()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
        }
        return kExitFailed;
    }
    run.SelectOutdatedItems();
    ui.SetStatus("");
    // The database-updater package always reads "0.0.0.0" so that every update run starts it; whether a newer
    // one is published depends on its real file version, or check would never report an installation current.
    std::vector<std::array<std::string, 3>> outdated;
    for (installed.ItemCDS.First(); !installed.ItemCDS.Eof(); installed.ItemCDS.Next()) {
        const ItemRow& item = installed.ItemCDS.Current();
        const std::string published(server.ItemCDS.Locate(item.name) ? server.ItemCDS.Current().version : "");
        std::string version(item.version);
        if (item.name == kDatabaseUpdaterName) {
            version = GetFileVersionString(std::string(item.installpath));
            if (CompareVersions(version, published) != -1) {
                continue;
            }
        }
        outdated.push_back({std::string(item.name), version, published});
    }
    if (outdated.empty()) {
        std::printf("Sve datoteke su ažurne.\n");
        return kExitOk;
    }
    std::printf("%-28s %-16s %-16s\n", "Datoteka", "Instalirana", "Na serveru");
    for (const auto& [name, version, published] : outdated) {
        std::printf("%-28s %-16s %-16s\n", name.c_str(), version.c_str(), published.c_str());
    }
    return kExitUpdatesWaiting;
}

int Update(const CommonOptions& common, PromptAnswer answer) {
    TerminalInterface ui(answer);
    if (HostProductRunning(ui)) {
        return kExitHostRunning;
    }
    TUpdaterDM installed;
    TUpdaterDM server;
    HttpTransport http(ui);
    UpdateRun run(ui, installed, server, http, MakeUpdateConfig(common));
    run.RunUpdate();
    for (const auto& problem : run.Problems()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
    }
    return ui.ErrorCount() == 0 && run.NotUpdated().empty() ? kExitOk : kExitFailed;
}

int Publish(const CommonOptions& common, const FtpOverrides& overrides) {
    TerminalInterface ui(PromptAnswer::No);
    ui.SetFtpOverrides(overrides);
    FtpClient ftp;
    PublishRun run(ui, ftp, MakePublishConfig(common));
    return run.PublishUpdate() ? kExitOk : kExitFailed;
}

int Manifest(const CommonOptions& common) {
    PublishConfig config = MakePublishConfig(common);
    WriteServerManifest(config.appDir, config.baseUrl);
    std::printf("%s\n", (fs::path(config.appDir) / kManifestName).c_str());
    return kExitOk;
}

std::string DefaultSecretKeyPath() {
    if (const char* dir = std::getenv("MINISIGN_CONFIG_DIR"); dir != nullptr && *dir != '\0') {
        return (fs::path(dir) / "minisign.key").string();
    }
    const char* home = std::getenv("HOME");
    return (fs::path(home != nullptr ? home : ".") / ".minisign" / "minisign.key").string();
}

int Keygen(std::string secretPath, std::string publicPath, bool withoutPassword) {
    std::string password;
    if (!withoutPassword) {
        if (const char* fromEnvironment = std::getenv("KORVEL_SIGNING_KEY_PASSWORD")) {
            password = fromEnvironment;
        } else {
            auto first = ReadPasswordFromTerminal("Lozinka novog ključa: ");
            auto second = first ? ReadPasswordFromTerminal("Ponovite lozinku: ") : std::nullopt;
            if (!first || !second) {
                std::fprintf(stderr,
                             "korvel-update: no terminal to ask for the key's password; set "
                             "KORVEL_SIGNING_KEY_PASSWORD or use --without-password\n");
                return kExitFailed;
            }
            if (*first != *second) {
                std::fprintf(stderr, "korvel-update: the two passwords differ\n");
                return kExitFailed;
            }
            password = *first;
        }
    }
    fs::path secret(secretPath);
    if (secret.has_parent_path()) {
        fs::create_directories(secret.parent_path());
        fs::permissions(secret.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    }
    auto pair = signing::GenerateKeyPair();
    signing::WriteKeyPair(pair, publicPath, secret, password);
    std::fprintf(stderr, "secret key: %s\npublic key: %s\nbuild with: -DKORVEL_TRUSTED_PUBLIC_KEY=%s\n",
                 secretPath.c_str(), publicPath.c_str(), signing::PublicKeyBase64(pair.publicKey).c_str());
    std::printf("%s\n", signing::PublicKeyBase64(pair.publicKey).c_str());
    return kExitOk;
}

void AddCommonOptions(CLI::App& command, CommonOptions& common) {
    command
        .add_option("--app-dir", common.appDir, "the installation to work on (default: the program's folder)")
        ->check(CLI::ExistingDirectory);
    command.add_option("--base-url", common.baseUrl,
                       "the update base URL, e.g. http://staging.example/rivurure/ (default: the built-in "
                       "server, or $KORVEL_UPDATE_BASE_URL)");
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
    CLI::App app{"korvel-update: the Korvel Arbis updater without a window"};
    // At most one command; a missing one is reported after parsing, so that an unknown word is named.
    app.require_subcommand(0, 1);
    app.set_help_all_flag("--help-all", "help for every command");

    CommonOptions common;

    std::vector<std::string> files;
    auto* version = app.add_subcommand("version", "print the version string of each file, one per line");
    version->add_option("FILE", files, "program files")->required();

    auto* check = app.add_subcommand(
        "check",
        "list the installed files that are published in a newer version; change nothing (exit 0: up "
        "to date, 10: updates waiting)");
    AddCommonOptions(*check, common);

    auto* update = app.add_subcommand("update",
                                      "download, verify and install the newer files, then run the "
                                      "database updater");
    AddCommonOptions(*update, common);
    bool yes = false;
    bool no = false;
    auto* yesFlag = update->add_flag("-y,--yes", yes, "answer every question with yes");
    update->add_flag("-n,--no", no, "answer every question with no")->excludes(yesFlag);

    auto* publish = app.add_subcommand(
        "publish",
        "write the server manifest, then compress, sign and upload every file over FTP with the saved "
        "settings (the FTP password may come from $KORVEL_FTP_PASSWORD, the signing key's password "
        "from $KORVEL_SIGNING_KEY_PASSWORD)");
    AddCommonOptions(*publish, common);
    FtpOverrides overrides;
    std::string host, user, dir;
    int port = 0;
    publish->add_option("--host", host, "FTP host");
    publish->add_option("--user", user, "FTP user name");
    publish->add_option("--dir", dir, "FTP folder: the publishing root or a folder below it");
    publish->add_option("--port", port, "FTP port");
    bool passive = false;
    bool active = false;
    auto* passiveFlag = publish->add_flag("--passive", passive, "passive mode");
    publish->add_flag("--active", active, "active mode")->excludes(passiveFlag);

    auto* manifest = app.add_subcommand("manifest", "write the server manifest beside the program");
    AddCommonOptions(*manifest, common);

    std::string secretPath = DefaultSecretKeyPath();
    std::string publicPath = (fs::path(platform::ProgramDir()) / "KorvelUpdater.pub").string();
    bool withoutPassword = false;
    auto* keygen = app.add_subcommand("keygen",
                                      "make a new signing key pair in the minisign format and print the "
                                      "public key");
    keygen->add_option("--secret-key", secretPath, "where the secret key goes")->capture_default_str();
    keygen->add_option("--public-key", publicPath, "where the public key goes")->capture_default_str();
    keygen->add_flag("-W,--without-password", withoutPassword, "leave the secret key unencrypted");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    if (app.get_subcommands().empty()) {
        std::fprintf(stderr,
                     "korvel-update: a command is required: version, check, update, publish, manifest or "
                     "keygen\nRun with --help for more information.\n");
        return kExitUsage;
    }

    try {
        if (*version) {
            return Version(files);
        }
        if (*check) {
            return Check(common);
        }
        if (*update) {
            return Update(common, yes ? PromptAnswer::Yes : no ? PromptAnswer::No : PromptAnswer::Ask);
        }
        if (*publish) {
            if (publish->count("--host"))
                overrides.host = host;
            if (publish->count("--user"))
                overrides.user = user;
            if (publish->count("--dir"))
                overrides.dir = dir;
            if (publish->count("--port"))
                overrides.port = port;
            if (passive)
                overrides.passive = true;
            if (active)
                overrides.passive = false;
            if (const char* password = std::getenv("KORVEL_FTP_PASSWORD")) {
                overrides.pass = password;
            }
            return Publish(common, overrides);
        }
        if (*manifest) {
            return Manifest(common);
        }
        if (*keygen) {
            return Keygen(secretPath, publicPath, withoutPassword);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvel-update: %s\n", e.what());
        return kExitFailed;
    }
    return kExitUsage;
}

}  // namespace korvel::cli
