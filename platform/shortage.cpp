/*
 * Keeps one flag per thread: a watch saves and clears it when made, and its end merges the saved
 * value back for the watch around it.
 */
#include "platform/shortage.h"

#include <cerrno>

namespace platform {
namespace {

thread_local bool t_seen = false;

}  // namespace

bool IsShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

int NoteShortage(int error) {
  if (IsShortage(error)) t_seen = true;
  return error;
}

ShortageWatch::ShortageWatch() : outer_(t_seen) { t_seen = false; }

ShortageWatch::~ShortageWatch() { t_seen = t_seen || outer_; }

bool ShortageWatch::seen() const { return t_seen; }

}  // namespace platform
