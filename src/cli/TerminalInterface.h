#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "publisher/PublisherInterface.h"

namespace korvel::cli {

// How the Yes/No prompts of a run are answered on a terminal.
enum class PromptAnswer { Ask, Yes, No };

// What the command line puts in place of the FTP options dialog: the saved settings with these overrides.
struct FtpOverrides {
    std::optional<std::string> host, user, pass, dir;
    std::optional<int> port;
    std::optional<bool> passive;
    std::optional<bool> tls;
};

// The run's user interface on a terminal: stage texts and messages as lines, a progress bar when standard
// error is a terminal, prompts read from the terminal or answered by an option. The publisher's questions are
// answered from options, the environment and the terminal.
class TerminalInterface : public PublisherInterface {
  public:
    TerminalInterface(PromptAnswer answer, std::FILE* out = stdout, std::FILE* err = stderr,
                      std::FILE* in = stdin);

    void SetStatus(const std::string& text) override;
    void DisableButtons() override {}
    void EnableButtons() override {}
    void ShowProgress(bool visible) override;
    void SetProgressMax(int maximum) override;
    void SetProgressPosition(int position) override;
    void StepProgress() override;
    void ShowMessage(MessageType type, const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    void ProcessPendingEvents() override {}
    void Repaint() override {}
    void BeginBusy() override {}
    void EndBusy() override {}

    bool ShowFtpOptions(FtpSettings& settings) override;
    bool AskSigningKeyPassword(std::string& password) override;

    void SetFtpOverrides(const FtpOverrides& overrides) { overrides_ = overrides; }

    // What the run said, for the exit status.
    int ErrorCount() const { return errors_; }
    int WarningCount() const { return warnings_; }

  private:
    void DrawProgress();
    void EndProgressLine();

    PromptAnswer answer_;
    std::FILE* out_;
    std::FILE* err_;
    std::FILE* in_;
    bool drawProgress_;
    bool progressVisible_ = false;
    bool progressLineOpen_ = false;
    int maximum_ = 100;
    int position_ = 0;
    std::string status_;
    FtpOverrides overrides_;
    int errors_ = 0;
    int warnings_ = 0;
};

// The dialog texts use "\n\r" and "\r\n" as the window does; a terminal wants plain line feeds.
std::string TerminalLines(const std::string& text);

}  // namespace korvel::cli
