#include "gui/channel_chart.h"

#include <QAreaSeries>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include "gui/qt_text.h"

namespace qv {

namespace {

// A light grey: apart from the white of a quiet channel and from the bars' colour.
constexpr QRgb kNotProbedColour = 0xE0E0E0;

// An axis numbered from 0 every step of the model's axis.
void number_every_step(QValueAxis* axis, int step) {
  axis->setTickType(QValueAxis::TicksDynamic);
  axis->setTickAnchor(0);
  axis->setTickInterval(step);
  axis->setLabelFormat(QStringLiteral("%d"));
}

}  // namespace

ChannelChartWindow::ChannelChartWindow(QWidget* owner) : QWidget(owner, Qt::Tool) {
  setObjectName(QStringLiteral("channelChart"));
  setWindowTitle(to_qstring(kChannelChartTitle));
  // It shows at the end of a scan: the keyboard stays with the main window and its boxes.
  setAttribute(Qt::WA_ShowWithoutActivating);

  const ChannelChartModel empty = channel_chart_model({});

  replies_ = new QBarSet(to_qstring(kChannelRepliesText));
  for (int c = 0; c < kChannelCount; ++c) *replies_ << 0;
  auto* bars = new QBarSeries;
  bars->append(replies_);
  bars->setBarWidth(0.8);
  rssi_ = new QScatterSeries;
  rssi_->setName(to_qstring(kChannelRssiText));
  rssi_->setMarkerSize(8);
  // A column not probed has no bar and no point to cover.
  // The area series draws its edge but does not own it: the window does.
  not_probed_edge_ = new QLineSeries(this);
  not_probed_ = new QAreaSeries(not_probed_edge_);
  not_probed_->setName(to_qstring(kChannelNotProbedText));
  not_probed_->setBrush(QColor(kNotProbedColour));
  not_probed_->setPen(Qt::NoPen);

  auto* chart = new QChart;
  // The theme gives each series its colour in this order: the bars and points keep theirs.
  chart->addSeries(bars);
  chart->addSeries(rssi_);
  chart->addSeries(not_probed_);
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(4, 4, 4, 4));

  // Bars stand at the whole numbers 0..39, each in a column one channel wide.
  auto* channels = new QValueAxis;
  channels->setRange(-0.5, empty.channel_axis.top + 0.5);
  number_every_step(channels, empty.channel_axis.step);
  channels->setMinorTickCount(empty.channel_axis.step - 1);
  channels->setTitleText(to_qstring(kChannelAxisText));
  chart->addAxis(channels, Qt::AlignBottom);

  replies_axis_ = new QValueAxis;
  replies_axis_->setTitleText(to_qstring(kChannelRepliesText));
  chart->addAxis(replies_axis_, Qt::AlignLeft);

  auto* rssi_axis = new QValueAxis;
  rssi_axis->setTitleText(to_qstring(kChannelRssiText));
  rssi_axis->setRange(0, empty.rssi_axis.top);
  number_every_step(rssi_axis, empty.rssi_axis.step);
  rssi_axis->setGridLineVisible(false);  // the replies' lines are the grid
  chart->addAxis(rssi_axis, Qt::AlignRight);

  for (QAbstractSeries* series :
       {static_cast<QAbstractSeries*>(bars), static_cast<QAbstractSeries*>(not_probed_)}) {
    series->attachAxis(channels);
    series->attachAxis(replies_axis_);
  }
  rssi_->attachAxis(channels);
  rssi_->attachAxis(rssi_axis);

  view_ = new QChartView(chart);
  view_->setAccessibleName(to_qstring(kChannelChartTitle));
  view_->setRenderHint(QPainter::Antialiasing);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(view_);
  resize(640, 320);
  show_model(empty);
}

void ChannelChartWindow::show_result(const ChannelScanResult& result) {
  show_model(channel_chart_model(result));
}

void ChannelChartWindow::show_model(const ChannelChartModel& model) {
  rssi_->clear();
  QList<QPointF> edge;
  for (int c = 0; c < kChannelCount; ++c) {
    const ChartChannel& channel = model.channels[static_cast<size_t>(c)];
    replies_->replace(c, channel.replies);
    if (channel.rssi) rssi_->append(c, *channel.rssi);
    // The edge runs along the top of the replies axis over a channel not probed and along
    // the bottom elsewhere: the area under it is the grey columns.
    const qreal height = channel.probed ? 0 : model.replies_axis.top;
    edge << QPointF(c - 0.5, height) << QPointF(c + 0.5, height);
  }
  not_probed_edge_->replace(edge);
  replies_axis_->setRange(0, model.replies_axis.top);
  number_every_step(replies_axis_, model.replies_axis.step);
}

}  // namespace qv
