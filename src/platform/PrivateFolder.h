#pragma once

#include <filesystem>
#include <vector>

namespace korvel::platform {

// Creates the folder at path, and every missing folder above it, each one accessible to the current user
// only from the moment it exists. Folders that already exist are left exactly as they are, their permissions
// included. Throws std::system_error when a folder cannot be created.
void CreatePrivateFolders(const std::filesystem::path& path);

// The folders of path, itself included, that do not exist yet, the outermost first.
std::vector<std::filesystem::path> MissingFolders(const std::filesystem::path& path);

}  // namespace korvel::platform
