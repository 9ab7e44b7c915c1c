// Control ids of the tools' dialogs and windows. Every control that the
// tools' forms number keeps its number as its Qt object name "id<N>" (and as
// the property "controlId"), so code and tests find a control by the number
// the forms give it, whatever widget class stands behind it. Menu commands
// are QActions named the same way after their command id.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QString>

namespace guikit {

QString ControlName(int id);
// Names `object` after `id` and returns it, for use in construction chains.
template <typename T>
T* SetControlId(T* object, int id) {
  object->setObjectName(ControlName(id));
  object->setProperty("controlId", id);
  return object;
}
// The id given with SetControlId; 0 for an object without one.
int ControlId(const QObject* object);

// The descendant of `root` with control id `id` and type T, or null.
template <typename T = QObject>
T* FindControl(const QObject* root, int id) {
  return root ? root->findChild<T*>(ControlName(id)) : nullptr;
}

}  // namespace guikit
