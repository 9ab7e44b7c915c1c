// tvrsmtp: the SMTP service program.
#include "smtp/service.h"

int main(int argc, char** argv) { return SmtpMain(argc, argv); }
