#pragma once
// What the node keeps on disk in its data folder: the block file (one
// canonical JSON block per line, appended and synced), the journal that makes
// a switch of branch crash-safe, the mark of records already checked, and the
// kept pool (one transaction per line, written the same way). Not
// thread-safe: only the chain's owner uses one, under its lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lumora/json.h"

namespace lumora::node {

// A file of newline-ended records, appended and synced; a write that fails
// (a full disk) cuts it back to its last complete record before raising
// RuntimeError, so it stays loadable.
class RecordFile {
 public:
  RecordFile(std::filesystem::path path, std::string noun) : path_(std::move(path)), noun_(std::move(noun)) {}
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Every complete record (its bytes without the line end). A last record
  // cut short (a crash while writing) is dropped and the file trimmed;
  // `dropped` says so. `raw` receives the file's bytes when given.
  std::vector<std::string_view> load(std::string& raw, bool& dropped);
  // Appends records (each without its line end) and syncs once.
  void append(const std::vector<std::string>& records);
  // Writes the records at `at` (the end of the records kept) and syncs,
  // leaving the file that long plus the records.
  void write_at(std::uintmax_t at, const std::string& bytes);
  [[nodiscard]] std::optional<std::uintmax_t> end() const { return end_; }
  void set_end(std::uintmax_t end) { end_ = end; }

 private:
  std::filesystem::path path_;
  std::string noun_;
  // Bytes of complete records, once known (after load or the first append).
  std::optional<std::uintmax_t> end_;
};

// What the mark of checked records says still holds for the block file.
struct CheckedMark {
  std::size_t records = 0;  // leading records checked by an earlier run
  bool mismatch = false;    // a mark was there but no longer matches the file
};

class BlockStore {
 public:
  explicit BlockStore(std::filesystem::path path);
  [[nodiscard]] const std::filesystem::path& path() const { return blocks_.path(); }
  [[nodiscard]] std::filesystem::path journal_path() const { return path().string() + ".switch"; }
  [[nodiscard]] std::filesystem::path mark_path() const;
  [[nodiscard]] std::filesystem::path pool_path() const;

  // Every complete record in order, parsed. A last record cut short is
  // dropped and the file trimmed; `dropped` says so. Any other damage raises
  // RuntimeError naming the line. `raw` receives the file's bytes when given.
  std::vector<Json> load(bool& dropped, std::string* raw = nullptr);
  // Bytes of the file up to the end of record `count` (1-based), once loaded.
  [[nodiscard]] std::optional<std::uintmax_t> bytes_through(std::size_t count) const;
  [[nodiscard]] std::size_t records() const { return record_ends_.size(); }
  // Appends records (their canonical lines) with one sync at the end; on
  // failure the file is cut back to where it was.
  void append_records(const std::vector<std::string>& records);
  void append_many(const std::vector<Json>& blocks);
  void append(const Json& block) { append_many({block}); }
  // Keeps the first `keep` records and puts `records` after them, so that a
  // crash at any moment leaves either the old records or the new ones: the
  // new tail is first written whole to a journal beside the file, which
  // load() finishes when it finds one.
  void replace_tail(std::size_t keep, const std::vector<std::string>& records);
  void replace_tail(std::size_t keep, const std::vector<Json>& blocks);
  // The stored lines of records `first` to `first + count - 1` (1-based),
  // read from the file: a block as peers are served it, never written again.
  [[nodiscard]] std::string read_records(std::size_t first, std::size_t count) const;
  [[nodiscard]] std::string read_record(std::size_t index) const { return read_records(index, 1); }

  // The mark of checked records beside the file: how many leading records
  // an earlier run checked, still valid when their bytes (size and SHA-256)
  // are as they were. `raw` is the file's bytes as load() read them.
  [[nodiscard]] CheckedMark read_checked_mark(const std::string& raw, std::size_t loaded) const;
  // Leaves the mark for the first `records` records; RuntimeError on failure.
  void write_checked_mark(std::size_t records, const std::string& tip_hash) const;

  // The kept pool: its transactions in order (a torn last line dropped, a
  // line that is not JSON skipped and counted in `unreadable`).
  std::vector<Json> load_pool(std::size_t& unreadable);
  // Appends one transaction and syncs; RuntimeError on failure.
  void append_pool(const Json& tx);
  // Replaces the kept pool with these transactions, atomically.
  void rewrite_pool(const std::vector<Json>& txs);

 private:
  // Finishes a switch of branch a crash interrupted (see replace_tail).
  void finish_interrupted_switch();

  RecordFile blocks_;
  RecordFile pool_;
  // The end offset of each record, once loaded; empty when unknown.
  std::vector<std::uintmax_t> record_ends_;
  bool ends_known_ = false;
};

}  // namespace lumora::node
