/*
 * Turns miner output into display texts by matching patterns by hand. parse_miner_line decodes a
 * line to code points and tries its rules in a fixed order; anywhere sets a Cursor on each
 * occurrence of a pattern's opening words, and the captured fields pass through the figure,
 * hashrate and grouping helpers. fold_miner_lines parses line after line and merges the effects,
 * tracking for itself whether a miner still runs. Nothing is kept between calls.
 */
#include "wallet_gui/services/miner_lines.h"

#include <cmath>
#include <functional>

#include "lumora/json.h"
#include "lumora/number_text.h"
#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/unicode.h"

namespace lumora::services {

namespace {

// A small matcher over the line's code points, for patterns of literal text,
// runs of white space and runs of a class of characters.
class Cursor {
 public:
  // Holds a reference, so the line must outlive the cursor. The start may not lie beyond the end
  // of the line, because compare in literal would throw std::out_of_range there.
  Cursor(const std::u32string& text, std::size_t at) : text_(text), at_(at) {}

  bool literal(std::u32string_view word) {
    // compare clips the count at the end of the line, so a line that ends inside the word is
    // unequal and the position stays put.
    if (text_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }
  // One or more white-space characters (zero or more when optional).
  bool space(bool optional = false) {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_unicode_space(text_[at_])) ++at_;
    return optional || at_ > start;
  }
  [[nodiscard]] bool at_end() const { return at_ >= text_.size(); }
  // One or more characters of the class, as ASCII text.
  bool run(const std::function<bool(char32_t)>& in_class, std::string& out) {
    const std::size_t start = at_;
    while (at_ < text_.size() && in_class(text_[at_])) ++at_;
    out.clear();
    // The narrowing cast loses nothing as long as in_class accepts only ASCII, as the digit
    // classes below do.
    for (std::size_t i = start; i < at_; ++i) out.push_back(static_cast<char>(text_[i]));
    return at_ > start;
  }

 private:
  const std::u32string& text_;
  std::size_t at_;
};

bool digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool digit_or_comma(char32_t c) { return digit(c) || c == U','; }
bool digit_or_point(char32_t c) { return digit(c) || c == U'.'; }
bool digit_comma_or_point(char32_t c) { return digit(c) || c == U',' || c == U'.'; }

// Tries the pattern at every place the line contains its first word.
template <typename Match>
bool anywhere(const std::u32string& line, std::u32string_view first, Match match) {
  // A failed start moves the search on by one character, so it cannot hide a later match: in
  // "Mining block x Mining block 7 at difficulty 2x" the second occurrence matches.
  for (std::size_t at = line.find(first); at != std::u32string::npos; at = line.find(first, at + 1)) {
    Cursor c(line, at);
    if (match(c)) return true;
  }
  return false;
}

std::string without_commas(std::string text) {
  std::erase(text, ',');
  return text;
}

// Digits grouped by threes, leading zeros dropped.
std::string grouped_digits(const std::string& digits) {
  // A run of zeros such as "000" has no such character and becomes "0"; "0012345" is cut to
  // "12345" before grouping.
  const std::size_t first = digits.find_first_not_of('0');
  BigInt value;
  parse_decimal_integer(first == std::string::npos ? "0" : digits.substr(first), value);
  return group_thousands(value);
}

// A figure with its decimals and unit, or "—" when it does not read.
std::string figure(const std::string& text, int decimals, std::string_view unit) {
  const auto v = parse_decimal(text);
  // The finite test keeps an infinite value from being printed as a figure.
  if (!v || !std::isfinite(*v)) return std::string(EM_DASH);
  return fixed_decimal(*v, decimals) + std::string(unit);
}

// The rate is handed over as text inside a Json value, so reading it as a number is left to
// format_hashrate.
std::string hashrate(const std::string& text) { return format_hashrate(Json(text)); }

std::optional<double> rate_value(const std::string& text) {
  const auto v = parse_decimal(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return *v;
}

bool starts_with(const std::u32string& line, std::u32string_view word) { return line.compare(0, word.size(), word) == 0; }

}  // namespace

MinerLineEffect parse_miner_line(std::string_view line_text) {
  MinerLineEffect e;
  try {
    std::u32string line;
    if (!decode_utf8(line_text, line)) {
      // Not UTF-8: each byte stands for itself, so the ASCII patterns still match.
      line.assign(line_text.begin(), line_text.end());
      // char may be signed, so a byte such as 0xE9 can widen to 0xFFFFFFE9; the mask brings it
      // back to 0xE9 and leaves ASCII as it is.
      for (char32_t& c : line) c &= 0xFF;
    }
    using Kind = MinerLineEffect::Kind;

    // 1. Exit marker: "__EXIT__:{pid}:{code}"; only the pid is read.
    if (starts_with(line, U"__EXIT__:")) {
      e.kind = Kind::ExitMarker;
      // 9 is the length of "__EXIT__:". For "__EXIT__:4321:0" the rest is "4321:0" and the pid
      // text "4321"; without a second colon, find gives npos and the whole rest is taken.
      const std::string_view rest = line_text.substr(9);
      e.exit_pid = parse_digits(rest.substr(0, rest.find(':')));
      e.status_text = "GUI miner: stopped";
      e.request_refresh = true;
      return e;
    }

    // 2. Progress.
    std::string height, attempts, rate, elapsed;
    // A failed attempt can leave text in the shared capture strings. That does no harm, because
    // run clears its output before writing and a full match has written every field it uses.
    if (anywhere(line, U"Mining stats: block", [&](Cursor& c) {
          return c.literal(U"Mining stats: block") && c.space() && c.run(digit, height) && c.space() &&
                 c.literal(U"| attempts") && c.space() && c.run(digit_or_comma, attempts) && c.space() &&
                 c.literal(U"| hash rate") && c.space() && c.run(digit_comma_or_point, rate) && c.space() &&
                 c.literal(U"H/s") && c.space() && c.literal(U"| elapsed") && c.space() &&
                 c.run(digit_or_point, elapsed) && c.literal(U"s");
        })) {
      e.kind = Kind::Progress;
      // The attempts are shown as the miner wrote them, commas included; the block result below
      // carries bare digits and is grouped here instead.
      e.attempts_text = "Attempts this block: " + attempts;
      e.hashrate_text = "Hash rate: " + hashrate(without_commas(rate));
      // The commas must go before the number is read: "1,250.5" is passed on as "1250.5".
      e.hashrate = rate_value(without_commas(rate));
      e.elapsed_text = "Elapsed this block: " + figure(elapsed, 1, "s");
      return e;
    }

    // 3. Block result.
    if (anywhere(line, U"Block result: attempts=", [&](Cursor& c) {
          return c.literal(U"Block result: attempts=") && c.run(digit, attempts) && c.literal(U" elapsed=") &&
                 c.run(digit_or_point, elapsed) && c.literal(U" hashrate=") && c.run(digit_or_point, rate);
        })) {
      e.kind = Kind::BlockResult;
      const std::string count = grouped_digits(attempts);
      e.attempts_text = "Attempts this block: " + count;
      e.hashrate_text = "Hash rate: " + hashrate(rate);
      e.hashrate = rate_value(rate);
      e.elapsed_text = "Elapsed this block: " + figure(elapsed, 1, "s");
      // The summary shows two decimals where the elapsed display has one: 83.5 reads "83.50s" here
      // and "83.5s" above.
      e.last_block_text =
          "Last block: " + count + " attempts in " + figure(elapsed, 2, "s") + " (" + hashrate(rate) + ")";
      return e;
    }

    // 4. Session count.
    std::string count;
    // The white space after the colon may be missing, and text after the digits is ignored, so
    // "Session blocks mined:3 so far" counts 3.
    if (anywhere(line, U"Session blocks mined:", [&](Cursor& c) {
          return c.literal(U"Session blocks mined:") && c.space(true) && c.run(digit, count);
        })) {
      e.kind = Kind::SessionCount;
      e.session_text = "Blocks this session: " + grouped_digits(count);
      return e;
    }

    // 5. New work.
    std::string difficulty;
    if (anywhere(line, U"Mining block", [&](Cursor& c) {
          return c.literal(U"Mining block") && c.space() && c.run(digit, height) && c.space() &&
                 c.literal(U"at difficulty") && c.space() && c.run(digit_or_point, difficulty) && c.literal(U"x");
        })) {
      e.kind = Kind::NewWork;
      e.status_text = "GUI miner: mining block " + height + " at " + figure(difficulty, 6, "x");
      // Attempts and elapsed time start over with the new block, while hashrate_text stays unset
      // so that the last rate remains on display.
      e.attempts_text = "Attempts this block: 0";
      e.elapsed_text = "Elapsed this block: 0.0s";
      return e;
    }

    // 6 and 7. Outcomes, at the start of the line only.
    if (starts_with(line, U"Accepted block")) {
      e.kind = Kind::Accepted;
      e.status_text = "GUI miner: block accepted; mining next block";
      e.request_refresh = true;
      // "Accepted block H HASH": the height when the line gives one.
      std::string digits;
      // 14 is the length of "Accepted block". The digits count as a height only when white space
      // or the end of the line follows: "Accepted block 120 ab12" gives 120, while "Accepted block
      // 12ab" gives 0 instead of a false height of 12.
      Cursor c(line, 14);
      const bool height = c.space() && c.run(digit, digits) && (c.space() || c.at_end());
      e.accepted_height = height ? parse_digits(digits).value_or(0) : 0;
      return e;
    }
    if (starts_with(line, U"Block rejected")) {
      e.kind = Kind::Rejected;
      e.status_text = "GUI miner: block rejected; retrying";
      return e;
    }
  } catch (const std::exception&) {
    // A fresh effect is returned because e may already be half filled when the exception arrives.
    return MinerLineEffect{};  // a line that cannot be read changes nothing
  }
  return e;
}

MinerLinesEffect fold_miner_lines(const std::vector<std::string>& lines,
                                  std::optional<long long> running_pid) {
  MinerLinesEffect all;
  // Stands for the window's miner during the fold. It also guards the reads of *running_pid below,
  // which would be undefined for an empty optional.
  bool miner = running_pid.has_value();
  for (const std::string& line : lines) {
    MinerLineEffect e = parse_miner_line(line);
    if (e.kind == MinerLineEffect::Kind::None) continue;
    // With running_pid 500, a marker for 400 is skipped whole, its status text and refresh
    // included. One for 500, or one without a readable pid, ends the miner, and markers after that
    // apply whatever their pid.
    if (e.kind == MinerLineEffect::Kind::ExitMarker) {
      // A marker of an earlier miner leaves a newer one alone.
      if (miner && e.exit_pid && *e.exit_pid != *running_pid) continue;
      miner = false;
      all.miner_ended = true;
    }
    // The pairs hold references, so an assignment in the loop writes straight into all.
    const std::pair<std::optional<std::string>&, std::optional<std::string>&> texts[] = {
        {all.status_text, e.status_text},     {all.attempts_text, e.attempts_text},
        {all.hashrate_text, e.hashrate_text}, {all.elapsed_text, e.elapsed_text},
        {all.session_text, e.session_text},   {all.last_block_text, e.last_block_text},
    };
    for (auto& [last, text] : texts) {
      // An unset text leaves the earlier line's text in place; a set one can be moved out because
      // e is gone after this pass.
      if (text) last = std::move(text);
    }
    all.request_refresh = all.request_refresh || e.request_refresh;
    if (e.hashrate) all.hashrates.push_back(*e.hashrate);
    if (e.accepted_height) all.accepted_heights.push_back(*e.accepted_height);
  }
  return all;
}

}  // namespace lumora::services
