/*
 * Names controls by number, 22 becoming "id22", and reads numbers back from the property, not the
 * name.
 */
#include "guikit/control_id.h"

#include <QVariant>

namespace guikit {

QString ControlName(int id) { return QStringLiteral("id%1").arg(id); }

int ControlId(const QObject* object) {
  if (object == nullptr) return 0;
  QVariant v = object->property("controlId");
  return v.isValid() ? v.toInt() : 0;
}

}  // namespace guikit
