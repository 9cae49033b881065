#pragma once

#include <deque>
#include <optional>
#include <string>

#include "publisher/PublisherInterface.h"
#include "support/RecordingUserInterface.h"

namespace korvel::test {

// The recording user interface with the publisher's two questions answered from a script: the options
// dialog confirms with the scripted settings (or is cancelled when none are left), the key-password dialog
// answers with the scripted password (or is cancelled).
class RecordingPublisherInterface : public RecordingUserInterface, public PublisherInterface {
  public:
    std::deque<std::optional<FtpSettings>> ftpAnswers;
    std::deque<std::optional<std::string>> passwordAnswers;
    std::vector<FtpSettings> shownSettings;  // what each options dialog was filled with
    int passwordQuestions = 0;

    bool ShowFtpOptions(FtpSettings& settings) override {
        shownSettings.push_back(settings);
        if (ftpAnswers.empty() || !ftpAnswers.front()) {
            if (!ftpAnswers.empty()) {
                ftpAnswers.pop_front();
            }
            return false;
        }
        settings = *ftpAnswers.front();
        ftpAnswers.pop_front();
        return true;
    }

    bool AskSigningKeyPassword(std::string& password) override {
        ++passwordQuestions;
        if (passwordAnswers.empty() || !passwordAnswers.front()) {
            if (!passwordAnswers.empty()) {
                passwordAnswers.pop_front();
            }
            return false;
        }
        password = *passwordAnswers.front();
        passwordAnswers.pop_front();
        return true;
    }

    // UserInterface, through the recording half.
    void SetStatus(const std::string& text) override { RecordingUserInterface::SetStatus(text); }
    void DisableButtons() override { RecordingUserInterface::DisableButtons(); }
    void EnableButtons() override { RecordingUserInterface::EnableButtons(); }
    void ShowProgress(bool visible) override { RecordingUserInterface::ShowProgress(visible); }
    void SetProgressMax(int maximum) override { RecordingUserInterface::SetProgressMax(maximum); }
    void SetProgressPosition(int position) override { RecordingUserInterface::SetProgressPosition(position); }
    void StepProgress() override { RecordingUserInterface::StepProgress(); }
    void ShowMessage(MessageType type, const std::string& text) override {
        RecordingUserInterface::ShowMessage(type, text);
    }
    bool AskYesNo(const std::string& text) override { return RecordingUserInterface::AskYesNo(text); }
    void ProcessPendingEvents() override { RecordingUserInterface::ProcessPendingEvents(); }
    void Repaint() override { RecordingUserInterface::Repaint(); }
    void BeginBusy() override { RecordingUserInterface::BeginBusy(); }
    void EndBusy() override { RecordingUserInterface::EndBusy(); }
};

}  // namespace korvel::test
