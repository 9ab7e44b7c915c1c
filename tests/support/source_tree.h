// Files of the source tree that tests read (scripts, fixtures). The path is
// absolute whatever the generator writes into __FILE__ and whatever folder
// the test runs in.
#pragma once

#include <string>

namespace tavrin_test {

// The absolute path of `relative` ("common/testdata/ras_script.sh") below
// the top of the source tree.
std::string SourcePath(const std::string& relative);

}  // namespace tavrin_test
