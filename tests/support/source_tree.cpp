/*
 * Prefixes a relative path with the compile-time TAVRIN_SOURCE_DIR and a slash.
 */
#include "tests/support/source_tree.h"

namespace tavrin_test {

std::string SourcePath(const std::string& relative) { return std::string(TAVRIN_SOURCE_DIR) + "/" + relative; }

}  // namespace tavrin_test
