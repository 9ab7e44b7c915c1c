// The hidden name a file is written under before it is renamed into place
// (a message, a folder's record of names): ".tvrpart.<pid>.", matched by no
// reader's wildcard. The writer's process id tells a part file that is
// being written from one a killed writer left behind, which the start of
// the mail service sweeps (RemoveAbandonedPartFiles, common/msgfiles.h).
#pragma once

#include <string>

std::string PartFilePrefix();
