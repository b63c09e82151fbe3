// The wallet program: settle the folders, then open the one window and run
// the event loop until it is gone.

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "wallet_gui/app/desktop_shell.h"
#include "wallet_gui/app/prompter.h"
#include "wallet_gui/app/wallet_app.h"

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
  QApplication::setQuitOnLastWindowClosed(false);

  app::QtPrompter prompter;
  app::SystemDesktopShell shell;
  app::AppContext context;
  context.paths = paths;
  context.prompter = &prompter;
  context.shell = &shell;

  auto* window = new app::WalletApp(context);
  QObject::connect(window, &QObject::destroyed, &application, &QApplication::quit);
  window->show();
  return QApplication::exec();
}
