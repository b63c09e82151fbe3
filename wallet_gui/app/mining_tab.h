#pragma once
// The Mining tab: the CPU-process count, the pool tag, the reward address,
// the miner's statistics and Start Mining, Stop Mining and Open Logs; under
// that card, the miner's hash rate over the last minutes with the session's
// blocks as marks.

#include <QWidget>

#include "wallet_gui/app/display_text.h"
#include "wallet_gui/services/chart_series.h"
#include "wallet_gui/services/miner_supervision.h"

class QPushButton;

namespace lumora::app {

class HashRateChart;

class MiningTab final : public QWidget {
  Q_OBJECT
 public:
  // The spin box offers 1 to `processors` CPU processes.
  MiningTab(DisplayValues& values, int processors);

  void show_controls(const services::MiningControls& controls);
  // The chart's points: rates in H/s and block marks, x in minutes before now.
  void show_hashrate(const std::vector<services::ChartPoint>& rates, const std::vector<services::ChartPoint>& blocks);
  [[nodiscard]] HashRateChart* hashrate_chart() const { return chart_; }

 signals:
  void start_pressed();
  void stop_pressed();
  void logs_pressed();

 private:
  QPushButton* start_ = nullptr;  // start_mining_button
  QPushButton* stop_ = nullptr;   // stop_mining_button
  HashRateChart* chart_ = nullptr;
};

}  // namespace lumora::app
