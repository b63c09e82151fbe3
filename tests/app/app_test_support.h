#pragma once
// The window under test: a scripted Prompter that answers from a queue and
// records every dialog, a DesktopShell that records what it was asked to open,
// temporary folders, and waiting on conditions while the event loop runs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wallet_gui/app/test_interface.h"
#include "wallet_gui/app/wallet_app.h"

// Readable QString values in assertion messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace lumora::testing {

struct SeenPrompt {
  SeenPrompt(std::string k, QString t, QString x) : kind(std::move(k)), title(std::move(t)), text(std::move(x)) {}
  // "information", "warning", "error", "yes_no", "yes_no_cancel", "text", "open", "save", "words" (the
  // recovery words shown, text: their count), "restore", "sign" (text: the addresses offered, one a
  // line), "signature" (text: the signature), "verify"
  std::string kind;
  QString title;
  QString text;
  bool masked = false;
  bool strength = false;  // the new-password entry, with its strength under it
  app::OpenFileRequest open;
  app::SaveFileRequest save;
  QStringList words;  // "words": the recovery words shown, in order
};

class ScriptedPrompter final : public app::Prompter {
 public:
  using Answer = std::variant<bool, app::YesNoCancel, std::optional<QString>, std::optional<app::RestoreEntry>,
                              std::optional<app::SignEntry>, std::optional<app::VerifyEntry>>;

  ~ScriptedPrompter() override {
    EXPECT_TRUE(answers_.empty()) << answers_.size() << " scripted answer(s) were never asked for";
  }

  // Runs when a yes/no/cancel question is asked, before it is answered.
  std::function<void()> on_question;
  // Queues the answer to the next question, text input or file dialog.
  void answer(Answer a) { answers_.push_back(std::move(a)); }
  [[nodiscard]] const std::vector<SeenPrompt>& seen() const { return seen_; }
  void clear() { seen_.clear(); }
  // The "kind: title / text" form of every dialog so far.
  [[nodiscard]] std::vector<std::string> transcript() const {
    std::vector<std::string> out;
    for (const auto& p : seen_) out.push_back(p.kind + ": " + p.title.toStdString() + " / " + p.text.toStdString());
    return out;
  }

  void message(QWidget*, app::BoxKind kind, const QString& title, const QString& text) override {
    const char* names[] = {"information", "warning", "error"};
    seen_.push_back({names[static_cast<int>(kind)], title, text});
  }
  bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
    seen_.push_back({"yes_no", title, text});
    return take<bool>(false);
  }
  app::YesNoCancel ask_yes_no_cancel(QWidget*, const QString& title, const QString& text) override {
    seen_.push_back({"yes_no_cancel", title, text});
    if (on_question) on_question();
    return take<app::YesNoCancel>(app::YesNoCancel::Cancel);
  }
  std::optional<QString> text_input(QWidget*, const QString& title, const QString& prompt, bool masked) override {
    SeenPrompt p{"text", title, prompt};
    p.masked = masked;
    seen_.push_back(p);
    return take<std::optional<QString>>(std::nullopt);
  }
  std::optional<QString> new_password_input(QWidget*, const QString& title, const QString& prompt) override {
    SeenPrompt p{"text", title, prompt};
    p.masked = true;
    p.strength = true;
    seen_.push_back(p);
    return take<std::optional<QString>>(std::nullopt);
  }
  void show_recovery_words(QWidget*, const QString& title, const services::PhraseWords& words) override {
    SeenPrompt p{"words", title, QString::number(words.size())};
    for (const std::string_view w : words) p.words << QString::fromUtf8(w.data(), static_cast<qsizetype>(w.size()));
    seen_.push_back(p);
  }
  std::optional<app::RestoreEntry> restore_input(QWidget*, const QString& title) override {
    seen_.push_back({"restore", title, QString()});
    return take<std::optional<app::RestoreEntry>>(std::nullopt);
  }
  std::optional<app::SignEntry> sign_message_input(QWidget*, const QString& title,
                                                   const std::vector<services::SigningChoice>& choices) override {
    QStringList offered;
    for (const auto& c : choices) offered << QString::fromStdString(c.text);
    seen_.push_back({"sign", title, offered.join(QStringLiteral("\n"))});
    return take<std::optional<app::SignEntry>>(std::nullopt);
  }
  void show_signature(QWidget*, const QString& title, const QString& signature) override {
    seen_.push_back({"signature", title, signature});
  }
  std::optional<app::VerifyEntry> verify_message_input(QWidget*, const QString& title) override {
    seen_.push_back({"verify", title, QString()});
    return take<std::optional<app::VerifyEntry>>(std::nullopt);
  }
  std::optional<QString> open_file(QWidget*, const app::OpenFileRequest& request) override {
    SeenPrompt p{"open", request.title, request.filters.join(";;")};
    p.open = request;
    seen_.push_back(p);
    return take<std::optional<QString>>(std::nullopt);
  }
  std::optional<QString> save_file(QWidget*, const app::SaveFileRequest& request) override {
    SeenPrompt p{"save", request.title, request.proposed_name};
    p.save = request;
    seen_.push_back(p);
    return take<std::optional<QString>>(std::nullopt);
  }

 private:
  template <typename T>
  T take(T fallback) {
    if (answers_.empty()) {
      ADD_FAILURE() << "unexpected dialog: " << seen_.back().kind << " " << seen_.back().title.toStdString();
      return fallback;
    }
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    if (auto* v = std::get_if<T>(&a)) return *v;
    ADD_FAILURE() << "the scripted answer does not fit the dialog " << seen_.back().title.toStdString();
    return fallback;
  }

  std::deque<Answer> answers_;
  std::vector<SeenPrompt> seen_;
};

// Counts the window's workers through its instrumentation seam: how many of
// each kind started, and how many still run.
class CountingWorkers final : public app::WorkerObserver {
 public:
  void worker_started(app::WorkerKind kind) override {
    ++started_[index(kind)];
    ++running_[index(kind)];
  }
  void worker_ended(app::WorkerKind kind) override { --running_[index(kind)]; }
  [[nodiscard]] long started(app::WorkerKind kind) const { return started_[index(kind)]; }
  [[nodiscard]] int running(app::WorkerKind kind) const { return running_[index(kind)]; }
  // The threads of node and miner supervision and of the update check.
  [[nodiscard]] int running_supervision() const {
    using K = app::WorkerKind;
    return running(K::node_waiter) + running(K::node_stopper) + running(K::miner_reader) + running(K::miner_stopper) +
           running(K::update_check);
  }

 private:
  static constexpr std::size_t kKinds = 8;
  static std::size_t index(app::WorkerKind kind) { return static_cast<std::size_t>(kind); }
  std::array<std::atomic<long>, kKinds> started_{};
  std::array<std::atomic<int>, kKinds> running_{};
};

class RecordingShell final : public app::DesktopShell {
 public:
  void open_folder(const QString& path) override { folders.push_back(path); }
  void open_url(const QString& url) override { urls.push_back(url); }
  std::vector<QString> folders;
  std::vector<QString> urls;
};

// Runs the event loop until the condition holds or the time is up.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > limit.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::sendPostedEvents();
  }
  return true;
}

// Timings that start nothing on their own: tests call the actions.
inline app::Timings manual_timings() {
  app::Timings t;
  t.pump_ms = t.auto_node_start_ms = t.first_run_ms = t.first_refresh_ms = t.update_check_ms = -1;
  t.refresh_ms = 3600 * 1000;
  return t;
}

// A window over a temporary data folder.
class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("lumora-app-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::remove_all(root_);
    paths_.development = true;
    paths_.app_dir = root_ / "app";
    paths_.app_data_dir = root_ / "home";
    paths_.wallets_dir = paths_.app_data_dir / "wallets";
    paths_.data_dir = paths_.app_data_dir / "data";
    paths_.logs_dir = paths_.app_data_dir / "logs";
    paths_.miner_settings_path = paths_.data_dir / "miner-settings.json";
    paths_.resource_root = paths_.app_dir;
    lumora::services::create_app_folders(paths_);
    std::filesystem::create_directories(paths_.app_dir);
  }
  void TearDown() override {
    close_window();
    std::filesystem::remove_all(root_);
  }

  app::AppContext context(const std::string& node_url) {
    app::AppContext c;
    c.paths = paths_;
    c.node_url = node_url;
    c.update_manifest_url = "http://127.0.0.1:9/none.json";
    c.timings = manual_timings();
    c.prompter = &prompter_;
    c.shell = &shell_;
    c.logical_processors = 4;
    c.workers = &workers_;
    return c;
  }
  app::WalletApp& open(const std::string& node_url) { return open(context(node_url)); }
  app::WalletApp& open(app::AppContext c) {
    window_ = new app::WalletApp(std::move(c));
    return *window_;
  }
  void close_window() {
    if (window_ != nullptr) {
      app::inside(*window_).mark_closing();
      delete window_;
      window_ = nullptr;
    }
    // Background workers hold no window state, but they must end before the
    // folders and fake servers of this test go away.
    wait_until([&] { return workers_.running(app::WorkerKind::refresh) == 0; });
    app::wait_for_window_workers(std::chrono::seconds(30));
  }
  QString text(const char* name) const { return window_->var(QString::fromUtf8(name))->text(); }
  // A widget of the window by its object name (it must exist).
  template <typename T>
  T* find(const char* name) const {
    T* widget = window_->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << "no widget named " << name;
    return widget;
  }
  // The window's test interface.
  app::WalletApp::TestInterface inside() const { return app::inside(*window_); }
  // Refreshes once and waits until the result has been applied.
  void refresh_and_wait() {
    window_->refresh_async();
    ASSERT_TRUE(wait_until([&] { return !inside().refresh_in_progress(); }));
  }

  std::filesystem::path root_;
  lumora::services::AppPaths paths_;
  ScriptedPrompter prompter_;
  RecordingShell shell_;
  CountingWorkers workers_;
  app::WalletApp* window_ = nullptr;
  static inline int counter_ = 0;
};

}  // namespace lumora::testing
