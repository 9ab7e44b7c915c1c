// Mailing lists: distributing a message to the members of a list (with the
// list's size limit, "To:", "Reply-To:", "From:" and priority rewrites and its
// header and footer texts), the list-server rights of a sender, and the
// member reply of the SMTP EXPN command.
//
// The distribution makes its rewrites on a copy of the message in TempPath,
// which the members get and which goes when the distribution ends: the
// message file it is given (only read) stays as it arrived, for the other
// recipients of the same message and for a delivery taken up again after a
// stop or a crash (which makes the copy anew). Without a copy (TempPath
// refuses it) the members get the message unchanged. A member's delivery
// that must wait for later is kept with the copy's text
// (mailproc/delivery_parts.h, TrackedCopy). Each member's delivery goes to
// the router one hop deeper than the delivery that met the list, so a list
// that is (directly or through other lists) its own member ends at the hop
// limit.
//
// Threads: the router's thread. Member files are read with position reads,
// which touch no listing cursor, so nested distributions do not disturb
// each other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/records.h"

// Hands the message to every member (and with ListFlagCopyToOwner to the
// owner). False when the list has no (usable) member file, the size of the
// message cannot be read, or the message is larger than the list allows.
bool DistributeListMessage(LISTSTRUCT list, const char* originator, const char* fileName,
                           int file, bool fullProcessing);

// ListPerm bits of local@domain on `list`: OwnerPerm for the owner,
// MemberPerm for a member, else AllPerm.
int32_t GetListPermission(const char* local, const char* domain, const LISTSTRUCT& list);

// "250-Name <address>\r\n" per member, the last one "250 ...", or
// "550 The list has no members\r\n". False (reply empty) when the list has
// no member file.
bool BuildExpnReply(const LISTSTRUCT& list, std::string& reply);

// Steps of the distribution, made in place on the file they are given (the
// distribution's copy); both leave it positioned at its start.
void RewriteListRecipients(const LISTSTRUCT& list, int file);
void RewriteListHeaders(const char* replyTo, const char* from, bool lowPriority, int file,
                        const char* headerFile, const char* footerFile);

// Members of a list's member file in file order (empty rows skipped), read
// with position reads. False when the member file name is empty or leaves
// ConfigPath; `path` (when given) receives the resolved file name.
bool ReadListMembers(const char* memberFile, std::vector<LISTMEMBER>& members,
                     std::string* path = nullptr);
