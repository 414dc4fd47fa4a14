#include "gui/channel_chart.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

#include "gui/qt_text.h"

namespace qv {

ChannelChartWindow::ChannelChartWindow(QWidget* owner) : QWidget(owner, Qt::Tool) {
  setObjectName(QStringLiteral("channelChart"));
  setWindowTitle(to_qstring(kChannelChartTitle));
  // It shows at the end of a scan: the keyboard stays with the main window and its boxes.
  setAttribute(Qt::WA_ShowWithoutActivating);

  replies_ = new QBarSet(to_qstring(kChannelRepliesText));
  for (int c = 0; c < kChannelCount; ++c) *replies_ << 0;
  auto* bars = new QBarSeries;
  bars->append(replies_);
  bars->setBarWidth(0.8);
  rssi_ = new QScatterSeries;
  rssi_->setName(to_qstring(kChannelRssiText));
  rssi_->setMarkerSize(8);

  auto* chart = new QChart;
  chart->addSeries(bars);
  chart->addSeries(rssi_);
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(4, 4, 4, 4));

  // Bars stand at the whole numbers 0..39; every fifth channel is numbered, so that the numbers
  // stay readable in a narrow window.
  auto* channels = new QValueAxis;
  channels->setRange(-0.5, kChannelCount - 0.5);
  channels->setTickType(QValueAxis::TicksDynamic);
  channels->setTickAnchor(0);
  channels->setTickInterval(5);
  channels->setMinorTickCount(4);
  channels->setLabelFormat(QStringLiteral("%d"));
  channels->setTitleText(to_qstring(kChannelAxisText));
  chart->addAxis(channels, Qt::AlignBottom);
  bars->attachAxis(channels);
  rssi_->attachAxis(channels);

  replies_axis_ = new QValueAxis;
  replies_axis_->setTitleText(to_qstring(kChannelRepliesText));
  replies_axis_->setLabelFormat(QStringLiteral("%d"));
  chart->addAxis(replies_axis_, Qt::AlignLeft);
  bars->attachAxis(replies_axis_);

  auto* rssi_axis = new QValueAxis;
  rssi_axis->setTitleText(to_qstring(kChannelRssiText));
  rssi_axis->setRange(0, kChannelRssiTop);
  rssi_axis->setTickType(QValueAxis::TicksDynamic);
  rssi_axis->setTickAnchor(0);
  rssi_axis->setTickInterval(50);
  rssi_axis->setGridLineVisible(false);  // the replies' lines are the grid
  rssi_axis->setLabelFormat(QStringLiteral("%d"));
  chart->addAxis(rssi_axis, Qt::AlignRight);
  rssi_->attachAxis(rssi_axis);

  view_ = new QChartView(chart);
  view_->setAccessibleName(to_qstring(kChannelChartTitle));
  view_->setRenderHint(QPainter::Antialiasing);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(view_);
  resize(640, 320);
}

void ChannelChartWindow::show_result(const ChannelScanResult& result) {
  std::array<unsigned, kChannelCount> replies{};
  rssi_->clear();
  unsigned most = 0;
  for (size_t i = 0; i < result.count && i < result.channels.size(); ++i) {
    const ChannelTally& t = result.channels[i];
    if (t.channel >= kChannelCount) continue;
    replies[t.channel] = t.replies;
    most = std::max(most, t.replies);
    rssi_->append(t.channel, t.rssi);
  }
  for (int c = 0; c < kChannelCount; ++c) replies_->replace(c, replies[static_cast<size_t>(c)]);
  // Up to a multiple of five, at least 5 (one reply is no full-height bar): five steps of
  // whole replies.
  const int top = std::max(5, static_cast<int>((most + 4) / 5 * 5));
  replies_axis_->setRange(0, top);
  replies_axis_->setTickCount(6);
}

}  // namespace qv
