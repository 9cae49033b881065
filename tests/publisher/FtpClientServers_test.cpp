// The FTP client against a pyftpdlib server that CTest starts (tests/publisher/servers.cmake), so that the
// same cases run on Linux and, under Wine, on Windows with the system's own FTP client. What the client
// stores is read back from the server's folder on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "publisher/FtpClient.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;

class FtpClientServersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every test works in a folder of its own below the shared server's root.
        folder_ = std::string("/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(Local(folder_));
        fs::create_directories(Local(folder_));
    }

    // Where a path of the server lies on this machine's disk.
    static fs::path Local(const std::string& serverPath) {
        return test::BinaryDir() / "servers" / "publisher-ftp-root" / fs::path(serverPath).relative_path();
    }

    FtpSettings Settings() const {
        FtpSettings settings;
        settings.host = "127.0.0.1";
        settings.port = test::ServerPort("publisher_ftp");
        settings.user = "korvel";
        settings.pass = "tajna lozinka";
        settings.dir = folder_;
        settings.passive = true;
        return settings;
    }

    static std::string ReadFileBytesOrNothing(const fs::path& path) {
        return fs::exists(path) ? ReadFileBytes(path) : std::string();
    }

    static std::vector<std::string> Sorted(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string folder_;
    FtpClient client_;
};

TEST_F(FtpClientServersTest, ConnectingFailsWithTheReasonInLastError) {
    struct Case {
        const char* what;
        FtpSettings settings;
        const char* step;    // how LastError goes on after "host:port: "
        const char* reason;  // a piece of LastError: the server's reply where there is one
    };
    auto with = [this](auto change) {
        FtpSettings s = Settings();
        change(s);
        return s;
    };
    const Case cases[] = {
        {"wrong password", with([](FtpSettings& s) { s.pass = "pogresna"; }),
         "logging in as \"korvel\": ", "530 Authentication failed"},
        {"unknown user", with([](FtpSettings& s) { s.user = "niko"; }),
         "logging in as \"niko\": ", "530 Authentication failed"},
        {"missing folder", with([](FtpSettings& s) { s.dir = "/nema/rivurure"; }),
         "entering the folder \"/nema/rivurure\": ", "550"},
        // Port 1 is no FTP server's: nothing there answers.
        {"nothing listening", with([](FtpSettings& s) { s.port = 1; }), "connecting: ", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(client_.ConnectFtp(Settings())) << client_.LastError();
        EXPECT_FALSE(client_.ConnectFtp(c.settings)) << c.what;
        const std::string prefix = "127.0.0.1:" + std::to_string(c.settings.port) + ": " + c.step;
        EXPECT_EQ(client_.LastError().rfind(prefix, 0), 0u) << c.what << ": " << client_.LastError();
        EXPECT_NE(client_.LastError().find(c.reason, prefix.size()), std::string::npos)
            << c.what << ": " << client_.LastError();
        EXPECT_GT(client_.LastError().size(), prefix.size()) << c.what;
    }
    // The last good settings are made again, not the failed ones.
    EXPECT_TRUE(client_.Reconnect()) << client_.LastError();
    EXPECT_EQ(client_.RetrieveCurrentDir(), folder_);
}

TEST_F(FtpClientServersTest, FoldersWalkAndCreateAndRefuse) {
    ASSERT_TRUE(client_.ConnectFtp(Settings())) << client_.LastError();
    EXPECT_EQ(client_.RetrieveCurrentDir(), folder_);
    EXPECT_TRUE(client_.List().empty());

    client_.MakeDir("common");
    client_.MakeDir("addfiles");
    EXPECT_EQ(Sorted(client_.List()), (std::vector<std::string>{"addfiles", "common"}));
    EXPECT_TRUE(fs::is_directory(Local(folder_ + "/common")));

    client_.ChangeDir("common");
    EXPECT_EQ(client_.RetrieveCurrentDir(), folder_ + "/common");
    client_.ChangeDirUp();
    EXPECT_EQ(client_.RetrieveCurrentDir(), folder_);
    client_.ChangeDirUp();
    EXPECT_EQ(client_.RetrieveCurrentDir(), "/");
    // Going up from the server's root stays there.
    client_.ChangeDirUp();
    EXPECT_EQ(client_.RetrieveCurrentDir(), "/");
    // A listing of a named folder, by its path from here.
    EXPECT_EQ(Sorted(client_.List(folder_.substr(1))), (std::vector<std::string>{"addfiles", "common"}));

    client_.ChangeDir(folder_);
    struct Refusal {
        const char* what;
        std::function<void()> step;
    };
    const Refusal refusals[] = {{"an existing folder made again", [&] { client_.MakeDir("common"); }},
                                {"a missing folder entered", [&] { client_.ChangeDir("nema"); }}};
    for (const auto& [what, step] : refusals) {
        try {
            step();
            ADD_FAILURE() << what << " went through";
        } catch (const FtpError& error) {
            EXPECT_NE(std::string(error.what()).find("550"), std::string::npos)
                << what << ": " << error.what();
        }
    }
    EXPECT_EQ(client_.RetrieveCurrentDir(), folder_);
}

TEST_F(FtpClientServersTest, StoresEveryByteThenRenamesSizesAndDeletes) {
    // Every byte value, line breaks of both kinds and more than one write's worth.
    std::string bytes;
    for (int i = 0; i < 300000; ++i) {
        bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xff));
    }
    bytes += "\r\n\n\r\x1a";
    ASSERT_TRUE(client_.ConnectFtp(Settings())) << client_.LastError();
    client_.TransferType(FtpTransferType::Binary);
    client_.Put(bytes, "arbis.exe.zlib.korvel-staged");
    EXPECT_EQ(ReadFileBytes(Local(folder_ + "/arbis.exe.zlib.korvel-staged")), bytes);
    EXPECT_EQ(client_.Size("arbis.exe.zlib.korvel-staged"), bytes.size());

    // A store replaces, and a rename puts the file over an existing one.
    client_.Put("staro", "arbis.exe.zlib");
    client_.Put("kratko", "arbis.exe.zlib.korvel-staged");
    EXPECT_EQ(client_.Size("arbis.exe.zlib.korvel-staged"), 6u);
    client_.Put(bytes, "arbis.exe.zlib.korvel-staged");
    client_.Rename("arbis.exe.zlib.korvel-staged", "arbis.exe.zlib");
    EXPECT_EQ(client_.List(), (std::vector<std::string>{"arbis.exe.zlib"}));
    EXPECT_EQ(ReadFileBytes(Local(folder_ + "/arbis.exe.zlib")), bytes);

    // An empty file is a file.
    client_.Put("", "prazno.txt");
    EXPECT_EQ(client_.Size("prazno.txt"), 0u);
    EXPECT_TRUE(fs::is_regular_file(Local(folder_ + "/prazno.txt")));

    // Paths below the current folder, as the publisher names its files.
    client_.MakeDir("common");
    client_.Put("x", "common/a.dll.korvel-staged");
    client_.Rename("common/a.dll.korvel-staged", "common/a.dll");
    EXPECT_EQ(client_.List("common"), (std::vector<std::string>{"a.dll"}));
    client_.Delete("common/a.dll");
    client_.Delete("arbis.exe.zlib");
    client_.Delete("prazno.txt");
    EXPECT_EQ(client_.List(), (std::vector<std::string>{"common"}));
    EXPECT_FALSE(fs::exists(Local(folder_ + "/arbis.exe.zlib")));

    EXPECT_FALSE(client_.Size("nema.txt").has_value());
    EXPECT_THROW(client_.Delete("nema.txt"), FtpError);
    EXPECT_THROW(client_.Rename("nema.txt", "jos.txt"), FtpError);
}

TEST_F(FtpClientServersTest, AStoreTheServerRefusesOrCutsOffFails) {
    // The faults hit only names containing their "match", which no other test uses.
    struct Case {
        const char* what;
        const char* fault;
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"refused", R"({"fault": "refuse", "match": "odbijeno"})", "odbijeno.bin", "550"},
        {"cut off", R"({"fault": "cut", "match": "prekinuto", "after": 100000})", "prekinuto.bin", ""},
    };
    const std::string bytes(400000, '\x5a');
    const fs::path faultFile = test::BinaryDir() / "servers" / "publisher-ftp-fault.json";
    ASSERT_TRUE(client_.ConnectFtp(Settings())) << client_.LastError();
    client_.TransferType(FtpTransferType::Binary);
    for (const auto& c : cases) {
        test::WriteFileBytes(faultFile, c.fault);
        try {
            client_.Put(bytes, c.name);
            ADD_FAILURE() << c.what << ": the store went through";
        } catch (const FtpError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.what << ": " << error.what();
        }
        fs::remove(faultFile);
        // The session goes on after the failed store, and no whole file is there.
        EXPECT_EQ(client_.RetrieveCurrentDir(), folder_) << c.what;
        EXPECT_NE(ReadFileBytesOrNothing(Local(folder_ + "/" + c.name)), bytes) << c.what;
    }
}

#ifdef _WIN32
TEST_F(FtpClientServersTest, TlsIsRefusedBeforeAnythingIsSent) {
    FtpSettings settings = Settings();
    settings.tls = true;
    EXPECT_FALSE(client_.ConnectFtp(settings));
    EXPECT_FALSE(client_.Connected());
    EXPECT_NE(client_.LastError().find("FTPS is not available in this build"), std::string::npos)
        << client_.LastError();
}
#endif

}  // namespace
}  // namespace korvel
