/*
 * Delivers a built message by SMTP, through the relay or straight to each recipient's mail host.
 * DeliverMessage merges To and Cc into one list and tries the relay with all of them at once;
 * without a relay, or when it is not reached, DeliverByMx handles each recipient separately. Both
 * paths use SendMailDirect, whose result is 1 for delivered, negative for refused and 0 for not
 * reached.
 */
#include "clienttools/tvrsend/delivery.h"

#include <netinet/in.h>
#include <unistd.h>

#include "clienttools/tvrsend/mx_lookup.h"
#include "clienttools/tvrsend/send_job.h"
#include "clienttools/tvrsend/send_log.h"
#include "clienttools/tvrsend/send_strings.h"
#include "clienttools/tvrsend/smtp_dialogue.h"
#include "common/ascii.h"
#include "guikit/message_box.h"

namespace tvrsend {

namespace {

// To, then Cc, each address once (a Cc recipient already in To gets the
// message once).
std::vector<std::string> EnvelopeRecipients(const SendJob& job) {
  std::vector<std::string> all;
  for (const std::string& list : {job.toList, job.ccList})
    for (const std::string& word : SplitWords(list)) {
      bool seen = false;
      // Case is ignored and the first spelling is kept: "bob@x BOB@x" gives "bob@x".
      for (const std::string& a : all) seen = seen || AsciiEqualNoCase(a, word);
      if (!seen) all.push_back(word);
    }
  return all;
}

// 1 delivered, -1 refused, 0 not reached.
int DeliverByMx(const SendJob& job, const std::string& recipient, const std::string& messageFile) {
  MxTarget target{job.dnsPort, job.dnsWaitMs};
  const size_t at = recipient.find('@');
  const std::string domain = at == std::string::npos ? std::string() : recipient.substr(at + 1);
  for (const std::string& nameServer : SplitNameServerList(job.nameServers)) {
    std::string hosts, error;
    int result = 0;
    int exchangers = LookupMxHosts(nameServer, recipient, hosts, error, target);
    if (exchangers > 0) {
      for (const std::string& host : SplitWords(hosts)) {
        result = SendMailDirect(host, job, {recipient}, messageFile, nameServer);
        // A refusal ends the search just as a delivery does; only an unreached host leads to the
        // next one.
        if (result != 0) break;
      }
    } else if (exchangers == 0 && !domain.empty()) {
      // A domain that names no mail exchanger receives mail at its own
      // address (RFC 5321, 5.1).
      in_addr address{};
      if (LookupHostAddress(nameServer, domain, address, target)) {
        WriteSendLog("***", "No MX host; the domain's address is its exchanger\r\n");
        // The address replaces the missing exchanger, so the lookup's complaint is not shown.
        error.clear();
        result = SendMailDirect(domain, job, {recipient}, messageFile, nameServer);
      }
    }
    if (!error.empty()) {
      ShowSendBox(error, 801, guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
      WriteSendLog("ERR", error);
    }
    // Only when nothing was reached is the next name server asked.
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace

int DeliverMessage(const SendJob& job, const std::string& messageFile) {
  // Its destructor deletes the message file on each return below.
  struct Remove {
    const std::string& path;
    ~Remove() { unlink(path.c_str()); }
  } remove{messageFile};

  std::vector<std::string> recipients = EnvelopeRecipients(job);
  if (!job.relayHost.empty()) {
    WriteSendLog("***", "Use change server");
    int result = SendMailDirect(job.relayHost, job, recipients, messageFile);
    if (result == 1) return 1;
    // A refusal by the relay is final; the DNS way is for a relay that was not reached.
    if (result < 0 || SplitNameServerList(job.nameServers).empty()) return 0;
    WriteSendLog("***", "Forward DNS");
  }
  WriteSendLog("***", "Use DNS");
  std::string missed;
  // One failed recipient does not stop the others.
  for (const std::string& r : recipients)
    if (DeliverByMx(job, r, messageFile) != 1) missed += r + "\n";
  if (missed.empty()) return 1;
  WriteSendLog("***", "Not delivered to: " + missed);
  ShowSendBox(FormatSendText(822, missed), 801, guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
  return 0;
}

}  // namespace tvrsend
