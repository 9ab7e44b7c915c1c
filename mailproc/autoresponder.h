// Auto-responders: a user with UserFlagResponder has every message answered
// with the reply of the auto-responder his `Responder` field names - an
// inline text or a text file (optionally with a header of its own), with
// "%%Field:%%" placeholders filled from the header of the message being
// answered. A responder may be limited to a period and may exclude senders
// by pattern; it can log its work.
//
// The reply is a generated message, routed one hop deeper than the delivery
// that triggered it: two users whose responders answer each other stop at
// the hop limit.
//
// Threads: the delivering thread; several replies may be built at once.
#pragma once

#include <string>

// Answers `sender` as `answeringAddress`. `domain` is the user's domain;
// when the responder is not found there the responders of all domains are
// searched and `domain` receives the domain of the one found (empty for a
// global responder). `headerText` is the header of the message being
// answered (or null). True when a reply was handed to the router.
bool SendAutoResponse(const char* sender, const char* answeringAddress, std::string& domain,
                      const char* responderName, const char* headerText);

// Replaces every "%%Name%%" in `text` by the value of field Name in
// `headerText` (nothing when absent or when there is no header text); text
// after a "%%" without a partner is dropped.
std::string FillResponderPlaceholders(const std::string& text, const char* headerText);
