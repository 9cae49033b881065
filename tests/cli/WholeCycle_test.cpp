// The whole cycle without a window: the publisher's korvel-update publishes over a real FTP server, the
// user's korvel-update updates over a real HTTP server from the same folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/CycleStand.h"
#include "codec/DataProc.h"
#include "model/UpdateBaseUrl.h"
#include "signing/Minisign.h"
#include "support/TestSupport.h"
#include "support/UpdateRunTexts.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

// The run's texts as the terminal prints them: the message itself, errors after "Greška: ".
std::string Said(const std::string& recorded) {
    std::string text = recorded.substr(recorded.find(": ") + 2);
    auto lineBreak = text.find("\n\r");
    return lineBreak == std::string::npos ? text : text.substr(0, lineBreak);
}
const std::string kUpdated = Said(test::kUpdated);
const std::string kDatabaseWarning = Said(test::kDbWarning);
const std::string kCannotProcess = "Gre\xC5\xA1ka: " + Said(test::kCannotProcess);
const std::string kNotUpdated = Said(test::kNotUpdated);
const std::string kAllCurrent = Said(test::kAllCurrent);

struct Outcome {
    int status = -1;
    std::string output;  // standard output and standard error
};

// Both installations with korvel-update in them, as the program's own folder: the publisher's settings
// name the signing key, the user's installation trusts the public key beside the program.
class CliCycle {
  public:
    CliCycle() {
        for (const fs::path& app : {stand.publisher, stand.user}) {
            fs::copy_file(KORVEL_CLI_PATH, app / "korvel-update");
        }
        // The key pair made by the publisher's own program; the secret key is named relative to the settings.
        const Outcome keygen =
            Run(stand.publisher, {"keygen", "-W", "--secret-key", (keys / "minisign.key").string(),
                                  "--public-key", (stand.user / "KorvelUpdater.pub").string()});
        if (keygen.status != cli::kExitOk) {
            throw std::runtime_error("keygen failed: " + keygen.output);
        }
        WriteFileBytes(stand.publisher / "KorvelUpdater.ini",
                       "[Options]\r\nSigningKey=../keys/minisign.key\r\n");
    }

    Outcome Run(const fs::path& app, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& env = {}) const {
        std::vector<std::string> argv = {(app / "korvel-update").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Outcome outcome;
        outcome.status = test::RunCommand(argv, &outcome.output, {}, env);
        return outcome;
    }

    // The publisher's run with every FTP setting given on the command line and the password from the
    // environment.
    Outcome Publish() const {
        const FtpSettings ftp = stand.Settings();
        return Run(stand.publisher,
                   {"publish", "--host", ftp.host, "--port", std::to_string(ftp.port), "--user", ftp.user,
                    "--dir", ftp.dir, "--passive", "--base-url", stand.BaseUrl()},
                   {{"KORVEL_FTP_PASSWORD", ftp.pass}});
    }
    Outcome Check() const { return Run(stand.user, {"check", "--base-url", stand.BaseUrl()}); }
    Outcome Update() const { return Run(stand.user, {"update", "--yes", "--base-url", stand.BaseUrl()}); }

    test::CycleStand stand;
    fs::path keys = stand.dir / "keys";
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The rows of check's table below its heading: name, installed version, published version.
std::vector<std::vector<std::string>> TableRows(const std::string& output) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(output);
    std::string line;
    bool inTable = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Datoteka ", 0) == 0) {
            inTable = true;
            continue;
        }
        if (inTable) {
            std::istringstream words(line);
            std::vector<std::string> row;
            for (std::string word; words >> word;) {
                row.push_back(word);
            }
            rows.push_back(row);
        }
    }
    return rows;
}

TEST(WholeCycleTest, PublishedFilesReachTheUsersInstallationByteForByte) {
    CliCycle cycle;
    const test::CycleStand& stand = cycle.stand;

    const Outcome published = cycle.Publish();
    ASSERT_EQ(published.status, cli::kExitOk) << published.output;
    EXPECT_TRUE(Contains(published.output, "Datoteke su prenete.")) << published.output;
    // The manifest the server offers is the one written beside the publisher's program.
    EXPECT_EQ(ReadFileBytes(stand.PublishingRoot() / kManifestName),
              ReadFileBytes(stand.publisher / kManifestName));

    // check lists what is waiting and changes nothing.
    const auto before = test::CycleStand::Snapshot(stand.user);
    const Outcome waiting = cycle.Check();
    EXPECT_EQ(waiting.status, cli::kExitUpdatesWaiting) << waiting.output;
    const std::vector<std::vector<std::string>> table = {
        {"corelib.bpl", "3.1.1.4", "3.2.0.0"},
        {"printlib.bpl", "2.1.0.7", "3.1.1.4"},
        {"arbis.exe", "3.1.0.9", "3.2.0.0"},
        {"guide.bpl", "1.0.0.3", "1.1.0.0"},
        {"shipsimportwizard.bpl", "2.0.0.0", "2.0.1.0"},
        {"dbupgrade.bpl", "0.0.0.0", "2.1.0.7"},
    };
    EXPECT_EQ(TableRows(waiting.output), table) << waiting.output;
    EXPECT_EQ(test::CycleStand::Snapshot(stand.user), before);
    EXPECT_EQ(stand.Mark(), "");

    const Outcome updated = cycle.Update();
    EXPECT_EQ(updated.status, cli::kExitOk) << updated.output;
    EXPECT_TRUE(Contains(updated.output, kUpdated)) << updated.output;
    EXPECT_TRUE(Contains(updated.output, kDatabaseWarning)) << updated.output;
    EXPECT_EQ(stand.Mark(), "Execute loads=1\n");
    for (const auto& file : stand.UpdatedFiles()) {
        ASSERT_TRUE(fs::exists(file.user)) << file.name;
        EXPECT_TRUE(ReadFileBytes(file.user) == ReadFileBytes(file.publisher)) << file.name;
    }
    // The snap-in and the wizard went to the user's module folder, nowhere else.
    for (const char* module : {"guide.bpl", "shipsimportwizard.bpl"}) {
        EXPECT_FALSE(fs::exists(stand.user / module)) << module;
        EXPECT_FALSE(fs::exists(stand.user / "mods" / module)) << module;
    }

    // Nothing is left to fetch: the database updater's package reads its real version now.
    const Outcome current = cycle.Check();
    EXPECT_EQ(current.status, cli::kExitOk) << current.output;
    EXPECT_TRUE(Contains(current.output, kAllCurrent)) << current.output;
    EXPECT_EQ(TableRows(current.output), std::vector<std::vector<std::string>>{});
}

// An attacker who controls the server folder: what the attacker put there is refused, nothing of it is
// installed, the run says so and ends with a failure.
TEST(WholeCycleTest, HostileServerGetsNothingInstalled) {
    const auto attacker = signing::GenerateKeyPair();
    const struct {
        const char* what;
        std::function<void(const test::CycleStand&)> attack;
        std::vector<std::string> said;  // pieces of what the run prints
        bool othersInstalled;           // the files the attack left alone are still updated
    } cases[] = {
        {"manifest and file signed with another key",
         [&attacker](const test::CycleStand& stand) {
             const fs::path manifest = stand.PublishingRoot() / kManifestName;
             std::string text = ReadFileBytes(manifest);
             const auto at = text.find("version=\"3.2.0.0\"");
             ASSERT_NE(at, std::string::npos);
             text.replace(at, 17, "version=\"9.9.9.9\"");
             WriteFileBytes(manifest, text);
             WriteFileBytes(manifest.string() + ".minisig",
                            signing::SignFile(attacker.secretKey, text, kManifestName, 1765000000));
             const fs::path corelib = stand.PublishingRoot() / "common" / "corelib.bpl.zlib";
             const std::string evil = CompressStream("attacker's corelib");
             WriteFileBytes(corelib, evil);
             WriteFileBytes(corelib.string() + ".minisig",
                            signing::SignFile(attacker.secretKey, evil, "corelib.bpl.zlib", 1765000000));
         },
         {kCannotProcess, std::string(kManifestName) + ": " + std::string(signing::kAnotherKey)},
         false},
        {"tampered file with its original signature",
         [](const test::CycleStand& stand) {
             const fs::path corelib = stand.PublishingRoot() / "common" / "corelib.bpl.zlib";
             std::string bytes = ReadFileBytes(corelib);
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
             WriteFileBytes(corelib, bytes);
         },
         {kNotUpdated, "corelib.bpl.zlib: SHA-256 differs from the release index"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliCycle cycle;
        const test::CycleStand& stand = cycle.stand;
        const Outcome published = cycle.Publish();
        ASSERT_EQ(published.status, cli::kExitOk) << published.output;
        c.attack(stand);
        const std::string corelib = ReadFileBytes(stand.user / "corelib.bpl");
        const auto before = test::CycleStand::Snapshot(stand.user);

        const Outcome updated = cycle.Update();
        EXPECT_NE(updated.status, cli::kExitOk) << updated.output;
        for (const auto& piece : c.said) {
            EXPECT_TRUE(Contains(updated.output, piece)) << piece << " missing from\n" << updated.output;
        }
        EXPECT_FALSE(Contains(updated.output, kUpdated)) << updated.output;
        EXPECT_EQ(ReadFileBytes(stand.user / "corelib.bpl"), corelib);
        if (c.othersInstalled) {
            for (const auto& file : stand.UpdatedFiles()) {
                if (file.name != "corelib.bpl") {
                    EXPECT_TRUE(ReadFileBytes(file.user) == ReadFileBytes(file.publisher)) << file.name;
                }
            }
            EXPECT_EQ(stand.Mark(), "Execute loads=1\n");
        } else {
            EXPECT_EQ(test::CycleStand::Snapshot(stand.user), before);
            EXPECT_EQ(stand.Mark(), "");
        }
    }
}

}  // namespace
}  // namespace korvel
