// The folders that temporary files of every service go to: TempPath, and
// MailPath when it differs (CreateTempFile puts them there when TempPath
// cannot be used). Spools, their envelopes and a list's copies are among
// them; a start sweeps these folders, and a hand-over's spool is looked
// for in them.
//
// Each folder is listed once, however its two settings spell it: a file
// held through one name of a folder and looked for again through a second
// would seem held by another.
//
// Threads: any.
#pragma once

#include <string>
#include <vector>

// TempPath, then MailPath when it is another folder; folders not set are
// left out.
std::vector<std::string> TempFolders();
