/*
 * Turns a snapshot of facts about focus, selection and session into the state of one command.
 * Nothing is kept between calls, so the answer is only as fresh as the facts passed in.
 */
#include "usermgr/commands.h"

namespace usermgr {

CommandState EvaluateCommand(int id, const EnableFacts& f) {
  CommandState s;
  s.known = true;
  switch (id) {
    case CmSupport:
    case CmConnect:
    case CmNewDomain:
    case CmBack:
    case CmControlPanel:
    case CmDatabaseSettings:
    case CmUpdate:
    case CmImportExport:
      s.enabled = true;
      break;
    case CmCut:
    case CmCopy:
      // A domain passes listLastIsRecordOrDomain but also sets listFolderSelected, so the two
      // tests together leave only records, as the tree branch does. Delete and Properties drop the
      // second test and so accept domains too.
      s.enabled = f.treeFocus ? f.nodeIsRecord
                              : f.listSelected == 1 && f.listLastIsRecordOrDomain && !f.listFolderSelected;
      break;
    case CmPaste: s.enabled = f.clipboardHasRecord; break;
    case CmNewUser:
    case CmNewList:
    case CmNewExec: s.enabled = f.serverHasDomain; break;
    case CmNewAuto:
    case CmNewAccount:
    case CmNewRoute: s.enabled = f.serverChildren >= 2; break;
    case CmDelete:
      s.enabled = f.treeFocus ? (f.nodeIsRecord || f.nodeIsDomain) : f.listSelected >= 1 && f.listLastIsRecordOrDomain;
      break;
    case CmProperties:
      s.enabled = f.treeFocus ? (f.nodeIsRecord || f.nodeIsDomain) : f.listSelected == 1 && f.listLastIsRecordOrDomain;
      break;
    case CmDisconnect: s.enabled = f.connected; break;
    case CmOpen: s.enabled = f.treeFocus ? f.nodeHasChild : f.listSelected == 1 && f.listFolderSelected; break;
    case CmViewLargeIcons:
    case CmViewDetails:
    case CmViewSmallIcons:
    case CmViewList: {
      static constexpr struct {
        int id;
        int style;
      } kViews[] = {{CmViewLargeIcons, ViewLargeIcons},
                    {CmViewSmallIcons, ViewSmallIcons},
                    {CmViewList, ViewList},
                    {CmViewDetails, ViewDetails}};
      s.enabled = s.checkable = true;
      // The command whose style equals f.viewStyle gets the check: with viewStyle 1 that is
      // CmViewDetails. A style outside the table leaves all four unchecked.
      for (const auto& v : kViews)
        if (v.id == id) s.checked = f.viewStyle == v.style;
      break;
    }
    // Ids without a rule, such as CmExit, return known and enabled both false, so look at known
    // first.
    default: s.known = false; break;
  }
  return s;
}

}  // namespace usermgr
