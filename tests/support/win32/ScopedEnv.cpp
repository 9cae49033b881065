#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "support/TestSupport.h"

namespace korvel::test {

namespace {

std::wstring Wide(std::string_view utf8) {
    std::wstring wide(utf8.size(), L'\0');
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                           wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(size));
    return wide;
}

std::string Utf8(std::wstring_view wide) {
    std::string utf8(wide.size() * 3, '\0');
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size));
    return utf8;
}

}  // namespace

// The variables are set in UTF-16, so that a value beyond the ANSI code page arrives whole. _wputenv_s
// changes the C runtime's copies and the process environment with them; an empty value removes the variable.
ScopedEnv::ScopedEnv(const std::string& name, const std::string* value) : name_(name) {
    if (const wchar_t* old = ::_wgetenv(Wide(name).c_str())) {
        had_ = true;
        old_ = Utf8(old);
    }
    ::_wputenv_s(Wide(name).c_str(), value != nullptr ? Wide(*value).c_str() : L"");
}

ScopedEnv::~ScopedEnv() {
    ::_wputenv_s(Wide(name_).c_str(), had_ ? Wide(old_).c_str() : L"");
}

}  // namespace korvel::test
