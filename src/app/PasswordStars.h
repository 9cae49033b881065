#pragma once

#include <QLineEdit>

namespace korvel {

// A password edit that shows every character as "*", as the dialogs always have, whatever the style's own
// mask character is.
inline void ShowPasswordAsStars(QLineEdit& edit) {
    edit.setEchoMode(QLineEdit::Password);
    edit.setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
}

}  // namespace korvel
