#include "wallet_gui/app/mining_tab.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "wallet_gui/app/charts.h"
#include "wallet_gui/app/pages.h"
#include "wallet_gui/app/style.h"

namespace lumora::app {

MiningTab::MiningTab(DisplayValues& values, int processors) {
  pages::make_page(this, "mining_tab");
  const pages::CardPage page = pages::card_page(this, "lime", QStringLiteral("CPU Mining"), "#4d7c0f", 2, 14, 8);
  QGridLayout* grid = page.grid;
  grid->setColumnStretch(1, 1);

  grid->addWidget(pages::text_label(QStringLiteral("CPU processes"), 10, true, style::kInk), 1, 0);
  auto* threads = new QSpinBox;
  threads->setObjectName("threads_spin");
  threads->setRange(1, processors);
  threads->setSingleStep(1);
  threads->setFixedWidth(threads->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 7 + 36);
  values["threads_var"].bind(threads);
  grid->addWidget(threads, 1, 1, Qt::AlignLeft);

  grid->addWidget(pages::text_label(QStringLiteral("Pool tag"), 10, true, style::kInk), 2, 0);
  auto* tag = new QLineEdit;
  tag->setObjectName("pool_tag_entry");
  tag->setFixedWidth(tag->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 34 + 12);
  values["pool_tag_var"].bind(tag);
  grid->addWidget(tag, 2, 1, Qt::AlignLeft);

  grid->addWidget(pages::text_label(QStringLiteral("Example: Kestrel. This public pool identity is permanently written "
                                                   "into blocks you find."),
                                    9, false, style::kMuted),
                  3, 0, 1, 2);
  grid->addWidget(pages::bound_label(values["mining_address_var"], 9, false, style::kMuted, style::kMonoFamily), 4, 0,
                  1, 2);

  auto* stats = pages::panel("stats");
  auto* s = new QGridLayout(stats);
  s->setContentsMargins(14, 10, 14, 10);
  s->setHorizontalSpacing(20);
  s->setColumnStretch(0, 1);
  s->setColumnStretch(1, 1);
  s->addWidget(pages::bound_label(values["miner_status_var"], 10, true, style::kPurpleDark), 0, 0, 1, 2);
  s->addWidget(pages::bound_label(values["hashrate_var"], 10, false, style::kInk), 1, 0);
  s->addWidget(pages::bound_label(values["attempts_var"], 10, false, style::kInk), 1, 1);
  s->addWidget(pages::bound_label(values["elapsed_var"], 10, false, style::kInk), 2, 0);
  s->addWidget(pages::bound_label(values["session_blocks_var"], 10, false, style::kInk), 2, 1);
  s->addWidget(pages::bound_label(values["last_block_var"], 10, false, style::kInk), 3, 0, 1, 2);
  grid->addWidget(stats, 5, 0, 1, 2);

  auto* buttons = new QHBoxLayout;
  start_ = pages::button(QStringLiteral("Start Mining"), "lime", "start_mining_button", page.card);
  start_->setEnabled(false);
  connect(start_, &QPushButton::clicked, this, &MiningTab::start_pressed);
  stop_ = pages::button(QStringLiteral("Stop Mining"), "purple", "stop_mining_button", page.card);
  stop_->setEnabled(false);
  connect(stop_, &QPushButton::clicked, this, &MiningTab::stop_pressed);
  auto* logs = pages::button(QStringLiteral("Open Logs"), nullptr, "open_logs_button", page.card);
  connect(logs, &QPushButton::clicked, this, &MiningTab::logs_pressed);
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  buttons->addWidget(logs);
  buttons->addStretch(1);
  grid->addLayout(buttons, 6, 0, 1, 2);

  // The card keeps its height; the chart under it takes what is left, and
  // gives it up first when the tab gets shorter (a reminder strip appears).
  page.card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Under the card, in the room it left: the hash rate of the running miner.
  auto* chart_card = pages::panel("card-lime");
  chart_card->setObjectName("hashrate_card");
  auto* chart_column = new QVBoxLayout(chart_card);
  chart_column->setContentsMargins(14, 8, 14, 8);
  chart_column->setSpacing(4);
  chart_column->addWidget(pages::text_label(QStringLiteral("Hash rate, last 10 minutes"), 11, true, "#4d7c0f"));
  chart_ = new HashRateChart;
  chart_column->addWidget(chart_, 1);
  page.column->addSpacing(4);
  page.column->addWidget(chart_card, 1);
}

void MiningTab::show_hashrate(const std::vector<services::ChartPoint>& rates,
                              const std::vector<services::ChartPoint>& blocks) {
  chart_->show_points(rates, blocks);
}

void MiningTab::show_controls(const services::MiningControls& controls) {
  start_->setEnabled(controls.start_enabled);
  stop_->setEnabled(controls.stop_enabled);
}

}  // namespace lumora::app
