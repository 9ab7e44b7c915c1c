// The small images of the monitor's list views (the image list every list
// view loads): 0 a message file, 1 a queue file a sender holds (an envelope
// with a green arrow), 2 a dial-up connection, 3 a mailbox, 4 a mailbox at
// its size limit. Drawn in code, 20 x 16 pixels, so no picture file can be
// missing.
//
// GUI thread only (after the application object exists).
#pragma once

#include <QIcon>

namespace monitor {

inline constexpr int kListImageCount = 5;

// The image `index` (0 to 4), drawn anew (a list keeps its own copies);
// other numbers give an empty icon.
QIcon ListImage(int index);

}  // namespace monitor
