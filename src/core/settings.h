// The read-only settings of a run: the settings file "veskaro.cfg" (Config,
// 2065 bytes) and the four data files "veskaro.ndx", "veskaro.msk",
// "veskaro.dmn" and "veskaro.aka": their record layouts, encoders and
// decoders, and their loading at start-up.
//
// Config layout (little-endian, no gaps):
//   0    magic[8] "VESKARO"     1288 add_intl u8          1806 pkt_dir[255]
//   8    version u32 (1)        1289 sysop_name[255]      2061 packed_clear_attrs u16
//   12   scan_mask[255]         1544 uue_line_limit u16   2063 packed_set_attrs u16
//   267  log_path[255]          1546 update_lastread u8
//   522  main_address[255]      1547 allowed_flags[255]
//   777  utc_offset[255]        1802 stop_mode u16
//   1032 attach_dir[255]        1804 log_mask u16
//   1287 kill_sent_created u8
// NodeIndexRecord (8): zone u16, net u16, node u16, reserved u16.
// Script record (255): the path of a script.
// DomainRecord (769): name[255], outbound[255] @255, is_default u8 @510,
//   has_main_zone u8 @511, main_zone u16 @512, zones[255] @514.
// AkaRecord (765): zone[255], net[255] @255, address[255] @510.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/event_log.h"

#include "netmail/fido_address.h"
#include "platform/bytes.h"

namespace core {



constexpr std::size_t config_size = 2065;
constexpr std::size_t text_field_width = 255;
constexpr std::size_t node_index_record_size = 8;
constexpr std::size_t script_record_size = 255;
constexpr std::size_t domain_record_size = 769;
constexpr std::size_t aka_record_size = 765;
constexpr std::uint32_t config_version = 1;
inline constexpr char config_magic[] = "VESKARO";

struct Config {
  std::string magic = config_magic;
  std::uint32_t version = config_version;
  std::string scan_mask;
  std::string log_path;
  std::string main_address;
  std::string utc_offset;
  std::string attach_dir;
  std::uint8_t kill_sent_created = 0;
  std::uint8_t add_intl = 0;
  std::string sysop_name;
  std::uint16_t uue_line_limit = 0;
  std::uint8_t update_lastread = 0;
  std::string allowed_flags;
  std::uint16_t stop_mode = 0;
  std::uint16_t log_mask = 0;
  std::string pkt_dir;
  std::uint16_t packed_clear_attrs = 0;  // attribute mask code
  std::uint16_t packed_set_attrs = 0;    // attribute mask code
};

struct DomainRecord {
  std::string name;
  std::string outbound;
  std::uint8_t is_default = 0;
  std::uint8_t has_main_zone = 0;
  std::uint16_t main_zone = 0;
  std::string zones;
};

// The attribute mask code leaves out attribute bit 10: code bits 0-9 are
// attribute bits 0-9, code bits 10-14 are attribute bits 11-15.
std::uint16_t attribute_mask_from_code(std::uint16_t code);
std::uint16_t attribute_code_from_mask(std::uint16_t mask);

std::string encode_config(const Config& config);
// Decodes as much as `bytes` holds; fields past its end are zero or empty.
// Returns false when the magic is not "VESKARO" (also on fewer than 8 bytes).
bool decode_config(platform::Bytes bytes, Config& config);

std::string encode_node_index_record(const netmail::NodeIndexRecord& record);
bool decode_node_index_record(platform::Bytes bytes, netmail::NodeIndexRecord& record);
std::string encode_script_record(const std::string& path);
std::string encode_domain_record(const DomainRecord& record);
bool decode_domain_record(platform::Bytes bytes, DomainRecord& record);
std::string encode_aka_record(const netmail::AkaRecord& record);
bool decode_aka_record(platform::Bytes bytes, netmail::AkaRecord& record);

// Config and the four lists, loaded once at start-up and read-only after.
struct Settings {
  Config config;
  netmail::NodeIndex node_index;
  // "veskaro.ndx" could not be opened: the run goes on, but no nodelist
  // condition may answer (require_node_index).
  bool node_index_missing = false;
  std::vector<std::string> script_list;
  std::vector<DomainRecord> domain_list;
  std::vector<netmail::AkaRecord> aka_list;
};

// Reads "veskaro.cfg" and the four data files of the working directory into
// `settings` and points `log` at the configured log file and mask. Logs the
// Warning "veskaro.conf is newer than veskaro.cfg; run veskaro-setup" when a
// text configuration beside it was changed after it was compiled. Prints the loading lines on the console and
// logs the events of the data files; ends the run through quit_program with
// 1 (configuration missing, foreign or of another version), 4 (node index
// empty or corrupt), 6 (domain file missing, empty or corrupt), 2 or 8 (out
// of memory). Short records at the end of a file are dropped silently.
void load_settings(Settings& settings, EventLog& log);

// The text of a missing node index, logged as a Warning at start-up and as
// the Error that ends the run at the first condition that needs the index.
inline constexpr char node_index_missing_text[] = "Can't open veskaro.ndx, run nodelist compiler.";

// Called by every command that asks the node index. When the index could not
// be opened, logs node_index_missing_text (Error) and ends the run with exit
// code 4, the current message untouched: no verdict is given without a
// nodelist. Returns otherwise.
void require_node_index(const Settings& settings, EventLog& log);

}  // namespace core
