#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Text is UTF-8 everywhere inside the program; the wide (UTF-16) form exists only at the Windows API.
namespace korvel::platform::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);
// A path as UTF-8, for messages.
std::string PathText(const std::filesystem::path& path);

// The system's message for an error code, in UTF-8, without the trailing line break.
std::string SystemMessage(unsigned long error);

}  // namespace korvel::platform::win32
