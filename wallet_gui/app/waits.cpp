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
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

namespace lumora::app {

namespace {

// How long a wait goes before its dialog shows, so quick ones do not flash.
constexpr int kWaitDialogDelayMs = 150;

// The small window of a wait: its text and a busy bar; it cannot be closed
// or cancelled half-way, and goes when the work is done.
class WaitDialog : public QDialog {
 public:
  WaitDialog(QWidget* parent, const QString& text)
      : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("wait_dialog");
    setWindowTitle(QStringLiteral("Please wait"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    auto* label = new QLabel(text, this);
    label->setObjectName("wait_text");
    layout->addWidget(label);
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0);  // busy, no figure
    bar->setTextVisible(false);
    bar->setMinimumWidth(260);
    layout->addWidget(bar);
    setFixedSize(sizeHint());
  }
  void reject() override {}  // Esc does not end a wait

 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

}  // namespace

bool Waits::run(const QString& text, std::function<void()> work, const std::function<bool()>& closing) {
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
  QPointer<QDialog> dialog;
  QTimer show_later;
  show_later.setSingleShot(true);
  if (!text.isEmpty()) {
    QObject::connect(&show_later, &QTimer::timeout, window_, [&] {
      if (closing() || !window_->isVisible()) return;
      dialog = new WaitDialog(window_, text);
      dialog->show();
    });
    show_later.start(kWaitDialogDelayMs);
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
  if (dialog) {
    dialog->hide();
    dialog->deleteLater();
  }
  ended();
  if (closing()) return false;
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  return true;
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
