#include "collect/service_collections.h"

AccountCollections::AccountCollections(bool imap4, std::function<CollectorKind()> kind)
    : imap4_(imap4), kind_(std::move(kind)) {}

size_t AccountCollections::Load() { return table_.Load(imap4_); }

void AccountCollections::Start(const CollectionRequest& request) {
  if (!threads_.Start([this, request] { RunAccountCollection(request, table_, kind_()); })) table_.Finish(request);
}

void AccountCollections::RunNow(const RunNowRequest& request) {
  if (!request.isString || request.text.empty()) return;
  CollectionRequest r;
  if (table_.TryStartByName(request.text, r)) Start(r);
}

AccountSchedulerOptions AccountCollections::SchedulerOptions() {
  AccountSchedulerOptions o;
  o.startCollection = [this](const CollectionRequest& r) { Start(r); };
  return o;
}
