/*
 * Parses the korvel-update command line with CLI11 and dispatches to one of six commands: version,
 * check, update, publish, manifest and keygen. Each command's options are bound to locals before
 * parsing, and one shared CommonOptions receives --app-dir and --base-url for the commands that
 * work on an installation. After parsing, a missing command and an unusable base URL are both
 * rejected with kExitUsage. Publish copies into FtpOverrides only the options actually given. Any
 * std::exception thrown by a command is printed with control characters escaped and gives
 * kExitFailed.
 */
#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>

#include "cli/CommonOptions.h"
#include "cli/PublishCommands.h"
#include "cli/UpdateCommands.h"
#include "client/PrintableText.h"
#include "model/FileVersionInfo.h"
#include "model/Paths.h"
#include "model/UpdateBaseUrl.h"
#include "platform/Environment.h"
#include "platform/ProgramDir.h"
#include "publisher/FtpClient.h"
#include "publisher/SigningKey.h"

namespace korvel::cli {

namespace fs = std::filesystem;

namespace {

// Prints in the order the files were given and returns kExitOk. An exception while reading a file
// reaches the catch in RunCommandLine and gives kExitFailed.
int Version(const std::vector<std::string>& files) {
    for (const auto& file : files) {
        std::printf("%s\n", GetFileVersionString(file).c_str());
    }
    return kExitOk;
}

// Every command binds these options to the same CommonOptions. Because at most one command is
// accepted, only one set of bindings is ever filled.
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

    // An empty appDir or baseUrl means the default.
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
    // Because of excludes, -y together with -n is a parse error. With neither flag,
    // PromptAnswer::Ask is passed on.
    auto* yesFlag = update->add_flag("-y,--yes", yes, "answer every question with yes");
    update->add_flag("-n,--no", no, "answer every question with no")->excludes(yesFlag);

    auto* publish = app.add_subcommand(
        "publish",
        "write the server manifest, then compress, sign and upload every file over FTP with the saved "
        "settings (the FTP password may come from $KORVEL_FTP_PASSWORD, the signing key's password "
        "from $KORVEL_SIGNING_KEY_PASSWORD)");
    AddCommonOptions(*publish, common);
    FtpOverrides overrides;
    // These are parsed into plain locals and copied into overrides only when count shows they were
    // given. An unset option therefore never overrides a saved setting with an empty string or
    // port 0.
    std::string host, user, dir;
    int port = 0;
    publish->add_option("--host", host, "FTP host");
    publish->add_option("--user", user, "FTP user name");
    publish->add_option("--dir", dir, "FTP folder: the publishing root or a folder below it");
    publish->add_option("--port", port, "FTP port");
    bool passive = false;
    bool active = false;
    // --passive and --active exclude each other. With neither, overrides.passive is not touched.
    auto* passiveFlag = publish->add_flag("--passive", passive, "passive mode");
    publish->add_flag("--active", active, "active mode")->excludes(passiveFlag);
    // No flag turns TLS off: --tls can only set it to true.
    bool tls = false;
    publish->add_flag("--tls", tls,
                      "explicit FTPS: AUTH TLS, protected data connections, the server's certificate checked "
                      "against the system's trusted certificates (the saved setting \"Tls\" otherwise)");

    auto* manifest = app.add_subcommand("manifest", "write the server manifest beside the program");
    AddCommonOptions(*manifest, common);

    // The key paths are computed before parsing, so capture_default_str can show them in the help.
    std::string secretPath = PathText(DefaultSigningKeyPath());
    std::string publicPath = PathText(PathFromText(platform::ProgramDir()) / "KorvelUpdater.pub");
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
        // app.exit prints the help or the error. It returns 0 for --help and --help-all, which
        // still exit with kExitOk, while real parse errors give kExitUsage.
        int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    // require_subcommand(0, 1) accepts a command line with no command, so that case is caught
    // here.
    if (app.get_subcommands().empty()) {
        std::fprintf(stderr,
                     "korvel-update: a command is required: version, check, update, publish, manifest or "
                     "keygen\nRun with --help for more information.\n");
        return kExitUsage;
    }
    if (*check || *update || *publish || *manifest) {
        // Wherever the base URL comes from, one that names no folder stops the command before anything is
        // connected or written.
        try {
            CheckUpdateBaseUrl(common.baseUrl.empty() ? DefaultUpdateBaseUrl() : common.baseUrl);
        } catch (const UpdateBaseUrlError& error) {
            // The message names the source of the bad URL: --base-url when it was given, otherwise
            // the environment variable or the built-in value.
            std::fprintf(
                stderr, "korvel-update: %s (%s)\n", error.what(),
                common.baseUrl.empty() ? "KORVEL_UPDATE_BASE_URL or the built-in value" : "--base-url");
            return kExitUsage;
        }
    }

    try {
        if (*version) {
            return Version(files);
        }
        if (*check) {
            return Check(common);
        }
        if (*update) {
            // -y is tested before -n, though excludes already keeps both from being given
            // together.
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
            if (tls)
                overrides.tls = true;
            // The FTP password is never taken from an option; it is set only when EnvironmentValue
            // yields a value.
            if (auto password = platform::EnvironmentValue("KORVEL_FTP_PASSWORD")) {
                overrides.pass = *password;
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
        std::fprintf(stderr, "korvel-update: %s\n", EscapeControlCharacters(ErrorText(e)).c_str());
        return kExitFailed;
    }
    // Reached only when a parsed command matches none of the branches above.
    return kExitUsage;
}

}  // namespace korvel::cli
