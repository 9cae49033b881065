/*
 * Gives the program its arguments as UTF-8 by parsing the process's wide command line instead of
 * the narrow argv, and switches the console's input and output code pages to UTF-8.
 */
#include "platform/ProgramArguments.h"

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <memory>

#include "platform/win32/WideText.h"

namespace korvel::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    // The array is a single allocation freed with LocalFree, so the unique_ptr releases it on
    // every return.
    std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide(::CommandLineToArgvW(::GetCommandLineW(), &count),
                                                         &::LocalFree);
    if (!wide) {
        // Only when the wide parse fails are the narrow argv strings returned as they are.
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(win32::Narrow(wide.get()[i]));
    }
    return arguments;
}

void UseUtf8Console() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
}

}  // namespace korvel::platform
