// The record fields as the web pages show and save them: per record kind
// one table of the placeholders (and form fields) that stand for a field
// as it is. Fields with a conversion (choices, passwords, dates, the route
// filter) are written out where they are filled and saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/records.h"
#include "control/web_page.h"

enum class RecordKind {
  Text,      // a text field
  Number,    // an int32 field
  Flag,      // a bit: "checked" when set; saved as a checkbox
  ShowFlag,  // a bit: "checked" when set; shown only (saved by a choice)
  NotFlag,   // a bit: "checked" when clear; shown only
  InvFlag,   // a bit: "checked" when clear; a present checkbox clears it
};

struct RecordField {
  const char* name;
  RecordKind kind;
  size_t offset;  // of the text, the number, or the flags word
  size_t width;   // of a text field
  int32_t bit;
  const char* label = nullptr;  // a text field's label on its page ("Member file")
};

struct RecordTable {
  std::vector<RecordField> fields;
};

const RecordTable& DomainFields();
const RecordTable& UserFields();
const RecordTable& ListFields();
const RecordTable& AutoFields();
const RecordTable& ExecFields();
const RecordTable& AccountFields();
const RecordTable& RouteFields();

// The label a page shows beside the form field `formId` ("Member file"
// for lst_memberfile, "Password" for usr_password1): what a refusal names
// the field by. The form id itself for a field without one.
std::string FormLabel(std::string_view formId);

// `refusal` with the record field it begins with ("MemberFile: ...", the
// field's name in the record, as the user database and the rules of a
// domain administrator give it) named by its label on the page of R's form
// instead ("Member file: ..."); any other refusal as it is.
template <class R>
std::string RefusalOnPage(const std::string& refusal);

// Fills every field of `table` on the line from the record at `record`.
void FillRecordFields(std::string& line, const RecordTable& table, const void* record);
// Sets the fields of `table` (not the shown-only ones) from the form. A
// text longer than its field holds is not set: the reason for the first
// such, the field named by its label ("Value too long: Name takes at most
// 127 characters",
// common/field_text.h) is returned, and the caller stores nothing; "" when
// every text fits.
std::string SaveRecordFields(const std::string& form, const RecordTable& table, void* record);
