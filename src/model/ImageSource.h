#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace korvel {

// Random access to the bytes of a program file. The readers of version data take only the few parts they
// need (headers, tables, one resource), so a file of hundreds of megabytes costs no more than a small one.
class ImageSource {
  public:
    virtual ~ImageSource() = default;

    virtual std::uint64_t Size() const = 0;
    // Fills out with size bytes from offset; false, and out unspecified, when they are not all there.
    virtual bool ReadAt(std::uint64_t offset, std::size_t size, std::string& out) = 0;
};

// A file image already in memory (the fuzzer, tests); the bytes must outlive the object.
class MemoryImage final : public ImageSource {
  public:
    explicit MemoryImage(std::string_view bytes) : bytes_(bytes) {}

    std::uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(std::uint64_t offset, std::size_t size, std::string& out) override;

  private:
    std::string_view bytes_;
};

// A file on disk, read by seeking; the file stays open for the object's lifetime.
class FileImage final : public ImageSource {
  public:
    explicit FileImage(const std::string& path);

    bool IsOpen() const { return stream_.is_open(); }
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, std::size_t size, std::string& out) override;

  private:
    std::ifstream stream_;
    std::uint64_t size_ = 0;
};

}  // namespace korvel
