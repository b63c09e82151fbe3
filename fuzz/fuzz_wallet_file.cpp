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

// The seed texts a message must never show: the password and any master seed
// the input carries.
void check_message(const std::string& message, const std::string& seed) {
  using lumora::fuzz::check;
  check(message.find(kPassword) == std::string::npos, "a message shows the password:", message);
  if (seed.size() >= 16) check(message.find(seed) == std::string::npos, "a message shows the seed:", message);
}

template <typename Body>
bool guarded(const std::string& seed, Body body) {
  try {
    body();
    return true;
  } catch (const lumora::Error& e) {
    check_message(e.what(), seed);
  } catch (const std::exception& e) {
    lumora::fuzz::fail("loading raised something other than the wallet core's errors:", e.what());
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string seed;
  try {
    const Json content = parse_json(bytes);
    if (const Json* s = content.find("master_seed"); s != nullptr && s->is_string()) seed = s->as_string();
  } catch (const std::exception&) {
  }
  const auto path = scratch("input.wallet.json");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  Json plain;
  const bool loaded = guarded(seed, [&] { plain = load_wallet(path); });
  guarded(seed, [&] { (void)load_wallet(path, kPassword); });
  if (loaded && !is_encrypted_wallet(plain)) {
    const auto copy = scratch("copy.wallet.json");
    guarded(seed, [&] {
      save_wallet(plain, copy);
      fuzz::check(load_wallet(copy) == plain, "a saved plaintext wallet loads as another document");
    });
  }
  return 0;
}
