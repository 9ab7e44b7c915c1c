// dnslens: the DNS query tool.
#include "dnstool/query_dialog.h"

int main(int argc, char** argv) { return dnstool::DnsLensMain(argc, argv); }
