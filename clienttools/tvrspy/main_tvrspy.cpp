// tvrspy: the new-mail notifier.
#include "clienttools/tvrspy/spy_app.h"

int main(int argc, char** argv) { return tvrspy::SpyMain(argc, argv); }
