#pragma once

namespace korvel {

// Makes Serbian in Latin script (sr_Latn_RS) the program's default locale when it is not already; answers
// whether it had to change it.
bool ApplySerbianLatinLocale();

}  // namespace korvel
