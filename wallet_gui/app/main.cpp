// The wallet program: settle the folders, then open the one window and run
// the event loop until it is gone.

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#if !defined(_WIN32)
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "wallet_gui/app/desktop_shell.h"
#include "wallet_gui/app/notifier.h"
#include "wallet_gui/app/prompter.h"
#include "wallet_gui/app/single_instance.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/instance_lock.h"

namespace {

// Qt aborts without a display; say so in a sentence instead.
bool display_available() {
#if defined(Q_OS_LINUX)
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0') return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
#else
  return true;
#endif
}

#if !defined(_WIN32)
// SIGINT and SIGTERM reach the event loop through a socket pair, so the window
// closes the same way as from its title bar, stopping what it started.
int g_signal_fds[2] = {-1, -1};

void on_stop_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(g_signal_fds[0], &byte, 1);
}

void close_on_stop_signals(lumora::app::WalletApp* window) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_fds) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, window);
  QObject::connect(notifier, &QSocketNotifier::activated, window, [window, notifier] {
    char byte = 0;
    [[maybe_unused]] const auto n = ::read(g_signal_fds[1], &byte, 1);
    notifier->setEnabled(false);
    window->close_now();
  });
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace lumora;
  services::AppPaths paths;
  try {
    paths = services::resolve_app_paths(services::current_executable());
    services::create_app_folders(paths);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "LumoraZazadodWallet: %s\n", e.what());
    return 1;
  }
  services::configure_windows_app_identity();

  if (!display_available()) {
    std::fprintf(stderr,
                 "LumoraZazadodWallet: no display was found (DISPLAY and WAYLAND_DISPLAY are unset); run it in a "
                 "desktop session, or without a screen with QT_QPA_PLATFORM=offscreen or under xvfb-run.\n");
    return 1;
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("LumoraZazadodWallet"));
  // The installed desktop entry, so desktops show its name and icon for the window.
  QGuiApplication::setDesktopFileName(QStringLiteral("lumora-zazadod-wallet"));
  QApplication::setQuitOnLastWindowClosed(false);

  // One wallet process per data folder: two would each write the same wallet
  // files from their own copies. The system drops the lock when this process
  // ends, however it ends.
  std::unique_ptr<services::InstanceLock> instance_lock;
  try {
    instance_lock = services::InstanceLock::try_acquire(services::instance_lock_path(paths));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "LumoraZazadodWallet: %s\n", e.what());
    return 1;
  }
  const QString channel = app::instance_channel_name(paths);
  // A payment request link the desktop handed over (the entry's %u): it only
  // ever fills the Send tab.
  const QString payment_uri = app::payment_uri_argument(QApplication::arguments());
  if (!instance_lock) {
    const std::string text = services::already_open_text(paths);
    std::fprintf(stderr, "LumoraZazadodWallet: %s\n", text.c_str());
    // The running window comes forward; where it cannot be asked, say so here.
    if (!app::knock_on_running_instance(channel, payment_uri)) {
      QMessageBox::information(nullptr, QStringLiteral("Lumora Zazadod Wallet"), QString::fromStdString(text));
    }
    return 1;
  }

  app::QtPrompter prompter;
  app::SystemDesktopShell shell;
  app::DesktopNotifier notifier;
  app::AppContext context;
  context.paths = paths;
  context.prompter = &prompter;
  context.shell = &shell;
  context.notifier = &notifier;

  auto* window = new app::WalletApp(context);
  QObject::connect(window, &QObject::destroyed, &application, &QApplication::quit);
  new app::InstanceChannel(
      channel,
      [window](const QString& uri) {
        if (window->closing()) return;
        app::bring_forward(window);
        if (!uri.isEmpty()) window->open_payment_uri(uri);
      },
      window);
#if !defined(_WIN32)
  close_on_stop_signals(window);
#endif
  window->show();
  if (!payment_uri.isEmpty()) {
    QTimer::singleShot(0, window, [window, payment_uri] { window->open_payment_uri(payment_uri); });
  }
  const int status = QApplication::exec();
  // A send or a refresh may still be at work: the program ends once none is,
  // and only then do static objects go. One that outstays the longest stop
  // (a node call's deadline over many addresses) is abandoned without any
  // destructor running under it.
  if (!app::wait_for_window_workers(std::chrono::seconds(30))) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
