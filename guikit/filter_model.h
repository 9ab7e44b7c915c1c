// The rules of the filter term dialog (filter_dialog.h) that need no
// widget: reading a term of a route's filter into the dialog's controls,
// writing the controls back as a term, and whether OK may be pressed.
//
// A term is "<connective> <expression>": the connective "AND" or "OR" (the
// first term of a filter is always written with "OR"); the expression one of
//   <tag>='<text>' and <tag>!='<text>', with "*" before and/or after the
//     text for "ends with", "starts with" and "contains";
//   HOST='<host>';
//   SIZE<n, SIZE>n, SIZE=n (KBytes).
// A route's filter is its terms joined by ";".
//
// The route matcher takes the expression apart at the capital letters "OR"
// and at " AND" or ";AND" wherever they stand, and reads a value up to its
// closing quote; so a search text or host may hold none of "'", ";", "!=",
// "OR" and "AND" (it compares without regard to case: lower-case letters
// match the same) and a size must be a whole number, or the term would not
// be read as it was written.
//
// Pure; any thread.
#pragma once

#include <string>
#include <vector>

namespace guikit {

enum class FilterKind { Header, Host, Size };

struct FilterControls {
  bool isAnd = false;       // 100 "AND" checked (else "OR"); unused for a first term
  FilterKind kind = FilterKind::Header;
  int field = 0;            // row of the field list (210)
  int op = 0;               // row of the operator list (220)
  std::string searchText;   // 230
  std::string host;         // 310
  int sizeCompare = 0;      // row of 410: smaller, larger, equal
  std::string size = "2048";  // 420
};

// The rows of the three lists, in order.
const std::vector<std::string>& FilterFieldTexts();
const std::vector<std::string>& FilterOperatorTexts();
const std::vector<std::string>& FilterSizeTexts();

// The controls for a term (empty for a new one). A term that cannot be read
// leaves the controls as far as they were set.
FilterControls FilterControlsFor(const std::string& term, bool firstTerm);

// The term the controls give (the texts cut to 255 characters).
std::string FilterTermFor(const FilterControls& controls, bool firstTerm);

// Why a text cannot be a search text or host: null when it can.
const char* UnsafeFilterText(const std::string& text);
// OK: the box of the chosen kind holds a text that the route matcher reads
// as written (a whole number for a size).
bool FilterTermAcceptable(const FilterControls& controls);

}  // namespace guikit
