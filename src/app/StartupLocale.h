#pragma once

namespace korvel {

// Makes Serbian in Latin script (sr_Latn_RS) the program's default locale when it is not already; answers
// whether it had to change it.
bool ApplySerbianLatinLocale();

// Takes the user's interface language from the system for the version reader, which prefers it among the
// languages of a version resource.
void ApplyUserInterfaceLanguage();

}  // namespace korvel
