// libtvrinst.so: the set-up library. Package scripts (through the tvrinst
// program) and installers call it while they install the server: it tells
// the host name, keeps and deletes the previous version's data files,
// writes the first records of the user database straight into the flat
// database files (a domain, a remote mail account, sample records) and
// lists the dial-up entries.
//
// The eight functions are exported as plain C. Strings are 8-bit and
// NUL-terminated. A directory may be given with or without a trailing "/".
// The records go in with the store's table lock held
// (userdb/flatfile_io.h), so a running service's write waits instead of
// being lost; a record that cannot be written whole gets no index entry and
// the call returns 0. Records are written with Id 0 (the user database and
// tvreorg give them one); passwords are stored scrambled when the control
// service's EncryptPasswords is set (default), as the store reads them.
//
// Every call opens and closes the files it uses; one thread at a time.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define TVRINST_API __attribute__((visibility("default")))

// The local host name into `buffer` (128 bytes with the terminator). 1; the
// buffer keeps what it held when the name cannot be read.
TVRINST_API int GetNameOfHost(char* buffer);

// 1 when at least one of the previous version's twelve data files
// (user.dat, user.idx, lists..., responder..., commands..., accounts...,
// routes...) is in `oldDir`, else 0. When `oldDir` and `newDir` are the same
// directory on disk, the files found are copied (overwriting) into
// "<newDir>/backup20", made when missing.
TVRINST_API int UpdateOldVersion(const char* oldDir, const char* newDir);
// Deletes those of the twelve files that are in `dir`. 1.
TVRINST_API int DeleteOldVersionFiles(const char* dir);

// The sample records for `domain`, each only when it does not exist yet:
// the program alias "changepass" (the install directory's "tvrpass"), the
// user "demouser", the global responder "Response" and the list "demolist"
// with demouser as its member (member file "demolist_<domain>.mls" in
// `configDir`, the domain's dots written "_": a list of its own per domain). 1, or 0 when a record could not be written.
// A value its record field cannot hold (a domain longer than 127
// characters, folders too long for a file name) is never written cut:
// 0 then, here and below, and nothing is written.
TVRINST_API int CreateDemoUser(const char* configDir, const char* installDir, const char* domain);
// A domain record (administrator from the control settings; mail to unknown
// users forwarded to `forward` when not empty). 0 when the domain exists
// already, a value does not fit or it could not be written, else 1.
TVRINST_API int CreateDomain(const char* configDir, const char* domain, const char* forward);
// A remote account shared by all domains, collected every 30 minutes on
// working days (every 2 hours over the dial-up entry `rasEntry` when one is
// given). No existence test. 1 when written and indexed, else 0 (a value
// its field cannot hold included).
TVRINST_API int CreateRemoteAccount(const char* configDir, const char* name, const char* host, const char* login,
                                    const char* password, const char* rasEntry, const char* rasLogin,
                                    const char* rasPassword);

// 1 when dial-up networking can be used (platform/ras.h), else 0.
TVRINST_API int IsRasInstalled(void);
// The dial-up entry names, each followed by ";", into `buffer` (room for 50
// names of up to 256 characters and their ";"). 1; 0 with an empty buffer
// when dial-up cannot be used or there are more than 50 entries.
TVRINST_API int LoadRasProfiles(char* buffer);

#ifdef __cplusplus
}
#endif
