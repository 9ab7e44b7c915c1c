// tvrsend: the send utility.
#include "clienttools/tvrsend/send_program.h"

int main(int argc, char** argv) { return tvrsend::SendMain(argc, argv); }
