#include "cli/CommandLine.h"
#include "model/FileVersionInfo.h"
#include "platform/UserLanguage.h"

int main(int argc, char** argv) {
    // Version resources in several languages are read in the one the user's locale names, as the window does.
    korvel::SetUserInterfaceLanguage(korvel::platform::UserInterfaceLanguage());
    return korvel::cli::RunCommandLine(argc, argv);
}
