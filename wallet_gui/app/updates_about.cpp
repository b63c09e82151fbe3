// The update check and the About dialog.

#include <QDialog>

#include "wallet_gui/app/about_dialog.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/update_manifest.h"
#include "wallet_gui/services/window_texts.h"

namespace lumora::app {

namespace {
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

void WalletApp::check_for_updates_async() {
  if (closing_) return;
  values_["update_var"].set(q(services::UPDATE_CHECKING));
  _start_worker(WorkerKind::update_check, [url = context_.update_manifest_url, ca_file = context_.update_ca_file,
                                           post = poster_, self = this] {
    // Dereferenced only on the UI thread, while the window lives.
    try {
      const services::UpdateManifest manifest = services::fetch_update_manifest(url, ca_file);
      post->post([self, latest = QString::fromStdString(manifest.latest),
                  page = QString::fromStdString(manifest.download_url)] { self->_apply_update_check(latest, page); });
    } catch (...) {
      // Why the check failed is not shown; the download page stays.
      post->post([self] {
        if (!self->closing_) self->values_["update_var"].set(q(services::UPDATE_UNABLE));
      });
    }
  });
}

void WalletApp::_apply_update_check(const QString& latest, const QString& url) {
  if (closing_) return;
  if (!url.isEmpty()) update_download_url_ = url;
  values_["update_var"].set(services::update_check_text(latest.toStdString()));
}

void WalletApp::open_download_page() {
  const QString url = update_download_url_.isEmpty() ? q(services::DOWNLOAD_PAGE_URL) : update_download_url_;
  _with_error_box(QStringLiteral("Open Download Page Failed"), [&] { context_.shell->open_url(url); });
}

void WalletApp::show_about() {
  QDialog* dialog = make_about_dialog(this, context_.paths);
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->adjustSize();
  // Centred on the window's content, at least 20 pixels in from its corner.
  const QPoint content = mapToGlobal(QPoint(0, 0));
  const QSize size = dialog->size();
  dialog->move(content.x() + std::max(20, (width() - size.width()) / 2),
               content.y() + std::max(20, (height() - size.height()) / 2));
  dialog->show();
}

}  // namespace lumora::app
