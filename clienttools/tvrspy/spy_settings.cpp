/*
 * Reads and writes the notifier's settings in the tool settings file and takes defaults from the
 * desktop. Single values go through one key each, while the mailbox list is a section whose keys
 * are the names, replaced as a whole. WriteFirstStartDefaults fills gaps through the same writers;
 * the mail client it stores comes from ReadMailtoCommand, quoted so that SplitCommandLine can
 * split it again.
 */
#include "clienttools/tvrspy/spy_settings.h"

#include <QProcess>
#include <QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/scramble.h"
#include "guikit/tool_settings.h"
#include "platform/files.h"
#include "platform/profile_file.h"

namespace tvrspy {

std::string SpySetting(const char* key, const std::string& fallback) {
  return guikit::GetToolString(kSpySection, key, fallback);
}

void WriteSpySetting(const char* key, const std::string& value) { guikit::WriteToolString(kSpySection, key, value); }

// Only the first 49 bytes are kept: a password of 60 bytes is stored as its first 49.
std::string ScrambleSpyPassword(const std::string& password) {
  return password.empty() ? std::string() : ScrambleText(password.substr(0, 49), true);
}

std::string UnscrambleSpyPassword(const std::string& stored) {
  return stored.empty() ? std::string() : UnscrambleText(stored, true);
}

std::vector<std::string> SpyMailboxes() {
  std::vector<std::string> names;
  platform::ProfileFile file = platform::ReadProfile(guikit::ToolSettingsPath());
  for (const auto& [key, value] : file.Entries(kMailboxSection)) names.push_back(key);
  if (names.empty()) names.push_back("INBOX");
  return names;
}

void WriteSpyMailboxes(const std::vector<std::string>& names) {
  platform::UpdateProfile(
      guikit::ToolSettingsPath(),
      [&names](platform::ProfileFile& file) {
        // The old keys go first, or names missing from the new list would stay. If no valid name
        // is left, SpyMailboxes answers INBOX again.
        file.DeleteSection(kMailboxSection);
        for (const std::string& n : names)
          if (platform::ProfileFile::IsValidKeyName(n)) file.Set(kMailboxSection, n, "");
        return true;
      },
      0600);
}

// The first checks ask whether a key exists, so a stored "0" is kept.
void WriteFirstStartDefaults() {
  if (!guikit::HasToolKey(kSpySection, "Mailinfo")) WriteSpySetting("Mailinfo", "1");
  if (!guikit::HasToolKey(kSpySection, "Information")) WriteSpySetting("Information", "1");
  if (!guikit::HasToolKey(kSpySection, "InformationTimer")) WriteSpySetting("InformationTimer", "3");
  if (!guikit::HasToolKey(kSpySection, "Pop3")) {
    WriteSpySetting("Pop3", "TRUE");
    WriteSpySetting("POP3Port", "110");
    WriteSpySetting("IMAP4Port", "143");
  } else if (SpySetting("Pop3") == "TRUE") {
    // Only the port of the protocol in use is filled in; a Pop3 value other than "TRUE" counts as
    // IMAP4.
    if (SpySetting("POP3Port").empty()) WriteSpySetting("POP3Port", "110");
  } else if (SpySetting("IMAP4Port").empty()) {
    WriteSpySetting("IMAP4Port", "143");
  }
  // Looks at the section itself, because SpyMailboxes answers INBOX for an empty one and so never
  // returns an empty list.
  platform::ProfileFile file = platform::ReadProfile(guikit::ToolSettingsPath());
  if (file.Entries(kMailboxSection).empty()) WriteSpyMailboxes({"INBOX"});
  if (SpySetting("Mailer").empty()) {
    std::string mailer = ReadMailtoCommand();
    if (!mailer.empty()) WriteSpySetting("Mailer", mailer);
  }
}

std::string ReadMailtoCommand() {
  QProcess query;
  query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                            QStringLiteral("x-scheme-handler/mailto")});
  // Blocks the caller for up to five seconds; a program that cannot be started also ends here.
  if (!query.waitForFinished(5000) || query.exitCode() != 0) return {};
  QString id = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
  if (id.isEmpty()) return {};
  QString desktop = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
  std::string text;
  if (desktop.isEmpty() || !platform::ReadFile(desktop.toStdString(), text)) return {};
  size_t at = text.find("\nExec=");
  if (at == std::string::npos) return {};
  // 6 is the length of "\nExec=". If no newline follows, find gives npos and the huge count makes
  // substr take the rest of the text.
  std::string exec = text.substr(at + 6, text.find('\n', at + 6) - at - 6);
  // Field codes (%u, %U, %f ...) stand for what the desktop would pass.
  std::string out;
  for (const std::string& word : SplitCommandLine(exec)) {
    if (word.size() == 2 && word[0] == '%') continue;
    if (!out.empty()) out += ' ';
    out += word.find(' ') != std::string::npos ? "\"" + word + "\"" : word;
  }
  return out;
}

std::string AutostartPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string dir = config != nullptr && *config == '/' ? config : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.config";
  return dir + "/autostart/tvrspy.desktop";
}

bool WriteAutostart(const std::string& program) {
  std::string path = AutostartPath();
  std::string dir = path.substr(0, path.rfind('/'));
  // mkdir makes one level at a time, so the parent comes first. Its result is ignored because the
  // folders usually exist already.
  mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  std::string entry = "[Desktop Entry]\nType=Application\nName=Tavrin Spy\nComment=Tells of new mail\nExec=\"" +
                      program + "\"\nX-GNOME-Autostart-enabled=true\n";
  return platform::WriteFileAtomic(path, entry, 0644);
}

void RemoveAutostart() { unlink(AutostartPath().c_str()); }

// `any` records that a word has begun, even an empty one: `a  "b c" ""` gives "a", "b c" and "",
// while the double space adds nothing. An unclosed quote runs to the end of the line.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

}  // namespace tvrspy
