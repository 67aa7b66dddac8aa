#include "platform/status.h"

#include <errno.h>
#include <string.h>

namespace platform {

Status Status::not_supported() { return Status(ENOTSUP); }

bool Status::missing() const { return code_ == ENOENT; }

bool Status::name_taken() const { return code_ == EEXIST; }

bool Status::no_space() const { return code_ == ENOSPC || code_ == EDQUOT; }

// A lock attempt that meets another process's lock fails with EAGAIN or, on
// some systems, EACCES; File keeps only EAGAIN for it (see set_lock).
bool Status::busy() const { return code_ == EAGAIN || code_ == EWOULDBLOCK; }

std::string Status::text() const { return strerror(code_); }

}  // namespace platform
