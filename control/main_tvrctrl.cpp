// tvrctrl: the control service program.
#include "control/service.h"

int main(int argc, char** argv) { return ControlMain(argc, argv); }
