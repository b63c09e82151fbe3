#pragma once
// The window's two charts, drawn with Qt Charts from points the services
// decide (chart_series.h): the miner's hash rate over the last minutes with
// the session's blocks as marks (Mining tab), and the selected wallet's
// balance over time, with what its pending payments would make of it drawn
// apart (Overview).

#include <QChartView>
#include <vector>

#include "wallet_gui/services/chart_series.h"

class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace lumora::app {

class HashRateChart final : public QChartView {
 public:
  explicit HashRateChart(QWidget* parent = nullptr);
  // Rates in H/s, x in minutes before now (the axis runs from 10 at the left
  // to 0, now, at the right); drawn in the unit rate_scale picks.
  void show_points(const std::vector<services::ChartPoint>& rates, const std::vector<services::ChartPoint>& blocks);
  [[nodiscard]] QLineSeries* rate_series() const { return rates_; }
  [[nodiscard]] QScatterSeries* block_series() const { return blocks_; }
  [[nodiscard]] QValueAxis* rate_axis() const { return y_; }
  [[nodiscard]] QValueAxis* minutes_axis() const { return x_; }

 private:
  QLineSeries* rates_;
  QScatterSeries* blocks_;
  QValueAxis* x_;
  QValueAxis* y_;
};

class BalanceChart final : public QChartView {
 public:
  explicit BalanceChart(QWidget* parent = nullptr);
  // x in Unix seconds, y in LUMA; an empty series clears the chart.
  void show_series(const services::BalanceSeries& series);
  [[nodiscard]] QLineSeries* confirmed_series() const { return confirmed_; }
  [[nodiscard]] QLineSeries* pending_series() const { return pending_; }

 private:
  QLineSeries* confirmed_;
  QLineSeries* pending_;
  QDateTimeAxis* x_;
  QValueAxis* y_;
};

}  // namespace lumora::app
