// korvel-update update as a person at a terminal and a scheduled job see it: where the questions go, what
// happens when nobody can answer them, the progress line, and the reasons printed after a failure. The
// program runs on a real pseudo-terminal (terminal_session.py), or with none at all (setsid, pipes), against
// a real HTTP server.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ProgressLine.h"
#include "client/UpdateServer.h"
#include "signing/Minisign.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::PublishedItem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

const std::string kUpdated = "Datoteke su ažurirane.";
const std::string kNotUpdated = "Upozorenje: Sledeće datoteke nisu ažurirane:\n";
const std::string kNoConnection = "Greška: Nije moguće ostvariti internet konekciju.";
// The corelib question as the server writes it (an escape sequence in it), and as the terminal must show it.
const std::string kPrompt = "Instalirati &#27;[31mcorelib.bpl?";
const std::string kQuestion = "Instalirati \\x1B[31mcorelib.bpl? [da/ne]";

enum class Where {
    Terminal,    // on a terminal of its own, standard output going to a log file
    StderrOnly,  // no controlling terminal, standard error still on one (output to a log file)
    None,        // no terminal at all: pipes, as from a scheduled job
};

struct Shown {
    int status = -1;
    std::string terminal;  // what the terminal showed; with no terminal, standard error
    std::string log;       // standard output
};

// An installation with korvel-update in it that trusts the server's key.
class Installation {
  public:
    explicit Installation(const test::UpdateServer& server) : baseUrl_(server.BaseUrl()) {
        fs::create_directories(app);
        fs::copy_file(KORVEL_CLI_PATH, app / "korvel-update");
        WriteFileBytes(app / "KorvelUpdater.pub", signing::PublicKeyFileText(server.Keys().publicKey));
    }

    Shown Update(Where where, const std::string& answers = "[]",
                 const std::vector<std::string>& options = {}) const {
        std::vector<std::string> argv;
        if (where != Where::None) {
            argv = {"/usr/bin/python3", (test::SourceDir() / "tests/cli/terminal_session.py").string(),
                    answers};
        }
        if (where != Where::Terminal) {
            // A session of its own has no controlling terminal.
            argv.insert(argv.end(), {"setsid", "-w"});
        }
        const char* redirect = where == Where::None ? "exec \"$0\" \"$@\" 2>\"$KORVEL_TEST_OUT\""
                                                    : "exec \"$0\" \"$@\" >\"$KORVEL_TEST_OUT\"";
        argv.insert(argv.end(), {"/bin/sh", "-c", redirect, (app / "korvel-update").string(), "update",
                                 "--base-url", baseUrl_});
        argv.insert(argv.end(), options.begin(), options.end());
        const fs::path out = dir / "out";
        fs::remove(out);
        Shown shown;
        std::string printed;
        shown.status = test::RunCommand(argv, &printed, {},
                                        {{"KORVEL_TEST_OUT", out.string()},
                                         {"HOME", (dir / "home").string()},
                                         {"XDG_CONFIG_HOME", (dir / "home" / ".config").string()}});
        const std::string redirected = fs::exists(out) ? ReadFileBytes(out) : std::string();
        shown.terminal = where == Where::None ? redirected : printed;
        shown.log = where == Where::None ? printed : redirected;
        return shown;
    }

    TempDir dir;
    fs::path app = dir / "app";

  private:
    std::string baseUrl_;
};

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Whether the pieces appear in text in this order.
bool InOrder(const std::string& text, const std::vector<std::string>& pieces) {
    std::size_t at = 0;
    for (const auto& piece : pieces) {
        at = text.find(piece, at);
        if (at == std::string::npos) {
            return false;
        }
        at += piece.size();
    }
    return true;
}

class UpdateTerminalTest : public ::testing::Test {
  protected:
    // The runs see no proxy of the caller's.
    test::ScopedEnv noProxy_{"http_proxy", nullptr};
    test::ScopedEnv noProxyUpper_{"HTTP_PROXY", nullptr};
    const std::string corelib_ = test::ProgramLikeData(200000, 1);
    const std::string printlib_ = test::ProgramLikeData(150000, 2);
};

// The question goes to the terminal, never into the output; a question that nobody can answer leaves its
// file out, says why and fails the run; the other file is installed in every case.
TEST_F(UpdateTerminalTest, QuestionsAreAskedOnTheTerminalOrCountTheFileAsNotUpdated) {
    test::UpdateServer server;
    PublishedItem corelib{"common", "corelib.bpl", "3.0.0.0", corelib_};
    corelib.prompt = kPrompt;
    server.Publish({corelib, {"common", "printlib.bpl", "3.0.0.0", printlib_}});

    const struct {
        const char* what;
        Where where;
        std::string answers;
        std::vector<std::string> options;
        bool installed;
        int status;
        std::vector<std::string> terminal;  // in this order
        std::vector<std::string> log;       // in this order
        std::size_t asked;                  // times the question waited for an answer
    } cases[] = {
        {"da, output to a log",
         Where::Terminal,
         R"(["da"])",
         {},
         true,
         cli::kExitOk,
         {kQuestion + ": "},
         {kUpdated},
         1},
        {"ne, output to a log",
         Where::Terminal,
         R"(["ne"])",
         {},
         false,
         cli::kExitOk,
         {kQuestion + ": "},
         {kUpdated},
         1},
        {"an unclear answer is asked again",
         Where::Terminal,
         R"(["mozda", " DA "])",
         {},
         true,
         cli::kExitOk,
         {kQuestion + ": ", kQuestion + ": "},
         {kUpdated},
         2},
        {"end of input at the question",
         Where::Terminal,
         R"(["\u0004"])",
         {},
         false,
         cli::kExitFailed,
         {kQuestion + ": ", "corelib.bpl.zlib: no answer from the terminal; use --yes or --no"},
         {kNotUpdated + "corelib.bpl\n"},
         1},
        {"no controlling terminal, standard error on one",
         Where::StderrOnly,
         R"(["da"])",
         {},
         true,
         cli::kExitOk,
         {kQuestion + ": "},
         {kUpdated},
         1},
        {"no terminal at all",
         Where::None,
         "",
         {},
         false,
         cli::kExitFailed,
         {"corelib.bpl.zlib: no terminal to ask; use --yes or --no"},
         {kNotUpdated + "corelib.bpl\n"},
         0},
        {"no terminal, --no",
         Where::None,
         "",
         {"--no"},
         false,
         cli::kExitOk,
         {},
         {kQuestion + " ne\n", kUpdated},
         0},
        {"no terminal, --yes",
         Where::None,
         "",
         {"--yes"},
         true,
         cli::kExitOk,
         {},
         {kQuestion + " da\n", kUpdated},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Installation installation(server);
        const Shown shown = installation.Update(c.where, c.answers, c.options);
        const std::string both = "terminal:\n" + shown.terminal + "\nlog:\n" + shown.log;
        EXPECT_EQ(shown.status, c.status) << both;
        EXPECT_TRUE(InOrder(shown.terminal, c.terminal)) << both;
        EXPECT_TRUE(InOrder(shown.log, c.log)) << both;
        EXPECT_EQ(Count(shown.terminal, kQuestion + ": "), c.asked) << both;
        EXPECT_EQ(Count(shown.log, kQuestion + ": "), 0u) << both;
        // Nothing from the server acts on the terminal.
        EXPECT_EQ((shown.terminal + shown.log).find('\x1b'), std::string::npos) << both;
        EXPECT_EQ(fs::exists(installation.app / "corelib.bpl"), c.installed);
        if (c.installed) {
            EXPECT_TRUE(ReadFileBytes(installation.app / "corelib.bpl") == corelib_);
        }
        EXPECT_TRUE(ReadFileBytes(installation.app / "printlib.bpl") == printlib_);
    }
}

// The text after each carriage return that redraws a line (a pseudo-terminal also shows "\r\n" for every line
// feed; those are not redraws).
std::vector<std::string> Redrawn(const std::string& shown) {
    std::vector<std::string> lines;
    for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
        if (at + 1 < shown.size() && shown[at + 1] != '\n') {
            std::string line = shown.substr(at + 1, shown.find_first_of("\r\n", at + 1) - at - 1);
            line.erase(line.find_last_not_of(' ') + 1);
            lines.push_back(line);
        }
    }
    return lines;
}

// A download that takes a while shows on the terminal as one line redrawn in place: the item count, the bytes
// so far of the file's size, the rate; with standard error going elsewhere, no line is redrawn at all.
TEST_F(UpdateTerminalTest, ASlowDownloadShowsAProgressLineOnTheTerminalOnly) {
    test::UpdateServer server;
    const std::string corelib = test::ProgramLikeData(1500000, 7);
    const ReleaseIndex index = server.Publish({{"common", "corelib.bpl", "3.0.0.0", corelib}});
    const std::uint64_t size = index.files.at(server.Url("common/corelib.bpl.zlib")).stored.size;
    const std::uint64_t step = size / 12 + 1;
    server.SetRule("common/corelib.bpl.zlib", "trickle=0.1&step=" + std::to_string(step));

    const Installation atTerminal(server);
    const auto start = std::chrono::steady_clock::now();
    const Shown shown = atTerminal.Update(Where::Terminal, "[]", {"--yes"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(shown.status, cli::kExitOk) << shown.terminal;
    EXPECT_TRUE(ReadFileBytes(atTerminal.app / "corelib.bpl") == corelib);

    const std::vector<std::string> lines = Redrawn(shown.terminal);
    auto any = [&](const std::function<bool(const std::string&)>& test) {
        return std::any_of(lines.begin(), lines.end(), test);
    };
    const std::string total = " / " + cli::ByteCount(size);
    EXPECT_TRUE(any([&](const std::string& line) {
        return line.find("] 0/1  ") != std::string::npos && line.find(total) != std::string::npos &&
               line.find(cli::ByteCount(size) + " /") == std::string::npos;
    })) << shown.terminal;
    EXPECT_TRUE(any([&](const std::string& line) {
        return line.find(total + "  ") != std::string::npos && line.size() > 3 &&
               line.compare(line.size() - 2, 2, "/s") == 0;
    })) << shown.terminal;
    EXPECT_TRUE(any([](const std::string& line) { return line.find("] 1/1") != std::string::npos; }))
        << shown.terminal;
    // The whole download on one line, redrawn in place, ended once.
    const std::size_t downloading = shown.terminal.find("Preuzimanje datoteka...\r\n");
    ASSERT_NE(downloading, std::string::npos) << shown.terminal;
    EXPECT_EQ(Count(shown.terminal.substr(downloading), "\n"), 2u) << shown.terminal;
    // Several states of the body, but never more than ten redraws a second (and a few for the stages).
    EXPECT_GE(lines.size(), 4u) << shown.terminal;
    EXPECT_LE(static_cast<long>(lines.size()),
              8 + static_cast<long>(elapsed / cli::ProgressLine::kRedrawInterval))
        << shown.terminal;
    // The log holds the outcome, nothing of the line.
    EXPECT_EQ(shown.log.find('\r'), std::string::npos) << shown.log;
    EXPECT_NE(shown.log.find(kUpdated), std::string::npos) << shown.log;

    const Installation job(server);
    const Shown plain = job.Update(Where::None, "", {"--yes"});
    ASSERT_EQ(plain.status, cli::kExitOk) << plain.terminal;
    EXPECT_EQ((plain.terminal + plain.log).find('\r'), std::string::npos) << plain.terminal;
    EXPECT_EQ(plain.terminal,
              "Informacije o verziji...\nPovezivanje sa internet serverom...\n"
              "Upoređenje verzija...\nPreuzimanje datoteka...\n");
}

// After the run's message, standard error says why: the HTTP status or the system's error, with the file's
// name; also when an error ends the run early, after earlier files had failed.
TEST_F(UpdateTerminalTest, TheReasonsFollowTheMessageOnStandardError) {
    const struct {
        const char* what;
        std::function<void(test::UpdateServer&)> serve;
        std::vector<std::string> err;  // in this order
        std::vector<std::string> out;  // in this order
    } cases[] = {
        {"the index refused with 404",
         [](test::UpdateServer& server) { server.SetRule("vazedorivevire.index.json", "status=404"); },
         {kNoConnection, "vazedorivevire.index.json: status 404"},
         {}},
        {"nobody listening",
         [](test::UpdateServer& server) { server.Stop(); },
         {kNoConnection, "vazedorivevire.index.json: Connection refused"},
         {}},
        {"a file answered with 500",
         [](test::UpdateServer& server) { server.SetRule("common/corelib.bpl.zlib", "status=500"); },
         {"corelib.bpl.zlib: download failed: status 500"},
         {kNotUpdated + "corelib.bpl\n"}},
        {"a file cut short",
         [](test::UpdateServer& server) { server.SetRule("common/corelib.bpl.zlib", "drop=1000"); },
         {"corelib.bpl.zlib: download failed: "},
         {kNotUpdated + "corelib.bpl\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::UpdateServer server;
        server.Publish({{"common", "corelib.bpl", "3.0.0.0", corelib_}});
        c.serve(server);
        const Installation installation(server);
        const Shown shown = installation.Update(Where::None, "", {"--yes"});
        EXPECT_EQ(shown.status, cli::kExitFailed);
        EXPECT_TRUE(InOrder(shown.terminal, c.err)) << shown.terminal;
        EXPECT_TRUE(InOrder(shown.log, c.out)) << shown.log;
        EXPECT_FALSE(fs::exists(installation.app / "corelib.bpl"));
    }
}

TEST_F(UpdateTerminalTest, APackageThatCannotBeLoadedStillLetsTheEarlierReasonsBePrinted) {
    test::UpdateServer server;
    server.Publish({{"common", "corelib.bpl", "3.0.0.0", corelib_},
                    {"updater", "dbupgrade.bpl", "2.1.0.8", "no library at all"}});
    server.SetRule("common/corelib.bpl.zlib", "status=404");
    const Installation installation(server);
    const Shown shown = installation.Update(Where::None, "", {"--yes"});
    EXPECT_EQ(shown.status, cli::kExitFailed);
    EXPECT_TRUE(InOrder(shown.terminal, {"korvel-update: " + (installation.app / "dbupgrade.bpl").string(),
                                         "corelib.bpl.zlib: download failed: status 404"}))
        << shown.terminal;
    EXPECT_TRUE(InOrder(shown.log, {kNotUpdated + "corelib.bpl\n", "Updater će sada ažurirati"}))
        << shown.log;
}

}  // namespace
}  // namespace korvel
