// The user manager's commands (menu items, accelerators, tool-bar buttons and
// the context menu share these ids) and the rules that enable them. The
// rules are plain: the client gathers the facts, EvaluateCommand decides.
#pragma once

#include "guikit/toolbar_styles.h"

namespace usermgr {

enum CommandId : int {
  CmHelpContents = 2001,
  CmHelpUsing = 2002,
  CmAbout = 2009,
  CmSupport = 2011,
  CmExit = 24310,
  CmCut = 24322,
  CmCopy = 24323,
  CmPaste = 24324,
  CmNewUser = 24331,
  CmNewList = 24332,
  CmNewAuto = 24333,
  CmNewExec = 24334,
  CmNewAccount = 24335,
  CmNewRoute = 24336,
  CmDelete = 24340,
  CmProperties = 24343,
  CmConnect = 24344,
  CmDisconnect = 24345,
  CmNewDomain = 24346,
  CmOpen = 24347,
  CmViewLargeIcons = 24363,
  CmViewSmallIcons = 24364,
  CmViewList = 24365,
  CmViewDetails = 24366,
  CmBack = 24367,
  CmControlPanel = 24370,
  CmToolbarIconText = guikit::kCmToolbarIconText,
  CmToolbarIcons = guikit::kCmToolbarIcons,
  CmToolbarText = guikit::kCmToolbarText,
  CmToolbarSmallIcons = guikit::kCmToolbarSmallIcons,
  CmDatabaseSettings = 51682,
  CmUpdate = 51683,
  CmImportExport = 51684,
};

// ViewStyle: how the record list shows its items.
enum ViewStyle : int { ViewLargeIcons = 0, ViewDetails = 1, ViewSmallIcons = 2, ViewList = 3 };

// What the enabling rules look at.
struct EnableFacts {
  bool treeFocus = false;  // the record tree has the keyboard focus
  // With tree focus: the tree's selected node.
  bool nodeIsRecord = false;
  bool nodeIsDomain = false;
  bool nodeHasChild = false;
  // Without: the record list as of the last click in it.
  int listSelected = 0;
  bool listFolderSelected = false;  // a folder, domain or the server among one selected item
  bool listLastIsRecordOrDomain = false;
  bool clipboardHasRecord = false;
  bool serverHasDomain = false;  // the server node has a domain child
  int serverChildren = 0;
  bool connected = false;  // a remote session is open
  int viewStyle = ViewLargeIcons;
};

struct CommandState {
  bool known = false;  // a command of the client's rules
  bool enabled = false;
  bool checkable = false;
  bool checked = false;
};

CommandState EvaluateCommand(int id, const EnableFacts& facts);

}  // namespace usermgr
