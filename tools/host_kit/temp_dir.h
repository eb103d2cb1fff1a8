#pragma once

#include <filesystem>
#include <string>

namespace host_kit {

// A fresh directory of its own under the system's temporary folder, removed
// with everything in it when the object ends. The path is empty when the
// directory could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "velkaro");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool created() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Leaves the directory behind, for files a user reads afterwards.
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

}  // namespace host_kit
