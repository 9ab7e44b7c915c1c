// The header completion without its one side effect, for writers that may
// have to write a file twice (mailproc_internal::WriteNewMessageFile): the
// receipt a message asks for is sent once, after the file is in place.
#pragma once

#include <string>

#include "mailproc/delivery_context.h"

namespace mailproc_internal {

// CopyMessageBody, except that a receipt the message asks for is not sent
// but named in `receiptTo` (empty when none is due), and that a Message-Id
// added reads "<messageIdLeft@HostName>".
int CopyMessageBodyHoldingReceipt(int source, int target, const char* originator,
                                  const char* recipient, const std::string& messageIdLeft, bool rewriteTo,
                                  const char* envelopeRecipient, std::string& receiptTo);

// The base name of a file name (no folder, nothing from its first dot on):
// the Message-Id of a queue file, whose name is given once.
std::string MessageIdOfFileName(const char* fileName);

// A Message-Id (the part before "@") for a message stored in `mailbox`
// (its folder below MailPath) that came without one: no other message on
// this host gets it, whichever mailbox or process stores it.
std::string NewMailboxMessageId(const std::string& mailbox);

// Sends the receipt CopyMessageBodyHoldingReceipt held back (nothing for an
// empty `receiptTo`), for a recipient of a local domain only; routed in
// `within`, the context of the delivery that stored the copy (null: its own).
void SendReceiptFor(const std::string& receiptTo, const char* recipient, DeliveryContext* within = nullptr);

}  // namespace mailproc_internal
