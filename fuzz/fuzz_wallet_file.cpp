// Wallet files: loading any bytes, without a password and with one, raises
// only the wallet core's errors, and no message shows the seed or the
// password; a plaintext file that loads, saved and loaded again, gives the
// same document.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "lumora/wallet_core.h"

namespace {

constexpr std::string_view kPassword = "fuzz planted password 7f3a";

std::filesystem::path scratch(const char* name) {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("lumora-fuzz-wallet-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir / name;
}

// True when a text or member name anywhere in `value`, other than the
// top-level master seed, contains `secret`.
bool said_elsewhere(const lumora::Json& value, std::string_view secret, bool top = true) {
  using lumora::Json;
  if (value.is_string()) return value.as_string().find(secret) != std::string::npos;
  if (value.is_array()) {
    for (const Json& item : value.as_array()) {
      if (said_elsewhere(item, secret, false)) return true;
    }
  }
  if (value.is_object()) {
    for (const auto& [name, member] : value.as_object()) {
      if (name.find(secret) != std::string::npos) return true;
      if (top && name == "master_seed") continue;
      if (said_elsewhere(member, secret, false)) return true;
    }
  }
  return false;
}

// What a message must never show: the password this target unlocks with, and
// the master seed the input carries. A file may itself say the same text in
// another member (the fuzzer copies dictionary words anywhere), and a message
// that quotes such a member, a network name say, quotes the file, not the
// secret; such inputs are not judged for that secret.
struct Secrets {
  bool password_in_file = false;
  std::string seed;  // empty: nothing to look for
};

void check_message(const std::string& message, const Secrets& secrets) {
  using lumora::fuzz::check;
  if (!secrets.password_in_file) {
    check(message.find(kPassword) == std::string::npos, "a message shows the password:", message);
  }
  if (!secrets.seed.empty()) {
    check(message.find(secrets.seed) == std::string::npos, "a message shows the seed:", message);
  }
}

template <typename Body>
bool guarded(const Secrets& secrets, Body body) {
  try {
    body();
    return true;
  } catch (const lumora::Error& e) {
    check_message(e.what(), secrets);
  } catch (const std::exception& e) {
    lumora::fuzz::fail("loading raised something other than the wallet core's errors:", e.what());
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Secrets secrets;
  secrets.password_in_file = bytes.find(kPassword) != std::string::npos;
  try {
    const Json content = parse_json(bytes);
    if (content.is_object()) {
      if (const Json* s = content.find("master_seed"); s != nullptr && s->is_string()) {
        const std::string& seed = s->as_string();
        // Short seeds are refused before anything could quote them, and a
        // short text matches too much to judge.
        const bool said_twice = bytes.find(seed) != bytes.rfind(seed);
        if (seed.size() >= 16 && !said_twice && !said_elsewhere(content, seed)) secrets.seed = seed;
      }
      secrets.password_in_file = secrets.password_in_file || said_elsewhere(content, kPassword);
    }
  } catch (const std::exception&) {
  }
  const auto path = scratch("input.wallet.json");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  Json plain;
  const bool loaded = guarded(secrets, [&] { plain = load_wallet(path); });
  guarded(secrets, [&] { (void)load_wallet(path, kPassword); });
  if (loaded && !is_encrypted_wallet(plain)) {
    const auto copy = scratch("copy.wallet.json");
    guarded(secrets, [&] {
      save_wallet(plain, copy);
      fuzz::check(load_wallet(copy) == plain, "a saved plaintext wallet loads as another document");
    });
  }
  return 0;
}
