// What a file found under a message name must be for a service to serve it,
// or the mover to move it, as this mailbox's mail: a regular file of one
// link. Nothing else is mail, whoever put it there: a symbolic link (never
// followed) could lead to any file the service may read, and a second hard
// link to a file elsewhere (another user's message, the user database)
// would be served as this user's.
//
// Threads: any.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/files.h"

// Whether the status of a file (never of what a link leads to) is that of
// a stored message.
bool IsStoredMessage(const struct stat& st);

// Opens the message file `name` for reading: relative to the directory
// `dirFd`, or `name` is a path with AT_FDCWD. Never through a symbolic
// link, never blocking on a FIFO, and only when what was opened is a stored
// message (IsStoredMessage of its own status, so nothing put in its place
// after a look is taken instead). Empty (errno set: ENOENT when there is no
// such file, ELOOP for a link, EMLINK for a file of several links, EINVAL
// for anything but a regular file) otherwise.
platform::UniqueFd OpenStoredMessage(int dirFd, const std::string& name);
