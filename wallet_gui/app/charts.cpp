/*
 * Draws two line charts on a shared plain chart style, each redrawn whole from the points handed
 * to it. The constructors create series and axes once and tie them together; show_points and
 * show_series then replace the points and recompute the axis ranges, keeping no copy of the data
 * outside the series. The hash rate chart has a fixed time axis and a unit that follows the
 * highest rate, while the balance chart fits both of its axes to the data.
 */
#include "wallet_gui/app/charts.h"

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFont>
#include <QGraphicsLayout>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "wallet_gui/app/style.h"

namespace lumora::app {

namespace {

// The caller takes ownership; here both views pass the result straight to QChartView, which
// deletes it.
QChart* plain_chart() {
  auto* chart = new QChart;
  chart->setBackgroundRoundness(0);
  chart->setBackgroundBrush(QColor(style::kSurface));
  chart->setMargins(QMargins(4, 4, 8, 4));
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  // Each update replaces whole series, so the new points appear at once instead of sliding into
  // place.
  chart->setAnimationOptions(QChart::NoAnimation);
  QFont legend(QString::fromUtf8(style::kUiFamily), 8);
  chart->legend()->setFont(legend);
  chart->legend()->setAlignment(Qt::AlignBottom);
  return chart;
}

void style_axis(QAbstractAxis* axis, const QString& title) {
  axis->setLabelsFont(QFont(QString::fromUtf8(style::kUiFamily), 8));
  axis->setLabelsColor(QColor(style::kMuted));
  axis->setTitleFont(QFont(QString::fromUtf8(style::kUiFamily), 8, QFont::Bold));
  axis->setTitleBrush(QColor(style::kMuted));
  axis->setTitleText(title);
  axis->setGridLineColor(QColor("#ede9fe"));
}

// Scales y alone and swaps the list in with one replace(), so the chart updates once instead of
// once per point. The divisor must not be zero.
void fill(QXYSeries* series, const std::vector<services::ChartPoint>& points, double divisor = 1) {
  QList<QPointF> list;
  list.reserve(static_cast<qsizetype>(points.size()));
  for (const auto& p : points) list.append(QPointF(p.x, p.y / divisor));
  series->replace(list);
}

// A range with a little room above the highest value, never empty.
std::pair<double, double> padded(double low, double high) {
  // Equal ends would give an axis without height: 0 and 0 become -1 to 1, 50 and 50 become 45 to
  // 55.
  if (!(high > low)) {
    const double pad = std::max(1.0, std::abs(high) * 0.1);
    return {low - pad, high + pad};
  }
  // Adds 12% of the span at both ends: 0 to 100 becomes -12 to 112. A caller that wants the axis
  // to start at zero has to cut the lower end itself.
  const double pad = (high - low) * 0.12;
  return {low - pad, high + pad};
}

}  // namespace

// ---- The miner's hash rate

// Built on its own chart: a view made without one makes a default chart,
// which setChart() would let go of without deleting.
HashRateChart::HashRateChart(QWidget* parent) : QChartView(plain_chart(), parent) {
  setObjectName("hashrate_chart");
  setRenderHint(QPainter::Antialiasing, true);
  QChart* chart = this->chart();
  rates_ = new QLineSeries;
  rates_->setObjectName("hashrate_series");
  rates_->setName(QStringLiteral("Hash rate"));
  rates_->setPen(QPen(QColor(style::kLime).darker(115), 2));
  blocks_ = new QScatterSeries;
  blocks_->setObjectName("session_blocks_series");
  blocks_->setName(QStringLiteral("Block found this session"));
  blocks_->setMarkerShape(QScatterSeries::MarkerShapeStar);
  blocks_->setMarkerSize(16);
  blocks_->setColor(QColor(style::kPink));
  blocks_->setBorderColor(QColor(style::kPinkDark));
  // Series and axes must be on the chart before attachAxis() below can join them, and the chart
  // owns them from then on.
  chart->addSeries(rates_);
  chart->addSeries(blocks_);
  x_ = new QValueAxis;
  x_->setRange(0, services::HASHRATE_WINDOW_SECONDS / 60.0);
  x_->setReverse(true);  // now at the right
  // Six ticks over ten minutes fall on 0, 2, 4, 6, 8 and 10, which suits the whole-number labels.
  x_->setTickCount(6);
  x_->setLabelFormat(QStringLiteral("%d"));
  style_axis(x_, QStringLiteral("minutes ago"));
  y_ = new QValueAxis;
  y_->setRange(0, 1);
  y_->setLabelFormat(QStringLiteral("%.1f"));
  style_axis(y_, QStringLiteral("H/s"));
  chart->addAxis(x_, Qt::AlignBottom);
  chart->addAxis(y_, Qt::AlignLeft);
  for (QAbstractSeries* s : {static_cast<QAbstractSeries*>(rates_), static_cast<QAbstractSeries*>(blocks_)}) {
    s->attachAxis(x_);
    s->attachAxis(y_);
  }
  setMinimumHeight(140);
}

void HashRateChart::show_points(const std::vector<services::ChartPoint>& rates,
                                const std::vector<services::ChartPoint>& blocks) {
  // The rates alone set the unit and the height. Without any, highest stays 0 and the axis runs
  // from 0 to 1.
  double highest = 0;
  for (const auto& p : rates) highest = std::max(highest, p.y);
  const services::RateScale scale = services::rate_scale(highest);
  // Rates and block marks share one divisor, otherwise the marks would sit at the wrong height
  // beside the line.
  fill(rates_, rates, scale.divisor);
  fill(blocks_, blocks, scale.divisor);
  y_->setTitleText(QString::fromStdString(scale.unit));
  // Leaves 15% above the peak: 2000 H/s with a divisor of 1000 gives 2.3. The range is set before
  // applyNiceNumbers(), which adjusts the current range and tick count to rounder values.
  y_->setRange(0, std::max(1.0, highest / scale.divisor * 1.15));
  y_->applyNiceNumbers();
}

// ---- The wallet's balance

BalanceChart::BalanceChart(QWidget* parent) : QChartView(plain_chart(), parent) {
  setObjectName("balance_chart");
  setRenderHint(QPainter::Antialiasing, true);
  QChart* chart = this->chart();
  confirmed_ = new QLineSeries;
  confirmed_->setObjectName("balance_confirmed_series");
  confirmed_->setName(QStringLiteral("Confirmed"));
  confirmed_->setPen(QPen(QColor(style::kPurple), 2));
  pending_ = new QLineSeries;
  pending_->setObjectName("balance_pending_series");
  pending_->setName(QStringLiteral("With pending"));
  QPen dashed(QColor("#d97706"), 2, Qt::DashLine);
  pending_->setPen(dashed);
  chart->addSeries(confirmed_);
  chart->addSeries(pending_);
  x_ = new QDateTimeAxis;
  x_->setTickCount(3);
  x_->setFormat(QStringLiteral("HH:mm"));
  style_axis(x_, QString());
  y_ = new QValueAxis;
  y_->setLabelFormat(QStringLiteral("%.2f"));
  y_->setTickCount(5);
  style_axis(y_, QStringLiteral("LUMA"));
  chart->addAxis(x_, Qt::AlignBottom);
  chart->addAxis(y_, Qt::AlignLeft);
  for (QLineSeries* s : {confirmed_, pending_}) {
    s->attachAxis(x_);
    s->attachAxis(y_);
  }
  // Gives the axes a valid range before any data arrives; it must come last, since it uses the
  // series and axes made above.
  show_series({});
}

void BalanceChart::show_series(const services::BalanceSeries& series) {
  // QDateTimeAxis counts in milliseconds while the points hold seconds. The points are taken by
  // value, so the series itself stays in seconds for the range computed below.
  const auto in_ms = [](std::vector<services::ChartPoint> points) {
    for (auto& p : points) p.x *= 1000.0;
    return points;
  };
  fill(confirmed_, in_ms(series.confirmed));
  fill(pending_, in_ms(series.pending));
  pending_->setVisible(!series.pending.empty());
  // Its legend entry only when there is something pending.
  for (QLegendMarker* marker : chart()->legend()->markers(pending_)) marker->setVisible(!series.pending.empty());

  double left = 0;
  double right = 0;
  double low = 0;
  double high = 0;
  // The first point sets all four bounds. Starting from the zeros instead would stretch the time
  // axis back to 1970.
  bool any = false;
  for (const auto* points : {&series.confirmed, &series.pending}) {
    for (const auto& p : *points) {
      left = any ? std::min(left, p.x) : p.x;
      right = any ? std::max(right, p.x) : p.x;
      low = any ? std::min(low, p.y) : p.y;
      high = any ? std::max(high, p.y) : p.y;
      any = true;
    }
  }
  // With no points the axis shows the last hour.
  if (!any) {
    const auto now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    left = now - 3600;
    right = now;
  }
  // At least ten minutes across, so that a wallet whose history took a few
  // seconds (a chain mined on one machine) still reads as time.
  left = std::min(left, right - 600);
  // Up to 36 hours the labels are clock times; a history of three days gets dates, as hours alone
  // would not tell the days apart.
  x_->setFormat(right - left > 36 * 3600 ? QStringLiteral("MMM d") : QStringLiteral("HH:mm"));
  x_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(left * 1000)),
               QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(right * 1000)));
  const auto [bottom, top] = padded(std::min(0.0, low), high);
  // Balances of 20 to 100 are padded from 0 to 100 into -12 to 112, then cut to start at 0. With a
  // lowest value of -5 and a highest of 20 the padded bottom of -8 is kept, so the negative part
  // stays visible.
  y_->setRange(std::max(bottom, low < 0 ? bottom : 0.0), top);
  y_->applyNiceNumbers();
}

}  // namespace lumora::app
