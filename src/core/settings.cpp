/*
 * Reads the binary configuration and the four record files of the working directory into Settings,
 * and converts between those fixed-size records and their fields. Each data file is read whole,
 * split by for_each_record into complete records, decoded and appended. A missing, short or
 * memory-exhausting file either logs a Warning and goes on, or logs an Error and ends the run
 * through quit_program with that file's exit code. load_settings reads the configuration first and
 * then points the log at its file. Only after that does it load the data files, so their events
 * reach the log.
 */
#include "core/settings.h"

#include <new>

#include "core/event_log.h"
#include "core/quit.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace core {

using platform::Bytes;
using platform::MutableBytes;

// Code bits 10 and up move one place left, skipping attribute bit 10: code 0x0401 gives mask
// 0x0801; code bit 15 falls off the 16-bit result.
std::uint16_t attribute_mask_from_code(std::uint16_t code) {
  return static_cast<std::uint16_t>((code & 0x03FF) + 2 * (code & 0xFC00));
}

// The reverse: mask bits 11-15 move one place right and mask bit 10 is dropped, so mask 0x0C01
// gives code 0x0401.
std::uint16_t attribute_code_from_mask(std::uint16_t mask) {
  return static_cast<std::uint16_t>((mask & 0x03FF) | ((mask & 0xF800) >> 1));
}

std::string encode_config(const Config& c) {
  std::string bytes(config_size, '\0');
  MutableBytes out(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  // Offsets follow the layout in settings.h; each text field takes text_field_width bytes, so the
  // next field starts 255 bytes later (12, 267, 522 and so on).
  platform::put_text(out, 0, 8, c.magic);
  platform::put_u32(out, 8, c.version);
  platform::put_text(out, 12, text_field_width, c.scan_mask);
  platform::put_text(out, 267, text_field_width, c.log_path);
  platform::put_text(out, 522, text_field_width, c.main_address);
  platform::put_text(out, 777, text_field_width, c.utc_offset);
  platform::put_text(out, 1032, text_field_width, c.attach_dir);
  platform::put_u8(out, 1287, c.kill_sent_created);
  platform::put_u8(out, 1288, c.add_intl);
  platform::put_text(out, 1289, text_field_width, c.sysop_name);
  platform::put_u16(out, 1544, c.uue_line_limit);
  platform::put_u8(out, 1546, c.update_lastread);
  platform::put_text(out, 1547, text_field_width, c.allowed_flags);
  platform::put_u16(out, 1802, c.stop_mode);
  platform::put_u16(out, 1804, c.log_mask);
  platform::put_text(out, 1806, text_field_width, c.pkt_dir);
  platform::put_u16(out, 2061, c.packed_clear_attrs);
  platform::put_u16(out, 2063, c.packed_set_attrs);
  return bytes;
}

bool decode_config(Bytes bytes, Config& c) {
  // Copying into a zero-filled buffer of config_size keeps every get call in range: bytes past the
  // input's end read as zero, and input beyond config_size is ignored.
  std::vector<std::uint8_t> padded(config_size, 0);
  for (std::size_t i = 0; i < bytes.size() && i < config_size; ++i) padded[i] = bytes[i];
  Bytes in(padded);
  // Resetting first means no field of an earlier decode survives, also when the magic check fails.
  c = Config{};
  c.magic = platform::get_text(in, 0, 8);
  // The magic is compared as a whole string: "VESKARO" followed by anything
  // but a NUL in its eighth byte is another text and no configuration.
  if (bytes.size() < 8 || in[7] != 0 || c.magic != config_magic) return false;
  c.version = platform::get_u32(in, 8);
  c.scan_mask = platform::get_text(in, 12, text_field_width);
  c.log_path = platform::get_text(in, 267, text_field_width);
  c.main_address = platform::get_text(in, 522, text_field_width);
  c.utc_offset = platform::get_text(in, 777, text_field_width);
  c.attach_dir = platform::get_text(in, 1032, text_field_width);
  c.kill_sent_created = platform::get_u8(in, 1287);
  c.add_intl = platform::get_u8(in, 1288);
  c.sysop_name = platform::get_text(in, 1289, text_field_width);
  c.uue_line_limit = platform::get_u16(in, 1544);
  c.update_lastread = platform::get_u8(in, 1546);
  c.allowed_flags = platform::get_text(in, 1547, text_field_width);
  c.stop_mode = platform::get_u16(in, 1802);
  c.log_mask = platform::get_u16(in, 1804);
  c.pkt_dir = platform::get_text(in, 1806, text_field_width);
  c.packed_clear_attrs = platform::get_u16(in, 2061);
  c.packed_set_attrs = platform::get_u16(in, 2063);
  return true;
}

// A writable view over the string's own buffer; the string must outlive it and keep its size while
// the view is used.
static MutableBytes as_bytes(std::string& s) {
  return MutableBytes(reinterpret_cast<std::uint8_t*>(s.data()), s.size());
}

std::string encode_node_index_record(const netmail::NodeIndexRecord& r) {
  std::string bytes(node_index_record_size, '\0');
  platform::put_u16(as_bytes(bytes), 0, r.zone);
  platform::put_u16(as_bytes(bytes), 2, r.net);
  platform::put_u16(as_bytes(bytes), 4, r.node);
  platform::put_u16(as_bytes(bytes), 6, r.reserved);
  return bytes;
}

bool decode_node_index_record(Bytes in, netmail::NodeIndexRecord& r) {
  // Bytes past the first eight are ignored; fewer than eight leave the record unchanged and return
  // false.
  if (in.size() < node_index_record_size) return false;
  r.zone = platform::get_u16(in, 0);
  r.net = platform::get_u16(in, 2);
  r.node = platform::get_u16(in, 4);
  r.reserved = platform::get_u16(in, 6);
  return true;
}

std::string encode_script_record(const std::string& path) {
  std::string bytes(script_record_size, '\0');
  platform::put_text(as_bytes(bytes), 0, script_record_size, path);
  return bytes;
}

std::string encode_domain_record(const DomainRecord& r) {
  std::string bytes(domain_record_size, '\0');
  MutableBytes out = as_bytes(bytes);
  platform::put_text(out, 0, text_field_width, r.name);
  platform::put_text(out, 255, text_field_width, r.outbound);
  platform::put_u8(out, 510, r.is_default);
  platform::put_u8(out, 511, r.has_main_zone);
  platform::put_u16(out, 512, r.main_zone);
  platform::put_text(out, 514, text_field_width, r.zones);
  return bytes;
}

bool decode_domain_record(Bytes in, DomainRecord& r) {
  if (in.size() < domain_record_size) return false;
  r.name = platform::get_text(in, 0, text_field_width);
  r.outbound = platform::get_text(in, 255, text_field_width);
  r.is_default = platform::get_u8(in, 510);
  r.has_main_zone = platform::get_u8(in, 511);
  r.main_zone = platform::get_u16(in, 512);
  r.zones = platform::get_text(in, 514, text_field_width);
  return true;
}

std::string encode_aka_record(const netmail::AkaRecord& r) {
  std::string bytes(aka_record_size, '\0');
  MutableBytes out = as_bytes(bytes);
  platform::put_text(out, 0, text_field_width, r.zone);
  platform::put_text(out, 255, text_field_width, r.net);
  platform::put_text(out, 510, text_field_width, r.address);
  return bytes;
}

bool decode_aka_record(Bytes in, netmail::AkaRecord& r) {
  if (in.size() < aka_record_size) return false;
  r.zone = platform::get_text(in, 0, text_field_width);
  r.net = platform::get_text(in, 255, text_field_width);
  r.address = platform::get_text(in, 510, text_field_width);
  return true;
}

// A view into `data` itself, so `data` must outlive it; substr shortens a size that runs past the
// end.
static Bytes view(const std::string& data, std::size_t offset, std::size_t size) {
  return platform::as_bytes(std::string_view(data).substr(offset, size));
}

// Calls `add` for every complete record of `data`; a shorter piece at the end
// is dropped.
template <typename Add>
static void for_each_record(const std::string& data, std::size_t record_size, Add add) {
  // The test offset + record_size <= size keeps only complete records: 20 bytes of 8-byte records
  // give offsets 0 and 8, and the last 4 bytes are dropped.
  for (std::size_t offset = 0; offset + record_size <= data.size(); offset += record_size)
    add(view(data, offset, record_size));
}

static void load_node_index(Settings& settings, EventLog& log) {
  log.console("Loading VESKARO.NDX...\n");
  std::string data;
  // A missing index is not fatal here; the flag makes require_node_index end the run later, at the
  // first command that needs the index.
  if (!platform::read_file("veskaro.ndx", data).ok()) {
    log.log('^', node_index_missing_text);
    settings.node_index_missing = true;
    return;
  }
  // A file shorter than one record would yield no records at all, so it is treated as corrupt
  // rather than as an empty index.
  if (data.size() < node_index_record_size) {
    log.log('!', "File veskaro.ndx is empty or corrupt, run nodelist compiler.");
    quit_program(4);
  }
  try {
    for_each_record(data, node_index_record_size, [&](Bytes record) {
      netmail::NodeIndexRecord r;
      decode_node_index_record(record, r);
      settings.node_index.add(r);
    });
  } catch (const std::bad_alloc&) {
    log.log('!', "Not Enough memmory to load veskaro.ndx.");
    quit_program(2);
  }
}

static void load_script_list(Settings& settings, EventLog& log) {
  log.console("Loading VESKARO.MSK...\n");
  std::string data;
  // The script list is optional: a missing or too-short file logs a Warning and the scan runs with
  // no scripts.
  if (!platform::read_file("veskaro.msk", data).ok()) {
    log.log('^', "Can't open veskaro.msk, scaning without any user script.");
    return;
  }
  if (data.size() < script_record_size) {
    log.log('^',
                    "File veskaro.msk is empty or corrupt, scaning without any user script.");
    return;
  }
  try {
    for_each_record(data, script_record_size, [&](Bytes record) {
      settings.script_list.push_back(platform::get_text(record, 0, script_record_size));
    });
  } catch (const std::bad_alloc&) {
    log.log('!', "Not Enough memmory to load veskaro.msk.");
    quit_program(2);
  }
}

static void load_domain_list(Settings& settings, EventLog& log) {
  log.console("Loading VESKARO.DMN...\n");
  std::string data;
  // The domain file is required: a missing file, or one shorter than one record, ends the run with
  // exit code 6.
  if (!platform::read_file("veskaro.dmn", data).ok()) {
    log.log('!', "Can't open veskaro.dmn, run setup utility.");
    quit_program(6);
  }
  if (data.size() < domain_record_size) {
    log.log('!', "File veskaro.dmn is empty or corrupt, run setup utility.");
    quit_program(6);
  }
  try {
    for_each_record(data, domain_record_size, [&](Bytes record) {
      DomainRecord r;
      decode_domain_record(record, r);
      settings.domain_list.push_back(std::move(r));
    });
  } catch (const std::bad_alloc&) {
    log.log('!', "Not Enough memmory to load veskaro.dmn.");
    quit_program(2);
  }
}

static void load_aka_list(Settings& settings, EventLog& log) {
  std::string data;
  // The AKA file is optional and silent: missing or shorter than one record leaves aka_list empty
  // with no console line and no event; only running out of memory ends the run, with exit code 8.
  if (!platform::read_file("veskaro.aka", data).ok() || data.size() < aka_record_size) return;
  try {
    for_each_record(data, aka_record_size, [&](Bytes record) {
      netmail::AkaRecord r;
      decode_aka_record(record, r);
      settings.aka_list.push_back(std::move(r));
    });
  } catch (const std::bad_alloc&) {
    log.log('!', "Not Enough memmory to load veskaro.aka.");
    quit_program(8);
  }
}

void require_node_index(const Settings& settings, EventLog& log) {
  if (!settings.node_index_missing) return;
  log.log('!', node_index_missing_text);
  quit_program(4);
}

void load_settings(Settings& settings, EventLog& log) {
  std::string data;
  platform::File file;
  // The log has no path yet, so failures before configure go straight to standard error through
  // console_failure.
  if (!file.open("veskaro.cfg", platform::OpenMode::read).ok()) {
    log.console_failure("Fatal : Can't open veskaro.cfg\n");
    quit_program(1);
  }
  // At most config_size bytes are read and the string is cut to what arrived; the rest of a longer
  // file is ignored, and a shorter one decodes with zero fields past its end.
  data.resize(config_size);
  std::size_t got = 0;
  (void)file.read(data.data(), data.size(), got);  // a short or failed read fails the check below
  data.resize(got);
  (void)file.close();
  if (!decode_config(view(data, 0, data.size()), settings.config)) {
    log.console_failure("Fatal : File veskaro.cfg is not a Veskaro configuration file\n");
    quit_program(1);
  }
  // decode_config does not look at the version; a file with the right magic but another version
  // stops here.
  if (settings.config.version != config_version) {
    log.console_failure("Fatal : Invalid Veskaro configuration version ID\n");
    quit_program(1);
  }
  // From here on, events go to the configured log file under its mask; the Warning below and every
  // data-file event depend on this order.
  log.configure(settings.config.log_path, settings.config.log_mask);
  // An edited text configuration that was not compiled again would be
  // silently ignored.
  const platform::FileInfo text = platform::file_info("veskaro.conf");
  const platform::FileInfo binary = platform::file_info("veskaro.cfg");
  // Both files must exist, and the text file only counts as newer when its modification time is
  // strictly later than the binary's.
  if (text.exists && binary.exists && text.mtime_ns > binary.mtime_ns)
    log.log('^', "veskaro.conf is newer than veskaro.cfg; run veskaro-setup");
  // Each loader either fills its list, logs a Warning and goes on, or ends the run, so a fatal
  // failure in an earlier one leaves the later files unread.
  load_node_index(settings, log);
  load_script_list(settings, log);
  load_domain_list(settings, log);
  load_aka_list(settings, log);
}

}  // namespace core
