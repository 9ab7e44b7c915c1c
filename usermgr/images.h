// The sixteen pictures of the record tree and the record list (NodeImage),
// drawn in two sizes: small (20 pixels, tree and small-icon views) and large
// (32 pixels, large-icon view). Drawn in code, so no picture file can be
// missing and both sizes stay alike.
//
// GUI thread only (after the application object exists).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace usermgr {

inline constexpr int kSmallImageSize = 20;
inline constexpr int kLargeImageSize = 32;

// The picture `index` (0 to 15) at `size` pixels; a null pixmap for other
// indexes.
QPixmap RecordImage(int index, int size);
QIcon RecordIcon(int index, int size);

}  // namespace usermgr
