#include "monitor/monitor_settings.h"

#include <cstdio>
#include <cstdlib>

#include "guikit/tool_settings.h"

namespace monitor {

std::string GetMonitorString(const std::string& key, const std::string& fallback) {
  return guikit::GetToolString(kMonitorSection, key, fallback);
}

long GetMonitorInt(const std::string& key, long fallback) { return guikit::GetToolInt(kMonitorSection, key, fallback); }

bool WriteMonitorString(const std::string& key, const std::string& value) {
  return guikit::WriteToolString(kMonitorSection, key, value);
}

int RefreshInterval() {
  long v = GetMonitorInt("Interval", 0);
  // A period beyond a day is taken as a day: the timer's milliseconds must fit.
  if (v > 86400) v = 86400;
  return v > 0 ? static_cast<int>(v) : 0;
}

int BufferKilobytes() {
  long v = std::strtol(GetMonitorString("BufferSize", "12").c_str(), nullptr, 10);
  // 4 GB of text is past anything a view can hold; the byte count must fit.
  if (v > 1024 * 1024) v = 1024 * 1024;
  return v < 1 ? 1 : static_cast<int>(v);
}

int ToolbarStyleSetting() {
  long v = GetMonitorInt("ToolbarStyle", 2);
  return v <= 0 ? 2 : static_cast<int>(v);
}

WindowPlace ParseWindowPlace(const std::string& text) {
  WindowPlace p;
  p.fields = std::sscanf(text.c_str(), "%d %d %d %d %d", &p.left, &p.top, &p.width, &p.height, &p.show);
  if (p.fields < 0) p.fields = 0;
  return p;
}

std::string FormatWindowPlace(const QRect& r, bool maximized) {
  char text[80];
  std::snprintf(text, sizeof text, "%d %d %d %d %d", r.x(), r.y(), r.width(), r.height(), maximized ? 3 : 5);
  return text;
}

}  // namespace monitor
