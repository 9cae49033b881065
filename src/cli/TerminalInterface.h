#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cli/ProgressLine.h"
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

// The reason a file is not updated when its question could not be put to anyone.
inline constexpr std::string_view kNoTerminalToAsk = "no terminal to ask; use --yes or --no";
inline constexpr std::string_view kNoAnswer = "no answer from the terminal; use --yes or --no";

// The run's user interface on a terminal: stage texts and messages as lines; when standard error is a
// terminal, a progress line redrawn in place (items done, the body being fetched and its rate). Questions are
// asked on the terminal itself, never on standard output, which may be a log; with no terminal and no option
// that answers them they throw QuestionNotAsked. Every text is printed with its control characters escaped.
// The publisher's questions are answered from options, the environment and the terminal.
class TerminalInterface : public PublisherInterface {
  public:
    explicit TerminalInterface(PromptAnswer answer, std::FILE* out = stdout, std::FILE* err = stderr);

    void SetStatus(const std::string& text) override;
    void DisableButtons() override {}
    void EnableButtons() override {}
    void ShowProgress(bool visible) override;
    void SetProgressMax(int maximum) override;
    void SetProgressPosition(int position) override;
    void StepProgress() override;
    void ShowTransfer(std::uint64_t received, std::uint64_t expected) override;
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
    void DrawItems();
    void EndProgressLine();

    PromptAnswer answer_;
    std::FILE* out_;
    std::FILE* err_;
    std::optional<ProgressLine> progressLine_;  // only when standard error is a terminal
    bool progressVisible_ = false;
    int maximum_ = 0;
    int position_ = 0;
    std::string status_;
    FtpOverrides overrides_;
    int errors_ = 0;
    int warnings_ = 0;
};

// The dialog texts use "\n\r" and "\r\n" as the window does; a terminal wants plain line feeds. Every other
// control character (texts may carry names from the server) is written out as "\xHH", so that nothing in
// them acts on the terminal.
std::string TerminalLines(const std::string& text);

}  // namespace korvel::cli
