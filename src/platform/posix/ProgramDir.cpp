#include "platform/ProgramDir.h"

#include <filesystem>

namespace korvel::platform {

std::string ProgramPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string ProgramDir() { return std::filesystem::path(ProgramPath()).parent_path().string(); }

std::string ProgramSiblingFile(const std::string& ext) {
    return std::filesystem::path(ProgramPath()).replace_extension(ext).string();
}

}  // namespace korvel::platform
