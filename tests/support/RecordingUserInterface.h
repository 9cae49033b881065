#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ui/UserInterface.h"

namespace korvel::test {

// Records what a run shows the user, as one ordered list of events, and answers the Yes/No prompts from a
// script (an empty script answers No).
class RecordingUserInterface : public UserInterface {
public:
    struct Event {
        enum Kind {
            Status, Disable, Enable, Progress, ProgressMax, ProgressPosition, Step, Message, Prompt,
            Pump, Repaint, Busy, Idle
        };
        Kind kind;
        std::string text;  // status text, message text or prompt text
        MessageType type = MessageType::Information;
        int value = 0;  // progress maximum or position, visibility, prompt answer

        bool operator==(const Event&) const = default;
    };

    std::vector<Event> events;
    std::deque<bool> answers;  // answers for AskYesNo, in order

    bool buttonsEnabled = true;
    bool progressVisible = false;
    int progressMax = 100;
    int progressPosition = 0;
    int busyDepth = 0;
    std::string status;

    void SetStatus(const std::string& text) override;
    void DisableButtons() override;
    void EnableButtons() override;
    void ShowProgress(bool visible) override;
    void SetProgressMax(int maximum) override;
    void SetProgressPosition(int position) override;
    void StepProgress() override;
    void ShowMessage(MessageType type, const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    void ProcessPendingEvents() override;
    void Repaint() override;
    void BeginBusy() override;
    void EndBusy() override;

    // The status texts, in order, without the repeated ones.
    std::vector<std::string> StatusTexts() const;
    // The messages and prompts, in order, as "error: text", "warning: text", "information: text" and
    // "prompt: text".
    std::vector<std::string> Dialogs() const;
    // True when the window is idle: buttons enabled, no progress bar, empty status line, normal cursor.
    bool Idle() const;
};

const char* ToString(MessageType type);

}  // namespace korvel::test
