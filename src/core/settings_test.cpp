/*
 * Tests the fixed-layout configuration codec and the records around it. A hand-built image with
 * every field at its offset must decode and re-encode byte for byte. Short or unterminated input
 * must be rejected or decoded with defaults as shown, the attribute code and mask must convert
 * both ways, and the fixed-size domain, AKA, node-index and script records must decode and encode.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/unit_support.h"

namespace core {
namespace {

// Copies the text without its NUL; the zero-filled buffer supplies the terminator as long as the
// text is shorter than its field.
void put_text_at(std::string& b, std::size_t offset, const char* text) { std::memcpy(&b[offset], text, std::strlen(text)); }

using namespace testing_support;

// A configuration laid out by hand from the offset table, every field set.
std::string hand_config() {
  // 2065 is where the last field, the 16-bit code at 2063, ends; text fields sit 255 bytes apart
  // (12, 267, 522, ...), room for 254 characters and a NUL.
  std::string b(2065, '\0');
  put_text_at(b, 0, "VESKARO");
  b[8] = 1;
  put_text_at(b, 12, "c:\\fido\\netmail\\*.msg");
  put_text_at(b, 267, "veskaro.log");
  put_text_at(b, 522, "2:450/12@fidonet");
  put_text_at(b, 777, "+0200");
  put_text_at(b, 1032, "/srv/files");
  b[1287] = 1;
  b[1288] = 2;
  put_text_at(b, 1289, "Sysop Name");
  // Numbers are stored low byte first: 0x2C + 0x01 * 256 = 300.
  b[1544] = 0x2C; b[1545] = 0x01;  // uue_line_limit 300
  b[1546] = 3;
  put_text_at(b, 1547, "NPD,ENC");
  b[1802] = 2;                    // stop_mode
  b[1804] = 0xFF; b[1805] = 0x01; // log_mask 0x01FF
  put_text_at(b, 1806, "pkt");
  b[2061] = 0x00; b[2062] = 0x04; // packed_clear_attrs code 0x0400
  b[2063] = 0x08; b[2064] = 0x80; // packed_set_attrs code 0x8008
  return b;
}

TEST(ConfigFile, DecodesEveryFieldAtItsOffset) {
  std::string bytes = hand_config();
  Config c;
  ASSERT_TRUE(decode_config(byte_view(bytes), c));
  EXPECT_EQ(c.version, 1u);
  EXPECT_EQ(c.scan_mask, "c:\\fido\\netmail\\*.msg");
  EXPECT_EQ(c.log_path, "veskaro.log");
  EXPECT_EQ(c.main_address, "2:450/12@fidonet");
  EXPECT_EQ(c.utc_offset, "+0200");
  EXPECT_EQ(c.attach_dir, "/srv/files");
  EXPECT_EQ(c.kill_sent_created, 1);
  EXPECT_EQ(c.add_intl, 2);
  EXPECT_EQ(c.sysop_name, "Sysop Name");
  EXPECT_EQ(c.uue_line_limit, 300);
  EXPECT_EQ(c.update_lastread, 3);
  EXPECT_EQ(c.allowed_flags, "NPD,ENC");
  EXPECT_EQ(c.stop_mode, 2);
  EXPECT_EQ(c.log_mask, 0x01FF);
  EXPECT_EQ(c.pkt_dir, "pkt");
  EXPECT_EQ(c.packed_clear_attrs, 0x0400);
  EXPECT_EQ(c.packed_set_attrs, 0x8008);
  // Re-encoding gives the same bytes, so the encoder writes zeros wherever no field is set.
  EXPECT_EQ(encode_config(c), bytes);
}

TEST(ConfigFile, ShortFilesAndFieldsWithoutNul) {
  Config c;
  // Input shorter than the signature, a different signature, and a non-NUL byte right after the
  // signature are each rejected.
  EXPECT_FALSE(decode_config(byte_view(std::string("VESKAR", 6)), c));
  EXPECT_FALSE(decode_config(byte_view(std::string("VESKARP\0", 8)), c));
  EXPECT_FALSE(decode_config(byte_view(std::string("VESKAROX\x01\0\0\0", 12)), c));
  // Twelve bytes (signature, NUL, version) already decode; every later field gets its empty or
  // zero value.
  std::string minimal("VESKARO\0\x01\0\0\0", 12);
  ASSERT_TRUE(decode_config(byte_view(minimal), c));
  EXPECT_EQ(c.version, 1u);
  EXPECT_EQ(c.scan_mask, "");
  EXPECT_EQ(c.log_mask, 0);
  // Fields are read as far as the input goes: within 300 bytes log_path at 267 still holds its
  // whole text, while main_address at 522 lies past the end.
  std::string cut = hand_config().substr(0, 300);  // ends inside log_path
  ASSERT_TRUE(decode_config(byte_view(cut), c));
  EXPECT_EQ(c.log_path, "veskaro.log");
  EXPECT_EQ(c.main_address, "");
  std::string full = hand_config();
  // A field with no NUL keeps 254 characters, and the next field is still read at its own offset,
  // 267.
  std::memset(&full[12], 'm', 255);  // scan_mask with no NUL at all
  ASSERT_TRUE(decode_config(byte_view(full), c));
  EXPECT_EQ(c.scan_mask, std::string(254, 'm'));
  EXPECT_EQ(c.log_path, "veskaro.log");
}

TEST(ConfigFile, AttributeMaskCodeSkipsBitTen) {
  struct Case {
    std::uint16_t code;
    std::uint16_t mask;
  };
  const Case cases[] = {
      {0x0400, 0x0800},  // code bit 10 is FRQ, attribute bit 11
      {0x03FF, 0x03FF},
      {0x4000, 0x8000},  // URQ
      {0x8000, 0x0000},  // code bit 15 has no effect
      {0x7FFF, 0xFBFF},
  };
  for (const Case& c : cases) {
    // Code bits 0-9 give mask bits 0-9 and code bits 10-14 give mask bits 11-15, so 0x7FFF sets
    // every mask bit but bit 10: 0xFBFF.
    EXPECT_EQ(attribute_mask_from_code(c.code), c.mask) << c.code;
    // Mask 0 maps back to code 0, not 0x8000, so that case is checked in one direction only.
    if (c.code != 0x8000) {
      EXPECT_EQ(attribute_code_from_mask(c.mask), c.code) << c.mask;
    }
  }
}

TEST(DataRecords, HandLaidRecordsDecode) {
  std::string dmn(769, '\0');
  put_text_at(dmn, 0, "@fidonet");
  put_text_at(dmn, 255, "/var/spool/outbound");
  dmn[510] = 1;
  dmn[511] = 1;
  dmn[512] = 2;
  put_text_at(dmn, 514, "1,2,3");
  DomainRecord d;
  ASSERT_TRUE(decode_domain_record(byte_view(dmn), d));
  EXPECT_EQ(d.name, "@fidonet");
  EXPECT_EQ(d.outbound, "/var/spool/outbound");
  EXPECT_EQ(d.is_default, 1);
  EXPECT_EQ(d.has_main_zone, 1);
  EXPECT_EQ(d.main_zone, 2);
  EXPECT_EQ(d.zones, "1,2,3");
  EXPECT_EQ(encode_domain_record(d), dmn);
  EXPECT_FALSE(decode_domain_record(byte_view(dmn.substr(0, 768)), d));

  std::string aka(765, '\0');
  put_text_at(aka, 0, "21");
  put_text_at(aka, 255, "1");
  put_text_at(aka, 510, "21:1/100@fsxnet");
  netmail::AkaRecord a;
  ASSERT_TRUE(decode_aka_record(byte_view(aka), a));
  EXPECT_EQ(a.zone, "21");
  EXPECT_EQ(a.net, "1");
  EXPECT_EQ(a.address, "21:1/100@fsxnet");
  EXPECT_EQ(encode_aka_record(a), aka);

  // Zone, net and node are little-endian 16-bit numbers (0x01C2 = 450), followed by a reserved
  // word that re-encodes unchanged.
  std::string ndx("\x02\x00\xC2\x01\x0C\x00\xFF\xFF", 8);
  netmail::NodeIndexRecord n;
  ASSERT_TRUE(decode_node_index_record(byte_view(ndx), n));
  EXPECT_EQ(n.zone, 2);
  EXPECT_EQ(n.net, 450);
  EXPECT_EQ(n.node, 12);
  EXPECT_EQ(encode_node_index_record(n), ndx);
  // A script record is the name NUL-padded to 255 bytes.
  EXPECT_EQ(encode_script_record("a.scr"), std::string("a.scr") + std::string(250, '\0'));
}

}  // namespace
}  // namespace core
