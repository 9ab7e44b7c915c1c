// The query dialog of dnslens (dnslensTDLGClient): the user picks a name
// server, types a name and picks a record type; Lookup asks the server and
// shows each record as a row of the grid (a TTable), the reply as a hex dump
// (hex mode), or, for the MX-recursive entry (hex mode only), the trace of
// the servers asked down to the mail exchangers. The fields and the servers
// used are kept in tvrtools.ini ([DNSOptions], [NameServers]); without a
// server the machine's first name server is offered.
//
// A Lookup blocks the GUI thread for the query (up to the wait per server
// asked), as the tool always did: the wait cursor is shown meanwhile.
//
// GUI thread only.
#pragma once

#include <QWidget>
#include <string>

#include "common/tcpip_facts.h"
#include "dnstool/dns_query.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace guikit {
class StringTable;
}

namespace dnstool {

class TTable;

// Control ids of the dialog.
inline constexpr int IDC_DNS_SERVER = 300;
inline constexpr int IDC_DNS_QUERY = 310;
inline constexpr int IDC_DNS_TYPE = 320;
inline constexpr int IDC_DNS_QUERYGROUP = 401;
inline constexpr int IDC_DNS_RESULTGROUP = 402;
inline constexpr int IDC_DNS_HEX = 501;
inline constexpr int IDC_DNS_TEXT = 510;
inline constexpr int IDC_DNS_GRID = 600;
inline constexpr int IDC_DNS_COPY = 800;
inline constexpr int IDC_DNS_STATUS = 950;
inline constexpr int IDC_DNS_LOOKUP = 1;
inline constexpr int IDC_DNS_CLOSE = 2;

// Index of the MX-recursive entry of the type list.
inline constexpr int kRecursiveEntry = 18;
// The grid's style: numbered rows, word wrap, grid lines, sizable, movable
// and sortable columns, selection, fitting.
inline constexpr uint32_t kDnsGridStyle = 0x9FB;

// The type list: its texts and the type each asks (0 for the recursive entry).
struct QueryTypeEntry {
  const char* text;
  uint16_t qtype;
};
const std::vector<QueryTypeEntry>& QueryTypes();

struct DnsLensOptions {
  bool hexMode = false;
  TcpipFactSources facts;  // where the default name server comes from
  QueryOptions query;      // tests shorten the wait
};

class dnslensTDLGClient : public QWidget {
  Q_OBJECT

 public:
  dnslensTDLGClient(QWidget* parent, DnsLensOptions options);

  void CmLookup();
  void CmCopyResult();
  TTable* Grid() const { return grid_; }
  // The dialog's designed size (in hex mode wide enough for a whole dump
  // row in the dump's font): the frame never gets smaller.
  QSize DesignedSize() const { return designed_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SetupWindow();
  void FieldsChanged();
  void ShowStatus(int id, const std::string& arg = std::string());
  void ShowCount(int id, int count);
  void RememberServers(const std::string& server);
  QRect Place(int x, int y, int w, int h) const;
  // Where a control designed at `designed` goes in a dialog `dx` wider and
  // `dy` higher than designed.
  static QRect Stretched(const QWidget* control, const QRect& designed, int dx, int dy);

  DnsLensOptions options_;
  const guikit::StringTable& strings_;
  QSize designed_;
  QGroupBox* queryGroup_;
  QGroupBox* resultGroup_;
  QLabel* picture_;
  QComboBox* server_;
  QLineEdit* query_;
  QComboBox* type_;
  QCheckBox* hex_;
  TTable* grid_;
  QPlainTextEdit* text_;
  QLabel* status_;
  QPushButton* copy_;
  QPushButton* lookup_;
  QPushButton* close_;
  std::vector<std::pair<QWidget*, QRect>> designedPlaces_;
};

// True when the first argument is "-HEXMODE" (any case).
bool HexModeFromArgs(int argc, char** argv);
// The program: "-HEXMODE" as the first argument (any case) turns hex mode
// on. Returns the application's exit code.
int DnsLensMain(int argc, char** argv);
// The string table of the tool (dnslens.strings).
const guikit::StringTable& DnsLensStrings();

}  // namespace dnstool
