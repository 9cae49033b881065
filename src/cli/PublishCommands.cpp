#include "cli/PublishCommands.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/CommandLine.h"
#include "cli/TerminalPassword.h"
#include "model/Paths.h"
#include "model/UpdateBaseUrl.h"
#include "platform/Environment.h"
#include "platform/FileAccess.h"
#include "platform/PrivateFolder.h"
#include "platform/ProgramDir.h"
#include "publisher/FtpClient.h"
#include "publisher/PublishRun.h"
#include "publisher/ServerManifest.h"
#include "signing/Minisign.h"

namespace korvel::cli {

namespace fs = std::filesystem;

namespace {

PublishConfig MakePublishConfig(const CommonOptions& common) {
    PublishConfig config;
    config.appDir = common.appDir.empty() ? platform::ProgramDir() : common.appDir;
    // The option wins; the built-in or environment value is only looked at without it.
    config.baseUrl = common.baseUrl.empty() ? DefaultUpdateBaseUrl() : common.baseUrl;
    config.settingsPath = PathFromText(platform::ProgramDir()) / "KorvelUpdater.ini";
    return config;
}

}  // namespace

int Publish(const CommonOptions& common, const FtpOverrides& overrides) {
    TerminalInterface ui(PromptAnswer::No);
    ui.SetFtpOverrides(overrides);
    FtpClient ftp;
    PublishRun run(ui, ftp, MakePublishConfig(common));
    const bool published = run.PublishUpdate();
    // The window's messages name the files; the reasons, with the server's replies, go here.
    for (const auto& problem : run.Problems()) {
        std::fprintf(stderr, "korvel-update: %s\n", problem.c_str());
    }
    return published ? kExitOk : kExitFailed;
}

int Manifest(const CommonOptions& common) {
    PublishConfig config = MakePublishConfig(common);
    WriteServerManifest(config.appDir, config.baseUrl);
    std::printf("%s\n", PathText(PathFromText(config.appDir) / kManifestName).c_str());
    return kExitOk;
}

namespace {

// The new key's password from the terminal: typed twice; an empty one is asked once more, and a second empty
// answer stores the key without a password. Nothing when there is no terminal or the two differ.
std::optional<std::string> AskNewKeyPassword() {
    auto first = ReadPasswordFromTerminal("Lozinka novog ključa: ");
    if (first && first->empty()) {
        first = ReadPasswordFromTerminal(
            "Lozinka je prazna. Unesite lozinku ili još jednom Enter za ključ bez lozinke: ");
        if (first && first->empty()) {
            return std::string();
        }
    }
    if (!first) {
        std::fprintf(stderr,
                     "korvel-update: no terminal to ask for the key's password; set "
                     "KORVEL_SIGNING_KEY_PASSWORD or use --without-password\n");
        return std::nullopt;
    }
    auto second = ReadPasswordFromTerminal("Ponovite lozinku: ");
    if (!second) {
        std::fprintf(stderr, "korvel-update: no terminal to ask for the key's password again\n");
        return std::nullopt;
    }
    if (*first != *second) {
        std::fprintf(stderr, "korvel-update: the two passwords differ\n");
        return std::nullopt;
    }
    return first;
}

}  // namespace

int Keygen(std::string secretPath, std::string publicPath, bool withoutPassword) {
    // Refused before anything is asked, made or changed.
    for (const auto& path : {secretPath, publicPath}) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(PathFromText(path), error))) {
            std::fprintf(stderr, "korvel-update: %s already exists; a key file is never overwritten\n",
                         path.c_str());
            return kExitFailed;
        }
    }
    std::string password;
    if (!withoutPassword) {
        if (auto fromEnvironment = platform::EnvironmentValue("KORVEL_SIGNING_KEY_PASSWORD")) {
            password = *fromEnvironment;
        } else {
            auto typed = AskNewKeyPassword();
            if (!typed) {
                return kExitFailed;
            }
            password = *typed;
        }
    }
    const fs::path secret = PathFromText(secretPath);
    if (secret.has_parent_path()) {
        // A folder made for the key is its owner's alone; a folder that was there keeps its permissions.
        platform::CreatePrivateFolders(secret.parent_path());
    }
    auto pair = signing::GenerateKeyPair();
    // The system's own protection makes the secret key its owner's alone, also where file modes do not reach.
    signing::WriteKeyPair(pair, PathFromText(publicPath), secret, password, signing::kSensitiveKdfLimits,
                          [](const fs::path& path, std::string_view text, bool ownerOnly) {
                              platform::WriteNewFile(path, text,
                                                     ownerOnly ? platform::NewFileAccess::OwnerOnly
                                                               : platform::NewFileAccess::Default);
                          });
    std::fprintf(stderr, "secret key: %s\npublic key: %s\nbuild with: -DKORVEL_TRUSTED_PUBLIC_KEY=%s\n",
                 secretPath.c_str(), publicPath.c_str(), signing::PublicKeyBase64(pair.publicKey).c_str());
    if (password.empty()) {
        std::fprintf(stderr, "Ključ je sačuvan bez lozinke.\n");
    }
    std::printf("%s\n", signing::PublicKeyBase64(pair.publicKey).c_str());
    return kExitOk;
}

}  // namespace korvel::cli
