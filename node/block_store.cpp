/*
 * Keeps blocks and pool transactions in files of one JSON record per line, and syncs appended
 * records before returning. A change of branch is first written to a journal and then applied from
 * it, so load can finish a switch that was cut short. record_ends_ holds the offset after each
 * block's newline, which lets ranges be read and tails cut without a scan; it may be used only
 * while ends_known_ is true, so load comes first. A separate mark records how many blocks were
 * checked, with a digest of their bytes.
 */
#include "node/block_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lumora/fileio.h"
#include "lumora/platform.h"
#include "lumora/utils.h"

namespace lumora::node {

namespace fs = std::filesystem;

namespace {

// A file's creation or removal lasts through a power loss only once its folder is synced. This is
// best effort: a folder that cannot be opened is passed over.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// exists tells whether the file could be opened, so a file that is there but unreadable also gives
// false.
std::string read_whole(const fs::path& path, bool& exists) {
  std::ifstream in(path, std::ios::binary);
  exists = static_cast<bool>(in);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

std::string digest_of(std::string_view bytes) { return hex_encode(sha256(as_bytes(bytes))); }

}  // namespace

// ---- Record files ---------------------------------------------------------------

std::vector<std::string_view> RecordFile::load(std::string& raw, bool& dropped) {
  dropped = false;
  // The views point into raw, which the caller must keep alive and unchanged while using them.
  std::vector<std::string_view> records;
  bool exists = false;
  raw = read_whole(path_, exists);
  if (!exists) {
    // A file that is present but could not be opened leaves end_ as it was, so it is not taken for
    // an empty one.
    if (!fs::exists(path_)) end_ = 0;
    return records;
  }
  std::size_t start = 0;
  while (start < raw.size()) {
    const std::size_t end = raw.find('\n', start);
    if (end == std::string::npos) {
      // A record without its line end: the write of it never finished.
      dropped = true;
      // Disk and memory are cut at the same place: with "aa\nb" start is 3, the file shrinks to 3
      // bytes and end_ becomes 3.
      fs::resize_file(path_, start);
      raw.resize(start);
      break;
    }
    records.push_back(std::string_view(raw).substr(start, end - start));
    start = end + 1;
  }
  end_ = raw.size();
  return records;
}

// Puts bytes at offset at and drops whatever the file held beyond it. end_ moves only after the
// sync, so after a failure the next append starts from the same offset.
void RecordFile::write_at(std::uintmax_t at, const std::string& bytes) {
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw RuntimeError("Could not open " + noun_ + " " + path_.string() + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw RuntimeError("Could not read the size of " + noun_ + " " + path_.string() + ": " + std::strerror(error));
  }
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  // Writing past the end would fill the gap with zero bytes, which are not records.
  if (size < at) {
    ::close(fd);
    throw RuntimeError(noun_ + " " + path_.string() + " is shorter than the records written to it.");
  }
  // Cuts the file back to its last complete record: after a failed append,
  // the next record must not follow a fragment.
  const auto cut_back = [&] { return ::ftruncate(fd, static_cast<off_t>(at)) == 0 && ::fsync(fd) == 0; };
  // Always throws. The error number is passed in before the cut is tried, since the cut can change
  // errno.
  const auto fail = [&](const std::string& what, int error) {
    const bool cut = cut_back();
    ::close(fd);
    throw RuntimeError("Could not " + what + " " + noun_ + " " + path_.string() + ": " + std::strerror(error) +
                       (cut ? "" : " (its unfinished record could not be removed yet)"));
  };
  // Bytes past at are a fragment whose earlier removal failed, or the old tail when a journal is
  // applied.
  if (size > at && !cut_back()) fail("repair", errno);
  if (::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) fail("seek in", errno);
  if (const int error = write_fully(fd, bytes); error != 0) fail("write", error);
  if (::fsync(fd) != 0) fail("sync", errno);
  ::close(fd);
  end_ = at + bytes.size();
}

void RecordFile::append(const std::vector<std::string>& records) {
  if (records.empty()) return;
  // With no known end the file's present size is taken; an absent file starts at 0.
  if (!end_) {
    std::error_code ec;
    const auto size = fs::file_size(path_, ec);
    end_ = ec ? 0 : size;
  }
  std::size_t total = 0;
  for (const std::string& r : records) total += r.size() + 1;
  std::string bytes;
  bytes.reserve(total);
  for (const std::string& r : records) {
    bytes += r;
    bytes += '\n';
  }
  // The batch goes out in one piece, so a failure takes back all of its records, not just the
  // last.
  write_at(*end_, bytes);
}

// ---- The block file ------------------------------------------------------------

BlockStore::BlockStore(fs::path path)
    : blocks_(std::move(path), "block file"), pool_(blocks_.path().parent_path() / "pool.jsonl", "kept pool") {}

fs::path BlockStore::mark_path() const { return path().parent_path() / "blocks.checked.json"; }

fs::path BlockStore::pool_path() const { return path().parent_path() / "pool.jsonl"; }

// Length of the file's first count records. With ends 10 and 25, a count of 2 gives 25, 0 gives 0
// and 3 gives nothing.
std::optional<std::uintmax_t> BlockStore::bytes_through(std::size_t count) const {
  if (!ends_known_ || count > record_ends_.size()) return std::nullopt;
  return count == 0 ? 0 : record_ends_[count - 1];
}

std::vector<Json> BlockStore::load(bool& dropped, std::string* raw) {
  // Must come before the read: a crash may have left the file between two branches.
  finish_interrupted_switch();
  std::string text;
  const std::vector<std::string_view> lines = blocks_.load(text, dropped);
  std::vector<Json> blocks;
  blocks.reserve(lines.size());
  record_ends_.clear();
  record_ends_.reserve(lines.size());
  ends_known_ = true;
  std::size_t line = 1;
  for (std::string_view record : lines) {
    try {
      blocks.push_back(parse_json(record));
    } catch (const Error& e) {
      throw RuntimeError("Block file " + path().string() + " is damaged at line " + std::to_string(line) + ": " + e.what());
    }
    // The view's distance from the start of text, plus one for the newline, is the offset where
    // the next record begins.
    record_ends_.push_back(static_cast<std::uintmax_t>(record.data() + record.size() + 1 - text.data()));
    ++line;
  }
  // Moved out only now, because the views in lines point into text.
  if (raw != nullptr) *raw = std::move(text);
  return blocks;
}

void BlockStore::append_records(const std::vector<std::string>& records) {
  if (records.empty()) return;
  // Taken before the append, which moves the end.
  const std::uintmax_t base = blocks_.end().value_or(0);
  blocks_.append(records);
  // The offsets can be extended only if the last known one is where the new records began.
  // Otherwise they are declared unknown until the next load.
  if (ends_known_ && (record_ends_.empty() ? 0 : record_ends_.back()) == base) {
    std::uintmax_t at = base;
    for (const std::string& r : records) {
      at += r.size() + 1;
      record_ends_.push_back(at);
    }
  } else {
    ends_known_ = false;
  }
}

void BlockStore::append_many(const std::vector<Json>& blocks) {
  std::vector<std::string> records;
  records.reserve(blocks.size());
  for (const Json& block : blocks) records.push_back(canonical_json(block));
  append_records(records);
}

void BlockStore::replace_tail(std::size_t keep, const std::vector<Json>& blocks) {
  std::vector<std::string> records;
  records.reserve(blocks.size());
  for (const Json& block : blocks) records.push_back(canonical_json(block));
  replace_tail(keep, records);
}

// Keeps the first keep blocks and puts records after them. Before the journal is in place a crash
// leaves the old branch whole; afterwards the new one is completed, here or by the next load.
void BlockStore::replace_tail(std::size_t keep, const std::vector<std::string>& records) {
  if (!ends_known_ || keep > record_ends_.size()) {
    throw RuntimeError("Block file " + path().string() + " has no record " + std::to_string(keep) + " to keep.");
  }
  // The journal: how many records stay, then the new ones, written whole
  // under a temporary name and renamed, so it exists only complete.
  std::string journal = canonical_json(Json::object({{"keep", static_cast<std::int64_t>(keep)},
                                                      {"records", static_cast<std::int64_t>(records.size())}})) +
                        "\n";
  for (const std::string& record : records) {
    journal += record;
    journal += '\n';
  }
  lumora::platform::write_file_atomic(journal_path(), journal, true, "block file journal");
  finish_interrupted_switch();
}

// Applies the journal if there is one. Running it again after a crash gives the same file: the
// kept records are not touched and the same bytes go to the same offset.
void BlockStore::finish_interrupted_switch() {
  const fs::path journal = journal_path();
  std::error_code ec;
  if (!fs::exists(journal, ec)) return;
  bool exists = false;
  const std::string text = read_whole(journal, exists);
  const std::size_t head_end = text.find('\n');
  std::size_t keep = 0;
  std::size_t count = 0;
  try {
    if (head_end == std::string::npos) throw InvalidValueError("no first line");
    const Json head = parse_json(std::string_view(text).substr(0, head_end));
    keep = static_cast<std::size_t>(head.at("keep").as_int64());
    count = static_cast<std::size_t>(head.at("records").as_int64());
    // The head line has a newline of its own, so a journal of 3 records holds 4.
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) != count + 1 || text.back() != '\n') {
      throw InvalidValueError("its record count does not match");
    }
  } catch (const Error& e) {
    throw RuntimeError("Block file journal " + journal.string() + " is damaged: " + e.what());
  }
  // Where record `keep` ends in the block file.
  std::uintmax_t cut = 0;
  // During a running switch the offsets are known. At a first load they are not yet built, so the
  // kept lines are measured from the file.
  if (ends_known_ && keep <= record_ends_.size()) {
    cut = keep == 0 ? 0 : record_ends_[keep - 1];
  } else {
    std::ifstream blocks_in(path(), std::ios::binary);
    std::string line;
    for (std::size_t i = 0; i < keep; ++i) {
      // Reaching the end of the file inside a line means it had no newline, so that record is not
      // complete.
      if (!std::getline(blocks_in, line) || blocks_in.eof()) {
        throw RuntimeError("Block file " + path().string() + " is shorter than its journal " + journal.string() + " says.");
      }
      cut += line.size() + 1;
    }
  }
  blocks_.write_at(cut, text.substr(head_end + 1));
  if (ends_known_ && keep <= record_ends_.size()) {
    record_ends_.resize(keep);
    // Offsets of the new records follow from the cut: after 100, records of 20 and 30 bytes with
    // their newlines end at 120 and 150.
    std::uintmax_t at = cut;
    std::size_t from = head_end + 1;
    while (from < text.size()) {
      const std::size_t nl = text.find('\n', from);
      at += nl + 1 - from;
      record_ends_.push_back(at);
      from = nl + 1;
    }
  } else {
    ends_known_ = false;
  }
  // write_at left the file at the old length or longer; the tail past the
  // new records is the old branch's.
  fs::resize_file(path(), *blocks_.end());
  {
    // The final length has to be on disk before the journal goes.
    const int fd = ::open(path().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  // Removed last: without it, a crash during the steps above would leave a half-switched file and
  // nothing to finish it from.
  fs::remove(journal);
  sync_folder(path().parent_path());
}

// Returns count records from number first, counted from 1, with their newlines. With ends 10, 25
// and 45, records 2 to 3 are bytes 10 up to 45.
std::string BlockStore::read_records(std::size_t first, std::size_t count) const {
  if (count == 0) return {};
  // A first of 0 has to be refused before the index first - 2 is formed.
  if (!ends_known_ || first < 1 || first + count - 1 > record_ends_.size()) {
    throw RuntimeError("Block file " + path().string() + " has no records " + std::to_string(first) + " to " +
                       std::to_string(first + count - 1) + ".");
  }
  const std::uintmax_t from = first == 1 ? 0 : record_ends_[first - 2];
  const std::uintmax_t to = record_ends_[first + count - 2];
  std::string bytes(static_cast<std::size_t>(to - from), '\0');
  const int fd = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw RuntimeError("Could not open block file " + path().string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 means the file is shorter than its offsets say, which is reported as an I/O
    // error. Short reads simply go round the loop again.
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      throw RuntimeError("Could not read block file " + path().string() + ": " + std::strerror(error));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return bytes;
}

// ---- The mark of checked records -------------------------------------------------

CheckedMark BlockStore::read_checked_mark(const std::string& raw, std::size_t loaded) const {
  CheckedMark out;
  std::string text;
  try {
    text = lumora::platform::read_file(mark_path(), "mark of checked blocks").view();
  } catch (const std::exception&) {
    return out;  // no mark (a first start, or a start after a crash): check everything
  }
  try {
    const Json mark = parse_json(text);
    const auto records = static_cast<std::size_t>(mark.at("records").as_int64());
    const auto bytes = bytes_through(records);
    // The bounds are tested before the digest, so the substring lies within raw. A count beyond
    // the loaded blocks, another offset or a different digest all make the mark a mismatch, as
    // does a mark that cannot be parsed.
    if (records <= loaded && bytes && *bytes == static_cast<std::uintmax_t>(mark.at("bytes").as_int64()) &&
        *bytes <= raw.size() && mark.at("sha256").as_string() == digest_of(std::string_view(raw).substr(0, *bytes))) {
      out.records = records;
      return out;
    }
  } catch (const std::exception&) {
  }
  out.mismatch = true;
  return out;
}

void BlockStore::write_checked_mark(std::size_t records, const std::string& tip_hash) const {
  const auto bytes = bytes_through(records);
  if (!bytes) throw RuntimeError("The block file's records are not known.");
  // Read back from the file, so the digest covers what is stored there and not what memory holds.
  const std::string prefix = *bytes == 0 ? std::string() : read_records(1, records);
  if (prefix.size() != *bytes) throw RuntimeError("The block file is shorter than its records.");
  const Json mark = Json::object({{"records", static_cast<std::int64_t>(records)},
                                  {"bytes", static_cast<std::int64_t>(*bytes)},
                                  {"sha256", digest_of(prefix)},
                                  {"tip", tip_hash}});
  lumora::platform::write_file_atomic(mark_path(), write_json(mark, JsonLayout::Indented) + "\n", true,
                                      "mark of checked blocks");
}

// ---- The kept pool ------------------------------------------------------------------

std::vector<Json> BlockStore::load_pool(std::size_t& unreadable) {
  unreadable = 0;
  std::string raw;
  bool dropped = false;
  std::vector<Json> txs;
  for (std::string_view line : pool_.load(raw, dropped)) {
    try {
      txs.push_back(parse_json(line));
    } catch (const Error&) {
      // A bad line costs only that transaction and is counted, whereas a bad line in the block
      // file stops the load.
      ++unreadable;
    }
  }
  // The unfinished last record was cut off before parsing and would otherwise go uncounted.
  if (dropped) ++unreadable;
  return txs;
}

void BlockStore::append_pool(const Json& tx) { pool_.append({canonical_json(tx)}); }

void BlockStore::rewrite_pool(const std::vector<Json>& txs) {
  std::string text;
  for (const Json& tx : txs) {
    text += canonical_json(tx);
    text += '\n';
  }
  lumora::platform::write_file_atomic(pool_path(), text, true, "kept pool");
  // The file was replaced without pool_ taking part. With the old end the next append would be
  // refused as past the end of a shorter file, or would cut off records of a longer one.
  pool_.set_end(text.size());
}

}  // namespace lumora::node
