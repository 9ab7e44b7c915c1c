/*
 * Builds the help page by looking up each line's text by its number in the string table, so
 * wording changes belong there and only order and line kinds are set here.
 */
#include "clienttools/tvrsend/send_help.h"

#include "clienttools/tvrsend/send_strings.h"

namespace tvrsend {

clienttools::HelpPage SendHelpPage() {
  clienttools::HelpPage page;
  page.title = "Tavrin eMail";
  page.width = 940;
  page.height = 680;
  using L = clienttools::HelpLine;
  auto add = [&page](L::Kind kind, int id) { page.lines.push_back({kind, SendText(id), 0}); };
  add(L::Title, 901);
  add(L::Text, 902);
  add(L::Section, 911);
  for (int id = 912; id <= 917; ++id) add(L::Text, id);
  add(L::Section, 920);
  for (int id = 921; id <= 923; ++id) add(L::Text, id);
  add(L::Section, 931);
  for (int id = 932; id <= 941; ++id) add(L::Text, id);
  // Page order differs from number order here.
  for (int id : {944, 945, 942, 943}) add(L::Text, id);
  return page;
}

}  // namespace tvrsend
