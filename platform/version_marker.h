// The text that opens the version marker in a program file (version.h): a
// macro, so that the marker is one literal with the version behind it.
#pragma once

#define TAVRIN_FILE_VERSION_PREFIX "TAVRIN-FILEVERSION:"
