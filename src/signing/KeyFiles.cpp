#include <sodium.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "signing/Minisign.h"

namespace korvel::signing {

namespace fs = std::filesystem;

namespace {

// A path as UTF-8, for messages: string() would use the ANSI code page on Windows, which cannot hold every
// name.
std::string Shown(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Key files are two short lines; a larger file is no key file and is not read whole.
std::string ReadKeyFile(const fs::path& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw SignatureError(std::string(what) + ": cannot read " + Shown(path));
    }
    std::string text;
    text.resize(kMaxSignatureFileSize + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        throw SignatureError(std::string(what) + ": cannot read " + Shown(path));
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxSignatureFileSize) {
        throw SignatureError(std::string(what) + ": " + Shown(path) + " is too large for a key file");
    }
    return text;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Opens path for writing, creating it; nullptr when it exists already or cannot be made.
std::FILE* CreateExclusively(const fs::path& path) {
#ifdef _WIN32
    // The wide name, so that any path works; the C runtime of Windows knows no "x" mode.
    const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "wb");
    if (file == nullptr) {
        ::_close(fd);
    }
    return file;
#else
    return std::fopen(path.c_str(), "wbx");
#endif
}

// Creates path, which must not exist yet, and writes text into it. An owner-only file gets its permissions
// while it is still empty, before the secret goes in.
void WriteNewFile(const fs::path& path, std::string_view text, bool ownerOnly) {
    std::unique_ptr<std::FILE, FileCloser> file(CreateExclusively(path));
    if (!file) {
        throw SignatureError("cannot create " + Shown(path));
    }
    if (ownerOnly) {
        std::error_code error;
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                        error);
        if (error) {
            file.reset();
            fs::remove(path, error);
            throw SignatureError("cannot restrict the permissions of " + Shown(path));
        }
    }
    bool written =
        std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() && std::fflush(file.get()) == 0;
    bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        std::error_code error;
        fs::remove(path, error);
        throw SignatureError("cannot write " + Shown(path));
    }
}

}  // namespace

PublicKey ReadPublicKeyFile(const fs::path& path) {
    return ParsePublicKey(ReadKeyFile(path, "public key"));
}

SecretKey ReadSecretKeyFile(const fs::path& path, std::string_view password) {
    return ParseSecretKey(ReadKeyFile(path, "secret key"), password);
}

void WriteKeyPair(const KeyPair& keyPair, const fs::path& publicPath, const fs::path& secretPath,
                  std::string_view password, KdfLimits limits, KeyFileWriter write) {
    if (write == nullptr) {
        write = WriteNewFile;
    }
    for (const auto& path : {publicPath, secretPath}) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(path, error))) {
            throw SignatureError(Shown(path) + " already exists; a key file is never overwritten");
        }
    }
    // The slow part first, so that no half pair is left behind when it fails.
    std::string secretText = SecretKeyFileText(keyPair.secretKey, password, limits);
    struct Wipe {
        std::string& text;
        ~Wipe() { sodium_memzero(text.data(), text.size()); }
    } wipe{secretText};
    write(secretPath, secretText, true);
    try {
        write(publicPath, PublicKeyFileText(keyPair.publicKey), false);
    } catch (...) {
        std::error_code error;
        fs::remove(secretPath, error);
        throw;
    }
}

}  // namespace korvel::signing
