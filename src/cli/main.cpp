#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "model/FileVersionInfo.h"
#include "platform/ProgramArguments.h"
#include "platform/UserLanguage.h"

int main(int argc, char** argv) {
    // Version resources in several languages are read in the one the user's locale names, as the window does.
    korvel::SetUserInterfaceLanguage(korvel::platform::UserInterfaceLanguage());
    // UTF-8 inside, also for names typed on a Windows command line and for what reaches its console.
    korvel::platform::UseUtf8Console();
    std::vector<std::string> arguments = korvel::platform::ProgramArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return korvel::cli::RunCommandLine(static_cast<int>(arguments.size()), pointers.data());
}
