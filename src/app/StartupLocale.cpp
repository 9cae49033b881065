/*
 * Sets Serbian Latin as the default Qt locale unless the current locale already matches it, and
 * passes the system's interface language on to the version reader.
 */
#include "app/StartupLocale.h"

#include <QLocale>

#include "model/FileVersionInfo.h"
#include "platform/UserLanguage.h"

namespace korvel {

bool ApplySerbianLatinLocale() {
    const QLocale serbianLatin(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia);
    const QLocale current;
    // The comparison uses language, script and territory only; when all three match, the default
    // is left untouched.
    if (current.language() == serbianLatin.language() && current.script() == serbianLatin.script() &&
        current.territory() == serbianLatin.territory()) {
        return false;
    }
    QLocale::setDefault(serbianLatin);
    return true;
}

void ApplyUserInterfaceLanguage() {
    SetUserInterfaceLanguage(platform::UserInterfaceLanguage());
}

}  // namespace korvel
