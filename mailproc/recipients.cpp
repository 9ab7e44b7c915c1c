/*
 * Builds recipients, either directly from parts the caller vouches for or by judging address text.
 * OpenRecipients sorts text into open recipients and refused items, and adds to `refused` without
 * clearing it.
 */
#include "mailproc/recipients.h"

#include "common/plain_address.h"

Recipient Recipient::Classified(RecipientKind kind, std::string target, std::string written) {
  return Recipient(kind, std::move(target), std::move(written));
}

Recipient Recipient::Onward(std::string target, std::string written) {
  return Recipient(RecipientKind::Open, std::move(target), std::move(written));
}

Recipients OpenRecipients(std::string_view text, AddressCount count, std::vector<std::string>& refused,
                          bool bareLocalParts) {
  Recipients open;
  auto plain = [&](std::string_view item) {
    return IsPlainAddress(item) || (bareLocalParts && IsPlainLocalPart(item));
  };
  if (count == AddressCount::One) {
    // Empty text is no address and no refusal either: both results stay as they were.
    if (text.empty()) return open;
    if (plain(text))
      open.push_back(Recipient::Onward(std::string(text)));
    else
      refused.emplace_back(text);
    return open;
  }
  for (std::string& item : PlainAddressesOf(text, refused, bareLocalParts))
    open.push_back(Recipient::Onward(std::move(item)));
  return open;
}
