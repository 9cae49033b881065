#pragma once

#include <string>

namespace korvel::cli {

// The options that every command working on an installation takes.
struct CommonOptions {
    std::string appDir;
    std::string baseUrl;
};

}  // namespace korvel::cli
