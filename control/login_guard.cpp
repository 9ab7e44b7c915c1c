#include "control/login_guard.h"

LoginGuard& ControlLoginGuard() {
  static LoginGuard guard(kControlLogPrefix);
  return guard;
}
