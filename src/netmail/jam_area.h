// A JAM base as a netmail area (message_area.h): its messages are listed,
// opened as the `*.msg` file a tosser would export from them, changed and
// deleted in place, and new ones added, each change under the base's lock
// (byte 0 of "<base>.jhr") with ModCounter raised. The file layout is in
// jam_base.h.
//
// A message as the commands see it:
//   - header: SENDERNAME, RECVRNAME and SUBJECT cut to the field widths, the
//     date text of DateWritten, nets and nodes of OADDRESS and DADDRESS,
//     TimesRead, Cost, ReplyTo, Reply1st as next_reply, and the attribute:
//     the FTS-0001 bits mapped from their JAM bits (jam_to_msg_attribute);
//     the four that JAM has no bit for (0x0400, RRC, ARQ, URQ) are kept in
//     Attribute2 at their own places;
//   - text: INTL built from the two addresses (when both zones are known),
//     FMPT and TOPT for points, MSGID, REPLY, PID, TZUTC and the other
//     control lines in subfield order, FLAGS (the words the base keeps as
//     attribute bits, DIR IMM KFS TFS LOK CFM, then the FLAGS subfield),
//     the body, then Via (FTSKLUDGE "Via ..." or TRACE), PATH and SEEN-BY
//     lines; a NUL ends it.
// Writing does the reverse: INTL, FMPT and TOPT fold into OADDRESS and
// DADDRESS (a message without INTL gets zone 0), Via lines become FTSKLUDGE
// subfields and FLAGS words with an attribute bit become that bit. Any
// control line that the reverse would not give back byte for byte is kept
// whole as FTSKLUDGE.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/jam_base.h"
#include "netmail/message_area.h"
#include "netmail/msg_header.h"

namespace netmail {

// The `*.msg` bytes of a JAM message (header, text, closing NUL); `header`
// receives the decoded header.
std::string export_jam_message(const JamMsgHeader& jam, const std::vector<JamSubfield>& subfields,
                               std::string_view text, MsgHeader& header);

// A `*.msg` file's bytes as a JAM message: the header (numbers, offsets and
// SubfieldLen left to the append), its subfields, the body and the index's
// receiver CRC. `now` is DateProcessed, and DateWritten when the date text
// cannot be read.
struct JamImport {
  JamMsgHeader header;
  std::string subfields;
  std::string text;
  std::uint32_t to_crc = jam_no_crc;
};
JamImport import_jam_message(std::string_view msg_bytes, std::uint32_t now);

// The attribute mappings (see above).
std::uint16_t jam_to_msg_attribute(std::uint32_t attribute, std::uint32_t attribute2);
void msg_to_jam_attribute(std::uint16_t msg_attribute, std::uint32_t& attribute, std::uint32_t& attribute2);

class JamArea : public MessageArea {
 public:
  // `memos` remembers the bases whose ActiveMsgs this run has checked.
  JamArea(AreaText area, MessageNumberMemos& memos) : area_(std::move(area)), memos_(memos) {}

  // Every message that is not deleted, by number (a base that cannot be
  // read lists none).
  std::vector<std::string> list(std::string_view mask) override;
  bool open(const std::string& name, StoredMessage& msg, bool writable) override;
  // Adds the message under the next number: create_failed when the base
  // cannot be made or opened, is damaged or stays locked; write_failed when
  // a write failed (the base is put back as it was).
  AddResult add(std::string_view bytes) override;
  // Has the next list() set ActiveMsgs from the index when a killed change
  // left it off.
  void set_right() override;

  struct Shared;

 private:
  bool open_files(bool writable);
  void set_active_count(std::uint32_t live);
  AreaText area_;
  MessageNumberMemos& memos_;
  bool set_right_ = false;
  std::shared_ptr<Shared> shared_;
};

}  // namespace netmail
