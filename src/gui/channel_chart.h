// The RF channel scan as a chart (Qt Charts), in a tool window beside the main window: along
// it the channels 0..39, as bars the replies heard on each, and as points on a second axis the
// strongest RSSI of each channel that answered. The main window's own layout stays as it is;
// each scan redraws the chart, which stays until the next one.
#pragma once

#include <QWidget>
#include <string_view>

#include "app/window_ui.h"
#include "sensor/channel.h"

class QBarSet;
class QChartView;
class QScatterSeries;
class QValueAxis;

namespace qv {

class ChannelChartWindow final : public QWidget {
  Q_OBJECT

 public:
  explicit ChannelChartWindow(QWidget* owner);

  // Draws what the scan heard: channels not in result had no replies.
  void show_result(const ChannelScanResult& result);

  QChartView* view() const { return view_; }
  // The replies per channel, 0..39, and the (channel, RSSI) points of the channels heard.
  QBarSet* replies() const { return replies_; }
  QScatterSeries* rssi() const { return rssi_; }

 private:
  QChartView* view_ = nullptr;
  QBarSet* replies_ = nullptr;
  QScatterSeries* rssi_ = nullptr;
  QValueAxis* replies_axis_ = nullptr;
};

}  // namespace qv
