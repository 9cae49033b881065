/*
 * Runs FtpClient against an FtpTestServer that each test starts on its own, and checks the results
 * in the server's root folder on disk. Each test makes its own FtpClient and connects with
 * server.Settings(), which logs in and then enters "/www/rivurure" unless it is given another
 * folder. The tests cover connecting and the text LastError() reports for a failed step, walking
 * and creating folders, text and binary stores, and rename and delete by paths below the current
 * folder. Steps that fail after connecting are checked by the FtpError they throw.
 */
#include "publisher/FtpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "publisher/FtpTestServer.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::FtpTestServer;
using test::ReadFileBytes;

class FtpClientTest : public ::testing::Test {
  protected:
    // ConnectFtp enters the settings' folder as its last step, so this folder must exist before
    // any test connects; without it, every ConnectFtp with the default settings would fail with
    // 550.
    void SetUp() override { fs::create_directories(server.root() / "www" / "rivurure"); }

    FtpTestServer server;
    FtpClient client;
};

// Connecting again from a connected client is allowed: the new settings' folder is the one that
// counts.
TEST_F(FtpClientTest, ConnectsLogsInAndEntersTheFolder) {
    ASSERT_TRUE(client.ConnectFtp(server.Settings()));
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(client.RetrieveCurrentDir(), "/www/rivurure");

    // A second connection replaces the first and starts in its own folder.
    ASSERT_TRUE(client.ConnectFtp(server.Settings("/www")));
    EXPECT_EQ(client.RetrieveCurrentDir(), "/www");
}

// Each failure is reached from a working connection, so the cases also show what a failed
// ConnectFtp does to a session that is already open.
TEST_F(FtpClientTest, EveryFailingStepAnswersFalse) {
    struct Case {
        const char* what;
        FtpSettings settings;
        bool staysConnected;
        const char* reason;  // a piece of LastError(): the server's reply where there is one
    };
    auto with = [this](auto change) {
        FtpSettings s = server.Settings();
        change(s);
        return s;
    };
    // The port cases never reach the network: 0 and 65536 plus the server's port are both out of
    // range, whatever port the server got. With an empty host the prefix check below reduces to
    // ":" plus the port, for example ":2121: ".
    const Case cases[] = {
        {"wrong password", with([](FtpSettings& s) { s.pass = "pogresna"; }), true,
         "530 Authentication failed"},
        {"unknown user", with([](FtpSettings& s) { s.user = "niko"; }), true, "530 Authentication failed"},
        {"empty user", with([](FtpSettings& s) { s.user.clear(); }), true, "Login denied"},
        {"missing folder", with([](FtpSettings& s) { s.dir = "/nema/rivurure"; }), true,
         "550 No such file or directory"},
        {"nothing listening", with([](FtpSettings& s) { s.port = test::FreePort(); }), false,
         "Connection refused"},
        {"port 0", with([](FtpSettings& s) { s.port = 0; }), false, "not a port from 1 to 65535"},
        {"port beyond 65535", with([](FtpSettings& s) { s.port = 65536 + s.port; }), false,
         "not a port from 1 to 65535"},
        {"empty host", with([](FtpSettings& s) { s.host.clear(); }), false, ":"},
    };
    for (const auto& c : cases) {
        // A successful ConnectFtp leaves LastError() empty, so whatever the next step reports
        // comes from that case alone.
        ASSERT_TRUE(client.ConnectFtp(server.Settings())) << c.what;
        EXPECT_EQ(client.LastError(), "") << c.what;
        EXPECT_FALSE(client.ConnectFtp(c.settings)) << c.what;
        // A connection made before the failing step stays open; an earlier one never does.
        EXPECT_EQ(client.Connected(), c.staysConnected) << c.what;
        EXPECT_NE(client.LastError().find(c.reason), std::string::npos)
            << c.what << ": " << client.LastError();
        // Every message begins with "host:port: ", made from the failing settings and not from the
        // ones that connected before them; rfind with position 0 tests only for a prefix.
        EXPECT_EQ(client.LastError().rfind(c.settings.host + ":" + std::to_string(c.settings.port) + ": ", 0),
                  0u)
            << client.LastError();
    }
}

// List() gives bare names in the server's own order, so the names are sorted before they are
// compared.
TEST_F(FtpClientTest, FolderStepsWalkAndCreate) {
    ASSERT_TRUE(client.ConnectFtp(server.Settings()));
    EXPECT_TRUE(client.List().empty());

    client.MakeDir("common");
    client.MakeDir("addfiles");
    auto names = client.List();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"addfiles", "common"}));
    EXPECT_TRUE(fs::is_directory(server.root() / "www" / "rivurure" / "common"));

    client.ChangeDir("common");
    EXPECT_EQ(client.RetrieveCurrentDir(), "/www/rivurure/common");
    // Two steps up from "/www/rivurure/common" reach "/www".
    client.ChangeDirUp();
    client.ChangeDirUp();
    EXPECT_EQ(client.RetrieveCurrentDir(), "/www");
    client.ChangeDirUp();
    EXPECT_EQ(client.RetrieveCurrentDir(), "/");
    // Going up from the server's root stays there: the climb to the publishing root relies on seeing this.
    client.ChangeDirUp();
    EXPECT_EQ(client.RetrieveCurrentDir(), "/");
}

TEST_F(FtpClientTest, RefusedFolderStepsThrowWithTheServersReply) {
    ASSERT_TRUE(client.ConnectFtp(server.Settings()));
    client.MakeDir("common");
    // Making a folder that already exists throws instead of passing unnoticed.
    EXPECT_ANY_THROW(client.MakeDir("common"));
    try {
        client.ChangeDir("nema");
        ADD_FAILURE() << "entered a missing folder";
    } catch (const FtpError& error) {
        // Not only POCO's class name: what the server answered.
        EXPECT_NE(std::string(error.what()).find("550"), std::string::npos) << error.what();
    }
    // A refused ChangeDir leaves the current folder where it was.
    EXPECT_EQ(client.RetrieveCurrentDir(), "/www/rivurure");

    // A client that never connected reports false from Connected(), and calls that need a session
    // throw.
    FtpClient unconnected;
    EXPECT_FALSE(unconnected.Connected());
    EXPECT_ANY_THROW(unconnected.RetrieveCurrentDir());
    EXPECT_ANY_THROW(unconnected.Put("x", "x"));
}

TEST_F(FtpClientTest, BinaryPutStoresEveryByteAndReplaces) {
    // The explicit length 24 keeps the embedded NUL and "end"; built from a C string alone, the
    // text would stop at the NUL.
    const std::string bytes =
        std::string("line\r\nbreaks\rand\nnul\0end", 24) + test::ProgramLikeData(300000);
    // Both passive and active data connections are tried, each on a fresh ConnectFtp that replaces
    // the session before it.
    for (bool passive : {true, false}) {
        FtpSettings settings = server.Settings();
        settings.passive = passive;
        ASSERT_TRUE(client.ConnectFtp(settings)) << passive;
        client.TransferType(FtpTransferType::Binary);
        // The first content is longer than nothing, so the empty and short stores that follow
        // prove that a store truncates the old file instead of writing over its start.
        client.Put("old content that is longer than nothing", "file.bin");
        client.Put(bytes, "file.bin");
        EXPECT_EQ(ReadFileBytes(server.root() / "www" / "rivurure" / "file.bin"), bytes) << passive;
        client.Put("", "empty.bin");
        EXPECT_EQ(fs::file_size(server.root() / "www" / "rivurure" / "empty.bin"), 0u);
    }
}

TEST_F(FtpClientTest, TextTypeMayRewriteLineBreaksBinaryNever) {
    ASSERT_TRUE(client.ConnectFtp(server.Settings()));
    const std::string text = "<a>\r\n<b/>\r\n</a>";
    client.TransferType(FtpTransferType::Ascii);
    client.Put(text, "ascii.xml");
    client.TransferType(FtpTransferType::Binary);
    client.Put(text, "binary.xml");
    // This server stores text with its own line ends: a signature over the sent bytes would not match.
    EXPECT_EQ(ReadFileBytes(server.root() / "www" / "rivurure" / "ascii.xml"), "<a>\n<b/>\n</a>");
    EXPECT_EQ(ReadFileBytes(server.root() / "www" / "rivurure" / "binary.xml"), text);
}

// The store into "taken" throws because that name is a folder, and the next store, "free", shows
// the control connection still works.
TEST_F(FtpClientTest, RefusedStoreThrows) {
    ASSERT_TRUE(client.ConnectFtp(server.Settings()));
    fs::create_directories(server.root() / "www" / "rivurure" / "taken");
    client.TransferType(FtpTransferType::Binary);
    // A folder of that name cannot be replaced by a file.
    EXPECT_ANY_THROW(client.Put("data", "taken"));
    // The session is still usable afterwards.
    client.Put("data", "free");
    EXPECT_EQ(ReadFileBytes(server.root() / "www" / "rivurure" / "free"), "data");
}

TEST_F(FtpClientTest, RenameReplacesAndDeleteRemovesByPathsBelowTheFolder) {
    const fs::path root = server.root() / "www" / "rivurure";
    ASSERT_TRUE(client.ConnectFtp(server.Settings()));
    client.MakeDir("common");
    client.ChangeDir("common");
    client.TransferType(FtpTransferType::Binary);
    client.Put("staro", "corelib.bpl.zlib");
    client.Put("novo", "corelib.bpl.zlib.korvel-tmp");
    client.Put("ostatak", "stari.korvel-tmp");
    // Returning to "/www/rivurure" makes the paths "common/..." below resolve relative to the
    // session's folder.
    client.ChangeDirUp();

    auto names = client.List("common");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"corelib.bpl.zlib", "corelib.bpl.zlib.korvel-tmp",
                                               "stari.korvel-tmp"}));
    // The new file takes the old one's place in one step.
    client.Rename("common/corelib.bpl.zlib.korvel-tmp", "common/corelib.bpl.zlib");
    EXPECT_EQ(ReadFileBytes(root / "common" / "corelib.bpl.zlib"), "novo");
    EXPECT_FALSE(fs::exists(root / "common" / "corelib.bpl.zlib.korvel-tmp"));
    client.Delete("common/stari.korvel-tmp");
    EXPECT_FALSE(fs::exists(root / "common" / "stari.korvel-tmp"));

    // Renaming, deleting or listing a missing path throws FtpError instead of doing nothing.
    EXPECT_THROW(client.Rename("common/nema", "common/nista"), FtpError);
    EXPECT_THROW(client.Delete("common/nema"), FtpError);
    EXPECT_THROW(client.List("nema"), FtpError);
    // After the rename and the delete, only the replaced file remains, so no sorting is needed.
    EXPECT_EQ(client.List("common"), std::vector<std::string>{"corelib.bpl.zlib"});
}

}  // namespace
}  // namespace korvel
