#pragma once
// Buffers for secrets (seeds, private keys, derived AES keys, password bytes):
// their memory is wiped before it goes back to the allocator.

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "lumora/json.h"
#include "lumora/wiping_allocator.h"

namespace lumora {

using SecureBytes = std::vector<std::uint8_t, CleansingAllocator<std::uint8_t>>;

// A text buffer wiped on destruction, short-string storage included.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : text_(text.begin(), text.end()) {}
  SecretString(const SecretString& other) : text_(other.text_) {}
  SecretString& operator=(const SecretString& other) {
    if (this != &other) {
      wipe();
      text_ = other.text_;
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  [[nodiscard]] std::string_view view() const { return {text_.data(), text_.size()}; }
  [[nodiscard]] std::size_t size() const { return text_.size(); }
  [[nodiscard]] bool empty() const { return text_.empty(); }
  void append(std::string_view more) { text_.append(more.data(), more.size()); }
  void reserve(std::size_t n) { text_.reserve(n); }

 private:
  void wipe() { OPENSSL_cleanse(text_.data(), text_.capacity()); }
  WipedString text_;
};

// Overwrites a std::string's whole buffer (used for transient texts that held
// secrets, such as a serialized plaintext wallet).
inline void wipe_string(std::string& s) {
  OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

// Overwrites the seed texts (master_seed, private_key) of a wallet document.
// Callers that are done with an unlocked or plaintext document use it so the
// seed does not linger in freed memory.
void wipe_wallet_secrets(Json& wallet) noexcept;

// Wipes a document's secrets when it goes out of scope.
class WalletSecretsGuard {
 public:
  explicit WalletSecretsGuard(Json& wallet) : wallet_(wallet) {}
  WalletSecretsGuard(const WalletSecretsGuard&) = delete;
  WalletSecretsGuard& operator=(const WalletSecretsGuard&) = delete;
  ~WalletSecretsGuard() { wipe_wallet_secrets(wallet_); }

 private:
  Json& wallet_;
};

}  // namespace lumora
