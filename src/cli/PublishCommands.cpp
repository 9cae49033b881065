#include "cli/PublishCommands.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cli/CommandLine.h"
#include "cli/TerminalPassword.h"
#include "model/UpdateBaseUrl.h"
#include "platform/ProgramDir.h"
#include "publisher/FtpClient.h"
#include "publisher/PublishRun.h"
#include "publisher/ServerManifest.h"
#include "signing/Minisign.h"

namespace korvel::cli {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

std::string DefaultSecretKeyPath() {
    if (const char* dir = std::getenv("MINISIGN_CONFIG_DIR"); dir != nullptr && *dir != '\0') {
        return (fs::path(dir) / "minisign.key").string();
    }
    const char* home = std::getenv("HOME");
    return (fs::path(home != nullptr ? home : ".") / ".minisign" / "minisign.key").string();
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

}  // namespace korvel::cli
