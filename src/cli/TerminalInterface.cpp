/*
 * Turns the run's status texts, messages and questions into plain terminal lines with
 * TerminalLines, and keeps a ProgressLine on standard error when that is a terminal. Each method
 * that prints a line first ends the progress line, so that printed text never shares a line with
 * it. Item counts come from SetProgressMax, SetProgressPosition and StepProgress, and the body
 * being fetched comes from ShowTransfer. The progress line is drawn only while ShowProgress(true)
 * is in force. Errors and warnings are counted for the exit status, and questions are answered by
 * the option or asked on the terminal itself.
 */
#include "cli/TerminalInterface.h"

#include <algorithm>
#include <cctype>

#include "cli/TerminalPassword.h"
#include "client/PrintableText.h"
#include "client/UpdateRun.h"
#include "platform/Environment.h"
#include "platform/Terminal.h"

namespace korvel::cli {

// Walks the text once, copying each line with its control characters escaped and ending it with
// one line feed. For example, "a\r\nb\n\nc" gives "a\nb\n\nc": the "\r\n" is merged into one
// break, but "\n\n" stays two breaks because a character is merged only with a different partner.
std::string TerminalLines(const std::string& text) {
    std::string lines;
    std::size_t lineStart = 0;
    auto addLine = [&](std::size_t end) {
        lines += EscapeControlCharacters(std::string_view(text).substr(lineStart, end - lineStart));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            addLine(i);
            // One break for each "\r\n", "\n\r" or lone "\r" / "\n".
            char next = i + 1 < text.size() ? text[i + 1] : '\0';
            if ((next == '\r' || next == '\n') && next != c) {
                ++i;
            }
            lines += '\n';
            lineStart = i + 1;
        }
    }
    // Copies the text after the last break; when the text ends in a break this line is empty, so
    // the result keeps its trailing "\n".
    addLine(text.size());
    return lines;
}

TerminalInterface::TerminalInterface(PromptAnswer answer, std::FILE* out, std::FILE* err)
    : answer_(answer), out_(out), err_(err) {
    if (platform::IsTerminal(err)) {
        progressLine_.emplace(err);
    }
}

void TerminalInterface::SetStatus(const std::string& text) {
    // A repeated status prints nothing. An empty status is recorded but not printed, so the same
    // text given again after "" is printed anew.
    if (text == status_) {
        return;
    }
    status_ = text;
    if (!text.empty()) {
        EndProgressLine();
        std::fprintf(err_, "%s\n", TerminalLines(text).c_str());
        std::fflush(err_);
    }
}

void TerminalInterface::ShowProgress(bool visible) {
    // Hiding ends the line at once; showing draws nothing until the next item or transfer update
    // arrives.
    if (!visible) {
        EndProgressLine();
    }
    progressVisible_ = visible;
}

void TerminalInterface::SetProgressMax(int maximum) {
    maximum_ = maximum;
    DrawItems();
}

void TerminalInterface::SetProgressPosition(int position) {
    // The item count is still handed to the progress line on every other position; 0 only ends the
    // line if something was counted.
    if (position == 0) {
        // A reset after a pass (at the end of the run): the line keeps what it last said.
        if (position_ != 0) {
            EndProgressLine();
        }
        position_ = 0;
        return;
    }
    position_ = position;
    DrawItems();
}

void TerminalInterface::StepProgress() {
    ++position_;
    if (progressLine_) {
        // The item is done: what was fetched for it is no longer under way.
        progressLine_->ClearTransfer();
    }
    DrawItems();
}

void TerminalInterface::DrawItems() {
    // Counts are kept even while hidden or without a terminal, so the line shows the current
    // numbers once it is shown again.
    if (progressLine_ && progressVisible_) {
        progressLine_->SetItems(position_, maximum_);
    }
}

void TerminalInterface::ShowTransfer(std::uint64_t received, std::uint64_t expected) {
    if (progressLine_ && progressVisible_) {
        progressLine_->SetTransfer(received, expected);
    }
}

void TerminalInterface::EndProgressLine() {
    if (progressLine_) {
        progressLine_->End();
    }
}

void TerminalInterface::ShowMessage(MessageType type, const std::string& text) {
    EndProgressLine();
    std::string lines = TerminalLines(text);
    // Trailing line feeds are dropped because each printf below adds exactly one.
    while (!lines.empty() && lines.back() == '\n') {
        lines.pop_back();
    }
    switch (type) {
        // Errors go to the error stream and return early after flushing it; warnings and
        // information go to standard output, flushed after the switch.
        case MessageType::Error:
            ++errors_;
            std::fprintf(err_, "Greška: %s\n", lines.c_str());
            std::fflush(err_);
            return;
        case MessageType::Warning:
            ++warnings_;
            std::fprintf(out_, "Upozorenje: %s\n", lines.c_str());
            break;
        case MessageType::Information:
            std::fprintf(out_, "%s\n", lines.c_str());
            break;
    }
    std::fflush(out_);
}

bool TerminalInterface::AskYesNo(const std::string& text) {
    EndProgressLine();
    const std::string question = TerminalLines(text);
    // With --yes or --no, the question and its fixed answer are printed to standard output and
    // nobody is asked.
    if (answer_ != PromptAnswer::Ask) {
        // Answered by the option: on record with the run's output, nobody is waited for.
        const bool yes = answer_ == PromptAnswer::Yes;
        std::fprintf(out_, "%s [da/ne] %s\n", question.c_str(), yes ? "da" : "ne");
        std::fflush(out_);
        return yes;
    }
    // On the terminal itself: with the output going to a file, the person at the terminal still sees the
    // question that the run waits for.
    std::optional<platform::Terminal> terminal = platform::Terminal::Open();
    if (!terminal) {
        throw QuestionNotAsked(std::string(kNoTerminalToAsk));
    }
    // Before the question: the output so far on the screen in its order, when both go to the terminal.
    std::fflush(out_);
    std::fflush(err_);
    // An answer that is not recognised asks again; spaces are removed and letters lowered first,
    // so " Da " counts as yes.
    for (;;) {
        std::optional<std::string> reply = terminal->Ask(question + " [da/ne]: ");
        if (!reply) {
            // Having no reply ends the question with an exception instead of looping forever.
            throw QuestionNotAsked(std::string(kNoAnswer));
        }
        reply->erase(std::remove_if(reply->begin(), reply->end(),
                                    [](unsigned char c) { return std::isspace(c) != 0; }),
                     reply->end());
        std::transform(reply->begin(), reply->end(), reply->begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (*reply == "d" || *reply == "da" || *reply == "y" || *reply == "yes") {
            return true;
        }
        if (*reply == "n" || *reply == "ne" || *reply == "no") {
            return false;
        }
    }
}

bool TerminalInterface::ShowFtpOptions(FtpSettings& settings) {
    // Only the fields given on the command line replace the saved ones; this always returns true,
    // so the run goes on as if the dialog had been confirmed.
    if (overrides_.host)
        settings.host = *overrides_.host;
    if (overrides_.user)
        settings.user = *overrides_.user;
    if (overrides_.pass)
        settings.pass = *overrides_.pass;
    if (overrides_.dir)
        settings.dir = *overrides_.dir;
    if (overrides_.port)
        settings.port = *overrides_.port;
    if (overrides_.passive)
        settings.passive = *overrides_.passive;
    if (overrides_.tls)
        settings.tls = *overrides_.tls;
    return true;
}

bool TerminalInterface::AskSigningKeyPassword(std::string& password) {
    // When the environment supplies a value, it is used without any prompt, and the progress line
    // is left as it is.
    if (auto fromEnvironment = platform::EnvironmentValue("KORVEL_SIGNING_KEY_PASSWORD")) {
        password = *fromEnvironment;
        return true;
    }
    EndProgressLine();
    // Returns false when there is no terminal or no line could be read.
    auto typed = ReadPasswordFromTerminal("Lozinka ključa: ");
    if (!typed) {
        return false;
    }
    password = *typed;
    return true;
}

}  // namespace korvel::cli
