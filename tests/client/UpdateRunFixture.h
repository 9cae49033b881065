/*
 * A fixture for update runs. It builds a temporary tree holding an application folder, a module
 * folder and a trusted key file taken from the test server's keys, with the mark variable set and
 * both proxy variables cleared. Run builds a fresh UpdateRun over the same window, stores,
 * transport and config each time, so several runs in one test share installed state. Each run
 * leaves its escaping error, problems and not-updated names in members. Helpers turn recorded
 * window events into short lines, snapshot folders and search problem lists.
 */
#pragma once

// An installation, a real HTTP server with a published tree, and a run of UpdateRun between them, recorded by
// the test's window.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "client/UpdateRun.h"
#include "client/UpdateServer.h"
#include "support/RecordingUserInterface.h"
#include "support/TestSupport.h"
#include "support/UpdateRunTexts.h"

namespace korvel::test {

// The events as short lines, without the hourglass (its balance is part of Idle()).
inline std::vector<std::string> Script(const RecordingUserInterface& ui) {
    using Event = RecordingUserInterface::Event;
    std::vector<std::string> lines;
    for (const auto& e : ui.events) {
        switch (e.kind) {
            case Event::Status:
                lines.push_back("status " + e.text);
                break;
            case Event::Disable:
                lines.push_back("disable");
                break;
            case Event::Enable:
                lines.push_back("enable");
                break;
            case Event::Progress:
                // A nonzero value shows the progress bar and zero hides it.
                lines.push_back(e.value != 0 ? "show progress" : "hide progress");
                break;
            case Event::ProgressMax:
                lines.push_back("max " + std::to_string(e.value));
                break;
            case Event::ProgressPosition:
                lines.push_back("position " + std::to_string(e.value));
                break;
            case Event::Step:
                lines.push_back("step " + std::to_string(e.value));
                break;
            case Event::Message:
                lines.push_back(std::string(ToString(e.type)) + ": " + e.text);
                break;
            case Event::Prompt:
                // The recorded answer is part of the line, so a script also checks how each prompt
                // was answered.
                lines.push_back("prompt: " + e.text + (e.value != 0 ? " -> yes" : " -> no"));
                break;
            case Event::Pump:
                lines.push_back("pump");
                break;
            case Event::Repaint:
                lines.push_back("repaint");
                break;
            // Busy and Idle are left out on purpose. Their balance is checked by Idle() instead.
            case Event::Busy:
            case Event::Idle:
                break;
        }
    }
    return lines;
}

inline std::vector<std::string> Closing() {
    // The fixed tail that ends a run's script: progress reset, status cleared, bar hidden, window
    // enabled.
    return {"position 0", "status ", "hide progress", "enable"};
}

inline std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Every file below folder with its bytes, by relative path.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    // Recursive, and only regular files are kept, so empty folders leave no trace. Keys are
    // relative paths in the platform's separator.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[std::filesystem::relative(entry.path(), folder).string()] = ReadFileBytes(entry.path());
        }
    }
    return files;
}

// Problems that start with what (the file's name and ": ") and hold reason.
inline bool HasProblem(const std::vector<std::string>& problems, const std::string& what,
                       const std::string& reason) {
    for (const auto& p : problems) {
        // rfind(x, 0) == 0 is a prefix test. The ": " after the name stops "corelib.bpl" from
        // matching a problem about "corelib.bpl.zlib".
        if (p.rfind(what + ": ", 0) == 0 && p.find(reason) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A copy of everything the server publishes, to be served again later.
class SavedTree {
  public:
    explicit SavedTree(const std::filesystem::path& from) {
        // The copy is taken at construction, so later Publish calls do not change it.
        std::filesystem::copy(from, dir_ / "tree", std::filesystem::copy_options::recursive);
    }
    std::filesystem::path Path(const std::string& relative) const { return dir_ / "tree" / relative; }
    void RestoreTo(const std::filesystem::path& to) const {
        // The target is emptied first, so files published after the copy do not remain beside the
        // restored tree.
        std::filesystem::remove_all(to);
        std::filesystem::copy(dir_ / "tree", to, std::filesystem::copy_options::recursive);
    }

  private:
    TempDir dir_;
};

class UpdateRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        // The report and help folders exist because add-file templates in the tests install into
        // them.
        fs::create_directories(app_ / "report");
        fs::create_directories(app_ / "help");
        fs::create_directories(mods_);
        WriteFileBytes(keyFile_, signing::PublicKeyFileText(server_.Keys().publicKey));
    }

    // Runs the update; the error that escapes, if any, is kept.
    void Run() {
        // Cleared so each script holds only this run's events. problems_ and notUpdated_ are
        // overwritten after every run, and escaped_ is set only when an exception leaves
        // RunUpdate.
        ui_.events.clear();
        UpdateRun run(ui_, installed_, serverStore_, http_, config_);
        try {
            run.RunUpdate();
        } catch (const std::exception& e) {
            escaped_ = e.what();
        }
        problems_ = run.Problems();
        notUpdated_ = run.NotUpdated();
    }

    // An absent mark file reads as empty, meaning the package's Execute never ran.
    std::string Mark() const { return std::filesystem::exists(mark_) ? ReadFileBytes(mark_) : std::string(); }
    std::string App(const std::string& relative) const { return ReadFileBytes(app_ / relative); }
    void Install(const std::string& relative, const std::string& bytes) const {
        WriteFileBytes(app_ / relative, bytes);
    }
    // The snap-in guide.bpl installed in the module folder, as arbis.ini lists it.
    void InstallGuide(const std::string& bytes) const {
        // The ini names the module by its absolute path in the module folder.
        WriteFileBytes(app_ / "arbis.ini", "[Snapin]\r\ng=" + (mods_ / "guide.bpl").string() + "\r\n");
        WriteFileBytes(mods_ / "guide.bpl", bytes);
    }
    std::string ProblemText() const {
        std::string text;
        for (const auto& p : problems_) {
            text += p + "\n";
        }
        return text;
    }

    // Declared first so BaseUrl and Keys are ready for config_ and SetUp.
    UpdateServer server_;
    // The paths below derive from dir_ and must follow it in declaration order.
    TempDir dir_;
    std::filesystem::path app_ = dir_ / "app";
    std::filesystem::path mods_ = dir_ / "mods";
    std::filesystem::path keyFile_ = dir_ / "KorvelUpdater.pub";
    std::string mark_ = (dir_ / "mark").string();
    // Takes the address of mark_, which is declared just above.
    ScopedEnv markEnv_{"KORVEL_DBUPGRADE_MARK", &mark_};
    // Both proxy variables are cleared so requests go straight to the local test server.
    ScopedEnv noProxy_{"http_proxy", nullptr};
    ScopedEnv noProxyUpper_{"HTTP_PROXY", nullptr};

    RecordingUserInterface ui_;
    TUpdaterDM installed_;
    TUpdaterDM serverStore_;
    // Built on ui_, which must be declared before it.
    HttpTransport http_{ui_};
    // The installation folder, the server's address, and the trusted key file that SetUp writes.
    UpdateConfig config_{app_.string(), server_.BaseUrl(), {keyFile_, ""}};
    std::string escaped_;
    std::vector<std::string> problems_;
    std::vector<std::string> notUpdated_;

    const std::string corelib_ = ProgramLikeData(200000, 1);
    const std::string printlib_ = ProgramLikeData(150000, 2);
    const std::string report_ = "mainreport " + ProgramLikeData(3000, 3);
};

}  // namespace korvel::test
