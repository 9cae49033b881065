/*
 * Implements a UserInterface for tests that keeps the current window state in plain fields and
 * appends every call to one ordered event list. Each setter updates its field and records an
 * Event, so tests can check either the final state or the exact order of calls. Prompts take their
 * answers from the `answers` queue. StatusTexts, Dialogs and Idle condense the recorded events and
 * fields into simple checks.
 */
#include "support/RecordingUserInterface.h"

namespace korvel::test {

const char* ToString(MessageType type) {
    switch (type) {
        case MessageType::Error:
            return "error";
        case MessageType::Warning:
            return "warning";
        case MessageType::Information:
            return "information";
    }
    // Reached only for a value outside the three named enumerators.
    return "?";
}

void RecordingUserInterface::SetStatus(const std::string& text) {
    status = text;
    events.push_back({Event::Status, text});
}

void RecordingUserInterface::DisableButtons() {
    buttonsEnabled = false;
    events.push_back({Event::Disable, {}});
}

void RecordingUserInterface::EnableButtons() {
    buttonsEnabled = true;
    events.push_back({Event::Enable, {}});
}

void RecordingUserInterface::ShowProgress(bool visible) {
    progressVisible = visible;
    // Visibility is stored in the event's numeric value as 1 or 0, so it compares like the other
    // progress events.
    events.push_back({Event::Progress, {}, MessageType::Information, visible ? 1 : 0});
}

void RecordingUserInterface::SetProgressMax(int maximum) {
    progressMax = maximum;
    events.push_back({Event::ProgressMax, {}, MessageType::Information, maximum});
}

void RecordingUserInterface::SetProgressPosition(int position) {
    progressPosition = position;
    events.push_back({Event::ProgressPosition, {}, MessageType::Information, position});
}

void RecordingUserInterface::StepProgress() {
    ++progressPosition;
    // The recorded value is the position after the step, so a step from 4 records 5.
    events.push_back({Event::Step, {}, MessageType::Information, progressPosition});
}

void RecordingUserInterface::ShowMessage(MessageType type, const std::string& text) {
    events.push_back({Event::Message, text, type});
}

bool RecordingUserInterface::AskYesNo(const std::string& text) {
    bool answer = false;
    // Once the script runs out, each further prompt answers No.
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    }
    // The prompt is recorded with its answer as 1 or 0, so a test can check both what was asked
    // and what it was told.
    events.push_back({Event::Prompt, text, MessageType::Warning, answer ? 1 : 0});
    return answer;
}

void RecordingUserInterface::ProcessPendingEvents() { events.push_back({Event::Pump, {}}); }

void RecordingUserInterface::Repaint() { events.push_back({Event::Repaint, {}}); }

void RecordingUserInterface::BeginBusy() {
    ++busyDepth;
    events.push_back({Event::Busy, {}});
}

void RecordingUserInterface::EndBusy() {
    --busyDepth;
    events.push_back({Event::Idle, {}});
}

std::vector<std::string> RecordingUserInterface::StatusTexts() const {
    std::vector<std::string> texts;
    for (const auto& e : events) {
        // Only consecutive repeats are dropped: statuses A, A, B, A give A, B, A.
        if (e.kind == Event::Status && (texts.empty() || texts.back() != e.text)) {
            texts.push_back(e.text);
        }
    }
    return texts;
}

std::vector<std::string> RecordingUserInterface::Dialogs() const {
    std::vector<std::string> dialogs;
    for (const auto& e : events) {
        if (e.kind == Event::Message) {
            dialogs.push_back(std::string(ToString(e.type)) + ": " + e.text);
        } else if (e.kind == Event::Prompt) {
            dialogs.push_back("prompt: " + e.text);
        }
    }
    return dialogs;
}

bool RecordingUserInterface::Idle() const {
    // Busy depth must be exactly zero, so any BeginBusy without a matching EndBusy keeps the
    // window from counting as idle.
    return buttonsEnabled && !progressVisible && status.empty() && busyDepth == 0;
}

}  // namespace korvel::test
