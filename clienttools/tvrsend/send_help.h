// The send utility's help page (its help window's title, size and texts).
#pragma once

#include "clienttools/help/help_window.h"

namespace tvrsend {

clienttools::HelpPage SendHelpPage();

}  // namespace tvrsend
