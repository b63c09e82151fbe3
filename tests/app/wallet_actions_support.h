#pragma once
// Wallet files for the window's wallet and send tests: fixtures copied into the
// wallet folder, scripted answers, and checks that no secret reached a box.

#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>

#include "../lumora/wallet/wallet_test_support.h"
#include "app_test_support.h"
#include "lumora/wallet_core.h"

namespace lumora::testing {

namespace fs = std::filesystem;

// The fixtures' password, from the independent generator.
inline QString fixture_password() {
  return QString::fromStdString(wallet_vectors().at("password").as_string());
}
inline std::string fixture_seed_hex() {
  return wallet_vectors().at("seed").as_string();
}

inline std::optional<QString> typed(const QString& text) {
  return text;
}
inline std::optional<QString> typed(const char* text) {
  return QString::fromUtf8(text);
}
inline const std::optional<QString> kCancelled = std::nullopt;

// The message of whatever fn raises; "no error" when it returns.
inline std::string failure_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

inline std::string bytes_of(const fs::path& p) {
  return read_text(p);
}
inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class WalletWindow : public WindowFixture {
 protected:
  void TearDown() override {
    close_window();
    wait_until([&] { return workers_.running(app::WorkerKind::send) == 0; });
    // The secrets typed or stored in this test never reach a message box.
    for (const auto& p : prompter_.seen()) {
      if (p.kind != "information" && p.kind != "warning" && p.kind != "error") continue;
      for (const auto& secret : secrets_) {
        EXPECT_FALSE(p.text.contains(secret)) << p.title.toStdString() << " shows a secret";
      }
    }
    WindowFixture::TearDown();
  }

  fs::path wallets() const { return paths_.wallets_dir; }
  fs::path in_wallets(const std::string& name) const { return paths_.wallets_dir / name; }
  // A fixture file copied into the wallet folder under the given name.
  fs::path install(const std::string& fixture, const std::string& name) {
    const fs::path target = in_wallets(name);
    fs::copy_file(wallet_fixture_path(fixture), target, fs::copy_options::overwrite_existing);
    return target;
  }
  // Remembers texts that must never appear in a box.
  void secret(const QString& text) { secrets_.push_back(text); }
  std::vector<std::string> transcript() const { return prompter_.transcript(); }

  std::vector<QString> secrets_{fixture_password(), QString::fromStdString(fixture_seed_hex())};
};

}  // namespace lumora::testing
