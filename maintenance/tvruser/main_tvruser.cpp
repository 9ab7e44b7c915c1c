// tvruser: user database records from the command line and batch files.
#include "maintenance/toolbase/console.h"
#include "maintenance/tvruser/program.h"

int main(int argc, char** argv) {
  toolbase::ConsoleOutput out(toolbase::ConsoleIsUtf8());
  return tvruser::UserConfigMain(argc, argv, out);
}
