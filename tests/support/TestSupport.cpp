/*
 * Implements the file, data and environment helpers shared by the tests. TempDir removes its
 * directory tree in the destructor, even after tests made parts of it read-only. ReadFileBytes and
 * WriteFileBytes move exact bytes and throw with the path on failure. ProgramLikeData builds
 * repeatable pseudo-random data from a seed. ServerPort, SourceDir and BinaryDir locate test
 * servers and the build and source trees.
 */
#include "support/TestSupport.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace korvel::test {

namespace fs = std::filesystem;

namespace {

// A path in messages, as UTF-8 on every system.
std::string PathText(const fs::path& path) {
    // Copies the UTF-8 code units one by one into a plain string, so paths print the same way on
    // every platform.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

TempDir::~TempDir() {
    // The error_code overloads keep the destructor from throwing; iteration stops at the first
    // error.
    std::error_code ec;
    // Tests make files read-only; make everything writable again so that removal cannot fail.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Each entry gets owner permissions before the iterator descends into it, so a read-only
        // directory can still be listed and emptied.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + PathText(path));
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
    // Truncation makes the file hold exactly `bytes`, even when it replaces a longer file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open and a failed write give the same error.
    if (!out) {
        throw std::runtime_error("cannot write " + PathText(path));
    }
}

std::string ProgramLikeData(std::size_t size, unsigned seed) {
    using namespace std::string_view_literals;
    static constexpr std::string_view words[] = {"\x55\x48\x89\xe5"sv,
                                                 "\x48\x83\xec\x20"sv,
                                                 "\xe8\x00\x00\x00\x00"sv,
                                                 "\xc3"sv,
                                                 "TObject"sv,
                                                 "Create"sv,
                                                 "Destroy"sv,
                                                 "\x00\x00\x00\x00"sv,
                                                 "System.SysUtils"sv,
                                                 "\x8b\x45\xfc"sv,
                                                 "\x90\x90"sv};
    std::mt19937 random(seed);
    std::string data;
    // The last append can overshoot `size` by up to one table entry; the extra 16 bytes of
    // capacity cover that, and the resize below trims the data to exactly `size`.
    data.reserve(size + 16);
    while (data.size() < size) {
        // About one step in four appends a single random byte; the other steps append a whole
        // table entry.
        if (random() % 4 == 0) {
            data.push_back(static_cast<char>(random() & 0xff));
        } else {
            data.append(words[random() % std::size(words)]);
        }
    }
    data.resize(size);
    return data;
}

int ServerPort(std::string_view name) {
    const fs::path file = BinaryDir() / "servers" / (std::string(name) + ".port");
    std::ifstream in(file);
    int port = 0;
    // A missing file, unreadable text or a number outside 1..65535 all mean the server is not
    // running.
    if (!(in >> port) || port <= 0 || port > 65535) {
        throw std::runtime_error("no server " + std::string(name) + " is running (" + file.string() + ")");
    }
    return port;
}

fs::path SourceDir() {
    // Both directories come from macros supplied at compile time, not from the working directory.
    return KORVEL_SOURCE_DIR;
}
fs::path BinaryDir() {
    return KORVEL_BINARY_DIR;
}

}  // namespace korvel::test
