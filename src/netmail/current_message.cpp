/*
 * Resets the per-message record, moving the path out and back around the reset.
 */
#include "netmail/current_message.h"

namespace netmail {

void CurrentMessage::reset_for_next() {
  std::string path = std::move(msg_path);
  stored.close();
  *this = CurrentMessage{};
  msg_path = std::move(path);
}

}  // namespace netmail
