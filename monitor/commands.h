// The monitor's commands (menu items, accelerators and tool-bar buttons
// share these ids) and the state a command answers when asked whether it may
// run.
#pragma once

#include "guikit/toolbar_styles.h"

namespace monitor {

enum CommandId : int {
  CmHelpContents = 2001,
  CmHelpUsing = 2002,
  CmAbout = 2009,
  CmExit = 24310,
  CmCopy = 24323,
  CmSaveAs = 24334,
  CmPrint = 24337,
  CmPrintSetup = 24338,
  CmClose = 24339,
  CmPrintPreview = 24340,
  CmFind = 24351,
  CmFindNext = 24353,
  CmCascade = 24361,
  CmTileVertical = 24362,
  CmTileHorizontal = 24363,
  CmArrangeIcons = 24364,
  CmCloseAll = 24365,
  CmConfiguration = 25000,
  CmDialUpView = 25001,
  CmPop3LogView = 25003,
  CmSmtpLogView = 25004,
  CmNoLogAvailable = 25005,
  CmUpdate = 25028,
  CmOutgoingView = 25029,
  CmSettings = 25035,
  CmStatisticView = 25036,
  CmImap4LogView = 25040,
  CmSmtpLogAtFirst = 26000,
  CmPop3LogAtFirst = 26100,
  CmImap4LogAtFirst = 26200,
  CmLogAtLast = 26299,
  CmToolbarIconText = guikit::kCmToolbarIconText,
  CmToolbarIcons = guikit::kCmToolbarIcons,
  CmToolbarText = guikit::kCmToolbarText,
  CmToolbarSmallIcons = guikit::kCmToolbarSmallIcons,
};

// The answer to "may the command run, and is it checked?". `known` is false
// when the one asked does not handle the command.
struct CommandState {
  bool known = false;
  bool enabled = false;
  bool checkable = false;
  bool checked = false;

  static CommandState Enabled(bool on = true) { return {true, on, false, false}; }
  static CommandState Checked(bool enabled, bool checked) { return {true, enabled, true, checked}; }
};

inline bool IsDatedLogCommand(int id) { return id >= CmSmtpLogAtFirst && id <= CmLogAtLast; }

}  // namespace monitor
