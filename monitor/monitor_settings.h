// The monitor's section TVRMON of tvrtools.ini. Every value is read when it
// is needed and written at once (guikit/tool_settings.h); nothing is cached,
// so a change made by the settings dialog reaches every reader at its next
// read.
//
// Keys: Interval (seconds between refreshes, 0 or less: none), BufferSize
// (kilobytes a log view keeps, text), FontFace, FontSize (logical height,
// negative: character height in pixels), ToolbarStyle (1 to 4), MainWindow
// and one key per view title ("left top width height show").
//
// Any thread.
#pragma once

#include <QRect>
#include <string>

namespace monitor {

inline constexpr const char* kMonitorSection = "TVRMON";

std::string GetMonitorString(const std::string& key, const std::string& fallback = "");
long GetMonitorInt(const std::string& key, long fallback);
bool WriteMonitorString(const std::string& key, const std::string& value);

// Interval in seconds; 0 when there is no timer (0 or less, or not a number).
int RefreshInterval();
// BufferSize in kilobytes, never below 1.
int BufferKilobytes();
// ToolbarStyle; 0 or less count as 2 (a value above 4 is passed on).
int ToolbarStyleSetting();

// A stored place: "%d %d %d %d %d". Fields missing from the text keep their
// value in `place`; `fields` tells how many were read.
struct WindowPlace {
  int left = 0, top = 0, width = 0, height = 0, show = 0;
  int fields = 0;
};
WindowPlace ParseWindowPlace(const std::string& text);
std::string FormatWindowPlace(const QRect& r, bool maximized);

}  // namespace monitor
