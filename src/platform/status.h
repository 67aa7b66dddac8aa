// The outcome of a platform call that can fail: success, or the errno the
// system gave. Every such call in this layer returns one; values come back
// through out-parameters beside it. A Status must be looked at: ignoring one
// is a compile warning, and (void) says that the failure does not matter.
#pragma once

#include <string>

namespace platform {

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  // The failure `code` (an errno); 0 gives success.
  static Status from_errno(int code) { return Status(code); }
  // The operation does not apply to this object (ENOTSUP).
  static Status not_supported();

  bool ok() const { return code_ == 0; }
  // The errno of the failure, 0 on success.
  int code() const { return code_; }
  // The name does not exist.
  bool missing() const;
  // The name is taken (an exclusive create or a rename that may not replace).
  bool name_taken() const;
  // The disk (or the user's quota) is full.
  bool no_space() const;
  // A lock that was not waited for is held by another process.
  bool busy() const;
  // The system's message for the failure ("Success" for none).
  std::string text() const;

 private:
  explicit Status(int code) : code_(code) {}
  int code_ = 0;
};

}  // namespace platform
