/*
 * Builds, from an SDDL string, a security descriptor that gives full file access to the process
 * user's SID alone, and offers it through SECURITY_ATTRIBUTES. The destructor frees it with
 * LocalFree. Every failure throws std::system_error carrying the last Win32 error.
 */
#include "platform/win32/OwnerOnly.h"

#include <sddl.h>

#include <string>
#include <system_error>
#include <vector>

namespace korvel::platform::win32 {

namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// The current user's SID in its string form ("S-1-5-21-...").
std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        Fail("cannot open the process token");
    }
    // The first call only reports the needed size and fails by design; a size of zero then counts
    // as failure.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    // The token is closed before the read is checked, so a failed read does not leak it.
    const bool read = size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!read) {
        Fail("cannot read the current user");
    }
    wchar_t* text = nullptr;
    // The SID points into buffer, which must still be alive for this conversion.
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        Fail("cannot name the current user");
    }
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

}  // namespace

OwnerOnlySecurity::OwnerOnlySecurity() {
    // Protected (P): nothing is inherited from the folder above; object and container inherit (OICI).
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + CurrentUserSid() + L")";
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                nullptr)) {
        Fail("cannot make an owner-only security descriptor");
    }
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = descriptor_;
    // Handles created with these attributes are not inherited by child processes.
    attributes_.bInheritHandle = FALSE;
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
    ::LocalFree(descriptor_);
}

}  // namespace korvel::platform::win32
