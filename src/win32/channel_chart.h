// The RF channel scan as a chart, painted with GDI in a tool window beside the main window (whose
// own layout stays as it is): along it the channels 0..39, as bars the replies heard on each
// (axis at the left), and as a mark the strongest RSSI of each channel that answered (axis at
// the right, 0..255 as the stick reports it). Each scan replaces the chart; the window stays
// until it is closed or the main window goes.
#pragma once

#include <windows.h>

#include <string_view>

#include "app/window_ui.h"
#include "sensor/channel.h"

namespace qv::win32 {

inline constexpr COLORREF kChartBackground = RGB(0xFF, 0xFF, 0xFF);
inline constexpr COLORREF kReplyBarColour = RGB(0x4A, 0x7E, 0xC8);
inline constexpr COLORREF kRssiMarkColour = RGB(0xD0, 0x30, 0x30);

// Where the chart draws in a client area: the plot between the axes, a column a channel.
struct ChartGeometry {
  RECT plot;
  unsigned replies_top;  // the replies axis' top: a multiple of five, at least 5
  // The bar of a channel (empty when it had no replies) and the centre of its RSSI mark.
  RECT bar(const ChannelScanResult& result, uint8_t channel) const;
  POINT rssi_mark(uint8_t rssi, uint8_t channel) const;
  int column_left(uint8_t channel) const;
  int column_right(uint8_t channel) const;
};
ChartGeometry chart_geometry(const RECT& client, const ChannelScanResult& result);

// Where the chart window of this size goes beside the main window's rectangle in the screen's
// work area: to its right where the area has room, else to its left, else at the area's right
// edge (over the main window; a tool window the user may move); level with its top, inside the
// area.
POINT chart_place(const RECT& main, const RECT& area, SIZE size);

// Paints the chart of result on a client area's device context.
void paint_channel_chart(HDC dc, const RECT& client, const ChannelScanResult& result);

class ChannelChartWindow {
 public:
  ChannelChartWindow() = default;
  ~ChannelChartWindow();
  ChannelChartWindow(const ChannelChartWindow&) = delete;
  ChannelChartWindow& operator=(const ChannelChartWindow&) = delete;

  // Shows result: in the open chart window, else in a new one owned by owner and placed beside
  // it (chart_place), without taking the focus.
  void show(HWND owner, const ChannelScanResult& result);
  // The chart window while it is open, else none; the result it shows.
  HWND window() const { return window_; }
  const ChannelScanResult& result() const { return result_; }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void place_beside(HWND owner);

  HWND window_ = nullptr;
  ChannelScanResult result_;
};

}  // namespace qv::win32
