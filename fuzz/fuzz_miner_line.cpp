// Miner output lines: parse_miner_line never throws and never shows a number
// the line does not hold. Each kind of line sets exactly its texts, and every
// figure in them is one run of the line's characters shown in the one way its
// field allows, rebuilt here independently of the parser:
//   - verbatim: a maximal run of digits (block height) or of digits and commas
//     (progress attempts);
//   - grouped: a maximal run of digits with its leading zeros dropped and
//     commas put between groups of three (result attempts, session count);
//   - rounded: a maximal run of digits and points (of digits, points and
//     commas, commas ignored, for the progress hash rate) read as a double
//     and printed by printf with the field's decimals, the hash rate first
//     scaled to its unit; a run that does not read as a number (or, for the
//     plain figures, reads as infinite) shows as the dash instead.
// The exit marker's pid is the decimal value of the piece before the next
// colon, when that piece is all digits and fits.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "wallet_gui/services/miner_lines.h"

namespace {

using lumora::fuzz::check;
using lumora::fuzz::fail;
using Effect = lumora::services::MinerLineEffect;
using Kind = Effect::Kind;

const std::string kDash = "\xE2\x80\x94";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Every maximal run of characters for which in_class holds.
template <typename InClass>
std::vector<std::string> runs(std::string_view line, InClass in_class) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < line.size();) {
    if (!in_class(line[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && in_class(line[end])) ++end;
    out.emplace_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string without(std::string text, char c) {
  std::erase(text, c);
  return text;
}

std::string grouped(const std::string& digits) {
  std::string d = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  if (d.empty()) d = "0";
  std::string out;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i > 0 && (d.size() - i) % 3 == 0) out += ',';
    out += d[i];
  }
  return out;
}

// A run of digits and points as a number: at least one digit, at most one point.
bool reads(const std::string& text, double& value) {
  std::size_t digits = 0, points = 0;
  for (char c : text) (is_digit(c) ? digits : points) += 1;
  if (digits == 0 || points > 1) return false;
  value = std::strtod(text.c_str(), nullptr);
  return true;
}

std::string printed(double v, int decimals) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string figure(const std::string& run, int decimals, const char* unit) {
  double v = 0;
  if (!reads(run, v) || v == HUGE_VAL) return kDash;
  return printed(v, decimals) + unit;
}

std::string rate(const std::string& run) {
  double v = 0;
  if (!reads(run, v)) return kDash;
  if (v >= 1e9) return printed(v / 1e9, 2) + " GH/s";
  if (v >= 1e6) return printed(v / 1e6, 2) + " MH/s";
  if (v >= 1e3) return printed(v / 1e3, 2) + " kH/s";
  return printed(v, 0) + " H/s";
}

// The text is prefix + one of the shown forms of some run.
template <typename Show>
void one_of(const std::optional<std::string>& text, const std::string& prefix, const std::vector<std::string>& from,
            Show show, const char* field) {
  check(text.has_value(), "a text of this kind of line is missing:", field);
  for (const std::string& run : from) {
    if (*text == prefix + show(run)) return;
  }
  fail("a text shows a figure the line does not hold:", *text);
}

bool contains(std::string_view line, std::string_view word) { return line.find(word) != std::string_view::npos; }
bool starts(std::string_view line, std::string_view word) { return line.substr(0, word.size()) == word; }

void only(const Effect& e, bool status, bool attempts, bool rate_shown, bool elapsed, bool session, bool last,
          bool refresh) {
  check(e.status_text.has_value() == status && e.attempts_text.has_value() == attempts &&
            e.hashrate_text.has_value() == rate_shown && e.elapsed_text.has_value() == elapsed &&
            e.session_text.has_value() == session && e.last_block_text.has_value() == last &&
            e.request_refresh == refresh && (e.kind == Kind::ExitMarker || !e.exit_pid),
        "a line sets texts its kind does not change");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  Effect e;
  try {
    e = lumora::services::parse_miner_line(line);
  } catch (...) {
    fail("parse_miner_line threw");
  }
  const auto digits = runs(line, is_digit);
  const auto digits_commas = runs(line, [](char c) { return is_digit(c) || c == ','; });
  const auto digits_points = runs(line, [](char c) { return is_digit(c) || c == '.'; });
  const auto digits_commas_points = runs(line, [](char c) { return is_digit(c) || c == ',' || c == '.'; });
  const auto same = [](const std::string& run) { return run; };

  switch (e.kind) {
    case Kind::None:
      only(e, false, false, false, false, false, false, false);
      break;
    case Kind::ExitMarker: {
      check(starts(line, "__EXIT__:"), "an exit marker without its prefix");
      only(e, true, false, false, false, false, false, true);
      check(e.status_text == "GUI miner: stopped", "exit marker status", *e.status_text);
      const std::string_view rest = line.substr(9);
      const std::string piece(rest.substr(0, rest.find(':')));
      if (e.exit_pid) {
        check(*e.exit_pid >= 0 && grouped(piece) == grouped(std::to_string(*e.exit_pid)) &&
                  piece.find_first_not_of("0123456789") == std::string::npos,
              "the pid is not the marker's piece:", piece);
      } else {
        const bool all_digits = !piece.empty() && piece.find_first_not_of("0123456789") == std::string::npos;
        const std::string significant = grouped(piece.empty() ? "0" : piece);
        // Up to 18 significant digits always fit a long long.
        check(!all_digits || without(significant, ',').size() > 18, "a readable pid was dropped:", piece);
      }
      break;
    }
    case Kind::Progress:
      check(contains(line, "Mining stats: block"), "progress without its words");
      only(e, false, true, true, true, false, false, false);
      one_of(e.attempts_text, "Attempts this block: ", digits_commas, same, "attempts");
      one_of(e.hashrate_text, "Hash rate: ", digits_commas_points,
             [](const std::string& run) { return rate(without(run, ',')); }, "hash rate");
      one_of(e.elapsed_text, "Elapsed this block: ", digits_points,
             [](const std::string& run) { return figure(run, 1, "s"); }, "elapsed");
      break;
    case Kind::BlockResult: {
      check(contains(line, "Block result: attempts="), "a block result without its words");
      only(e, false, true, true, true, false, true, false);
      one_of(e.attempts_text, "Attempts this block: ", digits, grouped, "attempts");
      one_of(e.hashrate_text, "Hash rate: ", digits_points, rate, "hash rate");
      one_of(e.elapsed_text, "Elapsed this block: ", digits_points,
             [](const std::string& run) { return figure(run, 1, "s"); }, "elapsed");
      // The summary repeats the count and the rate, and shows the same elapsed
      // run with two decimals.
      const std::string count = e.attempts_text->substr(21);
      const std::string shown_rate = e.hashrate_text->substr(11);
      bool found = false;
      for (const std::string& run : digits_points) {
        found = found || (*e.elapsed_text == "Elapsed this block: " + figure(run, 1, "s") &&
                          *e.last_block_text == "Last block: " + count + " attempts in " + figure(run, 2, "s") +
                                                    " (" + shown_rate + ")");
      }
      check(found, "the last block summary does not match its line:", *e.last_block_text);
      break;
    }
    case Kind::SessionCount:
      check(contains(line, "Session blocks mined:"), "a session count without its words");
      only(e, false, false, false, false, true, false, false);
      one_of(e.session_text, "Blocks this session: ", digits, grouped, "session");
      break;
    case Kind::NewWork: {
      check(contains(line, "Mining block"), "new work without its words");
      only(e, true, true, false, true, false, false, false);
      check(e.attempts_text == "Attempts this block: 0" && e.elapsed_text == "Elapsed this block: 0.0s",
            "new work does not reset the block's figures");
      const std::string prefix = "GUI miner: mining block ";
      check(starts(*e.status_text, prefix), "new work status", *e.status_text);
      const std::string rest = e.status_text->substr(prefix.size());
      const std::size_t at = rest.find(" at ");
      check(at != std::string::npos, "new work status", *e.status_text);
      one_of(std::optional(rest.substr(0, at)), "", digits, same, "height");
      one_of(std::optional(rest.substr(at + 4)), "", digits_points,
             [](const std::string& run) { return figure(run, 6, "x"); }, "difficulty");
      break;
    }
    case Kind::Accepted:
      check(starts(line, "Accepted block"), "an acceptance not at the start of the line");
      only(e, true, false, false, false, false, false, true);
      check(e.status_text == "GUI miner: block accepted; mining next block", "acceptance status", *e.status_text);
      break;
    case Kind::Rejected:
      check(starts(line, "Block rejected"), "a rejection not at the start of the line");
      only(e, true, false, false, false, false, false, false);
      check(e.status_text == "GUI miner: block rejected; retrying", "rejection status", *e.status_text);
      break;
  }
  return 0;
}
