// Internals of the folder scan, shared by the store's own files and their
// tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imapstore/store_types.h"

// Reads the message files of one directory into `table` (sorted by UID, base
// name, mask). With `attributeFile`/`attributes` the folder's attribute file
// is picked up in the same pass. UIDs in the folder's `rotation`
// (common/mailbox_names.h); `uidValidity` is the folder's, 0 when not known
// (the scan then takes no sizes and times from an earlier one). False when
// the directory cannot be read. Every size is read, and a file that proves
// to be no stored message (common/stored_message.h) is left out.
bool ScanMessageDirectory(const std::string& folderPath, std::vector<MessageTableEntry>& table,
                          std::string* attributeFile, int32_t* attributes, int rotation = 0,
                          uint32_t uidValidity = 0);

// The stored UIDVALIDITY of a mailbox directory, written on first use (for
// file systems without a birth time). 0 when it can be neither read nor made.
uint32_t UidValidityFromFile(const std::string& mailboxDir);
