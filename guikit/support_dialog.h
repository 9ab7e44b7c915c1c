// SupportDlg: the support message dialog (form 2100) behind the tools'
// "&Support" commands (the user manager's menu, every page of the
// configuration applet): an originator and the support desk's address, a
// problem description and the facts and logs to attach. "&Show" writes the
// report into "_support.txt" in LogPath and opens it; "&Send" queues it as
// mail, here or, when the caller hands in its remote session, on the server
// (PUTSTREAM SUPPORT, whose description travels escaped so that line breaks
// and "|" arrive as typed). Either says so when the report could not be
// written or the server did not answer.
//
// The report is written from this process's settings snapshots
// (common/settings.h); the texts are the same in every tool.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class QLineEdit;
class QPlainTextEdit;

struct SupportRequest;

namespace guikit {

enum SupportControl : int {
  kSupportOriginator = 110,
  kSupportAddress = 120,
  kSupportDescription = 200,
  kSupportFirstSection = 301,  // 301 ... 306
  kSupportSmtpDays = 314,
  kSupportPop3Days = 315,
  kSupportImap4Days = 316,
  kSupportShow = 800,
  kSupportSend = 900,
};

// The support desk's addresses: the primary one and the one for time zones
// west of UTC-2.
inline constexpr const char* kSupportDesk = "support@vornak.example";
inline constexpr const char* kSupportDeskWest = "support-west@vornak.example";

// The desk for a time zone `offsetMinutes` east of UTC.
const char* SupportDeskFor(int32_t offsetMinutes);
// "%s@%s" of the administrator's name and the first of the ";"-separated
// domains.
std::string SupportOriginator(const std::string& administrator, const std::string& domains);
// Whether a text can be an address here: longer than 5 characters, with "@".
bool SupportAddressUsable(const std::string& address);
// The PUTSTREAM SUPPORT request line of `r` (its description escaped and
// cut to what the server keeps).
std::string SupportRequestLine(const SupportRequest& r);

// A remote session's part in "&Send": sends the PUTSTREAM SUPPORT line
// (CRLF included) and waits for the server's answer. False when the line
// could not be sent or no answer came.
using SupportSender = std::function<bool(const std::string& requestLine)>;

// The sender over an open control connection `socket` that answers each
// request with one line; the caller keeps the socket open while the dialog
// runs.
SupportSender ControlSocketSupportSender(int socket);

class SupportDlg : public QDialog {
  Q_OBJECT

 public:
  // `remote`: the sender of the caller's open remote session; none queues
  // the report on this machine.
  SupportDlg(QWidget* parent, const std::string& originator, SupportSender remote = nullptr);
  int Execute();

 private:
  void UpdateButtons();
  void UpdateDays();
  SupportRequest Collect(bool send) const;
  void Show();
  void Send();

  QLineEdit* originator_;
  QLineEdit* address_;
  QPlainTextEdit* description_;
  SupportSender remote_;
};

}  // namespace guikit
