// The harbor's tool-bar state under HKEY_CURRENT_USER\<key>\Toolbars: the
// number of bars, their ids in caption order, and per bar (T<Id>) its
// caption, visibility, location and screen place.
#include <QApplication>
#include <QMainWindow>
#include <cstdio>

#include "guikit/dockable_bar.h"
#include "guikit/harbor.h"
#include "platform/registry.h"

namespace guikit {

// A window that is not a dockable bar adds nothing. The record keeps plain pointers to the bar and
// its slip, so it is good only while both exist.
void AHarbor::AddBarState(QWidget* window, ADockingSlip* slip) {
  auto* bar = qobject_cast<ADockableControlBar*>(window);
  if (bar == nullptr) return;
  auto data = std::make_unique<ADCBData>();
  data->Bar = bar;
  data->Slip = slip;
  // Screen coordinates, so the place means the same whatever slip holds the bar.
  data->Rect = QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size());
  data->Name = bar->GetCaption();
  // Caption order by the locale's comparison; equal captions keep the order
  // they came in.
  const QString name = QString::fromLatin1(data->Name);
  // With Mail recorded and Edit arriving, the first comparison is above 0, so Edit goes in front.
  auto at = barStates_.begin();
  while (at != barStates_.end() && QString::localeAwareCompare(QString::fromLatin1((*at)->Name), name) <= 0) ++at;
  barStates_.insert(at, std::move(data));
}

// Starts from nothing and visits the edges, then the floating slips, then the loose bars; that
// order decides between equal captions.
void AHarbor::CollectBarStates() {
  barStates_.clear();
  for (int loc : {LocTop, LocLeft, LocRight, LocBottom})
    for (ADockableControlBar* bar : slips_[loc]->Bars()) AddBarState(bar, slips_[loc]);
  for (QObject* child : frame_->children())
    if (auto* floating = qobject_cast<AFloatingSlip*>(child); floating != nullptr && floating->Bar() != nullptr)
      AddBarState(floating->Bar(), floating);
  // Direct children only: bars taken out of their slips. A docked bar is its slip's child and is
  // not met twice.
  for (QObject* child : children())
    if (auto* bar = qobject_cast<ADockableControlBar*>(child)) AddBarState(bar, nullptr);
}

void AHarbor::SaveToolbars() {
  if (registryKeyName_.empty()) return;
  CollectBarStates();
  const auto hive = platform::Hive::CurrentUser;
  const std::string key = registryKeyName_ + "\\Toolbars";
  // Drops the numbers a longer list left behind. It has to come before the bars write their own
  // entries below this key.
  platform::RegDeleteKey(hive, key);
  std::vector<platform::RegValue> values;
  values.push_back({"Count", platform::RegType::Dword, "", static_cast<uint32_t>(barStates_.size()), {}});
  // Positions count from 1: Edit (9) and Mail (7) give "1" = 9 and "2" = 7.
  for (size_t i = 0; i < barStates_.size(); ++i)
    values.push_back({std::to_string(i + 1), platform::RegType::Dword, "",
                      static_cast<uint32_t>(barStates_[i]->Bar->GetId()), {}});
  platform::RegWriteValues(hive, key, values);
  for (const auto& data : barStates_) data->Bar->SaveBarState(registryKeyName_);
}

void AHarbor::LoadToolbars() {
  if (registryKeyName_.empty()) return;
  CollectBarStates();
  const auto hive = platform::Hive::CurrentUser;
  const std::string key = registryKeyName_ + "\\Toolbars";
  platform::RegCreateKey(hive, key);
  uint32_t count = 0;
  // Without a count the bars stay as they are.
  if (!platform::RegReadDword(hive, key, "Count", count)) return;
  for (uint32_t i = 1; i <= count; ++i) {
    uint32_t id = 0;
    // A gap ends the list, whatever the count says.
    if (!platform::RegReadDword(hive, key, std::to_string(i), id)) break;
    // The records may change while bars move; the bars to load are taken
    // first.
    std::vector<ADockableControlBar*> matching;
    // Bars sharing an id all load the same entry.
    for (const auto& data : barStates_)
      if (data->Bar->GetId() == static_cast<int>(id)) matching.push_back(data->Bar);
    for (ADockableControlBar* bar : matching) bar->LoadBarState(registryKeyName_);
    if (matching.empty()) {
      QFont font = QApplication::font();
      font.setPointSize(10);
      // No bar has this id, so an empty one is made and floated first; its entry then supplies
      // caption and place.
      auto* bar = new ADockableControlBar(static_cast<int>(id), "", frame_, AGadgetWindow::Horizontal, &font);
      Insert(bar, LocFloating, nullptr);
      bar->LoadBarState(registryKeyName_);
    }
  }
}

}  // namespace guikit
