/*
 * Creates the folder with mkdtemp, which replaces the six X characters with a unique name and
 * makes the folder.
 */
#include "support/TestSupport.h"

#include <stdlib.h>

#include <stdexcept>

namespace korvel::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "korvel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

}  // namespace korvel::test
