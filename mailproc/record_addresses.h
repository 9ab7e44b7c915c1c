// The address fields of stored records (common/address_fields.h) as the
// deliveries hand them to the router: a record read back from the store
// is a stranger's input (one stored before the rules, one written into the
// files by hand), so each field is judged again where it is used, and what
// it may not hold is passed over with one line in the log of the service
// that reads it, naming the record and the field.
//
// Threads: any (writes the log).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/address_fields.h"
#include "mailproc/recipients.h"

// The line a reader logs for field `field` of `record` ("the user
// bob@x.test") holding `text`, which it passes over.
std::string AddressFieldPassedOver(const std::string& record, const char* field, std::string_view text);
// Writes such a line (level 1) into the log of `logPrefix`.
void LogPassedOver(const std::string& line, const char* logPrefix);

// The addresses field `field` of `record` holds (`shape` One or List,
// common/address_fields.h), in order, as the open recipients the one judge
// of address text makes of them (mailproc/recipients.h, bare local parts
// allowed); when it holds anything else, that is left out and
// AddressFieldPassedOver is logged (level 1) into the log of `logPrefix`.
Recipients StoredAddresses(std::string_view text, AddressShape shape, const std::string& record, const char* field,
                           const char* logPrefix);

// "the user bob@x.test", "the domain x.test", "the route relay": a record
// as these lines name it.
std::string UserNamed(const USERSTRUCT& user);
std::string DomainNamed(const DOMAINSTRUCT& domain);
std::string RouteNamed(const ROUTESTRUCT& route);
