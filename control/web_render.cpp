// RenderWebFile: every file a browser asks for becomes the copy that is
// sent. Page templates of the page folder go through FillTemplateLine, text
// files become HTML text, stored messages the message page; images are
// sent as they are, and every other file of the log folder or the mail
// store as plain text.
//
// The copy is made in TempPath under a unique name and unlinked as soon as
// it is open: two connections rendering the same page never share a copy,
// no copy lies beside a template or a message, and none is left behind
// whatever happens to the connection.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ascii.h"
#include "common/stored_message.h"
#include "control/served_paths.h"
#include "control/web_admin.h"
#include "control/web_page.h"
#include "imapstore/folder_store.h"
#include "platform/home.h"

namespace {

constexpr size_t kFlushAt = 64 * 1024;

// What a file becomes. Only Template goes through FillTemplateLine, and
// only a file of the page folder is a Template.
enum class FileKind { Raw, Template, Text, Message, Plain };

std::string_view ExtensionOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

FileKind KindOf(const WebFile& file) {
  const std::string_view ext = ExtensionOf(file.path);
  switch (file.origin) {
    case WebFileOrigin::PageFolder:
      if (ext.empty() || AsciiEqualNoCase(ext, ".html") || AsciiEqualNoCase(ext, ".htm")) return FileKind::Template;
      if (AsciiEqualNoCase(ext, ".txt")) return FileKind::Text;
      return FileKind::Raw;
    case WebFileOrigin::LogFolder:
      return AsciiEqualNoCase(ext, ".txt") ? FileKind::Text : FileKind::Plain;
    case WebFileOrigin::MailStore: {
      size_t slash = file.path.rfind('/');
      std::string base;
      int32_t mask = 0;
      // Stored messages: "*.in", and the IMAP4 store's names with flags.
      return ParseMessageFileName(file.path.substr(slash == std::string::npos ? 0 : slash + 1), base, mask)
                 ? FileKind::Message
                 : FileKind::Plain;
    }
  }
  return FileKind::Plain;
}

// The type a file of the page folder goes out as, by its extension.
const char* PageFolderType(std::string_view ext) {
  if (AsciiEqualNoCase(ext, ".gif")) return "image/gif";
  if (AsciiEqualNoCase(ext, ".jpg")) return "image/jpeg";
  if (AsciiEqualNoCase(ext, ".ico")) return "image/x-icon";
  return "text/html";
}

bool Flush(int fd, std::string& out) {
  bool ok = platform::WriteAll(fd, out);
  out.clear();
  return ok;
}

// Calls `line` for each line of the file (CR, LF or CRLF ends a line).
template <class OnLine>
bool ForEachLine(int fd, OnLine onLine) {
  std::string pending, chunk;
  for (;;) {
    chunk.clear();
    if (!platform::ReadUpTo(fd, chunk, 64000)) return false;
    if (chunk.empty()) break;
    pending += chunk;
    size_t start = 0;
    for (;;) {
      size_t end = pending.find_first_of("\r\n", start);
      if (end == std::string::npos) break;
      // A CR at the end of what was read may have its LF still to come.
      if (pending[end] == '\r' && end + 1 == pending.size()) break;
      std::string line = pending.substr(start, end - start);
      start = end + ((pending[end] == '\r' && pending[end + 1] == '\n') ? 2 : 1);
      if (!onLine(line)) return false;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) {
    if (pending.back() == '\r') pending.pop_back();
    return onLine(pending);
  }
  return true;
}

}  // namespace

WebSettings WebSettings::Current() {
  return WebSettings{*GetServerSettings(), *GetSmtpSettings(), *GetPop3Settings(), *GetImap4Settings()};
}

std::string WebPage::Field(std::string_view name, size_t width) const {
  std::string value;
  GetFormField(form, name, value, width);
  return value;
}

bool WebPage::Has(std::string_view name) const { return HasFormField(form, name); }

void HtmlTextWriter::WriteHtmlText(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "<br>\r\n";
      column_ = 0;
      ++i;
    } else if (c == ' ' && ((i + 1 < text.size() && text[i + 1] == ' ') || (i > 0 && text[i - 1] == ' '))) {
      out += "&nbsp;";
      ++column_;
    } else if (c == '\t') {
      do {
        out += "&nbsp;";
        ++column_;
      } while (column_ % 8 != 0);
    } else {
      switch (c) {
        case '<': out += "&lt"; break;
        case '>': out += "&gt"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
      }
      ++column_;
    }
  }
}

bool ShowsServerWideSettings(std::string_view line) {
  if (line.find("%%") == std::string_view::npos) return false;
  for (const char* group : {"sys_", "con_", "adm_", "opt_", "sec_", "ctl_", "log_", "odbc_", "exc_", "rts_",
                            "task_", "firewall_", "exe_"})
    if (HasPlaceholder(line, group)) return true;
  return false;
}

bool FillTemplateLine(WebPage& page, std::string& line) {
  // The server-wide groups are not a domain administrator's to see.
  if (page.DomainAdmin() && ShowsServerWideSettings(line)) return false;
  DropLinksOutOfReach(page, line);
  if (HasPlaceholder(line, "mail_")) {
    if (HasPlaceholder(line, "mail_id")) ListMailboxPage(line, page.user);
    SetTextPlaceholder(line, "mail_user", std::string(page.user.Alias) + "@" + page.user.Domain);
    for (const char* name : {"mail_from", "mail_to", "mail_subject", "mail_notice"}) SetTextPlaceholder(line, name, page.Field(name));
  }
  FillSettingsGroups(page, line);
  if (FillFirewallRows(page, line) || FillLogFileRows(page, line)) return true;
  int r = FillRecordLists(page, line);
  if (r != 0) return r > 0;
  r = FillRecords(page, line);
  if (r != 0) return r > 0;
  FillTaskGroup(page, line);
  FillFirewallGroup(page, line);
  page.out += line;
  page.out += "\r\n";
  return true;
}

RenderedWebFile RenderWebFile(const WebFile& file, const std::string& form, const USERSTRUCT& user) {
  const FileKind kind = KindOf(file);
  const std::string& path = file.path;
  // A page is made only of what the page folder holds, whoever says
  // otherwise.
  if (file.origin == WebFileOrigin::PageFolder && !IsServedPage(path)) return {};
  // Only a stored message is served as one (common/stored_message.h): a
  // link of either kind could lead to any file the service may read.
  platform::UniqueFd source =
      kind == FileKind::Message ? OpenStoredMessage(AT_FDCWD, path) : platform::OpenFile(path, O_RDONLY);
  if (!source) return {};
  struct stat st {};
  if (::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  RenderedWebFile rendered;
  if (kind == FileKind::Plain) {
    rendered.fd = std::move(source);
    rendered.contentType = "text/plain";
    return rendered;
  }
  if (kind == FileKind::Raw) {
    rendered.fd = std::move(source);
    rendered.contentType = PageFolderType(ExtensionOf(path));
    return rendered;
  }

  std::string copyName;
  const std::string temp = GetServerSettings()->TempPath;
  platform::MakeDirs(temp);  // a home whose temporary folder was cleared away
  platform::UniqueFd copy = platform::CreateUniqueFile(temp, ".tvrweb-", copyName);
  if (!copy) return {};
  ::unlink(copyName.c_str());

  WebPage page(form, user);
  bool ok = true;
  if (kind == FileKind::Message) {
    ok = WriteMessagePage(std::move(source), path, page.out) && Flush(copy.get(), page.out);
  } else {
    HtmlTextWriter text;
    ok = ForEachLine(source.get(), [&](std::string& line) {
      if (kind == FileKind::Text) {
        text.WriteHtmlText(page.out, line + "\r\n");
      } else if (!FillTemplateLine(page, line)) {
        return false;
      }
      return page.out.size() < kFlushAt || Flush(copy.get(), page.out);
    });
    ok = ok && Flush(copy.get(), page.out);
  }
  if (!ok || ::lseek(copy.get(), 0, SEEK_SET) != 0) return {};
  rendered.fd = std::move(copy);
  return rendered;
}
