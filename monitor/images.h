// The monitor's pictures, drawn in code so that no picture file can be
// missing and the two glyph sizes stay alike: the tool-bar strip (ten glyphs
// side by side on pure green, the transparent colour of the tool-bar
// buttons), the window icons, the activity lamp and the letter of the
// settings dialog's font button.
//
// GUI thread only (after the application object exists).
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace monitor {

inline constexpr int kToolGlyphCount = 10;
// The strip of the ten tool-bar glyphs, each `size` pixels square (20 for
// bitmap 5000, 16 for bitmap 5100).
QImage ToolbarStrip(int size);

// Icons by their resource numbers: 1 the main window, 100 log views, 110
// the outgoing queue, 120 dial-up, 130 statistics and mailboxes. Other
// numbers give the log view's icon.
QIcon MonitorIcon(int id);

// The lamp's two 16 x 16 images: off (false) and lit (true).
QPixmap LampImage(bool lit);

// The font button's glyph: a letter A.
QPixmap FontGlyph();

}  // namespace monitor
