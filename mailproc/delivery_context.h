// One delivery's context: what the routing of one message needs to know of
// the delivery it belongs to - how deep its routing stands, what it may
// still route and keep, the copies it gave up, the parts and steps its
// owner tracks, where its router reports, where its owner keeps what a
// router could not write now. It travels in the delivery's own request
// (RouteRequest::context, mailproc/router.h) from the owner that starts the
// delivery down to every routing it leads to: a forward, a list's copies, a
// message it generates (a return, an auto-reply, a notice, a list server's
// answer) - never in the thread. So what a step of the delivery comes to
// is read where it is carried, and a delivery that ends a turn between two
// steps goes on in a later one on any thread, with a context of that turn.
//
// Owned by whoever starts the delivery: the SMTP service's attempt of a
// message, a collector's delivery of one message, web mail's delivery of
// one message, a guarded step of its own tracking; a router entered
// without one (a tool, a test, a message that starts outside any delivery)
// makes one for the call. Each group of fields below belongs to the module
// named with it, which alone reads and writes it.
//
// Threads: one delivery runs on one thread at a time; the context is not
// shared between threads at once and needs no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct DeferredWrite;
struct RouteReport;
struct DeliveryTracking;

// How long the first turn of a message in the SMTP service's express lane
// runs a long distribution before the message goes on in the bulk lane.
inline constexpr std::chrono::milliseconds kDeliveryTurn{1000};

// How many members of its lists a delivery that someone waits for (a web
// mail request, a collection of remote mail) serves before it hands the
// rest on: counted, not timed, so that what is handed on does not depend
// on how busy the machine is.
inline constexpr int kWaitedForMembers = 1000;

// A `turnOver` for a turn of `length` from now.
inline std::function<bool()> TurnOf(std::chrono::milliseconds length) {
  const auto until = std::chrono::steady_clock::now() + length;
  return [until] { return std::chrono::steady_clock::now() >= until; };
}

// A `turnOver` for a turn of `steps` steps of long work (it is asked once
// before each).
inline std::function<bool()> TurnOfSteps(int steps) {
  return [steps, asked = 0]() mutable { return ++asked > steps; };
}

class DeliveryContext {
 public:
  DeliveryContext();
  ~DeliveryContext();
  DeliveryContext(const DeliveryContext&) = delete;
  DeliveryContext& operator=(const DeliveryContext&) = delete;

  // mailproc/router.cpp: the depth of the routing under way (-1: none) and
  // the budgets of the delivery (RouterDepthScope).
  int32_t depth = -1;
  int32_t deepCalls = 0;        // calls at depth 2 or deeper
  bool budgetLogged = false;    // its overrun was logged
  int64_t kept = 0;             // copies and recipients kept for later
  std::set<std::string> hopReturns;  // recipients returned for the hop limit

  // mailproc/hand_on.cpp: copies given up so far (a HandOnWatch compares).
  uint64_t copiesNotKept = 0;

  // mailproc/mailbox_router.cpp: the report of the routing under way that
  // asked for one, and the message file it reports on.
  RouteReport* report = nullptr;
  int reportSpool = -1;

  // The owner's: where the writes of its own message file that a router
  // could not make now are kept (smtp/router.h, CollectDeferredWrites).
  std::vector<DeferredWrite>* keptWrites = nullptr;
  int keptSpool = -1;

  // The owner's: whether the delivery's turn is over (null: it has no
  // turns). Asked between two steps of long work (a list's members,
  // mailproc/delivery_parts.h, EndAtStop): a turn that is over ends the work
  // there, and `turnEnded` says whether it was the turn that ended it, each
  // time it ends.
  std::function<bool()> turnOver;
  bool turnEnded = false;

  // mailproc/delivery_parts.cpp: the parts and steps of the delivery its
  // owner tracks.
  DeliveryTracking& tracking() { return *tracking_; }

 private:
  std::unique_ptr<DeliveryTracking> tracking_;
};
