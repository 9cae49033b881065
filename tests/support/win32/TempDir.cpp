#include "support/TestSupport.h"

#include <windows.h>

#include <random>
#include <string>
#include <system_error>

namespace korvel::test {

namespace fs = std::filesystem;

// Windows has no mkdtemp: a random name, made with a call that fails when the name is taken, so that test
// programs running side by side never share a folder.
TempDir::TempDir() {
    std::random_device device;
    std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ ::GetCurrentProcessId());
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("korvel-test-" + std::to_string(random() % 1000000000000ULL));
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = std::move(candidate);
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "cannot create a temporary folder");
}

}  // namespace korvel::test
