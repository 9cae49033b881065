/*
 * Replaces a file through a temporary one beside it. The temporary is named with a marking suffix,
 * written and flushed through TemporaryFile, and closed by Keep. ReplaceFile then renames it over
 * the target, and SyncFolder makes the rename durable, in that order.
 */
#include "platform/AtomicFile.h"

#include <random>
#include <string>
#include <system_error>

namespace korvel::platform {

bool IsTemporaryFileName(std::string_view name) {
    // The name must be longer than the suffix, so the bare suffix ".korvel-tmp" is not a temporary
    // file name.
    return name.size() > kTemporarySuffix.size() && name.ends_with(kTemporarySuffix);
}

std::filesystem::path TemporaryName(const std::filesystem::path& target) {
    static constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Six picks from 62 letters and digits.
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    // Built in the path's native character type; each ASCII character is converted to it one by
    // one.
    std::filesystem::path::string_type name = target.native();
    name += '.';
    for (int i = 0; i < 6; ++i) {
        name += static_cast<std::filesystem::path::value_type>(kLetters[pick(random)]);
    }
    for (char c : kTemporarySuffix) {
        name += static_cast<std::filesystem::path::value_type>(c);
    }
    return name;
}

std::filesystem::path WriteTemporaryFile(const std::filesystem::path& target, std::string_view bytes,
                                         const std::function<void()>& whileFlushing, NewFileAccess access) {
    // If whileFlushing or Flush throws, temp's destructor removes the file, since Keep has not
    // run.
    TemporaryFile temp(target, bytes, access);
    if (whileFlushing) {
        whileFlushing();
    }
    temp.Flush();
    return temp.Keep();
}

void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes, NewFileAccess access) {
    // Closed before the rename, which Windows refuses for an open file.
    const std::filesystem::path temporary = WriteTemporaryFile(target, bytes, {}, access);
    try {
        // On a failed rename the kept temporary is removed, and the error passes on.
        ReplaceFile(temporary, target);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
    // A bare file name lives in the current folder, so "." is synced.
    SyncFolder(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
}

}  // namespace korvel::platform
