#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test {

// The whole file as bytes; empty if it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces the file's content with these bytes.
void WriteFile(const std::filesystem::path& path, const std::string& content);
// The names of what a folder holds, sorted so that a listing compares as a whole.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder);

}  // namespace test
