// The miner's output lines, matched by hand: a line can be a megabyte long,
// and every rule here is a fixed sequence of words, spaces and number fields.

#include <charconv>
#include <vector>

#include "lumora/json.h"
#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/miner_lines.h"

namespace lumora::services {

namespace {

// The six ASCII white-space characters are spelled out because std::isspace follows the C locale
// and is undefined for a negative char, which a non-ASCII byte can be.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_digit_or_comma(char c) { return is_digit(c) || c == ','; }
bool is_digit_or_point(char c) { return is_digit(c) || c == '.'; }
bool is_number_char(char c) { return is_digit(c) || c == ',' || c == '.'; }

// One step of a pattern: a literal text, one or more (or any number of)
// white-space characters, or a captured field of one or more characters of a set.
struct Step {
  // text matters to literal steps only, accepts to field steps only.
  enum Kind { literal, spaces, optional_spaces, field } kind;
  std::string_view text{};
  bool (*accepts)(char) = nullptr;
};
// The step keeps just a view, so the text must outlast the pattern, as the string literals below
// do.
constexpr Step lit(std::string_view t) { return {Step::literal, t, nullptr}; }
constexpr Step ws{Step::spaces};
constexpr Step ws_opt{Step::optional_spaces};
constexpr Step field(bool (*accepts)(char)) { return {Step::field, {}, accepts}; }

// Matches the steps at pos; no step can give back what it took, since no field
// or space run ends in a character the next step starts with.
bool match_at(std::string_view line, std::size_t pos, const std::vector<Step>& steps,
              std::vector<std::string_view>& fields) {
  // Clearing on each attempt keeps captures of a start that failed midway from shifting the field
  // numbers that parse_miner_line uses.
  fields.clear();
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::literal:
        // pos never passes the end of the line, so substr cannot throw; near the end it yields a
        // shorter view, which compares unequal.
        if (line.substr(pos, step.text.size()) != step.text) return false;
        pos += step.text.size();
        break;
      case Step::spaces:
      case Step::optional_spaces: {
        const std::size_t start = pos;
        while (pos < line.size() && is_space(line[pos])) ++pos;
        if (step.kind == Step::spaces && pos == start) return false;
        break;
      }
      case Step::field: {
        const std::size_t start = pos;
        while (pos < line.size() && step.accepts(line[pos])) ++pos;
        if (pos == start) return false;
        // The captured view points into the line, so it is valid only as long as the caller's text
        // is.
        fields.push_back(line.substr(start, pos - start));
        break;
      }
    }
  }
  return true;
}

// The pattern anywhere in the line (it always starts with a literal).
bool search(std::string_view line, const std::vector<Step>& steps, std::vector<std::string_view>& fields) {
  // steps must not be empty, since front() does no check, and its first text is the key that find
  // looks for.
  const std::string_view first = steps.front().text;
  // Moving on by one character after a failed start lets a later occurrence of the same words
  // still match.
  for (std::size_t at = line.find(first); at != std::string_view::npos; at = line.find(first, at + 1)) {
    if (match_at(line, at, steps, fields)) return true;
  }
  return false;
}

std::optional<double> read_decimal(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed. from_chars stops at the first character it cannot use, so "1.2.3" gives
  // 1.2 without an error and only the end test rejects it; a value out of range is caught by ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string without_commas(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ',') out.push_back(c);
  return out;
}

std::string grouped(std::string_view digits) {
  BigInt value;
  parse_decimal_integer(digits, value);
  return group_thousands(value);
}

std::string hashrate(std::string_view text) { return format_hashrate(Json(std::string(text))); }

// Captures by index: 0 block height, 1 attempts, 2 hash rate, 3 elapsed seconds. parse_miner_line
// reads them by these numbers, so a field added or moved here has to be followed there. The static
// vector is built once, on the first call, and C++ makes that initialization thread-safe.
const std::vector<Step>& progress_pattern() {
  static const std::vector<Step> steps{lit("Mining stats: block"), ws, field(is_digit), ws, lit("| attempts"), ws,
                                       field(is_digit_or_comma), ws, lit("| hash rate"), ws, field(is_number_char),
                                       ws, lit("H/s"), ws, lit("| elapsed"), ws, field(is_digit_or_point), lit("s")};
  return steps;
}
// Captures: 0 attempts, 1 elapsed seconds, 2 hash rate. The single spaces are part of the
// literals, so a tab or a double space between the parts does not match.
const std::vector<Step>& block_result_pattern() {
  static const std::vector<Step> steps{lit("Block result: attempts="), field(is_digit), lit(" elapsed="),
                                       field(is_digit_or_point), lit(" hashrate="), field(is_digit_or_point)};
  return steps;
}
// Capture 0 is the count. No step follows it, so the rest of the line is ignored.
const std::vector<Step>& session_pattern() {
  static const std::vector<Step> steps{lit("Session blocks mined:"), ws_opt, field(is_digit)};
  return steps;
}
// Captures: 0 block height, 1 difficulty. The closing x must touch the number: "at difficulty
// 2.5x" matches, "at difficulty 2.5 x" does not.
const std::vector<Step>& new_work_pattern() {
  static const std::vector<Step> steps{lit("Mining block"), ws, field(is_digit), ws, lit("at difficulty"), ws,
                                       field(is_digit_or_point), lit("x")};
  return steps;
}

MinerLineEffect exit_marker(std::string_view line) {
  MinerLineEffect effect;
  effect.kind = MinerLineKind::exit_marker;
  // The caller has checked the "__EXIT__:" prefix, so the first colon is the one that ends it.
  // "__EXIT__:4321:0" leaves "4321:0", and the next cut gives "4321".
  std::string_view rest = line.substr(line.find(':') + 1);
  const std::string_view pid = rest.substr(0, rest.find(':'));
  // Without an all-digit pid the kind is still set but exit_pid stays empty, which marks the
  // marker as naming no particular miner.
  if (pid.empty()) return effect;
  for (char c : pid)
    if (!is_digit(c)) return effect;
  long long value = -1;  // too many digits for any process: matches none
  // When the number is out of range, from_chars leaves value untouched, so the -1 stays.
  std::from_chars(pid.data(), pid.data() + pid.size(), value);
  effect.exit_pid = value;
  return effect;
}

}  // namespace

MinerLineEffect parse_miner_line(std::string_view line) {
  MinerLineEffect effect;
  std::vector<std::string_view> f;
  if (line.starts_with("__EXIT__:")) return exit_marker(line);

  if (search(line, progress_pattern(), f)) {
    const auto elapsed = read_decimal(f[3]);
    if (!elapsed) return effect;
    effect.kind = MinerLineKind::progress;
    // The attempts keep the commas the miner printed; only the rate has them removed, before it is
    // formatted.
    effect.attempts_text = "Attempts this block: " + std::string(f[1]);
    effect.hashrate_text = "Hash rate: " + hashrate(without_commas(f[2]));
    effect.elapsed_text = "Elapsed this block: " + format_fixed(*elapsed, 1, false) + "s";
    return effect;
  }
  if (search(line, block_result_pattern(), f)) {
    const auto elapsed = read_decimal(f[1]);
    if (!elapsed) return effect;
    // The count and the rate are built once, because the live displays and the last-block summary
    // show the same figures.
    const std::string attempts = grouped(f[0]);
    const std::string rate = hashrate(f[2]);
    effect.kind = MinerLineKind::block_result;
    effect.attempts_text = "Attempts this block: " + attempts;
    effect.hashrate_text = "Hash rate: " + rate;
    effect.elapsed_text = "Elapsed this block: " + format_fixed(*elapsed, 1, false) + "s";
    effect.last_block_text =
        "Last block: " + attempts + " attempts in " + format_fixed(*elapsed, 2, false) + "s (" + rate + ")";
    return effect;
  }
  if (search(line, session_pattern(), f)) {
    effect.kind = MinerLineKind::session_count;
    effect.session_text = "Blocks this session: " + grouped(f[0]);
    return effect;
  }
  if (search(line, new_work_pattern(), f)) {
    const auto difficulty = read_decimal(f[1]);
    if (!difficulty) return effect;
    effect.kind = MinerLineKind::new_work;
    effect.status_text =
        "GUI miner: mining block " + std::string(f[0]) + " at " + format_fixed(*difficulty, 6, false) + "x";
    // The counters restart with the new block; the hash rate text is left unset, so this line does
    // not change it.
    effect.attempts_text = "Attempts this block: 0";
    effect.elapsed_text = "Elapsed this block: 0.0s";
    return effect;
  }
  // These words count only at the start of the line, unlike the searched patterns above, so a line
  // that quotes them further in changes nothing.
  if (line.starts_with("Accepted block")) {
    effect.kind = MinerLineKind::accepted;
    effect.status_text = "GUI miner: block accepted; mining next block";
    effect.request_refresh = true;
    return effect;
  }
  if (line.starts_with("Block rejected")) {
    effect.kind = MinerLineKind::rejected;
    effect.status_text = "GUI miner: block rejected; retrying";
  }
  // Reached after a rejected block and for a line that no rule matched, which goes back with
  // nothing set.
  return effect;
}

// Writes the form that exit_marker reads: pid 4321 with code 0 gives "__EXIT__:4321:0", and
// without a code "__EXIT__:4321:running". Only the pid is read back, so both forms parse alike.
std::string miner_exit_marker(long long pid, std::optional<int> code) {
  return "__EXIT__:" + std::to_string(pid) + ":" + (code ? std::to_string(*code) : std::string("running"));
}

}  // namespace lumora::services
