#include "wallet_gui/app/network_tab.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "wallet_gui/app/pages.h"
#include "wallet_gui/app/style.h"

namespace lumora::app {

NetworkTab::NetworkTab(DisplayValues& values, bool notifications) {
  pages::make_page(this, "network_tab");
  const pages::CardPage page =
      pages::card_page(this, "purple", QStringLiteral("Network and Difficulty"), style::kPurpleDark, 4, 14, 9);
  QGridLayout* grid = page.grid;
  for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
  const char* cells[4][4] = {
      {"difficulty_var", "next_difficulty_var", "needed_difficulty_var", "difficulty_status_var"},
      {"target_time_var", "avg_time_var", "active_avg_var", "last_time_var"},
      {"network_rate_var", "expected_attempts_var", "ramp_limit_var", "mempool_var"},
      {"sync_status_var", "network_height_var", "peer_count_var", "primary_peer_var"},
  };
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const bool bold = (r == 0 && c == 3) || (r == 3 && c == 0);
      auto* label = pages::bound_label(values[cells[r][c]], 9, bold, style::kInk);
      label->setObjectName(QString::fromUtf8(cells[r][c]) + QStringLiteral("_network"));
      label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      grid->addWidget(label, r + 1, c);
    }
  }

  auto* policy = pages::panel("policy");
  auto* p = new QGridLayout(policy);
  p->setContentsMargins(12, 8, 12, 10);
  p->addWidget(pages::text_label(QStringLiteral("MONETARY POLICY"), 9, true, "#92400e"), 0, 0, 1, 4);
  const char* policy_vars[] = {"block_reward_var", "circulating_supply_var", "max_supply_var", "halving_var"};
  for (int c = 0; c < 4; ++c) {
    auto* label = pages::bound_label(values[policy_vars[c]], 9, true, style::kInk);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    p->addWidget(label, 1, c);
    p->setColumnStretch(c, 1);
  }
  grid->addWidget(policy, 5, 0, 1, 4);

  auto* progress = new QProgressBar;
  progress->setObjectName("sync_progress");
  progress->setTextVisible(false);
  values["sync_progress_var"].bind(progress);
  grid->addWidget(progress, 6, 0, 1, 4);
  grid->addWidget(pages::bound_label(values["sync_progress_text_var"], 10, false, style::kMuted), 7, 0, 1, 4);

  auto* info = new QHBoxLayout;
  info->addWidget(pages::bound_label(values["network_id_var"], 9, true, style::kCyanDark));
  info->addSpacing(16);
  info->addWidget(pages::bound_label(values["version_var"], 9, true, style::kPurpleDark));
  info->addSpacing(16);
  info->addWidget(pages::bound_label(values["update_var"], 9, true, style::kPinkDark));
  info->addStretch(1);
  auto* about = pages::button(QStringLiteral("About"), "purple", "about_button", page.card);
  connect(about, &QPushButton::clicked, this, &NetworkTab::about_pressed);
  auto* check = pages::button(QStringLiteral("Check Updates"), "sky", "check_updates_button", page.card);
  connect(check, &QPushButton::clicked, this, &NetworkTab::check_updates_pressed);
  auto* download = pages::button(QStringLiteral("Download Page"), "pink", "download_page_button", page.card);
  connect(download, &QPushButton::clicked, this, &NetworkTab::download_page_pressed);
  info->addWidget(about);
  info->addWidget(check);
  info->addWidget(download);
  grid->addLayout(info, 8, 0, 1, 4);

  notifications_ = new QCheckBox(QStringLiteral("Desktop notifications of incoming payments and mined blocks"));
  notifications_->setObjectName("notifications_check");
  style::set_font(notifications_, style::kUiFamily, 9, true);
  style::set_colour(notifications_, style::kInk);
  notifications_->setCursor(Qt::PointingHandCursor);
  notifications_->setChecked(notifications);
  connect(notifications_, &QCheckBox::toggled, this, &NetworkTab::notifications_toggled);
  grid->addWidget(notifications_, 9, 0, 1, 4);

  // The peers: who this node follows, who follows it, and who it ignores and why.
  auto* peers_box = pages::panel("box-peers");
  auto* peers_layout = new QVBoxLayout(peers_box);
  peers_layout->setContentsMargins(12, 8, 12, 10);
  auto* peers_top = new QHBoxLayout;
  peers_top->addWidget(pages::text_label(QStringLiteral("PEERS"), 9, true, style::kCyanDark));
  peers_top->addSpacing(12);
  peers_top->addWidget(pages::bound_label(values["peers_note_var"], 9, false, style::kMuted), 1);
  peer_entry_ = new QLineEdit;
  peer_entry_->setObjectName("add_peer_entry");
  peer_entry_->setPlaceholderText(QStringLiteral("host:port of a peer"));
  peer_entry_->setMinimumWidth(220);
  connect(peer_entry_, &QLineEdit::returnPressed, this, &NetworkTab::add_peer_pressed);
  peers_top->addWidget(peer_entry_);
  auto* add = pages::button(QStringLiteral("Add Peer"), "sky", "add_peer_button", peers_box);
  connect(add, &QPushButton::clicked, this, &NetworkTab::add_peer_pressed);
  peers_top->addWidget(add);
  peers_layout->addLayout(peers_top);
  peers_ = pages::table("peers_tree",
                        {{"address", "Address", 190, Qt::AlignLeft, false},
                         {"direction", "Direction", 80, Qt::AlignHCenter, false},
                         {"height", "Height", 70, Qt::AlignRight, false},
                         {"tip", "Tip", 150, Qt::AlignLeft, false},
                         {"last_answer", "Last answer", 150, Qt::AlignLeft, false},
                         {"round_trip", "Round trip", 85, Qt::AlignRight, false},
                         {"received", "Received", 85, Qt::AlignRight, false},
                         {"sent", "Sent", 85, Qt::AlignRight, false},
                         {"state", "State", 260, Qt::AlignLeft, true}},
                        3, true);
  peers_layout->addWidget(peers_, 1);
  // The table takes the room left under the card, and gives it back first
  // when a strip above the tabs needs it: nothing above it moves.
  page.column->addWidget(peers_box, 1);
}

void NetworkTab::show_peers(const services::PeersView& view) {
  peers_->setUpdatesEnabled(false);
  peers_->clear();
  QList<QTreeWidgetItem*> items;
  for (std::size_t i = 0; i < view.rows.size(); ++i) {
    QStringList texts;
    for (const std::string& cell : view.rows[i]) texts << QString::fromStdString(cell);
    auto* item = new QTreeWidgetItem(texts);
    // The reason of an ignored peer can be long: it shows whole over its cell.
    item->setToolTip(8, texts.back());
    item->setData(0, Qt::UserRole, QString::fromStdString(view.tags[i]));
    items.append(item);
  }
  peers_->addTopLevelItems(items);
  peers_->setUpdatesEnabled(true);
}

QString NetworkTab::peer_entry() const { return peer_entry_->text(); }

void NetworkTab::clear_peer_entry() { peer_entry_->clear(); }

void NetworkTab::show_notifications(bool on) {
  if (notifications_->isChecked() == on) return;
  const QSignalBlocker quiet(notifications_);
  notifications_->setChecked(on);
}

}  // namespace lumora::app
