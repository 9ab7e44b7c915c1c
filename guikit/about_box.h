// The About box every graphical tool shows (form 22000): the tool's
// picture beside its title, version line (control 900) and a short notice,
// with one OK button. GUI thread only.
#pragma once

#include <QPixmap>
#include <QString>

class QDialog;

namespace guikit {

// Lays out `dialog` (titled "About...") as the About box.
void BuildAboutBox(QDialog* dialog, const QPixmap& picture, const QString& title, const QString& version,
                   const QString& notice);

}  // namespace guikit
