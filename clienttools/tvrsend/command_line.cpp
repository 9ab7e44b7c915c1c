/*
 * Sends a prepared text file from the command line without the dialog. RunCommandLine splits off
 * the file name, ParseSendOptions fills a SendJob from the rest, and the file's text becomes a
 * temporary file that BuildMimeMessage works from. Values not given are completed from the
 * settings and the system's network setup, which is why the options are parsed first. The
 * functions share the job, whose temporary files are removed on each way out as long as the job
 * still names them.
 */
#include "clienttools/tvrsend/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clienttools/tvrsend/mail_text.h"
#include "clienttools/tvrsend/message_builder.h"
#include "clienttools/tvrsend/send_job.h"
#include "clienttools/tvrsend/send_log.h"
#include "clienttools/tvrsend/send_settings.h"
#include "clienttools/tvrsend/send_strings.h"
#include "common/value_rules.h"
#include "guikit/message_box.h"
#include "platform/files.h"

namespace tvrsend {

namespace {

constexpr uint32_t kWarning = guikit::MB_OK | guikit::MB_ICONEXCLAMATION;
constexpr uint32_t kErrorBox = guikit::MB_OK | guikit::MB_ICONSTOP;

// stat follows links, so a link to a regular file counts; a folder or a missing path does not.
bool IsFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes the job's temporary files unless the send took them over.
struct TempFiles {
  // A reference, so names set after this guard is created are seen too. An empty name means there
  // is nothing to remove; code that takes a file over has to clear its name.
  SendJob& job;
  ~TempFiles() {
    if (!job.textFile.empty()) unlink(job.textFile.c_str());
    if (!job.attachmentFile.empty()) unlink(job.attachmentFile.c_str());
  }
};

// A value its rule refuses: said with its option, and the command line
// sends nothing.
int RefuseValue(char letter, std::string_view value, const std::string& why) {
  ShowSendBox("-" + std::string(1, letter) + " " + std::string(value) + ": " + why, 801, kWarning);
  // ParseSendOptions hands this on, and RunCommandLine turns it into exit code 2.
  return -1;
}

}  // namespace

std::string NextOptionWord(std::string_view text, std::string_view& rest) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  text.remove_prefix(start);
  // The quotes enclose the whole option with its dash: "-s quoted -x" in quotes gives one word
  // that keeps the inner " -x". Without a closing quote the word takes all the remaining text.
  if (text[0] == '"') {
    size_t close = text.find('"', 1);
    if (close == std::string_view::npos) {
      rest = {};
      return std::string(text.substr(1));
    }
    rest = text.substr(close + 1);
    return std::string(text.substr(1, close - 1));
  }
  // Only a blank followed by "-" ends the word, so "-h relay-host.x -p 2525" splits before -p and
  // not inside the host name. Further blanks before that one stay in the word.
  size_t end = text.find(" -");
  if (end == std::string_view::npos) {
    rest = {};
    return std::string(text);
  }
  // Skips the blank only, so the rest begins with the dash of the next option.
  rest = text.substr(end + 1);
  return std::string(text.substr(0, end));
}

std::string NextListWord(std::string_view text, std::string_view& rest) {
  return std::string(CutFirstWord(text, rest));
}

int ParseSendOptions(std::string_view options, SendJob& job, SendOptions& parsed) {
  // The lists are added to word by word, so they must start empty. Relay, name servers, port and
  // the MIME switch keep the caller's values unless an option sets them.
  job.originator.clear();
  job.toList.clear();
  job.ccList.clear();
  job.subject.clear();
  job.textFile.clear();
  job.attachmentFile.clear();
  job.attachmentCount = 0;
  std::vector<std::string> attachments;
  std::string_view rest = options;
  while (!rest.empty()) {
    // The text is passed by value, so the same view can be both input and output.
    std::string word = NextOptionWord(rest, rest);
    // Stray words without a dash and a lone "-" are skipped silently.
    if (word.size() < 2 || word[0] != '-') continue;
    std::string_view value = std::string_view(word).substr(2);
    const char letter = word[1];
    // The subject alone keeps the blank after its letter: "-s Two words" gives " Two words".
    if (letter != 's') value.remove_prefix(std::min(value.size(), value.find_first_not_of(' ')));
    std::string_view list = value;
    switch (letter) {
      case 'n':
        SetLimited(job.nameServers, value, kFieldLimit);
        parsed.nameServerGiven = !job.nameServers.empty();
        WriteSendSetting("DNS", "TRUE");
        break;
      case 'h':
        SetLimited(job.relayHost, value, kFieldLimit);
        break;
      case 'p': {
        int32_t port = 0;
        // ReadNumber returns an empty text for a good value and the reason for a bad one.
        if (std::string why = ReadNumber(value, kPortRule, &port); !why.empty())
          return RefuseValue(letter, value, why);
        job.port = static_cast<uint16_t>(port);
        break;
      }
      case 'f': {
        std::string_view after;
        const std::string_view from = CutFirstWord(value, after);
        // Only the first word is the sender. An empty value passes here and is caught in
        // RunCommandLine, which refuses a job without an originator.
        if (std::string why = from.empty() ? std::string() : AddressFault(from); !why.empty())
          return RefuseValue(letter, from, why);
        SetLimited(job.originator, from, kFieldLimit);
        break;
      }
      case 't':
      case 'w':
        // Each address is checked before it is added, and a repeated option extends its list.
        // Extra blanks give empty words, which are skipped.
        while (!list.empty()) {
          const std::string to = NextListWord(list, list);
          if (to.empty()) continue;
          if (std::string why = AddressFault(to); !why.empty()) return RefuseValue(letter, to, why);
          if (letter == 't')
            AppendWord(job.toList, to, kFieldLimit);
          else
            AppendWord(job.ccList, to, kCcLimit);
        }
        break;
      case 's':
        SetLimited(job.subject, value, kFieldLimit);
        break;
      case 'a':
        while (!list.empty()) {
          std::string path = NextListWord(list, list);
          if (path.empty()) continue;
          // Paths are split at blanks, so a path that contains one is looked up as two files.
          if (!IsFile(path)) {
            ShowSendBox(FormatSendText(819, path), 801, kWarning);
            return 0;
          }
          attachments.push_back(path);
        }
        break;
      case 'l':
        parsed.logging = true;
        break;
      case 'm':
        job.mime = true;
        break;
      default:
        break;
    }
  }
  // Written only after all options have passed, so a refused value leaves no list file behind.
  if (!attachments.empty()) {
    job.attachmentFile = WriteAttachmentList(job.tempFolder, attachments);
    if (job.attachmentFile.empty()) {
      ShowSendBox(SendText(818), 801, kWarning);
      return 0;
    }
    job.attachmentCount = static_cast<int>(attachments.size());
  }
  return 1;
}

int RunCommandLine(const std::string& commandLine) {
  SendJob job;
  job.tempFolder = SystemTempFolder();
  TempFiles cleanup{job};

  std::string line = commandLine;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // The last word is the file name, so it cannot contain a blank: "-f a@x -t b@y mail.txt" gives
  // "mail.txt" and the options "-f a@x -t b@y".
  size_t blank = line.rfind(' ');
  std::string fileName = blank == std::string::npos ? line : line.substr(blank + 1);
  std::string options = blank == std::string::npos ? std::string() : line.substr(0, blank);
  // A last word with a dash is an option, so the file name was left out.
  if (fileName.empty() || fileName[0] == '-') {
    ShowSendBox(SendText(820), 801, kWarning);
    return 1;
  }
  if (!IsFile(fileName)) {
    ShowSendBox(FormatSendText(819, fileName), 801, kWarning);
    return 1;
  }
  SendOptions parsed;
  // 0 means that no port is set yet; 25 is filled in below.
  job.port = 0;
  if (const int given = ParseSendOptions(options, job, parsed); given <= 0) return given < 0 ? 2 : 1;
  SetSendLogging(parsed.logging);

  std::string content;
  if (!platform::ReadFile(fileName, content) || content.empty()) {
    ShowSendBox(FormatSendText(819, fileName), 801, kWarning);
    return 1;
  }
  std::string_view text = content;
  // A header block counts only if its closing blank line lies within the first 2048 bytes. The
  // search starts at the front, so the first blank line decides.
  size_t empty = std::string_view(content).substr(0, 2048).find("\r\n\r\n");
  if (empty != std::string::npos && ReadMessageFileHeader(text.substr(0, empty), job))
    text.remove_prefix(empty + 4);
  else
    job.extraHeaders.clear();
  job.textFile = WriteTempFile(job.tempFolder, job.mime ? EncodeQuotedPrintable(text) : std::string(text));
  if (job.textFile.empty()) {
    ShowSendBox(SendText(818), 801, kWarning);
    return 1;
  }

  if (job.port < 1) {
    job.port = 25;
    WriteSendSetting("Port", "25");
  }
  // A relay or name server on the command line keeps the saved ones out. With -h alone no name
  // server is looked up here, and DeliverMessage falls back to DNS only when the job has one.
  if (!parsed.nameServerGiven && job.relayHost.empty()) {
    if (SendSwitch("CSV")) SetLimited(job.relayHost, SendSetting("CServer"), kFieldLimit);
    if (SendSwitch("DNS")) SetLimited(job.nameServers, SendSetting("NameServer"), kFieldLimit);
    // Last resort is the system's own name server; only the first entry of the list is kept.
    if (job.nameServers.empty()) job.nameServers = ReadTcpipSettings(true).nameServer;
    std::string_view rest;
    job.nameServers = std::string(CutFirstWord(job.nameServers, rest));
  }
  job.localHost = ReadTcpipSettings(false).localHost;
  if (job.originator.empty()) {
    ShowSendBox(SendText(806), 802, kErrorBox);
    return 1;
  }
  if (job.toList.empty()) {
    ShowSendBox(SendText(807), 802, kErrorBox);
    return 1;
  }
  return BuildMimeMessage(job) == 1 ? 0 : 1;
}

}  // namespace tvrsend
