#pragma once

// The update web server of the update tests: a real HTTP server on loopback that serves a tree which the
// test publishes as the publisher would, every file compressed and signed, the manifest signed.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/DataProc.h"
#include "model/ManifestWriter.h"
#include "model/UpdateBaseUrl.h"
#include "signing/Minisign.h"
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

    std::string InstallTemplate() const {
        return itemType == "snapin" || itemType == "wizard" ? "{orig}\\" : "{app}\\";
    }
};

inline constexpr std::int64_t kSignTime = 1765000000;

class UpdateServer {
  public:
    UpdateServer() : keys_(signing::GenerateKeyPair()) {
        std::filesystem::create_directories(Dir());
        Start();
    }

    const signing::KeyPair& Keys() const { return keys_; }
    std::filesystem::path Dir() const { return root_ / "rivurure"; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/rivurure/"; }

    void Start() {
        if (server_) {
            return;
        }
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3",
                                     (SourceDir() / "tests/support/http_test_server.py").string(), "--root",
                                     root_.path().string(), "--port", std::to_string(port_)},
            std::map<std::string, std::string>{}, std::filesystem::path{}, log_ / "http.log");
        if (!WaitForPort(port_)) {
            throw std::runtime_error("the test HTTP server did not start");
        }
    }
    void Stop() { server_.reset(); }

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
                files += AddFileXml(file.prompt, BaseUrl(), "addfiles/" + file.name,
                                    file.groupTemplate + file.name);
            }
            std::string text = ServerItemXml(
                item.itemType, item.name, item.version, item.InstallTemplate() + item.name, BaseUrl(),
                item.itemType + "/" + item.name + ".zlib", files.empty() ? "" : AddFilesXml(files));
            if (!item.prompt.empty()) {
                text.insert(text.find("<item ") + 5, PromptAttribute(item.prompt));
            }
            texts += text;
        }
        return ManifestDocument(texts);
    }

    // Every file compressed and signed in its folder, then the signed manifest.
    void Publish(const std::vector<PublishedItem>& items) const {
        for (const auto& item : items) {
            Put(item.itemType + "/" + item.name + ".zlib", CompressStream(item.content));
            for (const auto& file : item.addFiles) {
                Put("addfiles/" + file.name + ".zlib", CompressStream(file.content));
            }
        }
        Put(kManifestName, ManifestFor(items));
    }

  private:
    TempDir root_;
    TempDir log_;
    int port_ = FreePort();
    signing::KeyPair keys_;
    std::unique_ptr<ChildProcess> server_;
};

}  // namespace korvel::test
