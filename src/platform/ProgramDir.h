#pragma once

#include <string>

namespace korvel::platform {

// Full path of the running executable.
std::string ProgramPath();
// Its directory, without a trailing separator (the "app dir").
std::string ProgramDir();
// The settings file beside the program: its path with the extension replaced by ext (".ini", ".pub").
std::string ProgramSiblingFile(const std::string& ext);

}  // namespace korvel::platform
