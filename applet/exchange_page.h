// The Exchange page: how the SMTP service forwards outgoing mail (DNS
// look-ups and the IP cache, the fall-backs without an MX record, the
// exchange host, the ESMTP options) and the outbasket schedules of the
// three priority classes, one list shown at a time and edited in the
// schedule dialog. Two buttons act at once on the server configured: Clear
// Cache deletes its IP cache file, Execute makes it send its outbasket now
// (locally starting the SMTP service first when it is stopped).
//
// GUI thread only.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "applet/exchange_models.h"
#include "applet/page.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTreeWidget;

namespace applet {

inline constexpr int kExchangePageId = 1080;
// The schedule editor's form for outbasket tasks.
inline constexpr int kOutbasketTaskDlgId = 1200;
// What a row of the task list carries beside its text (Qt item data roles):
// the entry's schedule text and the index of its picture.
inline constexpr int kScheduleTextRole = 0x0100;   // Qt::UserRole
inline constexpr int kScheduleImageRole = 0x0101;

class SmtpDlg : public TavrinPage {
  Q_OBJECT
 public:
  explicit SmtpDlg(TavrinDlg* dlg);

  void SetupWindow() override;
  void SetData() override;
  bool SaveData() override;
  FlagWords OwnedFlags() const override { return ExchangeOwnedFlags(); }

  // Adds a row for `entry` at the end; with `append` false the selected row
  // goes first (a changed entry moves to the end).
  void InsertScheduleItem(const SCHEDULESTRUCT& entry, bool append);
  void SetScheduleValues(const std::string& list);
  std::string GetScheduleValues() const;

 private:
  void Enabling();
  void ShowPriority(int priority);
  void AddTask();
  void EditTask();
  void RemoveTask();
  void ClearCache();
  void Execute();
  std::vector<ScheduleRow> Rows() const;
  void AppendRow(const ScheduleRow& row);
  void EnableTaskButtons(bool on);

  QCheckBox* dnsLookup_ = nullptr;
  QCheckBox* ipCache_ = nullptr;
  QLineEdit* ipCacheSize_ = nullptr;
  QLabel* kb_ = nullptr;
  QPushButton* clearCache_ = nullptr;
  QLabel* noMx_ = nullptr;
  QCheckBox* domainAsHost_ = nullptr;
  QCheckBox* searchSubDomains_ = nullptr;
  QCheckBox* exchangeHostOn_ = nullptr;
  QLineEdit* exchangeHost_ = nullptr;
  std::array<QRadioButton*, 3> priorities_{};
  QTreeWidget* tasks_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* edit_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* execute_ = nullptr;
  QCheckBox* esmtp_ = nullptr;
  QCheckBox* maxSize_ = nullptr;
  QLineEdit* maxMsgSize_ = nullptr;
  QLabel* bytes_ = nullptr;
  QCheckBox* sendEsmtp_ = nullptr;
  QLabel* withEsmtp_ = nullptr;
  QCheckBox* sendSize_ = nullptr;
  // The lists of the three priorities; the shown one lives in the tree
  // until the priority changes or the page saves.
  std::array<std::string, 3> schedules_;
  int shown_ = ScheduleNormal;
  bool loading_ = false;
};

}  // namespace applet
