// holiday: switches a mail user's absence reply on and off.
#include "maintenance/holiday/holiday.h"
#include "maintenance/toolbase/console.h"

int main(int argc, char** argv) {
  toolbase::ConsoleOutput out(toolbase::ConsoleIsUtf8());
  return holiday::HolidayMain(argc, argv, out);
}
