// tvrimap4: the IMAP4 service program.
#include "imap4/service.h"

int main(int argc, char** argv) { return ImapMain(argc, argv); }
