// A Squish base as a netmail area (message_area.h). Files: "<base>.sqd"
// (base header and message frames), "<base>.sqi" (index) and "<base>.sql"
// (lastread, left to the readers). Numbers little-endian.
//
// SquishBaseHeader, 256 bytes at the start of the data file:
//   0 len(u16, 256)   2 reserved(u16)   4 num_msg   8 high_msg   12 skip_msg
//   16 high_water     20 uid (next unique id)       24 base name[80]
//   104 begin_frame   108 last_frame   112 free_frame   116 last_free_frame
//   120 end_frame     124 max_msg      128 keep_days(u16)   130 sz_sqhdr(u16, 28)
//   132 reserved[124]
// Frame header, 28 bytes: 0 id 0xAFAE4453  4 next_frame  8 prev_frame
//   12 frame_length  16 msg_length  20 clen  24 frame_type(u16: 0 normal,
//   1 free, 3 being updated)  26 reserved(u16)
// A message: the 238-byte XMSG, `clen` bytes of control information (the
// ^A lines run together, NUL-terminated), then the text.
// XMSG: 0 attr(u32)  4 from[36]  40 to[36]  76 subject[72]
//   148 orig zone/net/node/point(u16 each)  156 dest (the same)
//   164 date_written (DOS date, time)  168 date_arrived  172 utc_ofs(s16)
//   174 replyto  178 replies[9]  214 umsgid  218 ftsc_date[20]
// Index record, 12 bytes: frame offset, umsgid, hash of the receiver name.
//
// A message is named by its UMSGID ("SQUISH:<base>#<umsgid>"), which stays
// while other messages come and go. As a `*.msg` file it has the XMSG's
// names, subject, FTS date text, nets and nodes and the low 16 attribute
// bits (the higher ones are kept when a command changes those), reply_to
// and next_reply from replyto and replies[0]; its text is the control lines
// (each ended by CR) and then the stored text, so a message comes back as it
// went in. Changes hold the lock on byte 0 of the data file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/message_area.h"
#include "platform/bytes.h"

namespace netmail {

constexpr std::size_t squish_base_header_size = 256;
constexpr std::size_t squish_frame_header_size = 28;
constexpr std::size_t squish_xmsg_size = 238;
constexpr std::size_t squish_index_record_size = 12;
constexpr std::uint32_t squish_frame_id = 0xAFAE4453;
constexpr std::uint16_t squish_frame_normal = 0;
constexpr std::uint16_t squish_frame_free = 1;
constexpr std::uint32_t squish_attr_uid = 0x00020000;

struct SquishBaseHeader {
  std::uint32_t num_msg = 0;
  std::uint32_t high_msg = 0;
  std::uint32_t skip_msg = 0;
  std::uint32_t high_water = 0;
  std::uint32_t uid = 1;
  std::string base_name;
  std::uint32_t begin_frame = 0;
  std::uint32_t last_frame = 0;
  std::uint32_t free_frame = 0;
  std::uint32_t last_free_frame = 0;
  std::uint32_t end_frame = squish_base_header_size;
  std::uint32_t max_msg = 0;
  std::uint16_t keep_days = 0;
};

std::string encode_squish_base_header(const SquishBaseHeader& header);
// False on fewer than 256 bytes or a len field other than 256.
bool decode_squish_base_header(platform::Bytes bytes, SquishBaseHeader& header);

struct SquishFrameHeader {
  std::uint32_t next_frame = 0;
  std::uint32_t prev_frame = 0;
  std::uint32_t frame_length = 0;
  std::uint32_t msg_length = 0;
  std::uint32_t clen = 0;
  std::uint16_t frame_type = squish_frame_normal;
};

std::string encode_squish_frame_header(const SquishFrameHeader& header);
// False on fewer than 28 bytes or a wrong id.
bool decode_squish_frame_header(platform::Bytes bytes, SquishFrameHeader& header);

// The receiver-name hash of the index (without the "read" bit).
std::uint32_t squish_hash(std::string_view name);

class SquishArea : public MessageArea {
 public:
  explicit SquishArea(AreaText area) : area_(std::move(area)) {}

  // Every message of the index, in message order (a base that cannot be
  // read lists none).
  std::vector<std::string> list(std::string_view mask) override;
  bool open(const std::string& name, StoredMessage& msg, bool writable) override;
  // Adds the message at the end of the base (a missing base is made whole
  // first): create_failed when it cannot be made or opened, is damaged or
  // stays locked; write_failed when a write failed (the base is unchanged).
  AddResult add(std::string_view bytes) override;
  // Sets the base header and the message chain from the index when a killed
  // writer left them apart.
  void set_right() override;

  struct Shared;

 private:
  bool open_files(bool writable);
  AreaText area_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace netmail
