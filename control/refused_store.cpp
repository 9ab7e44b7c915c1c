/*
 * Fills a control reply with the text of a refusal and hands back DispatchRefused.
 */
#include "control/refused_store.h"

#include "common/stream_fields.h"
#include "platform/shortage.h"

int32_t RefuseStore(ControlReply& reply, std::string_view reason) {
  reply.text = RefusedStoreAnswer(reason);
  return DispatchRefused;
}

int32_t RefuseForTheMoment(ControlReply& reply, bool endSession, std::string_view reason) {
  reply.file.reset();
  reply.fileOffset = 0;
  reply.trailer.clear();
  // A close that was already asked for stays in force when `endSession` is false.
  reply.closeAfter = reply.closeAfter || endSession;
  return RefuseStore(reply, reason.empty() ? std::string_view(platform::kShortOfResources) : reason);
}
