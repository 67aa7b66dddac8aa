// A temporary directory that goes away with its contents; the one helper
// every test layer uses for scratch files.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// A fresh directory "<prefix>XXXXXX" under the system's temporary directory,
// removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
