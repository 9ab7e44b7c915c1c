// tvrpass: the password changer.
#include "clienttools/tvrpass/pass_program.h"

int main(int argc, char** argv) { return tvrpass::PassMain(argc, argv); }
