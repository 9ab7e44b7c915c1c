// tvusrmgr: the user manager, the graphical editor of the user database.
#include "usermgr/app.h"

int main(int argc, char** argv) { return usermgr::UserManagerMain(argc, argv); }
