#include "transport/packet_unpacker.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <new>

#include "netmail/fido_address.h"
#include "netmail/msg_header.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/stage_ahead.h"
#include "platform/staged_file.h"
#include "platform/text_format.h"
#include "netmail/message_area.h"
#include "netmail/msg_directory.h"
#include "transport/new_messages.h"
#include "transport/packet.h"

namespace transport {

namespace {

// fromdir and a name: one separator between them unless the directory is
// empty (the current directory) or already ends in one.
std::string join_from_dir(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return platform::join_path(dir, name);
}

// Reads a NUL-ended string at `pos`, keeping at most the string limit; moves
// `pos` past the NUL (or to the end of the data when there is none, and then
// sets `cut`).
std::string read_packed_string(std::string_view data, std::size_t& pos, bool& cut) {
  std::size_t end = data.find('\0', pos);
  if (end == std::string_view::npos) {
    end = data.size();
    cut = true;
  }
  std::string text(data.substr(pos, std::min(end - pos, packed_string_limit)));
  pos = end < data.size() ? end + 1 : end;
  return text;
}

bool starts_with_area(std::string_view text) { return netmail::starts_with_ignoring_case(text, "AREA"); }

enum class PacketOutcome { finished, stays, ends_inside_a_message };

// How far the unpacking of one packet got, kept beside it in a hidden file
// "."<packet>".vsk" while it is being unpacked, so that a run killed in the
// middle of a packet does not unpack its messages twice. The record names
// the packet (inode, size, modification time) so that it never applies to
// another packet of the same name.
class UnpackProgress {
 public:
  UnpackProgress(std::string path, const platform::FileInfo& packet) : path_(std::move(path)) {
    identity_ = std::to_string(packet.inode) + " " + std::to_string(packet.size) + " " +
                std::to_string(packet.mtime_ns) + " ";
  }

  // Messages of this packet already unpacked by an earlier run.
  std::uint32_t done_before() const {
    std::string text;
    if (!platform::read_file(path_, text).ok() || !text.starts_with(identity_)) return 0;
    long done = netmail::read_decimal(std::string_view(text).substr(identity_.size()));
    return done > 0 ? static_cast<std::uint32_t>(done) : 0;
  }

  // Records that `done` messages are unpacked: one write of a fixed width.
  void record(std::uint32_t done) {
    if (!file_.is_open() && !file_.open(path_, platform::OpenMode::read_write_create).ok()) return;
    (void)file_.write_at(0, identity_ + platform::format_text("%010u\n", done));
  }

  void remove() {
    (void)file_.close();
    (void)platform::remove_file(path_);
  }

 private:
  std::string path_;
  std::string identity_;
  platform::File file_;
};

struct Unpacking {
  core::EventLog& log;
  const core::Config& config;
  core::RunCounters& counters;
  const std::string& from_dir;
  const std::string& to_dir;
  platform::StageAhead& stager;
};

// The messages of a packet on their way into the area: each is staged ahead
// on a second thread while the ones before it are named (in order, each under
// the next number) and recorded as done.
class MessageWriter {
 public:
  MessageWriter(Unpacking& job, UnpackProgress& progress) : job_(job), progress_(progress) {}
  ~MessageWriter() {
    if (!pending_.empty()) job_.stager.cancel();  // left unnamed: none of them was recorded
  }
  MessageWriter(const MessageWriter&) = delete;
  MessageWriter& operator=(const MessageWriter&) = delete;

  // Queues a message, `done` counting it and every message of the packet
  // before it; false when a message before it could not be written (then
  // nothing more is written).
  bool write(const netmail::MsgHeader& header, std::string_view text, std::uint32_t done) {
    netmail::MsgHeaderBytes head = netmail::encode_msg_header(header);
    std::string bytes(head.begin(), head.end());
    bytes.append(text);
    bytes.push_back('\0');
    if (to_base_) {
      // A message base takes each message whole under its lock; there is
      // nothing to stage.
      std::string failed_path;
      if (add_message(job_.log, job_.config, job_.counters, job_.to_dir, bytes, &failed_path).empty()) {
        log_failure(failed_path);
        return false;
      }
      progress_.record(done);
      return true;
    }
    job_.stager.submit(job_.to_dir, std::move(bytes));
    pending_.push_back(done);
    if (pending_.size() < batch) return true;
    job_.stager.flush();
    return name_until(batch / 4);
  }
  // Names every message queued; false as write.
  bool finish() {
    job_.stager.flush();
    return name_until(0);
  }

 private:
  static constexpr std::size_t batch = 16;

  // Names the oldest messages until `left` are queued; one that fails is
  // logged (its partial file gone) and ends the packet's writing.
  bool name_until(std::size_t left) {
    while (pending_.size() > left) {
      platform::StagedFile staged;
      const platform::Status staging = job_.stager.take(staged);
      std::string failed_path;
      if (add_staged_message(job_.log, job_.config, job_.counters, job_.to_dir, staged, staging, &failed_path)
              .empty()) {
        log_failure(failed_path);
        job_.stager.cancel();
        pending_.clear();
        return false;
      }
      progress_.record(pending_.front());
      pending_.pop_front();
    }
    return true;
  }

  void log_failure(const std::string& failed_path) {
    if (failed_path.empty()) job_.log.log('!', "Can't Create New Message");
    else job_.log.log('!', "Can't write " + failed_path);
  }

  Unpacking& job_;
  UnpackProgress& progress_;
  const bool to_base_ = netmail::parse_area_text(job_.to_dir).kind != netmail::AreaKind::msg_directory;
  std::deque<std::uint32_t> pending_;
};

PacketOutcome unpack_one(Unpacking& job, std::string_view data, UnpackProgress& progress) {
  const std::uint32_t skip = progress.done_before();
  std::uint32_t done = 0;
  PacketHeader packet;
  platform::Bytes bytes = platform::as_bytes(data);
  if (!decode_packet_header(bytes, packet) || packet.packet_type != packet_type_2) {
    job.log.log('^', "Not a Type-2 packet");
    return PacketOutcome::stays;
  }
  std::size_t pos = packet_header_size;
  MessageWriter writer(job, progress);
  // The packet's end (or what stops it) is acted on once every message
  // before it is in the area.
  auto ends = [&writer](PacketOutcome outcome) { return writer.finish() ? outcome : PacketOutcome::stays; };
  for (;;) {
    PackedFixed fixed;
    // A packet that ends where a message would start has lost only its
    // closing zeros; one that ends within the fixed bytes, inside a message.
    if (pos == data.size()) return ends(PacketOutcome::finished);
    if (!decode_packed_fixed(bytes.subspan(pos), fixed))
      return ends(pos + 2 <= data.size() && data[pos] == 0 && data[pos + 1] == 0
                      ? PacketOutcome::finished
                      : PacketOutcome::ends_inside_a_message);
    // Zero bytes where a message would start end the packet: the closing
    // pair and any padding after it.
    if (fixed.message_type == 0) return ends(PacketOutcome::finished);
    pos += packed_fixed_size;

    netmail::MsgHeader header;
    // The date is a fixed 20-byte field; its text ends at its first NUL.
    bool cut = data.size() - pos < packed_date_size;
    std::size_t date_width = std::min(packed_date_size, data.size() - pos);
    header.date_time = std::string(data.substr(pos, date_width));
    header.date_time.resize(std::min(header.date_time.find('\0'), header.date_time.size()));
    pos += date_width;
    header.to_name = read_packed_string(data, pos, cut);
    header.from_name = read_packed_string(data, pos, cut);
    std::string subject = read_packed_string(data, pos, cut);
    header.dest_node = fixed.dest_node;
    header.orig_node = fixed.orig_node;
    header.cost = fixed.cost;
    header.orig_net = fixed.orig_net;
    header.dest_net = fixed.dest_net;
    header.attribute = fixed.attribute & unpacked_attribute_mask;
    header.subject = (header.attribute & netmail::attr_att) ? attach_subject(job.from_dir, subject) : subject;

    std::string_view rest = data.substr(pos);
    if (starts_with_area(rest)) {
      if (writer.finish()) job.log.log('^', "PKT contains echomail");
      return PacketOutcome::stays;
    }
    std::size_t end = rest.find('\0');
    if (cut || end == std::string_view::npos) return ends(PacketOutcome::ends_inside_a_message);
    std::string_view text = rest.substr(0, end);
    pos += end + 1;
    if (done++ < skip) continue;  // unpacked by a run that was killed
    if (!writer.write(header, text, done)) return PacketOutcome::stays;
  }
}

// Renames a damaged packet to "<name>.bad" (".bad.1", ... when taken), so
// that it is neither lost nor unpacked again.
void keep_as_bad(const std::string& path) {
  for (int n = 0; n < 1000; ++n) {
    std::string name = path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
    const platform::Status renamed = platform::rename_no_replace(path, name);
    if (!renamed.name_taken()) return;
  }
}

// Progress records whose packet is gone (its run was killed after deleting
// the packet).
void remove_orphan_progress(const std::string& from_dir) {
  for (const platform::DirEntry& entry : platform::list_matching(join_from_dir(from_dir, ".*.pkt.vsk"))) {
    std::string packet = entry.name.substr(1, entry.name.size() - 5);
    if (!platform::file_info(join_from_dir(from_dir, packet)).exists)
      (void)platform::remove_file(join_from_dir(from_dir, entry.name));
  }
}

}  // namespace

std::string attach_subject(std::string_view from_dir, std::string_view subject) {
  std::string out;
  for (const std::string& word : netmail::split_words(subject)) {
    platform::PathParts parts = platform::split_path(word);
    std::string path = platform::native_path(join_from_dir(from_dir, parts.name + parts.extension));
    std::size_t needed = out.size() + (out.empty() ? 0 : 1) + path.size();
    if (needed > netmail::subject_width - 1) break;
    if (!out.empty()) out.push_back(' ');
    out += path;
  }
  return out;
}

void unpack_packets(core::EventLog& log, const core::Config& config, core::RunCounters& counters,
                    const std::string& from_dir, const std::string& to_dir) {
  platform::StageAhead stager;
  Unpacking job{log, config, counters, from_dir, to_dir, stager};
  std::vector<platform::DirEntry> entries = platform::list_matching(join_from_dir(from_dir, "*.pkt"));
  std::erase_if(entries, [](const platform::DirEntry& e) { return e.is_directory; });
  remove_orphan_progress(from_dir);
  if (entries.empty()) {
    job.log.log('^', "No PKT files found");
    return;
  }
  for (const platform::DirEntry& entry : entries) {
    std::string path = join_from_dir(from_dir, entry.name);
    job.log.log('#', "Unpacking " + path);
    std::string data;
    bool read = false;
    try {
      read = platform::read_file(path, data).ok();
    } catch (const std::bad_alloc&) {
      // A file too large to hold is no packet we can take apart; it stays.
      data = std::string();
    }
    if (!read) {
      job.log.log('!', "Can't open " + path);
      continue;
    }
    const platform::FileInfo info = platform::file_info(path);
    UnpackProgress progress(join_from_dir(from_dir, "." + entry.name + ".vsk"), info);
    netmail::begin_batch(counters.message_numbers, to_dir);
    const PacketOutcome outcome = unpack_one(job, data, progress);
    netmail::end_batch(counters.message_numbers);
    switch (outcome) {
      case PacketOutcome::finished:
        (void)platform::remove_file(path);
        progress.remove();
        break;
      case PacketOutcome::ends_inside_a_message:
        log.log('^', platform::format_text("Packet %s ends inside a message", path.c_str()));
        keep_as_bad(path);
        progress.remove();
        break;
      case PacketOutcome::stays:
        break;
    }
  }
}

}  // namespace transport
