/*
 * Converts text between UTF-8 and UTF-16 at the Windows API, and turns paths and system error
 * codes into UTF-8 for messages. Each conversion first asks the system for the length it needs,
 * then fills a string of exactly that size.
 */
#include "platform/win32/WideText.h"

#include <windows.h>

namespace korvel::platform::win32 {

std::wstring Widen(std::string_view utf8) {
    // Empty input is answered at once, without calling the system.
    if (utf8.empty()) {
        return {};
    }
    int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string Narrow(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                     nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                          nullptr);
    return utf8;
}

std::string PathText(const std::filesystem::path& path) {
    return Narrow(path.native());
}

std::string SystemMessage(unsigned long error) {
    wchar_t* buffer = nullptr;
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // When the system has no text for the code, the message becomes "error " and the number, e.g.
    // "error 5".
    std::wstring text = length != 0 ? std::wstring(buffer, length) : L"error " + std::to_wstring(error);
    ::LocalFree(buffer);
    // System messages end in a line break; that break and any trailing spaces are trimmed.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return Narrow(text);
}

}  // namespace korvel::platform::win32
