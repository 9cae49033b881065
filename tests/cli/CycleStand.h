#pragma once

// The stand of the whole cycle: a publisher's installation with the newer program files, a user's
// installation with older ones, a real FTP server and a real HTTP server over the same folder, whose
// "rivurure" is the publishing root on the one and the update base URL on the other.

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "publisher/FtpTestServer.h"
#include "support/TestSupport.h"

namespace korvel::test {

// One file that the update must bring from the publisher's installation into the user's.
struct CycleFile {
    std::string name;
    std::filesystem::path publisher;
    std::filesystem::path user;
};

class CycleStand {
  public:
    CycleStand() {
        namespace fs = std::filesystem;
        fs::create_directories(home);
        fs::create_directories(PublishingRoot());
        MakePublisherInstallation();
        MakeUserInstallation();
        http_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3",
                                     (SourceDir() / "tests/support/http_test_server.py").string(), "--root",
                                     ftp.root().string(), "--port", std::to_string(httpPort_)},
            std::map<std::string, std::string>{}, fs::path{}, dir / "http.log");
        if (!WaitForPort(httpPort_)) {
            throw std::runtime_error("the HTTP server did not start: " + ReadFileBytes(dir / "http.log"));
        }
    }

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(httpPort_) + "/rivurure/"; }
    std::filesystem::path PublishingRoot() const { return ftp.root() / "rivurure"; }
    FtpSettings Settings() const { return ftp.Settings("/rivurure"); }

    // What the database-updater package wrote: one line for each call of its Execute.
    std::string Mark() const { return std::filesystem::exists(mark) ? ReadFileBytes(mark) : std::string(); }

    // Every file of the catalogue that the user's installation has in an older version (or not at all), with
    // the add-files that travel with them; the user's copy of the snap-in and the wizard lies in the user's
    // own module folder.
    std::vector<CycleFile> UpdatedFiles() const {
        std::vector<CycleFile> files = {
            {"corelib.bpl", publisher / "corelib.bpl", user / "corelib.bpl"},
            {"printlib.bpl", publisher / "printlib.bpl", user / "printlib.bpl"},
            {"mainreport.rav", publisher / "report" / "mainreport.rav", user / "report" / "mainreport.rav"},
            {"arbis.exe", publisher / "arbis.exe", user / "arbis.exe"},
            {"terms.rtf", publisher / "terms.rtf", user / "terms.rtf"},
            {"guide.bpl", publisher / "mods" / "guide.bpl", user / "moduli" / "guide.bpl"},
        };
        for (const char* name : kHelpFiles) {
            files.push_back({name, publisher / "help" / name, user / "help" / name});
        }
        files.push_back({"shipsimportwizard.bpl", publisher / "mods" / "shipsimportwizard.bpl",
                         user / "moduli" / "shipsimportwizard.bpl"});
        files.push_back({"ShipToDp.xtr", publisher / "ShipToDp.xtr", user / "ShipToDp.xtr"});
        files.push_back({"dbupgrade.bpl", publisher / "dbupgrade.bpl", user / "dbupgrade.bpl"});
        return files;
    }

    // Every file below folder with its bytes, by relative path.
    static std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files[std::filesystem::relative(entry.path(), folder).string()] = ReadFileBytes(entry.path());
            }
        }
        return files;
    }

    TempDir dir;
    std::filesystem::path publisher = dir / "publisher";
    std::filesystem::path user = dir / "user";
    std::filesystem::path home = dir / "home";
    std::filesystem::path mark = dir / "dbupgrade-mark";

  private:
    // The runs, and the programs started from here, see only the stand: its own home, no proxy, no
    // passwords or servers from the caller's environment.
    std::string homeText_ = home.string();
    std::string configText_ = (home / ".config").string();
    std::string markText_ = mark.string();
    ScopedEnv homeEnv_{"HOME", &homeText_};
    ScopedEnv configEnv_{"XDG_CONFIG_HOME", &configText_};
    ScopedEnv markEnv_{"KORVEL_DBUPGRADE_MARK", &markText_};
    ScopedEnv noProxy_{"http_proxy", nullptr};
    ScopedEnv noProxyUpper_{"HTTP_PROXY", nullptr};
    ScopedEnv noBaseUrl_{"KORVEL_UPDATE_BASE_URL", nullptr};
    ScopedEnv noMinisignDir_{"MINISIGN_CONFIG_DIR", nullptr};
    ScopedEnv noKeyPassword_{"KORVEL_SIGNING_KEY_PASSWORD", nullptr};
    ScopedEnv noFtpPassword_{"KORVEL_FTP_PASSWORD", nullptr};

  private:
    static constexpr const char* kHelpFiles[] = {"toc.xml", "toc.htm", "toc.bmp", "banner.gif",
                                                 "support-contact.jpg"};

    static std::filesystem::path Fixture(const char* edition, const char* name) {
        return SourceDir() / "demo" / "fixtures" / edition / name;
    }

    static void Copy(const std::filesystem::path& from, const std::filesystem::path& to) {
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    }

    static void WriteHostIni(const std::filesystem::path& app, const std::filesystem::path& modules) {
        WriteFileBytes(app / "arbis.ini",
                       "[Snapin]\r\nGuide=" + (modules / "guide.bpl").string() +
                           "\r\n[Wizard]\r\nShips=" + (modules / "shipsimportwizard.bpl").string() + "\r\n");
    }

    // The maker's installation: the new program files, every add-file of the catalogue rows it has, and the
    // database-updater package that exports Execute.
    void MakePublisherInstallation() {
        namespace fs = std::filesystem;
        for (const char* folder : {"report", "help", "mods"}) {
            fs::create_directories(publisher / folder);
        }
        for (const char* name : {"corelib.bpl", "printlib.bpl", "arbis.exe"}) {
            Copy(Fixture("new", name), publisher / name);
        }
        Copy(Fixture("new", "guide.bpl"), publisher / "mods" / "guide.bpl");
        Copy(Fixture("new", "shipsimportwizard.bpl"), publisher / "mods" / "shipsimportwizard.bpl");
        Copy(KORVEL_DBUPGRADE_PACKAGE, publisher / "dbupgrade.bpl");
        WriteFileBytes(publisher / "report" / "mainreport.rav", ProgramLikeData(30000, 11));
        WriteFileBytes(publisher / "terms.rtf",
                       "{\\rtf1 Uslovi kori\xC5\xA1\xC4\x87"
                       "enja, izdanje 2026}\r\n");
        // Line breaks of every kind: a text-mode transfer anywhere on the way would change them.
        WriteFileBytes(publisher / "help" / "toc.xml", "<toc>\r\n<a/>\n<b/>\r</toc>\r\n");
        unsigned seed = 20;
        for (const char* name : kHelpFiles) {
            if (std::string(name) != "toc.xml") {
                WriteFileBytes(publisher / "help" / name, ProgramLikeData(8000 + seed * 100, seed));
            }
            ++seed;
        }
        WriteFileBytes(publisher / "ShipToDp.xtr", "<xtr>ShipToDp 2026</xtr>");
        WriteHostIni(publisher, publisher / "mods");
    }

    // The customer's installation: older program files (the printing library in a version below the
    // publisher's), the snap-in and the wizard in a module folder of its own, old add-files, no database
    // updater yet.
    void MakeUserInstallation() {
        namespace fs = std::filesystem;
        for (const char* folder : {"report", "help", "moduli"}) {
            fs::create_directories(user / folder);
        }
        Copy(Fixture("old", "corelib.bpl"), user / "corelib.bpl");
        Copy(SourceDir() / "tests" / "fixtures" / "pe" / "plain.dll", user / "printlib.bpl");
        Copy(Fixture("old", "arbis.exe"), user / "arbis.exe");
        Copy(Fixture("old", "guide.bpl"), user / "moduli" / "guide.bpl");
        Copy(Fixture("old", "shipsimportwizard.bpl"), user / "moduli" / "shipsimportwizard.bpl");
        WriteFileBytes(user / "report" / "mainreport.rav", "Glavni izve\xC5\xA1taj, izdanje 2025");
        WriteFileBytes(user / "terms.rtf", "{\\rtf1 Uslovi, izdanje 2025}");
        WriteFileBytes(user / "help" / "toc.xml", "<toc>2025</toc>");
        WriteHostIni(user, user / "moduli");
    }

  public:
    FtpTestServer ftp;

  private:
    int httpPort_ = FreePort();
    std::unique_ptr<ChildProcess> http_;
};

}  // namespace korvel::test
