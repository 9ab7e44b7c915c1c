// The user manager's "&Support" command: the tools' support message dialog
// (guikit/support_dialog.h) with the originator of the settings the user
// manager holds, sent over its remote session while one is open.
//
// GUI thread only.
#pragma once

#include "guikit/support_dialog.h"

class QWidget;

namespace usermgr {

// The support sender of the open remote session; none while local.
guikit::SupportSender SessionSupportSender();

void SupportWizard(QWidget* parent);

}  // namespace usermgr
