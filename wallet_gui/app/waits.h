#pragma once
// The window's one wait: where an action must have the result of slow work
// (an Argon2id unlock, a node check, the close's stops) before it goes on,
// the work runs on a worker while the UI thread runs a nested event loop.
//
// Nested loops. Modal prompts (Prompter) and this wait are the only places
// that run one. A wait takes no user input (its small dialog shows after a
// moment and cannot be dismissed); painting, timers and the results of other
// workers go on.
//
// Re-entry rule. An action that a timer starts (the automatic node start, the
// first-run question) goes through when_idle: while a wait is under way it is
// held, and it runs from the event loop once the outermost wait has ended,
// never inside the action that waits. The pump, the refresh and the update
// check start no wait and ask nothing, so their timers run as usual.

#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wallet_gui/app/workers.h"

class QWidget;

namespace lumora::app {

// What a wait says: while an Argon2id derivation unlocks or encrypts a
// wallet, while a node is checked before a start, while a payment goes out,
// and while the chain is read for a wallet's used addresses.
inline const QString kUnlockingWallet = QStringLiteral("Unlocking wallet\u2026");
inline const QString kEncryptingWallet = QStringLiteral("Encrypting wallet\u2026");
inline const QString kCheckingNode = QStringLiteral("Checking the local node\u2026");
inline const QString kSendingPayment = QStringLiteral("Sending payment\u2026");
inline const QString kLookingForAddresses = QStringLiteral("Looking for used addresses\u2026");

// How far a long wait's work has come, as its dialog shows it: the worker
// reports, the dialog reads (a few times a second).
class WaitProgress {
 public:
  struct Shown {
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::string text;
    std::uint64_t reports = 0;  // how many reports so far
  };
  // From any thread.
  void report(std::int64_t done, std::int64_t total, std::string text);
  [[nodiscard]] Shown read() const;

 private:
  mutable std::mutex mutex_;
  Shown shown_;
};

class Waits {
 public:
  Waits(QWidget* window, WorkerObserver* observer) : window_(window), observer_(observer) {}

  // Runs work on a worker and returns when it is done. With a text, a small
  // modal dialog shows it when the work takes more than a moment. A failure
  // of work is raised here. False when closing() held afterwards: the action
  // then ends without another word. work may use the caller's stack: nothing
  // returns before the worker has finished with it.
  // With progress, the dialog shows its latest report under a bar that fills.
  bool run(const QString& text, std::function<void()> work, const std::function<bool()>& closing,
           std::shared_ptr<WaitProgress> progress = nullptr);

  // A wait that does not hold its caller, for work that reports back by
  // itself (a payment's worker): the same dialog shows `text` after the same
  // moment until end(token), and actions that a timer starts are held
  // meanwhile as during any wait. No nested loop runs.
  int begin(const QString& text, std::function<bool()> closing);
  void end(int token);

  // Lets the window system take what the UI thread just handed it (the
  // clipboard's new text): pending work is processed once, without user
  // input, as a wait, so that held actions stay held.
  void process_pending();

  // Runs action now when no wait is under way, else once the outermost one
  // has ended (posted to the event loop).
  void when_idle(std::function<void()> action);

  [[nodiscard]] bool active() const { return depth_ > 0; }

 private:
  void ended();

  QWidget* window_;
  WorkerObserver* observer_;
  int depth_ = 0;
  std::vector<std::function<void()>> held_;
  int next_token_ = 0;
  std::map<int, QPointer<QWidget>> open_;  // the dialogs of begin(), by token

};

}  // namespace lumora::app
