// tvreorg: reorganises the flat database files (see maintenance/reorg/reorg.h).
#include "maintenance/reorg/reorg.h"

int main(int argc, char** argv) {
  toolbase::ConsoleOutput out(toolbase::ConsoleIsUtf8());
  return reorg::ReorgMain(std::vector<std::string>(argv + 1, argv + argc), out);
}
