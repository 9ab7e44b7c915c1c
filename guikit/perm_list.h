// PermList: a list of permission rows, each a text and an allowed/denied
// state, drawn as an "allow" and a "deny" picture in front of the text (the
// text in bold when allowed). A click on the picture of the other state
// switches the row; a click on the text only selects it. The mailing-list
// form shows the rights of owners, members and others with it.
//
// A row's text is its label, a TAB and the state as a decimal number (0 is
// denied, anything else allowed), so the rows read back as they were
// stored.
//
// The four pictures (0 "allow" off, 1 "allow" on, 2 "deny" off, 3 "deny" on,
// all of one size) belong to the caller and must outlive the list's
// drawing; StandardPermissionImages() makes a set.
//
// GUI thread only.
#pragma once

#include <QListWidget>
#include <QPixmap>
#include <string>
#include <vector>

namespace guikit {

class StringTable;

// The four pictures, `size` pixels square.
std::vector<QPixmap> StandardPermissionImages(int size = 16);

class PermList : public QListWidget {
  Q_OBJECT

 public:
  // Texts of AddPermission come from `strings` (the tool's table), which
  // must outlive the list.
  PermList(QWidget* parent, int controlId, const StringTable& strings);

  // Keeps the pointer (null: no pictures), makes every row the pictures'
  // height plus 3 pixels and repaints.
  void SetImageList(const std::vector<QPixmap>* images);
  const std::vector<QPixmap>* ImageList() const { return images_; }

  // Adds the row of the text `stringId` (at most 259 characters) with
  // `state` at the end; returns its index.
  int AddPermission(int stringId, int state);
  // The number after the row's first TAB; 0 when it has none (or there is
  // no such row).
  int GetPermission(int row) const;
  // Replaces the row's state, keeping its place; returns its index (-1 for
  // no such row).
  int SetPermission(int row, int state);

  // Where a click switches the row on or off (item coordinates of the
  // viewport); empty without pictures.
  QRect AllowArea(int row) const;
  QRect DenyArea(int row) const;
  const QFont& BoldFont() const { return boldFont_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  friend class PermListDelegate;
  const StringTable& strings_;
  const std::vector<QPixmap>* images_ = nullptr;
  QFont boldFont_;
};

}  // namespace guikit
