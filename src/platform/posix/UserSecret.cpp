#include "platform/UserSecret.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::platform {

namespace {

namespace fs = std::filesystem;

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

void InitSodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot be initialised");
    }
}

// $XDG_CONFIG_HOME/korvel-updater, else ~/.config/korvel-updater.
fs::path KeyFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        return fs::path(xdg) / "korvel-updater";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        throw std::runtime_error("no home folder for the user's key");
    }
    return fs::path(home) / ".config" / "korvel-updater";
}

fs::path KeyPath() {
    return KeyFolder() / "user.key";
}

// Closes the descriptor however the scope is left.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The key from its file; nothing when there is no file or it does not hold exactly one key.
std::optional<Key> ReadKey(const fs::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw std::runtime_error("cannot read the user's key " + path.string());
    }
    Key key{};
    std::size_t done = 0;
    while (done < key.size()) {
        ssize_t n = ::read(fd.get(), key.data() + done, key.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    char extra = 0;
    if (::read(fd.get(), &extra, 1) != 0) {
        return std::nullopt;
    }
    return key;
}

void WriteAll(int fd, const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw std::runtime_error("cannot write the user's key");
        }
        done += static_cast<std::size_t>(n);
    }
}

// A new random key, written whole to a private temporary file and linked into place, so that two programs
// starting at once agree on one key and nobody reads a half-written one.
Key CreateKey(const fs::path& path) {
    fs::path folder = path.parent_path();
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot create the folder of the user's key " + folder.string());
    }
    Key key{};
    randombytes_buf(key.data(), key.size());

    std::string temp = (folder / "user.key.XXXXXX").string();
    int raw = ::mkstemp(temp.data());
    if (raw < 0) {
        throw std::runtime_error("cannot create the user's key in " + folder.string());
    }
    {
        FileDescriptor fd(raw);
        try {
            if (::fchmod(fd.get(), 0600) != 0) {
                throw std::runtime_error("cannot protect the user's key");
            }
            WriteAll(fd.get(), key.data(), key.size());
            if (::fsync(fd.get()) != 0) {
                throw std::runtime_error("cannot write the user's key");
            }
        } catch (...) {
            ::unlink(temp.c_str());
            throw;
        }
    }
    int linked = ::link(temp.c_str(), path.c_str());
    int linkError = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
        if (linkError == EEXIST) {
            if (auto existing = ReadKey(path)) {
                return *existing;
            }
        }
        throw std::runtime_error("cannot create the user's key " + path.string());
    }
    return key;
}

std::string ToBase64(const std::vector<unsigned char>& bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

std::optional<std::vector<unsigned char>> FromBase64(std::string_view text) {
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

}  // namespace

std::string ProtectForUser(std::string_view plain) {
    InitSodium();
    fs::path path = KeyPath();
    auto key = ReadKey(path);
    if (!key) {
        if (fs::exists(path)) {
            throw std::runtime_error("the user's key " + path.string() + " is damaged");
        }
        key = CreateKey(path);
    }
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), sealed.data(),
                          key->data());
    sodium_memzero(key->data(), key->size());
    return ToBase64(sealed);
}

std::optional<std::string> UnprotectForUser(std::string_view text) {
    InitSodium();
    auto sealed = FromBase64(text);
    if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    std::optional<Key> key;
    try {
        key = ReadKey(KeyPath());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!key) {
        return std::nullopt;
    }
    std::size_t cipherSize = sealed->size() - crypto_secretbox_NONCEBYTES;
    std::string plain(cipherSize - crypto_secretbox_MACBYTES, '\0');
    int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                            sealed->data() + crypto_secretbox_NONCEBYTES, cipherSize,
                                            sealed->data(), key->data());
    sodium_memzero(key->data(), key->size());
    if (opened != 0) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace korvel::platform
