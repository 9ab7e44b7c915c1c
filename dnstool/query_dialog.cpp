/*
 * Builds the lookup form, runs a lookup when asked and shows its outcome in a grid, a text pane
 * and a status line. SetupWindow creates the controls, restores the stored fields and connects the
 * signals; from then on FieldsChanged decides which pane shows and whether Lookup can run.
 * CmLookup stores the fields first, then runs either one query or the referral trace, and fills
 * the panes from the result. The index in the type box ties these together: it is the position in
 * QueryTypes(), the stored setting and the test for the recursive case. Layout works from
 * rectangles recorded at setup, which resizeEvent stretches anew at each size.
 */
#include "dnstool/query_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <cmath>

#include "common/ascii.h"
#include "dnstool/mx_trace.h"
#include "dnstool/record_format.h"
#include "dnstool/table.h"
#include "guikit/control_id.h"
#include "guikit/dialog_units.h"
#include "guikit/message_box.h"
#include "guikit/string_table.h"
#include "guikit/tool_settings.h"
#include "platform/profile_file.h"

// Q_INIT_RESOURCE must be expanded outside any namespace, so this helper stands before dnstool
// opens.
static void InitDnsToolResources() { Q_INIT_RESOURCE(dnstool); }

namespace dnstool {
namespace {

// Ids into the string table. The two trace ids are not status texts: CmLookup hands their strings
// to the tracer, which works them into its output.
constexpr int kStatusContacting = 1000;
constexpr int kTraceFirst = 1001;
constexpr int kStatusAsking = 1002;
constexpr int kTraceReferral = 1003;
constexpr int kStatusRecords = 1004;
constexpr int kStatusRecord = 1006;
constexpr int kStatusNone = 1010;
constexpr int kStatusSocket = 1011;
constexpr int kStatusNoServer = 1012;
constexpr int kStatusSend = 1013;
constexpr int kStatusTimeout = 1014;
constexpr int kStatusGeneral = 1015;

// The same limits cap the input fields and the bytes Latin1() keeps, so field and query agree on
// the longest text.
constexpr size_t kServerLimit = 127;
constexpr size_t kQueryLimit = 254;

const char kOptions[] = "DNSOptions";
const char kServers[] = "NameServers";

// Latin-1 has one byte per character, so `limit` counts both. Characters outside Latin-1 do not
// survive the conversion.
std::string Latin1(const QString& s, size_t limit) { return s.toLatin1().left(static_cast<int>(limit)).toStdString(); }

// The status text of a failed or empty lookup.
int FailureText(int code) {
  switch (code) {
    // Zero is no error: the lookup ran and brought no records.
    case 0: return kStatusNone;
    case kQueryTimeout: return kStatusTimeout;
    case kQuerySendError: return kStatusSend;
    case kQueryNoServer: return kStatusNoServer;
    case kQuerySocketError: return kStatusSocket;
    default: return kStatusGeneral;
  }
}

// `format` with its first "%d" replaced by `n`.
std::string FormatCount(std::string format, int n) {
  // A text without "%d" comes back unchanged. With n = 2, "%d Records" becomes "2 Records".
  size_t at = format.find("%d");
  if (at != std::string::npos) format.replace(at, 2, std::to_string(n));
  return format;
}

// Drops a carriage return only where a line feed follows directly, so "a\r\nb\rc" becomes
// "a\nb\rc". The length test keeps a carriage return at the very end from reading past the text.
QString PaneText(const std::string& text) {
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
  return QString::fromLatin1(lf);
}

}  // namespace

// The order matters: a position here is what the settings store and what kRecursiveEntry (18, the
// last one) refers to. Positions are not type numbers, as position 13 asks type 15 (MX). Moving or
// inserting an entry would change the meaning of stored selections.
const std::vector<QueryTypeEntry>& QueryTypes() {
  static const std::vector<QueryTypeEntry> types = {
      {"All records", 255},
      {"Host address (A)", 1},
      {"Name server (NS)", 2},
      {"Mail destination (MD)", 3},
      {"Mail forwarder (MF)", 4},
      {"Canonical name (CNAME)", 5},
      {"Mailbox domain name (MB)", 7},
      {"Mailgroup member (MG)", 8},
      {"Mail rename domain name (MR)", 9},
      {"Well known service description (WKS)", 11},
      {"Domain name pointer (PTR)", 12},
      {"Host information (HINFO)", 13},
      {"Mailbox information (MINFO)", 14},
      {"Mail exchange (MX)", 15},
      {"Responsible persons (RP)", 17},
      {"Route through records (RT)", 21},
      {"Text entries(TXT)", 16},
      {"X.25 addresses (X25)", 19},
      {"Mail exchange (MX) recursive", 0},
  };
  return types;
}

const guikit::StringTable& DnsLensStrings() {
  static const guikit::StringTable table = [] {
    // The resource has to be registered before it is read. Both happen once, on the first call, as
    // the table is a function static.
    InitDnsToolResources();
    return guikit::StringTable::FromResource(":/dnstool/dnslens.strings");
  }();
  return table;
}

QRect dnslensTDLGClient::Place(int x, int y, int w, int h) const {
  return QRect(guikit::DialogUnitsToPoint(this, x, y), guikit::DialogUnitsToPixels(this, w, h));
}

// `options` has been moved from once the members are set, so SetupWindow reads options_. strings_
// can be a reference because the table is a static that outlives the dialog.
dnslensTDLGClient::dnslensTDLGClient(QWidget* parent, DnsLensOptions options)
    : QWidget(parent), options_(std::move(options)), strings_(DnsLensStrings()) {
  SetupWindow();
}

void dnslensTDLGClient::SetupWindow() {
  // Placing a control also records its rectangle for resizeEvent; one positioned without this
  // helper would stay put when the dialog grows. An id of 0 means the control gets none.
  auto place = [&](QWidget* w, int id, QRect r) {
    if (id != 0) guikit::SetControlId(w, id);
    w->setGeometry(r);
    designedPlaces_.emplace_back(w, r);
  };
  queryGroup_ = new QGroupBox(QStringLiteral("Query"), this);
  place(queryGroup_, IDC_DNS_QUERYGROUP, Place(5, 3, 317, 66));
  picture_ = new QLabel(this);
  picture_->setFrameShape(QFrame::StyledPanel);
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setText(QStringLiteral("DNS"));
  QFont big = picture_->font();
  big.setPointSize(big.pointSize() * 2);
  big.setBold(true);
  picture_->setFont(big);
  place(picture_, 0, Place(9, 11, 79, 54));
  auto label = [&](const char* text, int x, int y, int w) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    QRect r = Place(x, y, w, 8);
    r.setWidth(std::max(r.width(), l->sizeHint().width()));  // never cut in a wider font
    place(l, 0, r);
  };
  // The fields start right of the widest label, so a wider font than the
  // form was drawn for moves them over instead of cutting the labels.
  int fieldLeft = Place(146, 0, 0, 0).left();
  for (const char* text : {"Nameserver:", "Query:"})
    fieldLeft = std::max(fieldLeft, Place(100, 0, 0, 0).left() + QLabel(QString::fromLatin1(text)).sizeHint().width() + 3);
  auto field = [&](int x, int y, int w, int h) {
    QRect r = Place(x, y, w, h);
    // setLeft moves only the left edge, so a field pushed over by a wide label gets narrower and
    // its right edge stays in line with the others.
    r.setLeft(std::max(r.left(), fieldLeft));
    return r;
  };
  label("Nameserver:", 100, 16, 44);
  server_ = new QComboBox(this);
  server_->setEditable(true);
  // Return in the box adds nothing to the list; RememberServers adds the server when a lookup is
  // run.
  server_->setInsertPolicy(QComboBox::NoInsert);
  server_->lineEdit()->setMaxLength(static_cast<int>(kServerLimit));
  place(server_, IDC_DNS_SERVER, field(146, 14, 172, 12));
  label("Query:", 100, 34, 37);
  query_ = new QLineEdit(this);
  query_->setMaxLength(static_cast<int>(kQueryLimit));
  place(query_, IDC_DNS_QUERY, field(146, 32, 172, 12));
  label("Type:", 100, 52, 23);
  hex_ = new QCheckBox(QStringLiteral("X"), this);
  QRect hexPlace = Place(123, 51, 17, 12);
  hexPlace.setWidth(std::max(hexPlace.width(), hex_->sizeHint().width()));  // its letter whole
  place(hex_, IDC_DNS_HEX, hexPlace);
  type_ = new QComboBox(this);
  place(type_, IDC_DNS_TYPE, field(146, 50, 172, 12));
  resultGroup_ = new QGroupBox(QStringLiteral("Results"), this);
  place(resultGroup_, IDC_DNS_RESULTGROUP, Place(5, 73, 317, 104));
  grid_ = new TTable(this, IDC_DNS_GRID, kDnsGridStyle);
  place(grid_, IDC_DNS_GRID, Place(9, 82, 309, 84));
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setFont(QFont(QStringLiteral("Monospace")));
  // A dump column holds "00h" and a gap of two blanks, whatever the font.
  text_->setTabStopDistance(std::max(guikit::DialogUnitsToPixels(this, 15, 0).width(),
                                     QFontMetrics(text_->font()).horizontalAdvance(QStringLiteral("00h  "))));
  // Same rectangle as the grid: the two panes lie on top of each other and one is shown at a time.
  place(text_, IDC_DNS_TEXT, Place(9, 82, 309, 84));
  status_ = new QLabel(this);
  status_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  place(status_, IDC_DNS_STATUS, Place(60, 184, 152, 10));
  copy_ = new QPushButton(QStringLiteral("Co&py result"), this);
  place(copy_, IDC_DNS_COPY, Place(5, 181, 50, 14));
  lookup_ = new QPushButton(QStringLiteral("&Lookup"), this);
  lookup_->setDefault(true);
  place(lookup_, IDC_DNS_LOOKUP, Place(216, 181, 50, 14));
  close_ = new QPushButton(QStringLiteral("&Close"), this);
  place(close_, IDC_DNS_CLOSE, Place(272, 181, 50, 14));
  designed_ = guikit::DialogUnitsToPixels(this, 327, 200);
  if (options_.hexMode) {
    // The text pane shows the dump: a row of bytes stays whole beside the
    // scroll bar, in whatever font, and the dialog widens for it.
    const int row = static_cast<int>(std::ceil(kDumpBytesPerRow * text_->tabStopDistance() +
                                               2 * text_->document()->documentMargin()));
    // The row needs room for the vertical scroll bar and the frame on both sides as well, since
    // those are taken from the pane's width.
    const int pane = row + 2 + text_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, text_) +
                     2 * text_->frameWidth();
    const int wider = pane - text_->width();
    if (wider > 0) {
      // The widened rectangles replace the recorded ones, and designed_ grows by the same amount.
      // If 40 pixels are missing, the pane gains 40, Close moves 40 to the right and designed_ is
      // 40 wider, so resizeEvent finds dx = 0 at the opening size and does not stretch twice.
      for (auto& [w, r] : designedPlaces_) r = Stretched(w, r, wider, 0);
      designed_.rwidth() += wider;
    }
  }
  setMinimumSize(designed_);
  resize(designed_);

  hex_->setVisible(options_.hexMode);
  for (const char* title : {"Domain", "Type", "Class", "Time-To-Live", "Record", "Priority"})
    grid_->AddColumn(title, nullptr, -1, false, -1, kAlignLeft, kAlignLeft);
  grid_->FitColumns(-1, false);  // the columns share the grid's width, none under its scroll bar
  const std::vector<QueryTypeEntry>& types = QueryTypes();
  // The entry left out in plain mode is the last one, so the box's indexes still match the
  // positions in QueryTypes().
  for (size_t i = 0; i < types.size(); ++i)
    if (i != kRecursiveEntry || options_.hexMode) type_->addItem(QString::fromLatin1(types[i].text));
  // A stored index this run does not offer selects nothing.
  long stored = guikit::GetToolInt(kOptions, "QueryType", 0);
  // For example, 18 stored by a hex-mode run fails the test in plain mode, where the box holds 18
  // entries numbered 0 to 17, and gives -1.
  type_->setCurrentIndex(stored >= 0 && stored < type_->count() ? static_cast<int>(stored) : -1);
  bool recursive = type_->currentIndex() == kRecursiveEntry;
  // The signals are not connected yet, so the choice of pane that FieldsChanged would make is made
  // here by hand.
  grid_->setVisible(!recursive);
  text_->setVisible(recursive);

  connect(server_, &QComboBox::editTextChanged, this, &dnslensTDLGClient::FieldsChanged);
  connect(server_, &QComboBox::currentIndexChanged, this, &dnslensTDLGClient::FieldsChanged);
  connect(query_, &QLineEdit::textChanged, this, &dnslensTDLGClient::FieldsChanged);
  connect(type_, &QComboBox::currentIndexChanged, this, &dnslensTDLGClient::FieldsChanged);
  connect(hex_, &QCheckBox::toggled, this, &dnslensTDLGClient::FieldsChanged);
  connect(lookup_, &QPushButton::clicked, this, &dnslensTDLGClient::CmLookup);
  connect(copy_, &QPushButton::clicked, this, &dnslensTDLGClient::CmCopyResult);
  connect(close_, &QPushButton::clicked, this, [this] { window()->close(); });

  platform::ProfileFile ini = platform::ReadProfile(guikit::ToolSettingsPath());
  // Reading stops at the first missing or empty key: with NS0, NS1 and NS3 stored, only the first
  // two are listed.
  for (int i = 0;; ++i) {
    std::string value;
    if (!ini.Get(kServers, "NS" + std::to_string(i), value) || value.empty()) break;
    server_->addItem(QString::fromLatin1(value));
  }
  {
    QSignalBlocker quiet(server_);
    // Adding the first item to an empty box selects it and puts its text in the field. This
    // replaces it with the stored server, even an empty one, in which case the machine's own
    // server is tried below.
    server_->setEditText(QString::fromLatin1(guikit::GetToolString(kOptions, "NameServer")));
  }
  query_->setText(QString::fromLatin1(guikit::GetToolString(kOptions, "Query")));
  if (server_->currentText().isEmpty()) {
    std::string first = FirstNameServer(ReadTcpipFacts(options_.facts).NameServer);
    if (!first.empty()) {
      QSignalBlocker quiet(server_);
      server_->addItem(QString::fromLatin1(first));
      server_->setEditText(QString::fromLatin1(first));
    }
  }
  // There is nothing to copy until a lookup has brought a result.
  copy_->setEnabled(false);
  // A remembered query with its type can be looked up again at once.
  lookup_->setEnabled(!query_->text().isEmpty() && type_->currentIndex() >= 0);
}

// In a dialog 200 wider and 100 higher, the grid grows by both, Lookup moves by both, Copy moves
// down 100, and the status line moves down 100 and gets 200 wider, which keeps its gap to Lookup.
QRect dnslensTDLGClient::Stretched(const QWidget* control, const QRect& r, int dx, int dy) {
  // Right-hand controls keep their distance to the right edge, the bottom
  // row to the bottom; the fields and the result panes take what is gained.
  QRect g = r;
  switch (guikit::ControlId(control)) {
    case IDC_DNS_QUERYGROUP:
    case IDC_DNS_SERVER:
    case IDC_DNS_QUERY:
    case IDC_DNS_TYPE:
      g.setWidth(r.width() + dx);
      break;
    case IDC_DNS_RESULTGROUP:
    case IDC_DNS_GRID:
    case IDC_DNS_TEXT:
      g.setSize(r.size() + QSize(dx, dy));
      break;
    case IDC_DNS_CLOSE:
    case IDC_DNS_LOOKUP:
      g.translate(dx, dy);
      break;
    case IDC_DNS_COPY:
      g.translate(0, dy);
      break;
    case IDC_DNS_STATUS:
      g.translate(0, dy);
      g.setWidth(r.width() + dx);
      break;
    // Other controls, such as the hex box, keep their designed place.
    default:
      break;
  }
  return g;
}

void dnslensTDLGClient::resizeEvent(QResizeEvent*) {
  int dx = std::max(0, width() - designed_.width());
  int dy = std::max(0, height() - designed_.height());
  // Always computed from the designed rectangles, not the current ones, so repeated resizing does
  // not add up.
  for (const auto& [w, r] : designedPlaces_) w->setGeometry(Stretched(w, r, dx, dy));
  // Needs the grid's new width, so it comes after the placing.
  grid_->FitColumns(-1, true);
}

void dnslensTDLGClient::keyPressEvent(QKeyEvent* event) {
  // The fields pass Return on, as in a dialog: it presses the default
  // button, Lookup, when that can run.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (lookup_->isEnabled()) lookup_->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Runs on any change of a field. It only switches panes, so ticking the hex box after a lookup
// shows the dump already fetched.
void dnslensTDLGClient::FieldsChanged() {
  lookup_->setEnabled(!query_->text().isEmpty() && type_->currentIndex() >= 0);
  bool recursive = type_->currentIndex() == kRecursiveEntry;
  if (recursive) {
    grid_->hide();
    text_->show();
    // A trace belongs to the fields it was made with, so a change to them empties the pane.
    text_->clear();
  } else if (hex_->isChecked()) {
    grid_->hide();
    text_->show();
  } else {
    grid_->show();
    text_->hide();
  }
}

void dnslensTDLGClient::ShowStatus(int id, const std::string& arg) {
  std::string text = arg.empty() ? strings_.Get(id) : FormatText(strings_.Get(id), {arg});
  status_->setText(QString::fromLatin1(text));
  // CmLookup keeps the event loop from running, so a normal update would be painted only after the
  // lookup; repaint() draws the text at once.
  status_->repaint();
}

void dnslensTDLGClient::ShowCount(int id, int count) {
  status_->setText(QString::fromLatin1(FormatCount(strings_.Get(id), count)));
}

// Puts a new server at the top of the list; one already listed, in whatever case, keeps its place
// and spelling. The list is written back either way.
void dnslensTDLGClient::RememberServers(const std::string& server) {
  bool listed = false;
  for (int i = 0; i < server_->count() && !listed; ++i)
    listed = AsciiEqualNoCase(Latin1(server_->itemText(i), kServerLimit), server);
  if (!listed) {
    // Keeps the change of list and text from running FieldsChanged in the middle of a lookup.
    QSignalBlocker quiet(server_);
    server_->insertItem(0, QString::fromLatin1(server));
    server_->setEditText(QString::fromLatin1(server));
  }
  std::vector<std::string> servers;
  for (int i = 0; i < server_->count(); ++i) servers.push_back(server_->itemText(i).toLatin1().toStdString());
  platform::UpdateProfile(
      guikit::ToolSettingsPath(),
      [&](platform::ProfileFile& ini) {
        // Without this, old keys beyond the new numbering, such as an NS3 after a gap, would stay
        // in the file.
        ini.DeleteSection(kServers);
        for (size_t i = 0; i < servers.size(); ++i) ini.Set(kServers, "NS" + std::to_string(i), servers[i]);
        return true;
      },
      0600);
}

void dnslensTDLGClient::CmLookup() {
  int index = type_->currentIndex();
  if (index < 0) return;
  std::string server = Latin1(server_->currentText(), kServerLimit);
  std::string name = Latin1(query_->text(), kQueryLimit);
  // Stored before the query runs, so the fields are remembered even if the lookup fails.
  guikit::WriteToolString(kOptions, "QueryType", std::to_string(index));
  guikit::WriteToolString(kOptions, "NameServer", server);
  guikit::WriteToolString(kOptions, "Query", name);
  RememberServers(server);

  ShowStatus(kStatusContacting);
  copy_->setEnabled(false);
  grid_->Clear(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  int result = 0;
  if (index != kRecursiveEntry) {
    QueryOptions o = options_.query;
    // The dump is requested whether or not the hex box is ticked, so the box can be toggled later
    // without a new query.
    o.withDump = true;
    QueryResult r = QueryNameServer(server, name, QueryTypes()[index].qtype, kQueryRecursionDesired, o);
    result = r.code;
    // A failed receive also tells the system's error number.
    if (result == kQuerySocketError && r.receiveErrno != 0)
      guikit::ShowMessageBox(this, std::to_string(r.receiveErrno), "Error", guikit::MB_OK | guikit::MB_ICONSTOP);
    // A positive result is the number of records.
    if (result > 0) {
      text_->setPlainText(PaneText(r.dump));
      for (const std::string& line : r.lines) grid_->AddRow(line, -1);
      copy_->setEnabled(true);
      ShowCount(result == 1 ? kStatusRecord : kStatusRecords, result);
    }
  } else {
    TraceTexts texts{strings_.Get(kTraceFirst), strings_.Get(kTraceReferral)};
    // The callback names the server being asked in the status line while the trace is still
    // running.
    TraceResult t = TraceMailExchangers(
        server, name, texts, [this](const std::string& asked) { ShowStatus(kStatusAsking, asked); }, options_.query);
    result = t.code;
    text_->setPlainText(PaneText(t.trace));
    ShowCount(result == 1 ? kStatusRecord : kStatusRecords, result);
    // The trace can be copied even if it found nothing, as its text tells which servers were
    // asked.
    copy_->setEnabled(true);
  }
  // For a trace without records this replaces the count just set above.
  if (result < 1) ShowStatus(FailureText(result));
  grid_->FitColumns(-1, true);
  QApplication::restoreOverrideCursor();
}

void dnslensTDLGClient::CmCopyResult() {
  // Goes by the type, not by the visible pane: with the dump on show, Copy still takes the grid's
  // rows.
  if (type_->currentIndex() != kRecursiveEntry) {
    grid_->CopyToClipboard();
  } else {
    // copy() takes only the selected text, so the whole trace is selected first.
    text_->selectAll();
    text_->copy();
  }
}

}  // namespace dnstool
