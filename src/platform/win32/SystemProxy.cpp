/*
 * Reads the proxy list from the system's internet settings and returns an empty string unless a
 * named proxy is set.
 */
#include "platform/SystemProxy.h"

#include <windows.h>
#include <wininet.h>

#include <vector>

#include "platform/win32/WideText.h"

namespace korvel::platform {

std::string GetSystemProxyList() {
    // The first query has no buffer and only reports the size needed; a size of 0 means there is
    // nothing to read.
    DWORD size = 0;
    ::InternetQueryOptionW(nullptr, INTERNET_OPTION_PROXY, nullptr, &size);
    if (size == 0) {
        return {};
    }
    std::vector<unsigned char> buffer(size);
    if (!::InternetQueryOptionW(nullptr, INTERNET_OPTION_PROXY, buffer.data(), &size)) {
        return {};
    }
    const auto* info = reinterpret_cast<const INTERNET_PROXY_INFO*>(buffer.data());
    // Direct access carries no proxy list, so only the proxy access type with a list yields text.
    if (info->dwAccessType != INTERNET_OPEN_TYPE_PROXY || info->lpszProxy == nullptr) {
        return {};
    }
    // The wide query fills the wide form of the structure.
    return win32::Narrow(reinterpret_cast<const wchar_t*>(info->lpszProxy));
}

}  // namespace korvel::platform
