// The RF channel scan's chart, painted with GDI in a tool window beside the main window (whose
// own layout stays as it is): its model (app/channel_chart_model.h) as bars of the replies (axis
// at the left), a mark at the strongest RSSI of each channel that answered (axis at the right),
// and a grey column over each channel the scan never probed. Each scan replaces the chart; the
// window stays until it is closed or the main window goes.
#pragma once

#include <windows.h>

#include <string_view>

#include "app/channel_chart_model.h"
#include "app/window_ui.h"
#include "sensor/channel.h"

namespace qv::win32 {

inline constexpr COLORREF kChartBackground = RGB(0xFF, 0xFF, 0xFF);
inline constexpr COLORREF kReplyBarColour = RGB(0x4A, 0x7E, 0xC8);
inline constexpr COLORREF kRssiMarkColour = RGB(0xD0, 0x30, 0x30);
inline constexpr COLORREF kNotProbedColour = RGB(0xF2, 0xF2, 0xF2);

// Where the chart draws in a client area: the plot between the axes, a column a channel, the
// model's axes.
struct ChartGeometry {
  RECT plot;
  ChartAxis replies_axis;
  ChartAxis rssi_axis;
  ChartAxis channel_axis;
  // The bar of a channel (empty when it had no replies), its column the plot's full height,
  // and the centre of an RSSI mark in it.
  RECT bar(const ChannelChartModel& model, uint8_t channel) const;
  RECT column(uint8_t channel) const;
  POINT rssi_mark(uint8_t rssi, uint8_t channel) const;
  int column_left(uint8_t channel) const;
  int column_right(uint8_t channel) const;
};
ChartGeometry chart_geometry(const RECT& client, const ChannelChartModel& model);

// Where the chart window of this size goes beside the main window's rectangle in the screen's
// work area: to its right where the area has room, else to its left, else at the area's right
// edge (over the main window; a tool window the user may move); level with its top, inside the
// area.
POINT chart_place(const RECT& main, const RECT& area, SIZE size);

// Paints the chart on a client area's device context.
void paint_channel_chart(HDC dc, const RECT& client, const ChannelChartModel& model);

class ChannelChartWindow {
 public:
  ChannelChartWindow() = default;
  ~ChannelChartWindow();
  ChannelChartWindow(const ChannelChartWindow&) = delete;
  ChannelChartWindow& operator=(const ChannelChartWindow&) = delete;

  // Shows result: in the open chart window, else in a new one owned by owner and placed beside
  // it (chart_place), without taking the focus.
  void show(HWND owner, const ChannelScanResult& result);
  // The chart window while it is open, else none; the chart it shows.
  HWND window() const { return window_; }
  const ChannelChartModel& model() const { return model_; }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void place_beside(HWND owner);

  HWND window_ = nullptr;
  ChannelChartModel model_;
};

}  // namespace qv::win32
