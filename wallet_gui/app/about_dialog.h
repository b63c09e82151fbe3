#pragma once
// The About dialog: the logo, the version and the network's identity.

#include <QImage>

#include "wallet_gui/services/app_env.h"

class QDialog;
class QWidget;

namespace lumora::app {

// The logo reduced by whole steps to about 250 pixels at most:
// n = max(1, floor(longest side / 250)), keeping every n-th pixel each way.
QImage about_logo(const QImage& image);

// The dialog, owned by parent, deleted when it closes; not yet shown.
QDialog* make_about_dialog(QWidget* parent, const services::AppPaths& paths);

}  // namespace lumora::app
