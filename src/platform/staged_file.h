// New files that appear under their final name whole or not at all, and the
// hidden temporary files such staging may leave behind after a kill.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/status.h"

namespace platform {

// A new file that appears under its final name whole or not at all: its
// bytes are written into an unnamed file of the target directory (or, where
// the file system has none, a hidden temporary name beginning with
// ".veskaro-" and ending in ".tmp"), then published under a name that must be
// free. What is not published is gone when the object goes; a kill leaves at
// most a hidden temporary file, which remove_stale_temporaries clears.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  ~StagedFile();

  // Writes `bytes` into a new file of `directory` (dropping what was staged
  // before); on a failure nothing stays staged.
  Status stage(std::string_view directory, std::string_view bytes);
  // Gives the staged file the name `path` (in the same directory) if that is
  // free. name_taken() when it is not: the file stays staged for another
  // name. With `keep`, the published file stays open in it.
  Status publish(std::string_view path, File* keep = nullptr);
  // True between a successful stage() and publish().
  bool is_staged() const { return fd_ >= 0; }

 private:
  void discard();
  Status open_named();
  int fd_ = -1;
  std::string directory_;
  std::string temp_path_;  // the hidden name, when the system had no unnamed file
};

// True for a name that StagedFile uses for its hidden temporary files.
bool is_staging_name(std::string_view name);
// Removes the hidden temporary files of `directory` left by runs that are
// gone (their process id is no longer alive). A sweep that does what it can:
// a name it cannot remove stays for the next run.
void remove_stale_temporaries(std::string_view directory);

}  // namespace platform
