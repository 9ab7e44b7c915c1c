// ViewWorker: the one background pass of a monitor view at a time (a log
// view reading its file, a list view scanning its folder). The view asks for
// a pass with Start; the pass runs on a thread of its own and changes the
// view only by posting functions to the GUI thread (PassToken::Post).
//
// Why the view cannot be written after it closed: a post is queued on the
// view's own object, and Qt drops the queued calls of an object when it is
// destroyed; the view's destructor (through ~ViewWorker) asks the pass to
// stop and waits for its thread, and a pass looks at the stop request
// between its blocks, so that wait is one block long.
//
// Busy is set on the GUI thread by Start, before the thread exists, and
// cleared on the GUI thread after every post of the pass has run: a refresh
// in any gap between two passes finds the view busy and does nothing, and a
// new pass never starts while the last one's changes are still queued.
//
// Start, Busy, Stop and the destructor: GUI thread. PassToken: the pass's
// thread.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace monitor {

class PassToken {
 public:
  // True once the view asked the pass to stop: the pass returns at once.
  bool Stopped() const { return stop_->load(); }
  // Queues `apply` for the GUI thread, where it runs in order with the
  // pass's other posts unless the view has been destroyed first.
  void Post(std::function<void()> apply) const;
  // Called by a pass between two blocks: runs the test hook, if one is set.
  void BetweenBlocks() const;

 private:
  friend class ViewWorker;
  PassToken(QObject* context, std::shared_ptr<std::atomic<bool>> stop) : context_(context), stop_(std::move(stop)) {}
  QObject* context_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

class ViewWorker {
 public:
  // Posts go to `context`, which must outlive this object (the view owns it
  // as a member, or is it).
  explicit ViewWorker(QObject* context) : context_(context) {}
  ~ViewWorker();
  ViewWorker(const ViewWorker&) = delete;
  ViewWorker& operator=(const ViewWorker&) = delete;

  bool Busy() const { return busy_; }
  // Starts `pass` on a new thread unless a pass is busy (then false and
  // nothing happens). False with `error` set when no thread can be made;
  // the view is not busy then, so the next refresh tries again.
  bool Start(std::function<void(const PassToken&)> pass, std::string* error = nullptr);
  // Asks a running pass to stop and waits for its thread. The view stays
  // busy until the pass's last post has run.
  void Stop();

 private:
  QObject* context_;
  bool busy_ = false;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

// For tests: a function every pass calls between two blocks, with its
// token (to see a stop request while it holds the pass). Null removes it.
void SetPassBlockHook(std::function<void(const PassToken&)> hook);

}  // namespace monitor
