#include "monitor/monitor_strings.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>

// Outside any namespace, as the resource's initialiser must be.
static void InitMonitorResources() { Q_INIT_RESOURCE(monitor); }

namespace monitor {

namespace {

// Every *.strings resource under :/monitor, so each part of the program
// keeps its texts in a file of its own.
guikit::StringTable LoadTables() {
  InitMonitorResources();
  guikit::StringTable table;
  const QDir dir(QStringLiteral(":/monitor"));
  for (const QString& name : dir.entryList({QStringLiteral("*.strings")}, QDir::Files, QDir::Name)) {
    QFile f(dir.filePath(name));
    std::string err;
    if (!f.open(QIODevice::ReadOnly) || !table.Parse(f.readAll().toStdString(), &err)) {
      std::fprintf(stderr, "tvrmon: broken string table %s: %s\n", qPrintable(name), err.c_str());
      std::abort();
    }
  }
  return table;
}

}  // namespace

const guikit::StringTable& Strings() {
  static const guikit::StringTable table = LoadTables();
  return table;
}

std::string FormatString(int id, const std::string& arg) {
  std::string text = Strings().Get(id);
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, arg);
  return text;
}

}  // namespace monitor
