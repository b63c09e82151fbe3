#pragma once
// Opening a folder in the file manager and a web page in the browser. The
// window asks the shell; tests record what was asked instead.

#include <QString>

namespace lumora::app {

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // RuntimeError with the system's reason when the request cannot be handed on.
  virtual void open_folder(const QString& path) = 0;
  virtual void open_url(const QString& url) = 0;
};

// The shell's default action on Windows, `open` on macOS, `xdg-open` elsewhere,
// started without waiting.
class SystemDesktopShell final : public DesktopShell {
 public:
  void open_folder(const QString& path) override;
  void open_url(const QString& url) override;
};

}  // namespace lumora::app
