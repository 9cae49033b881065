#pragma once

#include <string>
#include <vector>

namespace korvel::platform {

// The program's arguments as UTF-8 text, its own name first. On Windows they come from the wide command line:
// main's argv there is in the ANSI code page, which loses every character it cannot show.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes what the program writes to a console window show as UTF-8 text. Nothing to do where the terminal
// takes the program's bytes as they are.
void UseUtf8Console();

}  // namespace korvel::platform
