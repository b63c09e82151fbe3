#include "wallet_gui/app/waits.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

namespace lumora::app {

namespace {

// How long a wait goes before its dialog shows, so quick ones do not flash.
constexpr int kWaitDialogDelayMs = 150;
// How often a wait's dialog reads its progress.
constexpr int kProgressMs = 100;

// The small window of a wait: its text and a busy bar; it cannot be closed
// or cancelled half-way, and goes when the work is done.
class WaitDialog : public QDialog {
 public:
  // with_progress: a line for the work's reports under the text, with its
  // room kept from the start.
  WaitDialog(QWidget* parent, const QString& text, bool with_progress = false)
      : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("wait_dialog");
    setWindowTitle(QStringLiteral("Please wait"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    label_ = new QLabel(text, this);
    label_->setObjectName("wait_text");
    layout->addWidget(label_);
    detail_ = new QLabel(this);
    detail_->setObjectName("wait_progress_text");
    detail_->setMinimumWidth(
        detail_->fontMetrics().horizontalAdvance(QStringLiteral("Looking for used addresses: block 000,000 of 000,000")));
    detail_->setMinimumHeight(detail_->fontMetrics().height());
    detail_->setVisible(with_progress);
    layout->addWidget(detail_);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 0);  // busy, no figure
    bar_->setTextVisible(false);
    bar_->setMinimumWidth(260);
    layout->addWidget(bar_);
    setFixedSize(sizeHint());
  }
  // A report of how far the work has come: its line under the text, and the
  // bar filled to match.
  void show_progress(const WaitProgress::Shown& shown) {
    if (shown.reports == 0) return;
    detail_->setText(QString::fromStdString(shown.text));
    if (shown.total > 0) {
      // The bar counts in thousandths, whatever the totals.
      bar_->setRange(0, 1000);
      bar_->setValue(static_cast<int>(1000 * std::min(shown.done, shown.total) / shown.total));
    }
  }
  void reject() override {}  // Esc does not end a wait

 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }

 private:
  QLabel* label_;
  QLabel* detail_;
  QProgressBar* bar_;
};

}  // namespace

void WaitProgress::report(std::int64_t done, std::int64_t total, std::string text) {
  std::lock_guard lock(mutex_);
  shown_.done = done;
  shown_.total = total;
  shown_.text = std::move(text);
  ++shown_.reports;
}

WaitProgress::Shown WaitProgress::read() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

bool Waits::run(const QString& text, std::function<void()> work, const std::function<bool()>& closing,
                std::shared_ptr<WaitProgress> progress) {
  struct Outcome {
    std::exception_ptr failure;
    std::atomic<bool> done{false};
  };
  auto outcome = std::make_shared<Outcome>();
  QEventLoop loop;
  // The worker posts the loop's end first and says it is done last, so the
  // loop is alive for that post.
  start_window_worker(WorkerKind::wait, observer_, [outcome, work = std::move(work), target = &loop] {
    try {
      work();
    } catch (...) {
      outcome->failure = std::current_exception();
    }
    QMetaObject::invokeMethod(target, &QEventLoop::quit, Qt::QueuedConnection);
    outcome->done = true;
  });

  ++depth_;
  QPointer<WaitDialog> dialog;
  QTimer show_later;
  show_later.setSingleShot(true);
  QTimer follow;  // the progress, a few times a second
  if (!text.isEmpty()) {
    QObject::connect(&show_later, &QTimer::timeout, window_, [&] {
      if (closing() || !window_->isVisible()) return;
      dialog = new WaitDialog(window_, text, progress != nullptr);
      if (progress) dialog->show_progress(progress->read());
      dialog->show();
    });
    show_later.start(kWaitDialogDelayMs);
    if (progress) {
      QObject::connect(&follow, &QTimer::timeout, window_, [&] {
        if (dialog) dialog->show_progress(progress->read());
      });
      follow.start(kProgressMs);
    }
  }
  // Painting, timers and results of other workers go on; input waits.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // A quit of the whole application ends every loop at once: the work is
  // still waited for, without a loop of its own.
  while (!outcome->done) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  show_later.stop();
  follow.stop();
  if (dialog) {
    dialog->hide();
    dialog->deleteLater();
  }
  ended();
  if (closing()) return false;
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  return true;
}

int Waits::begin(const QString& text, std::function<bool()> closing) {
  ++depth_;
  const int token = ++next_token_;
  open_[token] = nullptr;
  QTimer::singleShot(kWaitDialogDelayMs, window_, [this, token, text, closing = std::move(closing)] {
    const auto it = open_.find(token);
    if (it == open_.end() || closing() || !window_->isVisible()) return;
    auto* dialog = new WaitDialog(window_, text);
    it->second = dialog;
    dialog->show();
  });
  return token;
}

void Waits::end(int token) {
  const auto it = open_.find(token);
  if (it == open_.end()) return;
  if (QWidget* dialog = it->second) {
    dialog->hide();
    dialog->deleteLater();
  }
  open_.erase(it);
  ended();
}

void Waits::process_pending() {
  ++depth_;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  ended();
}

void Waits::when_idle(std::function<void()> action) {
  if (depth_ == 0) {
    action();
    return;
  }
  held_.push_back(std::move(action));
}

void Waits::ended() {
  if (--depth_ > 0 || held_.empty()) return;
  // From the event loop, after the action that waited has gone on; each one
  // through when_idle again, so that one held action that waits itself holds
  // the others back in turn.
  std::vector<std::function<void()>> held;
  held.swap(held_);
  for (auto& action : held) {
    QTimer::singleShot(0, window_, [this, action = std::move(action)]() mutable { when_idle(std::move(action)); });
  }
}

}  // namespace lumora::app
