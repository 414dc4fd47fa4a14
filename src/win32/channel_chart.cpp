/*
 * Draws a channel scan as a chart and keeps the tool window that shows it. A scan result becomes a
 * model, and each painting derives its geometry anew from the client area and the model's axes, so
 * a resize needs no stored layout. The layers go down in a fixed order, from the unprobed columns
 * to the frame and legend, because later ones cover earlier ones. The window procedure finds its
 * object through the window's user data, which is set at creation and cleared at destruction.
 */
#include "win32/channel_chart.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/utf16.h"

namespace qv::win32 {

namespace {

constexpr wchar_t kChartClass[] = L"QorVemoChannelChart";
// The chart's size at first; the user may resize it.
constexpr int kChartWidth = 560;
constexpr int kChartHeight = 280;
// Room around the plot for the axes' numbers and texts, in pixels.
constexpr int kLeftRoom = 40, kRightRoom = 40, kTopRoom = 28, kBottomRoom = 38;
constexpr int kMarkRadius = 4;
constexpr COLORREF kGridColour = RGB(0xE4, 0xE4, 0xE4);
constexpr COLORREF kFrameColour = RGB(0x60, 0x60, 0x60);
constexpr COLORREF kTextColour = RGB(0x20, 0x20, 0x20);

void fill(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// LineTo leaves out its end point, so the pixel at (x1, y1) is not drawn.
void line(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour) {
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  // A pen cannot be deleted while it is selected into a device context, so the old one goes back
  // first.
  SelectObject(dc, old);
  DeleteObject(pen);
}

void mark(HDC dc, POINT centre, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ old_brush = SelectObject(dc, brush);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  // Ellipse leaves out the right and bottom edges of its box, so the added 1 keeps the mark
  // centred: around 100 the box runs from 96 to 105 and pixels 96 to 104 are drawn.
  Ellipse(dc, centre.x - kMarkRadius, centre.y - kMarkRadius, centre.x + kMarkRadius + 1,
          centre.y + kMarkRadius + 1);
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
  DeleteObject(pen);
  DeleteObject(brush);
}

// Text in a box, aligned by format (DT_LEFT, DT_CENTER, DT_RIGHT), on one line.
void text(HDC dc, std::string_view utf8, RECT box, UINT format) {
  const std::wstring wide = utf16_of(utf8);
  // DT_VCENTER works only together with DT_SINGLELINE. DT_NOPREFIX shows an ampersand as itself,
  // and DT_NOCLIP lets a text wider than its box run on instead of being cut.
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &box,
            format | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_NOCLIP);
}

// The axes: the replies' numbers at the left, the RSSI's at the right, grid lines across for
// the replies, and the channels numbered below, each every step of its axis.
void paint_axes(HDC dc, const ChartGeometry& g) {
  const RECT& p = g.plot;
  const int height = p.bottom - p.top;
  // Each axis needs a step and a top above zero: the step ends the loop and the top is a divisor.
  for (int replies = 0; replies <= g.replies_axis.top; replies += g.replies_axis.step) {
    // Multiplied before dividing to keep the precision: in a plot 200 pixels high with a top of
    // 20, 5 replies lie 200 * 5 / 20 = 50 pixels above the bottom.
    const int y = p.bottom - height * replies / g.replies_axis.top;
    // Zero gets a number but no grid line, since the frame's bottom edge runs there.
    if (replies > 0) line(dc, p.left + 1, y, p.right - 1, y, kGridColour);
    text(dc, std::to_string(replies), {0, y - 8, p.left - 5, y + 8}, DT_RIGHT);
  }
  for (int rssi = 0; rssi <= g.rssi_axis.top; rssi += g.rssi_axis.step) {
    const int y = p.bottom - height * rssi / g.rssi_axis.top;
    line(dc, p.right, y, p.right + 3, y, kFrameColour);
    text(dc, std::to_string(rssi), {p.right + 5, y - 8, p.right + kRightRoom, y + 8}, DT_LEFT);
  }
  for (int c = 0; c <= g.channel_axis.top; c += g.channel_axis.step) {
    const auto channel = static_cast<uint8_t>(c);
    const int middle = (g.column_left(channel) + g.column_right(channel)) / 2;
    line(dc, middle, p.bottom, middle, p.bottom + 3, kFrameColour);
    text(dc, std::to_string(c), {middle - 15, p.bottom + 3, middle + 15, p.bottom + 19}, DT_CENTER);
  }
  text(dc, kChannelAxisText, {p.left, p.bottom + 19, p.right, p.bottom + 35}, DT_CENTER);
}

// The legend at the top names each axis by its colour: the bars' at the left, the marks' at
// the right.
void paint_legend(HDC dc, const ChartGeometry& g) {
  const RECT& p = g.plot;
  const int y = kTopRoom / 2;
  fill(dc, {p.left - kLeftRoom + 6, y - 5, p.left - kLeftRoom + 16, y + 5}, kReplyBarColour);
  text(dc, kChannelRepliesText, {p.left - kLeftRoom + 20, y - 8, p.right, y + 8}, DT_LEFT);
  mark(dc, {p.right + kRightRoom - 10, y}, kRssiMarkColour);
  text(dc, kChannelRssiText, {p.left, y - 8, p.right + kRightRoom - 18, y + 8}, DT_RIGHT);
}

}  // namespace

// Multiplying first spreads the rounding over the plot, so column widths differ by at most one
// pixel. A channel equal to kChannelCount gives the plot's right edge.
int ChartGeometry::column_left(uint8_t channel) const {
  return plot.left + (plot.right - plot.left) * channel / kChannelCount;
}

// One column's right edge is the next one's left edge, so the columns neither overlap nor leave a
// gap.
int ChartGeometry::column_right(uint8_t channel) const { return column_left(channel + 1); }

RECT ChartGeometry::column(uint8_t channel) const {
  return {column_left(channel), plot.top, column_right(channel), plot.bottom};
}

RECT ChartGeometry::bar(const ChannelChartModel& model, uint8_t channel) const {
  const unsigned heard = model.channels[channel].replies;
  const int left = column_left(channel);
  const int right = column_right(channel);
  // A sixth of the column stays free on each side: 12 pixels give an inset of 2 and a bar 8 wide.
  // Narrower columns take the minimum of 1.
  const int inset = std::max(1, (right - left) / 6);
  // The wide type keeps a large reply count from overflowing the product, and the minimum of 1
  // avoids a division by zero on an empty axis.
  const int height = static_cast<int>((plot.bottom - plot.top) * static_cast<long long>(heard) /
                                      std::max(1, replies_axis.top));
  return {left + inset, plot.bottom - height, right - inset, plot.bottom};
}

// A value of 0 lies on the plot's bottom edge and one equal to the axis top on its top edge. The
// axis top must not be zero.
POINT ChartGeometry::rssi_mark(uint8_t value, uint8_t channel) const {
  return {(column_left(channel) + column_right(channel)) / 2,
          static_cast<LONG>(plot.bottom - (plot.bottom - plot.top) * value / rssi_axis.top)};
}

ChartGeometry chart_geometry(const RECT& client, const ChannelChartModel& model) {
  ChartGeometry g;
  // The lower limits leave at least one pixel a channel and a height of 10 however small the
  // window gets. The plot may then reach past the client area, but its width and height stay
  // positive.
  g.plot = {client.left + kLeftRoom, client.top + kTopRoom,
            std::max(client.left + kLeftRoom + kChannelCount, client.right - kRightRoom),
            std::max(client.top + kTopRoom + 10, client.bottom - kBottomRoom)};
  g.replies_axis = model.replies_axis;
  g.rssi_axis = model.rssi_axis;
  g.channel_axis = model.channel_axis;
  return g;
}

POINT chart_place(const RECT& main, const RECT& area, SIZE size) {
  constexpr int kGap = 4;
  LONG x = main.right + kGap;
  // For a chart 560 wide in an area from 0 to 1920: a main window ending at 1000 puts it at 1004.
  // One from 700 to 1500 has no room at the right, which gives 700 - 4 - 560 = 136. One from 300
  // to 1500 has room on neither side, which gives 1920 - 560 = 1360.
  if (x + size.cx > area.right) x = main.left - kGap - size.cx;
  if (x < area.left) x = std::max(area.left, area.right - size.cx);
  // The area's top is applied last, so a chart taller than the area starts at the top and keeps
  // its caption in reach.
  const LONG y = std::max(area.top, std::min(main.top, area.bottom - size.cy));
  return {x, y};
}

void paint_channel_chart(HDC dc, const RECT& client, const ChannelChartModel& model) {
  const ChartGeometry g = chart_geometry(client, model);
  // Covers the whole client area, which the window procedure relies on when it skips erasing the
  // background.
  fill(dc, client, kChartBackground);
  const HGDIOBJ old_font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kTextColour);
  for (uint8_t c = 0; c < kChannelCount; ++c) {
    if (!model.channels[c].probed) fill(dc, g.column(c), kNotProbedColour);
  }
  // Drawn before the bars, so that the grid lines run behind them.
  paint_axes(dc, g);
  for (uint8_t c = 0; c < kChannelCount; ++c) {
    const RECT bar = g.bar(model, c);
    if (bar.top < bar.bottom) fill(dc, bar, kReplyBarColour);
  }
  // A pass of its own after all bars: a mark can be wider than its column, and the next channel's
  // bar would cut into it.
  for (uint8_t c = 0; c < kChannelCount; ++c) {
    if (const std::optional<uint8_t> rssi = model.channels[c].rssi)
      mark(dc, g.rssi_mark(*rssi, c), kRssiMarkColour);
  }
  const RECT& p = g.plot;
  line(dc, p.left, p.top, p.left, p.bottom, kFrameColour);
  line(dc, p.left, p.bottom, p.right, p.bottom, kFrameColour);
  // The added 1 draws the bottom right corner, which the line before it leaves out.
  line(dc, p.right, p.top, p.right, p.bottom + 1, kFrameColour);
  paint_legend(dc, g);
  SelectObject(dc, old_font);
}

// ---- the window ------------------------------------------------------------------------------

ChannelChartWindow::~ChannelChartWindow() {
  // Destroying the window sends WM_DESTROY at once, while this object still exists for the
  // procedure to clear window_.
  if (window_) DestroyWindow(window_);
}

void ChannelChartWindow::show(HWND owner, const ChannelScanResult& result) {
  model_ = channel_chart_model(result);
  // An open window keeps the size and place the user gave it; only the model changes and the chart
  // is painted again.
  if (window_) {
    InvalidateRect(window_, nullptr, FALSE);
    UpdateWindow(window_);
    return;
  }
  // Registered on the first call only. The result is kept, so after a failed registration later
  // calls return here too.
  static const ATOM registered = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    // The chart scales with the window, so a change of either dimension must repaint all of it,
    // not just the uncovered strip.
    c.style = CS_HREDRAW | CS_VREDRAW;
    c.lpfnWndProc = proc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    c.lpszClassName = kChartClass;
    return RegisterClassExW(&c);
  }();
  if (registered == 0) return;
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kChartClass, utf16_of(kChannelChartTitle).c_str(),
                            WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, 0, 0, kChartWidth,
                            kChartHeight, owner, nullptr, GetModuleHandleW(nullptr), this);
  if (!window_) return;
  place_beside(owner);
  ShowWindow(window_, SW_SHOWNOACTIVATE);
  UpdateWindow(window_);
}

void ChannelChartWindow::place_beside(HWND owner) {
  RECT main{}, area{}, own{};
  GetWindowRect(owner, &main);
  GetWindowRect(window_, &own);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const POINT at = chart_place(main, area, {own.right - own.left, own.bottom - own.top});
  SetWindowPos(window_, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK ChannelChartWindow::proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Null for messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO, and after
  // WM_DESTROY; hence the test before each use.
  auto* self = reinterpret_cast<ChannelChartWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // the painting covers it all
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      RECT client{};
      GetClientRect(window, &client);
      // Drawn off screen first, so that a resize does not flicker.
      HDC memory = CreateCompatibleDC(dc);
      // Made from the window's context: a bitmap compatible with the new memory context would be
      // monochrome.
      HBITMAP bitmap =
          CreateCompatibleBitmap(dc, std::max(1L, client.right), std::max(1L, client.bottom));
      HGDIOBJ old = SelectObject(memory, bitmap);
      if (self) paint_channel_chart(memory, client, self->model_);
      BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
      SelectObject(memory, old);
      DeleteObject(bitmap);
      DeleteDC(memory);
      EndPaint(window, &ps);
      return 0;
    }
    // Paints straight into the caller's context, for a request to draw the window somewhere other
    // than the screen.
    case WM_PRINTCLIENT: {
      RECT client{};
      GetClientRect(window, &client);
      if (self) paint_channel_chart(reinterpret_cast<HDC>(wparam), client, self->model_);
      return 0;
    }
    // Also reached when the user closes the window or its owner goes. Clearing window_ makes the
    // next show create a new one.
    case WM_DESTROY:
      if (self) self->window_ = nullptr;
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace qv::win32
