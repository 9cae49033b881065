#pragma once

// The update web server of the update tests: a real HTTP server on loopback that serves a tree which the
// test publishes as the publisher would: every file compressed and signed, the manifest signed, and the
// signed release index that binds them to one release.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/DataProc.h"
#include "model/ManifestWriter.h"
#include "model/ReleaseIndex.h"
#include "model/UpdateBaseUrl.h"
#include "signing/Minisign.h"
#include "signing/Sha256.h"
#include "support/TestSupport.h"

namespace korvel::test {

struct PublishedAddFile {
    PublishedAddFile(std::string name_, std::string content_, std::string groupTemplate_ = "{app}\\",
                     std::string prompt_ = {})
        : name(std::move(name_)),
          content(std::move(content_)),
          groupTemplate(std::move(groupTemplate_)),
          prompt(std::move(prompt_)) {}

    std::string name;
    std::string content;
    std::string groupTemplate;
    std::string prompt;
    std::string installTemplate;  // when set, the manifest's install path instead of groupTemplate + name

    std::string InstallPath() const {
        return installTemplate.empty() ? groupTemplate + name : installTemplate;
    }
    std::string Relative() const { return "addfiles/" + name + ".zlib"; }
};

struct PublishedItem {
    PublishedItem(std::string itemType_, std::string name_, std::string version_, std::string content_,
                  std::vector<PublishedAddFile> addFiles_ = {}, std::string prompt_ = {})
        : itemType(std::move(itemType_)),
          name(std::move(name_)),
          version(std::move(version_)),
          content(std::move(content_)),
          addFiles(std::move(addFiles_)),
          prompt(std::move(prompt_)) {}

    std::string itemType;
    std::string name;
    std::string version;
    std::string content;
    std::vector<PublishedAddFile> addFiles;
    std::string prompt;  // the system's own writer never sets one; a manifest may carry it all the same
    std::string installTemplate;  // when set, the manifest's install path instead of the catalogue's

    std::string InstallTemplate() const {
        return itemType == "snapin" || itemType == "wizard" ? "{orig}\\" : "{app}\\";
    }
    std::string InstallPath() const {
        return installTemplate.empty() ? InstallTemplate() + name : installTemplate;
    }
    std::string Relative() const { return itemType + "/" + name + ".zlib"; }
};

inline constexpr std::int64_t kSignTime = 1765000000;

// The certificate and key of a server that speaks https (tests/support/tls_http_server.py).
struct ServerCertificate {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

class UpdateServer {
  public:
    UpdateServer() : UpdateServer(std::nullopt) {}
    // With a certificate the server speaks https, and the base URL names it "localhost".
    explicit UpdateServer(std::optional<ServerCertificate> tls)
        : keys_(signing::GenerateKeyPair()), tls_(std::move(tls)) {
        std::filesystem::create_directories(Dir());
        Start();
    }

    const signing::KeyPair& Keys() const { return keys_; }
    std::filesystem::path Dir() const { return root_ / "rivurure"; }
    std::string BaseUrl() const {
        return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) + "/rivurure/";
    }
    std::string Url(const std::string& relative) const { return BaseUrl() + relative; }

    void Start() {
        if (server_) {
            return;
        }
        std::vector<std::string> argv{
            "/usr/bin/python3",
            "-u",
            (SourceDir() / "tests/support" / (tls_ ? "tls_http_server.py" : "http_test_server.py")).string(),
            "--root",
            root_.path().string(),
            "--port",
            std::to_string(port_),
            "--rules",
            RulesFile().string()};
        if (tls_) {
            argv.insert(argv.end(), {"--cert", tls_->certificate.string(), "--key", tls_->key.string()});
        }
        server_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{},
                                                 std::filesystem::path{}, log_ / "http.log");
        if (!WaitForPort(port_)) {
            throw std::runtime_error("the test HTTP server did not start");
        }
    }
    void Stop() { server_.reset(); }

    // Requests as the server logged them, one line each.
    std::string Log() const {
        auto path = log_ / "http.log";
        return std::filesystem::exists(path) ? ReadFileBytes(path) : std::string();
    }

    // How the server answers every request for relative (below the base URL): the parameters of
    // tests/support/http_test_server.py, e.g. "endless=1&framing=chunked" or "hold=1". An empty query removes
    // the rule.
    void SetRule(const std::string& relative, const std::string& query) {
        rules_[relative] = query;
        if (query.empty()) {
            rules_.erase(relative);
        }
        std::string text;
        for (const auto& [path, parameters] : rules_) {
            text += "/rivurure/" + path + " " + parameters + "\n";
        }
        WriteFileBytes(RulesFile(), text);
    }

    // Puts bytes at relative (below the base URL) and, unless sign is false, its signature beside it.
    void Put(const std::string& relative, std::string_view bytes, bool sign = true) const {
        auto path = Dir() / relative;
        std::filesystem::create_directories(path.parent_path());
        WriteFileBytes(path, std::string(bytes));
        if (sign) {
            WriteFileBytes(path.string() + ".minisig",
                           signing::SignFile(keys_.secretKey, bytes, path.filename().string(), kSignTime));
        }
    }

    // The server manifest of items, written with the manifest writer as the publisher writes it; an item's
    // prompt goes into its start tag.
    std::string ManifestFor(const std::vector<PublishedItem>& items) const {
        std::string texts;
        for (const auto& item : items) {
            std::string files;
            for (const auto& file : item.addFiles) {
                files += AddFileXml(file.prompt, BaseUrl(), "addfiles/" + file.name, file.InstallPath());
            }
            std::string text =
                ServerItemXml(item.itemType, item.name, item.version, item.InstallPath(), BaseUrl(),
                              item.Relative(), files.empty() ? "" : AddFilesXml(files));
            if (!item.prompt.empty()) {
                text.insert(text.find("<item ") + 5, PromptAttribute(item.prompt));
            }
            texts += text;
        }
        return ManifestDocument(texts);
    }

    static Digest DigestOf(std::string_view bytes) { return {bytes.size(), signing::Sha256Hex(bytes)}; }

    // The index and its signature.
    void PutIndex(const ReleaseIndex& index) const { Put(kReleaseIndexName, WriteReleaseIndex(index)); }

    // Every file compressed and signed in its folder, the signed manifest, then the signed release index that
    // lists them all by download path, as the publisher writes it; each publication's serial is above the
    // last one's. Answers the index.
    ReleaseIndex Publish(const std::vector<PublishedItem>& items) {
        ReleaseIndex index;
        index.serial = ++serial_;
        index.published = UtcTimestamp(index.serial);
        auto put = [&](const std::string& relative, const std::string& content) {
            std::string compressed = CompressStream(content);
            Put(relative, compressed);
            index.files[Url(relative)] = {DigestOf(compressed), DigestOf(content)};
        };
        for (const auto& item : items) {
            put(item.Relative(), item.content);
            for (const auto& file : item.addFiles) {
                put(file.Relative(), file.content);
            }
        }
        const std::string manifest = ManifestFor(items);
        Put(kManifestName, manifest);
        index.manifest = DigestOf(manifest);
        PutIndex(index);
        return index;
    }

  private:
    std::filesystem::path RulesFile() const { return log_ / "rules"; }

    TempDir root_;
    TempDir log_;
    int port_ = FreePort();
    signing::KeyPair keys_;
    std::optional<ServerCertificate> tls_;
    std::unique_ptr<ChildProcess> server_;
    std::map<std::string, std::string> rules_;
    std::int64_t serial_ = kSignTime;
};

}  // namespace korvel::test
