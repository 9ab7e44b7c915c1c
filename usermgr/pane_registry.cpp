/*
 * Keeps one pane factory per record kind in a map built on first use, so registration doesn't
 * depend on the order in which static objects are initialized.
 */
#include "usermgr/pane_registry.h"

#include <map>
#include <utility>

namespace usermgr {

namespace {

std::map<uint32_t, PaneFactory>& Factories() {
  static std::map<uint32_t, PaneFactory> factories;
  return factories;
}

}  // namespace

void RegisterPane(uint32_t kind, PaneFactory factory) {
  if (factory)
    Factories()[kind] = std::move(factory);
  else
    Factories().erase(kind);
}

PaneFactory FindPane(uint32_t kind) {
  auto it = Factories().find(kind);
  return it == Factories().end() ? PaneFactory() : it->second;
}

}  // namespace usermgr
