// The header completion without its one side effect, for writers that may
// have to write a file twice (mailproc_internal::WriteNewMessageFile): the
// receipt a message asks for is sent once, after the file is in place.
#pragma once

#include <string>

namespace mailproc_internal {

// CopyMessageBody, except that a receipt the message asks for is not sent
// but named in `receiptTo` (empty when none is due).
int CopyMessageBodyHoldingReceipt(int source, int target, const char* originator,
                                  const char* recipient, const char* targetName, bool rewriteTo,
                                  const char* envelopeRecipient, std::string& receiptTo);

// Sends the receipt CopyMessageBodyHoldingReceipt held back (nothing for an
// empty `receiptTo`), for a recipient of a local domain only.
void SendReceiptFor(const std::string& receiptTo, const char* recipient);

}  // namespace mailproc_internal
