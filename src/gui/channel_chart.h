// The RF channel scan's chart (Qt Charts), in a tool window beside the main window: its model
// (app/channel_chart_model.h) drawn as bars of the replies, points of the strongest RSSI on a
// second axis, and a grey column over each channel the scan never probed. The main window's
// own layout stays as it is; each scan redraws the chart, which stays until the next one.
#pragma once

#include <QWidget>
#include <string_view>

#include "app/channel_chart_model.h"
#include "app/window_ui.h"
#include "sensor/channel.h"

class QAreaSeries;
class QBarSet;
class QChartView;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace qv {

class ChannelChartWindow final : public QWidget {
  Q_OBJECT

 public:
  explicit ChannelChartWindow(QWidget* owner);

  // Draws the chart of what the scan heard.
  void show_result(const ChannelScanResult& result);

  QChartView* view() const { return view_; }
  // The replies per channel, 0..39, and the (channel, RSSI) points of the channels heard.
  QBarSet* replies() const { return replies_; }
  QScatterSeries* rssi() const { return rssi_; }
  // The grey columns: the full height of the replies axis over each channel not probed.
  QAreaSeries* not_probed() const { return not_probed_; }

 private:
  void show_model(const ChannelChartModel& model);

  QChartView* view_ = nullptr;
  QBarSet* replies_ = nullptr;
  QScatterSeries* rssi_ = nullptr;
  QLineSeries* not_probed_edge_ = nullptr;
  QAreaSeries* not_probed_ = nullptr;
  QValueAxis* replies_axis_ = nullptr;
};

}  // namespace qv
