#pragma once

// What the update run shows, as RecordingUserInterface::Dialogs() and StatusTexts() give it; written out
// here (not taken from the code under test) so that a changed text fails the tests.
#include <string>

namespace korvel::test {

inline const std::string kCannotProcess =
    "error: Nije mogu\xC4\x87"
    "e obraditi preuzetu datoteku.";
inline const std::string kNoConnection =
    "error: Nije mogu\xC4\x87"
    "e ostvariti internet konekciju.";
inline const std::string kAllCurrent = "information: Sve datoteke su a\xC5\xBEurne.";
inline const std::string kUpdated = "information: Datoteke su a\xC5\xBEurirane.";
inline const std::string kNotUpdated =
    "warning: Slede\xC4\x87"
    "e datoteke nisu a\xC5\xBEurirane:\n\r";
inline const std::string kDbWarning =
    "warning: Updater \xC4\x87"
    "e sada a\xC5\xBEurirati Va\xC5\xA1u bazu podataka.\n\r"
    "Morate uneti administratorsko korisni\xC4\x8Dko ime i lozinku.";
inline const std::string kVersions = "Informacije o verziji...";
inline const std::string kConnecting = "Povezivanje sa internet serverom...";
inline const std::string kComparing =
    "Upore\xC4\x91"
    "enje verzija...";
inline const std::string kDownloading = "Preuzimanje datoteka...";
inline const std::string kDatabase = "A\xC5\xBEuriranje baze podataka...";

}  // namespace korvel::test
