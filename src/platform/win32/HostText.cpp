#include "platform/HostText.h"

#include <windows.h>

#include <climits>

#include "platform/win32/WideText.h"

namespace korvel::platform {

namespace {

// The UTF-16 form of bytes in codePage; nothing when flags refuse them or they are too long for the API.
bool Decode(UINT codePage, DWORD flags, std::string_view bytes, std::wstring& wide) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    const int length = static_cast<int>(bytes.size());
    const int size = ::MultiByteToWideChar(codePage, flags, bytes.data(), length, nullptr, 0);
    if (size <= 0) {
        return false;
    }
    wide.resize(static_cast<std::size_t>(size));
    return ::MultiByteToWideChar(codePage, flags, bytes.data(), length, wide.data(), size) == size;
}

}  // namespace

std::string HostTextToUtf8(std::string_view bytes) {
    std::wstring wide;
    if (bytes.empty() || Decode(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, wide)) {
        return std::string(bytes);
    }
    if (Decode(CP_ACP, 0, bytes, wide)) {
        return win32::Narrow(wide);
    }
    return std::string(bytes);
}

}  // namespace korvel::platform
