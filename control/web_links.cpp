// The links a domain administrator is shown: only to pages he may open.
// Which those are is decided by the rules that refuse him a page (it shows
// the server-wide settings, ShowsServerWideSettings; it lists another
// domain's records, ListsDomainRecords), read from the linked template
// itself, so a navigation bar never offers him a page the server then
// answers 404.
#include <fcntl.h>

#include "common/ascii.h"
#include "common/settings.h"
#include "control/served_paths.h"
#include "control/web_page.h"
#include "platform/files.h"
#include "platform/home.h"

namespace {

// What a domain administrator may open of the template `name`
// ("/system.html"): never a page that shows the server-wide settings;
// one that lists a domain's records only for his domain.
enum class Reach { Open, NeedsHisDomain, Closed };

// A template that is not there (or not in the page folder) is left alone:
// its link answers as before.
Reach ReachOf(const WebPage& page, const std::string& name) {
  std::string file;
  if (!platform::FindPathNoCase(page.settings.g.HTMLPath, name, file) || !IsServedPage(file, &file))
    return Reach::Open;
  std::string text;
  platform::UniqueFd fd = platform::OpenFile(file, O_RDONLY);
  if (!fd || !platform::ReadUpTo(fd.get(), text, 1 << 20)) return Reach::Open;
  Reach reach = Reach::Open;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    if (ShowsServerWideSettings(line)) return Reach::Closed;
    if (ListsDomainRecords(line)) reach = Reach::NeedsHisDomain;
    start = end + 1;
  }
  return reach;
}

Reach KnownReach(WebPage& page, const std::string& name) {
  for (const auto& [known, reach] : page.linkedPages)
    if (AsciiEqualNoCase(known, name)) return static_cast<Reach>(reach);
  const Reach reach = ReachOf(page, name);
  page.linkedPages.emplace_back(name, static_cast<int>(reach));
  return reach;
}

// The value of dom_domain among a link's form fields ("&" separated after
// the page), and whether there is one.
bool LinkDomain(std::string_view target, std::string& domain) {
  for (size_t at = target.find('&'); at != std::string_view::npos; at = target.find('&', at + 1)) {
    const std::string_view field = target.substr(at + 1, target.find('&', at + 1) - at - 1);
    if (AsciiStartsWithNoCase(field, "dom_domain=")) {
      domain.assign(field.substr(11));
      return true;
    }
  }
  return false;
}

bool InReach(WebPage& page, const std::string& name, std::string_view target) {
  switch (KnownReach(page, name)) {
    case Reach::Open: return true;
    case Reach::Closed: return false;
    case Reach::NeedsHisDomain: break;
  }
  std::string domain;
  if (!LinkDomain(target, domain)) return false;
  return domain.find("%%") != std::string::npos || AsciiEqualNoCase(domain, FieldText(page.user.Domain));
}

// The page a link's target names: "/users.html&dom_domain=..." gives
// "/users.html"; empty for what is no page of the page folder (the
// pseudo folders, the login switch, a link elsewhere) and for the start
// page, which a domain administrator is shown as his domain's users
// (control/web_admin.h).
std::string LinkedPage(std::string_view target) {
  if (target.empty() || target[0] != '/' || target.find("//") == 0) return std::string();
  std::string name(target.substr(0, target.find_first_of("&?#")));
  if (name.find('~') != std::string::npos || name.find('<') != std::string::npos ||
      AsciiStartsWithNoCase(name, "/%3c") || AsciiFindNoCase(name, "login.xxx") != std::string::npos)
    return std::string();
  return name == "/" || AsciiEqualNoCase(name, "/default.html") ? std::string() : name;
}

bool StartsWithSeparator(std::string_view text) {
  return text.substr(0, 3) == " | " || text.substr(0, 3) == " - ";
}

}  // namespace

void DropLinksOutOfReach(WebPage& page, std::string& line) {
  if (!page.DomainAdmin()) return;
  size_t from = 0;
  for (size_t at; (at = AsciiFindNoCase(line, "<a href=\"", from)) != std::string::npos;) {
    const size_t target = at + 9;
    const size_t quote = line.find('"', target);
    const size_t close = AsciiFindNoCase(line, "</a>", target);
    if (quote == std::string::npos || close == std::string::npos) return;
    const std::string_view linked = std::string_view(line).substr(target, quote - target);
    const std::string name = LinkedPage(linked);
    if (name.empty() || InReach(page, name, linked)) {
      from = close + 4;
      continue;
    }
    // The link with one separator beside it: the one after it, else the
    // one before it.
    size_t begin = at, end = close + 4;
    if (StartsWithSeparator(std::string_view(line).substr(end))) {
      end += 3;
    } else if (begin >= 3 && StartsWithSeparator(std::string_view(line).substr(begin - 3))) {
      begin -= 3;
    }
    line.erase(begin, end - begin);
    from = begin;
  }
}
