/*
 * Shows the program's modal message boxes with Serbian titles and button captions, or hands each
 * one to a replaceable hook instead. ShowMessage and AskYesNo check the static hook first and
 * build a QMessageBox only when the hook is empty. Prepare gives every box its icon, title, plain
 * text and application modality. ScopedMessageDialogHook swaps a hook in for its own lifetime and
 * puts the previous one back on destruction, so guards can nest.
 */
#include "app/MessageDialogs.h"

#include <QMessageBox>
#include <QPushButton>
#include <utility>

#include "app/QtText.h"

namespace korvel {

// Empty until a hook is assigned, so real boxes are shown by default.
MessageDialogHook MessageDialogs::hook;

namespace {

QMessageBox::Icon IconOf(MessageType type) {
    switch (type) {
        case MessageType::Error:
            return QMessageBox::Critical;
        case MessageType::Warning:
            return QMessageBox::Warning;
        case MessageType::Information:
            return QMessageBox::Information;
    }
    // Reached only for a value outside the three enumerators above.
    return QMessageBox::NoIcon;
}

void Prepare(QMessageBox& box, MessageType type, const std::string& text) {
    box.setIcon(IconOf(type));
    box.setWindowTitle(MessageDialogs::Title(type));
    // File names and server replies may hold '<' or '&': never let the box read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(ToQString(text));
    box.setWindowModality(Qt::ApplicationModal);
}

}  // namespace

QString MessageDialogs::Title(MessageType type) {
    switch (type) {
        case MessageType::Error:
            return QString::fromUtf8("Greška");
        case MessageType::Warning:
            return QString::fromUtf8("Upozorenje");
        case MessageType::Information:
            return QString::fromUtf8("Obaveštenje");
    }
    return {};
}

void MessageDialogs::ShowMessage(QWidget* parent, MessageType type, const std::string& text) {
    if (hook) {
        hook(type, text, false);
        return;
    }
    QMessageBox box(parent);
    Prepare(box, type, text);
    QPushButton* ok = box.addButton(QStringLiteral("U redu"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    // Escape counts as OK here, and the outcome of exec is not read.
    box.setEscapeButton(ok);
    box.exec();
}

bool MessageDialogs::AskYesNo(QWidget* parent, const std::string& text) {
    if (hook) {
        return hook(MessageType::Warning, text, true);
    }
    QMessageBox box(parent);
    Prepare(box, MessageType::Warning, text);
    QPushButton* yes = box.addButton(QStringLiteral("Da"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Ne"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    // Any way out other than the "Da" button gives false, including Escape, which is mapped to
    // "Ne".
    return box.clickedButton() == yes;
}

// std::exchange installs the new hook and keeps the old one in a single step. Guards destroyed in
// reverse order therefore restore each earlier hook in turn.
ScopedMessageDialogHook::ScopedMessageDialogHook(MessageDialogHook hook)
    : previous_(std::exchange(MessageDialogs::hook, std::move(hook))) {}

ScopedMessageDialogHook::~ScopedMessageDialogHook() {
    MessageDialogs::hook = std::move(previous_);
}

}  // namespace korvel
