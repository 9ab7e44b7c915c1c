// The settings as the web pages show and save them: one table of the
// placeholders that stand for a setting as it is (a text, a number, a flag
// bit, one value of a choice) and the action whose form saves it. The
// settings with a conversion (timers with units, choices, passwords,
// schedules) are written out where they are filled and saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "control/web_page.h"

enum class SettingKind {
  Text,     // the setting's text
  Number,   // the setting's number
  Flag,     // "checked" when the bit is set; saved as a checkbox
  NotFlag,  // "checked" when the bit is clear; shown only
  Select,   // "selected" when the number equals `value`; shown only
};

struct SettingField {
  const char* name;
  SettingKind kind;
  const char* action;  // the form action that saves it; null: shown only
  std::string* (*text)(WebSettings&);
  int32_t* (*number)(WebSettings&);  // the number, or the flags word
  int32_t value;                     // the bit, or the selected value
  size_t width;                      // longest text kept
  // A number's member ("smtp.PortEx"), whose rule judges what a form
  // sends (SettingRuleOf).
  const char* member = nullptr;
};

const std::vector<SettingField>& WebSettingFields();
