// A stand-in for the control panel applet: records how the user manager
// called its entry, for the test to read back.
#include <cstdint>

namespace {
int calls = 0;
void* lastWindow = nullptr;
unsigned lastMessage = 0;
intptr_t lastP1 = 0, lastP2 = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) int CPlApplet(void* window, unsigned message, intptr_t p1,
                                                                 intptr_t p2) {
  ++calls;
  lastWindow = window;
  lastMessage = message;
  lastP1 = p1;
  lastP2 = p2;
  return 0;
}

extern "C" __attribute__((visibility("default"))) int TestAppletCalls() { return calls; }

extern "C" __attribute__((visibility("default"))) void TestAppletLastCall(void** window, unsigned* message,
                                                                          intptr_t* p1, intptr_t* p2) {
  *window = lastWindow;
  *message = lastMessage;
  *p1 = lastP1;
  *p2 = lastP2;
}
