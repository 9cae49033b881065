/*
 * Bounds-checked reads for an image held in memory and for one read from disk. Both refuse any
 * range that is not wholly inside the size, and FileImage takes its size once, when it is
 * constructed.
 */
#include "model/ImageSource.h"

#include <filesystem>

#include "model/Paths.h"

namespace korvel {

namespace {

// Subtracts instead of adding so that offset + size cannot overflow. Example: offset 10, size 5
// and total 12 fail because 5 > 2.
bool InRange(std::uint64_t offset, std::size_t size, std::uint64_t total) {
    return offset <= total && size <= total - offset;
}

}  // namespace

bool MemoryImage::ReadAt(std::uint64_t offset, std::size_t size, std::string& out) {
    if (!InRange(offset, size, bytes_.size())) {
        return false;
    }
    out.assign(bytes_.substr(static_cast<std::size_t>(offset), size));
    return true;
}

FileImage::FileImage(const std::string& path) {
    std::error_code error;
    const std::filesystem::path file = PathFromText(path);
    const auto size = std::filesystem::file_size(file, error);
    if (error) {
        return;
    }
    stream_.open(file, std::ios::binary);
    // A file that cannot be opened keeps size 0, so every later read is refused.
    size_ = stream_.is_open() ? size : 0;
}

bool FileImage::ReadAt(std::uint64_t offset, std::size_t size, std::string& out) {
    if (!stream_.is_open() || !InRange(offset, size, size_)) {
        return false;
    }
    out.resize(size);
    // Resets the end-of-file and fail flags left by an earlier short read, which would otherwise
    // make the seek and the read fail.
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(offset));
    stream_.read(out.data(), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(stream_.gcount()) == size;
}

}  // namespace korvel
