/*
 * Builds the part-file prefix from the calling process's own id.
 */
#include "common/part_file.h"

#include <unistd.h>

std::string PartFilePrefix() { return ".tvrpart." + std::to_string(::getpid()) + "."; }
