// Program aliases: a mail address that runs a program. The runner can first
// store the message in a mailbox, then builds the program's argument vector
// from the alias's `Application` and `Arguments`, fills placeholders
// ("%%Subject:%%", "%%Messagefile-Name%%", keyword values ...) and runs the
// program, waiting for its exit code.
//
// The program is started with an argument vector, never through a shell:
// `Application` is the program, `Arguments` is split into words (blanks
// separate, double quotes group) BEFORE any placeholder is filled, and each
// value lands inside the one word that held its placeholder. Text from a
// message can therefore never add, remove or split arguments, nor choose
// the program; double quotes in a value become blanks, as they always did.
//
// Threads: blocks the delivering thread until the program ends (no limit).
#pragma once

#include <string>
#include <vector>

struct EXECSTRUCT;

// Runs the alias's program for the message in `messageFile`. Returns the
// program's exit code (128 + signal number when a signal ended it), or -1
// when it could not be started.
int ExecuteProgram(EXECSTRUCT alias, int messageFile, const char* originator);

// Replaces the first occurrence (without regard to case) of `placeholder`
// in `text` by `value`, with every double quote of the value turned into a
// blank. Nothing happens when the placeholder is absent.
void ReplacePlaceholder(std::string& text, const std::string& placeholder, std::string value);

// The argument vector the runner would start (exposed for tests and the
// tools): argv[0] is the application, the rest the filled words.
std::vector<std::string> BuildProgramArguments(const EXECSTRUCT& alias, const std::string& message,
                                               const char* originator,
                                               const std::string& storedFileName);
