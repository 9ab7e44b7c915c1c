// Delivery of a built message file: to the relay server when one is set,
// otherwise (or when the relay cannot be reached and name servers are set)
// to the mail exchangers of each recipient's domain, found with the
// utility's own MX query.
//
// The send succeeds only when every recipient was accepted. Whoever was not
// reached (a domain without MX, exchangers that do not answer, a refusal)
// is named in one box at the end; each refusal and each failed lookup is
// also shown as it happens, and logged.
//
// One thread; the waits block it.
#pragma once

#include <string>

namespace tvrsend {

struct SendJob;

// Delivers `messageFile` (deleted at the end in every case) to the job's
// envelope lists. Returns 1 when every recipient got it, else 0.
int DeliverMessage(const SendJob& job, const std::string& messageFile);

}  // namespace tvrsend
