// The small picture buttons beside an edit that open a chooser: a folder
// (a directory or a program) or a data source.
//
// GUI thread only.
#pragma once

#include <QApplication>
#include <QPushButton>
#include <QStyle>

#include "guikit/control_id.h"

namespace applet {

enum class BrowseKind { Folder, DataSource };

inline QPushButton* BrowseButton(QWidget* parent, int id, BrowseKind kind) {
  auto* b = guikit::SetControlId(new QPushButton(parent), id);
  QStyle* style = QApplication::style();
  b->setIcon(style->standardIcon(kind == BrowseKind::Folder ? QStyle::SP_DirOpenIcon : QStyle::SP_DriveNetIcon));
  b->setText(QStringLiteral("..."));
  b->setToolTip(kind == BrowseKind::Folder ? QStringLiteral("Browse") : QStringLiteral("Choose a data source"));
  b->setAutoDefault(false);
  b->setMaximumWidth(56);
  return b;
}

}  // namespace applet
