// The message builder: from a send job to the Internet message file that
// the delivery sends after DATA (RFC 822 header; a plain-text body, or a
// multipart/mixed body with the text part and Base64 attachments), and the
// whole send (BuildMimeMessage).
//
// Files: the job's text file (the message text, CR LF line ends, already
// quoted-printable when the job says MIME), its attachment list file (fixed
// records of kAttachmentRecord bytes, one zero-padded path each) and the
// message file written here are temporary files of the caller's run; the
// builder deletes all three when the send is over. A text or attached file
// that cannot be read contributes no bytes; its part's headers are still
// written.
//
// One thread (the program's).
#pragma once

#include <string>
#include <vector>

namespace tvrsend {

struct SendJob;

// The boundary stamp of a multipart message, from the UTC time `ms`
// (milliseconds since 1970): "D14M12Y26H21M24S28MS07".
std::string BoundaryStamp(long long ms);

// Writes the message file for `job` into a new temporary file of the job's
// temp folder (dated `dateText` when the job carries none; boundary from
// `stamp`). Returns its path; empty when no file could be written.
std::string WriteMessageFile(const SendJob& job, const std::string& dateText, const std::string& stamp);

// The whole send: writes the message file (dated now), deletes the text and
// attachment list files, delivers the message file (which deletes it).
// Returns 1 when every recipient got the message, else 0.
int BuildMimeMessage(SendJob& job);

// Writes `paths` as an attachment list file (records of kAttachmentRecord
// bytes) into a new temporary file of `folder`; empty on failure. Paths
// longer than a record holds make it fail.
std::string WriteAttachmentList(const std::string& folder, const std::vector<std::string>& paths);

}  // namespace tvrsend
