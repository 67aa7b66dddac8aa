// Message areas: where stored messages live, and the texts that name them.
// An area is a folder of `*.msg` files (MsgDirectory, msg_directory.h), a
// JAM base (JamArea, jam_area.h) or a Squish base (SquishArea,
// squish_area.h); each kind is one
// implementation of `MessageArea` beside the others. Whatever the kind, a
// message is opened as the `*.msg` file a tosser would export from it (the
// 190-byte header, then the text with every control line), and a new message
// is added from those bytes.
//
// An area text is a folder, or "JAM:<base>" / "SQUISH:<base>" (the base's
// path without extension, the prefix in any case). A message of a base is
// named "<area text>#<number>" wherever a message file name appears.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/stored_message.h"

namespace netmail {

enum class AreaKind { msg_directory, jam_base, squish_base };

struct AreaText {
  AreaKind kind = AreaKind::msg_directory;
  std::string path;  // the folder, or the base path without extension
  std::string text;  // the area text as given
};

// Reads an area text; anything without a base prefix is a folder.
AreaText parse_area_text(std::string_view text);
// "<area text>#<number>".
std::string base_message_name(std::string_view area_text, std::uint32_t number);
// Splits the name of a message of a base ("JAM:/x/netmail#12"): false for
// any other text (a file path).
bool parse_base_message_name(std::string_view name, AreaText& area, std::uint32_t& number);

enum class AddOutcome {
  added,             // the message is in the area under `path`
  lastread_failed,   // the lastread file could be neither opened nor created
  create_failed,     // no message could be made (folder missing or read-only, area full, base locked or damaged)
  write_failed,      // the message could not be written whole (`path`: the name it was meant for)
};

struct AddResult {
  AddOutcome outcome = AddOutcome::create_failed;
  std::string path;  // the new message's name; the lastread path on lastread_failed
};

class MessageArea {
 public:
  virtual ~MessageArea() = default;
  // The names of the messages matching `mask` (a wildcard over file names;
  // a base lists every message that is not deleted, in number order), never
  // the area's own temporary files.
  virtual std::vector<std::string> list(std::string_view mask) = 0;
  // Opens the message `name` (as list gave it), for changing too unless
  // `writable` is false. False when it cannot be opened (msg.error()).
  virtual bool open(const std::string& name, StoredMessage& msg, bool writable) = 0;
  // Adds a whole message (the bytes of a `*.msg` file) as the area's next
  // message; a base that does not exist is made whole first.
  virtual AddResult add(std::string_view bytes) = 0;
  // Before a scan that may change the area: sets right what a killed run
  // (of this or another program) left half done in the area's own records
  // (a base's counters and chains), under the area's lock. Nothing for a
  // folder.
  virtual void set_right() {}
};

struct MessageNumberMemos;

// The area an area text names. `update_lastread` and `memos` concern
// folders (msg_directory.h).
std::unique_ptr<MessageArea> make_message_area(const AreaText& area, bool update_lastread, MessageNumberMemos& memos);

}  // namespace netmail
