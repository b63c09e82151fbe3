/*
 * Hands a folder path or a web address to the desktop's own opener. Both public methods go through
 * one helper that differs by platform, and a request that cannot be handed on becomes a
 * RuntimeError.
 */
#include "wallet_gui/app/desktop_shell.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include "lumora/errors.h"

namespace lumora::app {

namespace {

void hand_to_shell(const QString& target, bool is_folder) {
#if defined(Q_OS_WIN)
  // fromLocalFile builds the file URL: parsed as a URL, a path such as C:/wallets would have the
  // scheme "c".
  const QUrl url = is_folder ? QUrl::fromLocalFile(target) : QUrl(target);
  if (!QDesktopServices::openUrl(url)) throw RuntimeError("Could not open " + target.toStdString());
#else
  (void)is_folder;
#if defined(Q_OS_MACOS)
  const QString program = QStringLiteral("open");
#else
  const QString program = QStringLiteral("xdg-open");
#endif
  // The target is one argument of its own: never read by a shell.
  if (!QProcess::startDetached(program, {target})) {
    throw RuntimeError("Could not start " + program.toStdString() + " for " + target.toStdString());
  }
#endif
}

}  // namespace

void SystemDesktopShell::open_folder(const QString& path) { hand_to_shell(path, true); }
void SystemDesktopShell::open_url(const QString& url) { hand_to_shell(url, false); }

}  // namespace lumora::app
