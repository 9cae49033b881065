#include "cli/TerminalInterface.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "cli/TerminalPassword.h"

namespace korvel::cli {

std::string TerminalLines(const std::string& text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            // One break for each "\r\n", "\n\r" or lone "\r" / "\n".
            char next = i + 1 < text.size() ? text[i + 1] : '\0';
            if ((next == '\r' || next == '\n') && next != c) {
                ++i;
            }
            lines += '\n';
        } else {
            lines += c;
        }
    }
    return lines;
}

TerminalInterface::TerminalInterface(PromptAnswer answer, std::FILE* out, std::FILE* err, std::FILE* in)
    : answer_(answer), out_(out), err_(err), in_(in), drawProgress_(::isatty(::fileno(err)) != 0) {}

void TerminalInterface::SetStatus(const std::string& text) {
    if (text == status_) {
        return;
    }
    status_ = text;
    if (!text.empty()) {
        EndProgressLine();
        std::fprintf(err_, "%s\n", text.c_str());
        std::fflush(err_);
    }
}

void TerminalInterface::ShowProgress(bool visible) {
    if (!visible) {
        EndProgressLine();
    }
    progressVisible_ = visible;
}

void TerminalInterface::SetProgressMax(int maximum) {
    maximum_ = maximum;
    DrawProgress();
}

void TerminalInterface::SetProgressPosition(int position) {
    position_ = position;
    DrawProgress();
}

void TerminalInterface::StepProgress() {
    ++position_;
    DrawProgress();
}

void TerminalInterface::DrawProgress() {
    if (!drawProgress_ || !progressVisible_ || maximum_ <= 0 || position_ <= 0) {
        return;
    }
    constexpr int kWidth = 30;
    int filled = std::clamp(position_ * kWidth / maximum_, 0, kWidth);
    std::fprintf(err_, "\r[%s%s] %d/%d", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), position_, maximum_);
    std::fflush(err_);
    progressLineOpen_ = true;
}

void TerminalInterface::EndProgressLine() {
    if (progressLineOpen_) {
        std::fputc('\n', err_);
        progressLineOpen_ = false;
    }
}

void TerminalInterface::ShowMessage(MessageType type, const std::string& text) {
    EndProgressLine();
    std::string lines = TerminalLines(text);
    while (!lines.empty() && lines.back() == '\n') {
        lines.pop_back();
    }
    switch (type) {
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
    std::string question = TerminalLines(text);
    if (answer_ != PromptAnswer::Ask) {
        bool yes = answer_ == PromptAnswer::Yes;
        std::fprintf(out_, "%s [da/ne] %s\n", question.c_str(), yes ? "da" : "ne");
        std::fflush(out_);
        return yes;
    }
    for (;;) {
        std::fprintf(out_, "%s [da/ne] ", question.c_str());
        std::fflush(out_);
        char line[256];
        if (std::fgets(line, sizeof line, in_) == nullptr) {
            // Nobody to answer: the file is skipped, as after "Ne".
            std::fprintf(out_, "ne\n");
            return false;
        }
        std::string reply(line);
        reply.erase(std::remove_if(reply.begin(), reply.end(), [](char c) { return c == '\n' || c == '\r'; }),
                    reply.end());
        std::transform(reply.begin(), reply.end(), reply.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (reply == "d" || reply == "da" || reply == "y" || reply == "yes") {
            return true;
        }
        if (reply == "n" || reply == "ne" || reply == "no") {
            return false;
        }
    }
}

bool TerminalInterface::ShowFtpOptions(FtpSettings& settings) {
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
    if (const char* fromEnvironment = std::getenv("KORVEL_SIGNING_KEY_PASSWORD")) {
        password = fromEnvironment;
        return true;
    }
    EndProgressLine();
    auto typed = ReadPasswordFromTerminal("Lozinka ključa: ");
    if (!typed) {
        return false;
    }
    password = *typed;
    return true;
}

}  // namespace korvel::cli
