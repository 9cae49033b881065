/*
 * Seals and opens a short secret for the current Windows user. ProtectForUser encrypts with the
 * data-protection API and turns the sealed bytes into standard Base64 text; UnprotectForUser
 * decodes that text and decrypts it. libsodium is used here only for Base64 and is started at the
 * top of both calls. ProtectedBlob owns each buffer the system hands back and wipes it before
 * freeing it.
 */
#include "platform/UserSecret.h"

#include <windows.h>
// dpapi.h needs windows.h before it.
#include <dpapi.h>
#include <sodium.h>

#include <stdexcept>
#include <vector>

#include "platform/win32/WideText.h"

namespace korvel::platform {

namespace {

// Frees what the data-protection functions allocate.
class ProtectedBlob {
  public:
    ProtectedBlob() = default;
    // The wipe runs on every exit, a thrown error included, so no sealed or plain bytes stay
    // behind in freed memory.
    ~ProtectedBlob() {
        if (blob.pbData != nullptr) {
            ::SecureZeroMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    }
    ProtectedBlob(const ProtectedBlob&) = delete;
    ProtectedBlob& operator=(const ProtectedBlob&) = delete;

    DATA_BLOB blob{0, nullptr};
};

DATA_BLOB In(std::string_view bytes) {
    // Points at the view's bytes without copying them, so the view must outlive every use of the
    // blob.
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

void InitSodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot be initialised");
    }
}

}  // namespace

std::string ProtectForUser(std::string_view plain) {
    InitSodium();
    DATA_BLOB input = In(plain);
    ProtectedBlob sealed;
    // No prompt is ever shown; a failure throws with the system's own reason.
    if (!::CryptProtectData(&input, L"KorvelUpdater", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &sealed.blob)) {
        throw std::runtime_error("the password cannot be protected: " +
                                 win32::SystemMessage(::GetLastError()));
    }
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    // The encoded length counts a terminating zero, so the string is cut back at the first zero
    // the encoder wrote.
    std::string text(sodium_base64_encoded_len(sealed.blob.cbData, variant), '\0');
    sodium_bin2base64(text.data(), text.size(), sealed.blob.pbData, sealed.blob.cbData, variant);
    text.resize(text.find('\0'));
    return text;
}

std::optional<std::string> UnprotectForUser(std::string_view text) {
    InitSodium();
    std::vector<unsigned char> bytes(text.size());
    std::size_t length = 0;
    // Text that is not valid Base64, or that decodes to nothing, gives no secret.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length == 0) {
        return std::nullopt;
    }
    DATA_BLOB input{static_cast<DWORD>(length), bytes.data()};
    ProtectedBlob plain;
    // A seal the current user cannot open gives no secret.
    if (!::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &plain.blob)) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(plain.blob.pbData), plain.blob.cbData);
}

}  // namespace korvel::platform
