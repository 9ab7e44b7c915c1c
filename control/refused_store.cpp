#include "control/refused_store.h"

#include "common/stream_fields.h"

int32_t RefuseStore(ControlReply& reply, std::string_view reason) {
  reply.text = RefusedStoreAnswer(reason);
  return DispatchRefused;
}
