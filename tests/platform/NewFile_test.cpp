/*
 * Checks WriteNewFile: it writes the whole content to a path that must not exist yet, and with
 * NewFileAccess::OwnerOnly the file is usable by the current user alone. It throws
 * std::system_error on an existing file, leaving that file unchanged, and on a missing folder,
 * creating nothing. The local OwnerOnly helper checks the result: the mode bits on POSIX, or the
 * file's access list on Windows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/FileAccess.h"
#include "support/TestSupport.h"

#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>

#include <memory>
#include <vector>
#else
#include <sys/stat.h>
#endif

namespace korvel {
namespace {

namespace fs = std::filesystem;

// True when only the file's owner may use it: its mode on Linux; on Windows an access list whose entries
// grant nobody but the current user (and the system itself, which Wine lists for every file) any access.
bool OwnerOnly(const fs::path& path) {
#ifdef _WIN32
    // `dacl` points into `descriptor`, so it stays valid only until `owner` below frees the
    // descriptor with LocalFree.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    std::unique_ptr<void, decltype(&::LocalFree)> owner(descriptor, &::LocalFree);
    ACL_SIZE_INFORMATION size{};
    // A null access list grants everyone access, so it counts as not owner-only.
    if (dacl == nullptr || !::GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) {
        return false;  // no access list: everyone may use it
    }
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    // The first GetTokenInformation call, with no buffer, serves only to learn the size needed in
    // `needed`.
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<unsigned char> user(needed);
    const bool known = ::GetTokenInformation(token, TokenUser, user.data(), needed, &needed);
    ::CloseHandle(token);
    if (!known) {
        return false;
    }
    // `self` points into the `user` buffer, so the buffer must outlive every EqualSid use below.
    PSID self = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    // Builds the local system SID from one sub-authority, so that its entry can be ignored in the
    // loop.
    if (!::AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) {
        return false;
    }
    bool selfAllowed = false;
    bool othersAllowed = false;
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* ace = nullptr;
        // Only access-allowed entries can grant anything; entries that fail to read, or of any
        // other type, are skipped.
        if (!::GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (::EqualSid(sid, self)) {
            selfAllowed = true;
        } else if (!::EqualSid(sid, system)) {
            othersAllowed = true;
        }
    }
    ::FreeSid(system);
    // The file needs at least one entry for the current user as well as none for anyone else
    // besides the system.
    return selfAllowed && !othersAllowed;
#else
    struct stat status {};
    // Masking with 0777 drops the file-type and special bits, so the check asks for exactly read
    // and write for the owner.
    return ::stat(path.c_str(), &status) == 0 && (status.st_mode & 0777) == 0600;
#endif
}

TEST(NewFile, WrittenWholeWithTheAccessAsked) {
    test::TempDir dir;
    const std::string secret = "untrusted comment: minisign encrypted secret key\nRWRTY0Iy...\n";
    platform::WriteNewFile(dir / "minisign.key", secret, platform::NewFileAccess::OwnerOnly);
    EXPECT_EQ(test::ReadFileBytes(dir / "minisign.key"), secret);
    EXPECT_TRUE(OwnerOnly(dir / "minisign.key"));

    platform::WriteNewFile(dir / "KorvelUpdater.pub", "public", platform::NewFileAccess::Default);
    EXPECT_EQ(test::ReadFileBytes(dir / "KorvelUpdater.pub"), "public");
#ifndef _WIN32
    // The umask can only be read by setting it, so the second call puts the old value back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // For example, a umask of 022 gives 0644, not owner-only; a umask of 077 gives 0600, which
    // counts as owner-only.
    EXPECT_EQ(OwnerOnly(dir / "KorvelUpdater.pub"), (0666 & ~mask) == 0600);  // the umask decides
#endif
}

TEST(NewFile, NeverReplacesAnythingAndLeavesNothingWhenItFails) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "minisign.key", "the old key");
    try {
        platform::WriteNewFile(dir / "minisign.key", "new", platform::NewFileAccess::OwnerOnly);
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const std::system_error& e) {
        // The refusal must be for the file existing, not some other error.
        EXPECT_EQ(e.code(), std::errc::file_exists);
    }
    EXPECT_EQ(test::ReadFileBytes(dir / "minisign.key"), "the old key");
    EXPECT_THROW(
        platform::WriteNewFile(dir / "missing" / "minisign.key", "new", platform::NewFileAccess::OwnerOnly),
        std::system_error);
    // WriteNewFile does not create missing parent folders.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace korvel
