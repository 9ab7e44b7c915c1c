// tvrpop3: the POP3 service program.
#include "pop3/service.h"

int main(int argc, char** argv) { return Pop3Main(argc, argv); }
