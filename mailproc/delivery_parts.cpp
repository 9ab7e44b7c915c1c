#include "mailproc/delivery_parts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <unordered_map>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "common/settings.h"
#include "mailproc/recipient_codec.h"
#include "platform/program_run.h"

namespace {

// Where the steps under way stand, outermost first, and their kinds
// (DeliveryStep::Kind).
using OpenSteps = std::vector<std::pair<std::string, char>>;

// A done part as its line: the kind, the program alias's address, and the
// file stored for it.
constexpr char kProgramCopyPart[] = "program-copy";
// A guarded step of a message generated within the delivery (GuardedStep).
constexpr char kGeneratedStepPart[] = "generated-step";
// A step of the delivery that ended (DeliveryStep): "step", where it
// stands, what it recorded.
constexpr char kStepPart[] = "step\t";
// The same, of a step that ended within a recipient kept for later, placed
// where the attempt that routes it again stands (CarriedParts): kept until
// that attempt, when the steps of a pass are forgotten.
constexpr char kOwedStepPart[] = "owed-step\t";

// What the steps of the delivery tracked know, for one list of done parts
// (a delivery's, which its copies share; a guarded step's).
struct StepBook {
  // Where a step stands but for its count: how many alike began so far.
  std::map<std::string, int> begun;
  // Where each step recorded in the done parts stands, and what it recorded.
  std::unordered_map<std::string, std::string> found;
  size_t scanned = 0;       // the done parts looked through for `found`
  bool unrecorded = false;  // a step ended that its owner has not recorded yet
};

}  // namespace

// What a delivery's context holds of its tracked parts and steps.
struct DeliveryTracking {
  DeliveryParts* parts = nullptr;
  int partsSpool = -1;
  // The innermost copy tracked (TrackedCopy), or null.
  const TrackedCopy* copy = nullptr;
  // The keys of the messages generated within the tracked delivery
  // (GuardedStep), one per message: the n-th alike counts as the n-th.
  std::vector<std::string> generated;
  std::map<const std::vector<std::string>*, StepBook> books;
  // Where the steps the delivery is within stand.
  OpenSteps steps;
  // How often the steps under way were cut off (DeliveryStepsCutOff).
  uint64_t cutOffs = 0;
};

// The context's special members live with the tracking they own.
DeliveryContext::DeliveryContext() : tracking_(std::make_unique<DeliveryTracking>()) {}
DeliveryContext::~DeliveryContext() = default;

namespace {

constexpr char kRecipientStep = static_cast<char>(DeliveryStep::Kind::Recipient);
constexpr char kOwedStep = static_cast<char>(DeliveryStep::Kind::Owed);

// 64-bit FNV-1a.
class Digest {
 public:
  void Add(std::string_view bytes) {
    for (unsigned char c : bytes) {
      hash_ ^= c;
      hash_ *= 1099511628211ull;
    }
  }
  std::string Hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_));
    return text;
  }

 private:
  uint64_t hash_ = 1469598103934665603ull;
};

// Where the step of `kind` and `name` begun within the step at `outer`
// stands: a digest of those and how many alike began before it, plus one.
std::string BeginStepAt(StepBook& book, const std::string& outer, char kind, const std::string& name) {
  const std::string key = outer + '\t' + kind + ':' + name;
  Digest d;
  d.Add(key);
  return d.Hex() + "." + std::to_string(++book.begun[key]);
}

// The steps the done parts name, as far as the book has not looked yet.
void ScanSteps(StepBook& book, const std::vector<std::string>& done) {
  if (book.scanned > done.size()) {
    book.found.clear();
    book.scanned = 0;
  }
  for (; book.scanned < done.size(); ++book.scanned) {
    const std::string& line = done[book.scanned];
    size_t prefix = sizeof kStepPart - 1;
    if (line.compare(0, prefix, kStepPart) != 0) {
      prefix = sizeof kOwedStepPart - 1;
      if (line.compare(0, prefix, kOwedStepPart) != 0) continue;
    }
    const size_t tab = line.find('\t', prefix);
    book.found.emplace(line.substr(prefix, tab == std::string::npos ? std::string::npos : tab - prefix),
                       tab == std::string::npos ? std::string() : line.substr(tab + 1));
  }
}

bool IsStepPart(const std::string& line) { return line.compare(0, sizeof kStepPart - 1, kStepPart) == 0; }

// Where the steps of an attempt that routes `owed` again - taken up from
// its deferred line `line` - stand as it routes it: within the owed
// write's step, and (`withinToken`, a route of one token) within that
// token's.
OpenSteps OwedFrame(StepBook& book, const std::string& line, const DeferredWrite& owed, bool withinToken) {
  OpenSteps frame{{BeginStepAt(book, std::string(), kOwedStep, line), kOwedStep}};
  if (owed.route && withinToken)
    frame.emplace_back(BeginStepAt(book, frame.back().first, kRecipientStep, owed.toValue), kRecipientStep);
  return frame;
}

// Where the innermost recipient step under way stands ("": none): the
// place a program's mailbox copy is known by.
std::string RecipientPlace(const DeliveryTracking& tr) {
  for (auto it = tr.steps.rbegin(); it != tr.steps.rend(); ++it)
    if (it->second == kRecipientStep) return it->first;
  return std::string();
}

// A program's mailbox copy as its done part: the kind, the program alias's
// address, the file stored for it, and the recipient step it was stored
// at. A line an older attempt wrote names no step: it stands for the
// alias wherever it is reached.
struct ProgramCopyEntry {
  std::string address, file;
  std::optional<std::string> place;
};

std::string ProgramCopyLine(const std::string& address, const std::string& file, const std::string& place) {
  std::string line = std::string(kProgramCopyPart) + "\t" + address + "\t" + file + "\t" + place;
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

bool ParseProgramCopyLine(const std::string& line, ProgramCopyEntry& entry) {
  const size_t prefix = sizeof kProgramCopyPart - 1;
  if (line.compare(0, prefix, kProgramCopyPart) != 0 || line.size() <= prefix || line[prefix] != '\t') return false;
  const size_t addressEnd = line.find('\t', prefix + 1);
  if (addressEnd == std::string::npos) return false;
  entry.address = line.substr(prefix + 1, addressEnd - prefix - 1);
  const std::string rest = line.substr(addressEnd + 1);
  const size_t placeAt = rest.rfind('\t');
  entry.file = rest.substr(0, placeAt);
  entry.place.reset();
  if (placeAt != std::string::npos) entry.place = rest.substr(placeAt + 1);
  return true;
}

// The program copies of `done` stored at the recipient step under way, and
// the steps begun right within it that ended (a program's run: a return it
// still owes does not run it again), placed where the attempt that routes
// `owed` again routes its token.
std::vector<std::string> CarriedParts(DeliveryTracking& tr, const std::vector<std::string>& done,
                                      const DeferredWrite& owed) {
  std::vector<std::string> carried;
  if (!owed.route) return carried;
  const std::string here = RecipientPlace(tr);
  StepBook fresh;
  const std::string there = OwedFrame(fresh, EncodeDeferredWrite(owed), owed, true).back().first;
  for (const std::string& line : done) {
    ProgramCopyEntry entry;
    if (ParseProgramCopyLine(line, entry) && entry.place == here)
      carried.push_back(ProgramCopyLine(entry.address, entry.file, there));
  }
  auto book = tr.books.find(&done);
  if (here.empty() || book == tr.books.end()) return carried;
  ScanSteps(book->second, done);
  // Each step begun here, by its kind and name, as often as it began.
  const std::string within = here + '\t';
  for (const auto& [key, count] : book->second.begun) {
    if (key.compare(0, within.size(), within) != 0 || key.size() < within.size() + 2) continue;
    const char kind = key[within.size()];
    const std::string name = key.substr(within.size() + 2);
    Digest d;
    d.Add(key);
    for (int n = 1; n <= count; ++n) {
      auto ended = book->second.found.find(d.Hex() + "." + std::to_string(n));
      const std::string placed = BeginStepAt(fresh, there, kind, name);
      if (ended != book->second.found.end())
        carried.push_back(std::string(kOwedStepPart) + placed + "\t" + ended->second);
    }
  }
  return carried;
}

DeliveryParts* Tracked(DeliveryContext* context, int spoolFile) {
  if (!context) return nullptr;
  const DeliveryTracking& tr = context->tracking();
  return tr.parts && spoolFile == tr.partsSpool ? tr.parts : nullptr;
}

// The owner records what was done so far; `steps`: only steps that ended.
void RecordParts(DeliveryTracking& tr, DeliveryParts* parts, bool steps = false) {
  if (steps && parts->recordSteps) parts->recordSteps();
  else if (parts->record) parts->record();
  tr.books[parts->done].unrecorded = false;
}

}  // namespace

void TrackDeliveryParts(DeliveryContext& context, DeliveryParts* parts, int spoolFile) {
  DeliveryTracking& tr = context.tracking();
  // The steps that ended are recorded before the delivery's tracking ends:
  // whatever its owner does next, its next attempt passes over them.
  if (!parts && tr.parts && tr.parts->done) {
    auto it = tr.books.find(tr.parts->done);
    if (it != tr.books.end() && it->second.unrecorded) RecordParts(tr, tr.parts, true);
  }
  // A delivery starts or ends (not a step within one).
  if (!parts || !tr.parts) {
    tr.generated.clear();
    tr.books.clear();
    tr.steps.clear();
  }
  tr.parts = parts;
  tr.partsSpool = parts ? spoolFile : -1;
}

std::optional<std::string> ProgramCopyStored(DeliveryContext* context, int spoolFile, const std::string& address) {
  DeliveryParts* parts = Tracked(context, spoolFile);
  if (!parts || !parts->done) return std::nullopt;
  const std::string here = RecipientPlace(context->tracking());
  std::optional<std::string> anywhere;  // of an older attempt's line
  for (const std::string& line : *parts->done) {
    ProgramCopyEntry entry;
    if (!ParseProgramCopyLine(line, entry) || entry.address != address) continue;
    if (!entry.place) {
      if (!anywhere) anywhere = entry.file;
    } else if (*entry.place == here) {
      return entry.file;
    }
  }
  return anywhere;
}

void ProgramCopyDone(DeliveryContext* context, int spoolFile, const std::string& address, const std::string& file) {
  DeliveryParts* parts = Tracked(context, spoolFile);
  if (!parts || !parts->done) return;
  DeliveryTracking& tr = context->tracking();
  parts->done->push_back(ProgramCopyLine(address, file, RecipientPlace(tr)));
  RecordParts(tr, parts);
}

DeliveryStep::DeliveryStep(DeliveryContext* context, int spoolFile, Kind kind, const std::string& name, bool always)
    : always_(always) {
  DeliveryParts* parts = Tracked(context, spoolFile);
  if (!parts || !parts->done) return;
  DeliveryTracking& tr = context->tracking();
  StepBook& book = tr.books[parts->done];
  // The step that ended before is on disk before this one begins.
  if (parts->steps && book.unrecorded) RecordParts(tr, parts, true);
  element_ =
      BeginStepAt(book, tr.steps.empty() ? std::string() : tr.steps.back().first, static_cast<char>(kind), name);
  tr.steps.emplace_back(element_, static_cast<char>(kind));
  cutOff_ = tr.cutOffs;
  tracking_ = &tr;
  parts_ = parts;
  recorded_ = kind != Kind::Pass && (parts->steps || always);
  if (!recorded_) return;
  ScanSteps(book, *parts->done);
  if (auto it = book.found.find(element_); it != book.found.end()) before_ = it->second;
}

DeliveryStep::~DeliveryStep() {
  if (parts_ && !tracking_->steps.empty() && tracking_->steps.back().first == element_) tracking_->steps.pop_back();
}

void DeliveryStep::Done(const std::string& result) {
  // Cut off: something it did failed and nothing keeps it; not done.
  if (!parts_ || !recorded_ || before_ || ended_ || cutOff_ != tracking_->cutOffs) return;
  ended_ = true;
  std::string text = result;
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  parts_->done->push_back(std::string(kStepPart) + element_ + "\t" + text);
  if (always_) RecordParts(*tracking_, parts_);
  else tracking_->books[parts_->done].unrecorded = true;
}

void ForgetFinishedSteps(DeliveryContext& context, std::vector<std::string>& done) {
  std::erase_if(done, IsStepPart);
  DeliveryTracking& tr = context.tracking();
  if (auto it = tr.books.find(&done); it != tr.books.end()) {
    it->second.found.clear();
    it->second.scanned = 0;
    it->second.unrecorded = false;
  }
}

bool OweRecipient(DeliveryContext* context, int spoolFile, const Recipient& recipient) {
  DeliveryParts* parts = Tracked(context, spoolFile);
  if (!parts || !parts->owe || !parts->owe(EncodeRecipient(recipient))) return false;
  // Done again by the next attempt, where this one did it.
  DeliveryStepsCutOff(context);
  return true;
}

void DeliveryStepsCutOff(DeliveryContext* context) {
  if (context) ++context->tracking().cutOffs;
}

void CarryDoneParts(DeliveryContext* context, int spoolFile, const DeferredWrite& owed) {
  DeliveryParts* parts = Tracked(context, spoolFile);
  if (!parts || !parts->done) return;
  DeliveryTracking& tr = context->tracking();
  for (std::string& line : CarriedParts(tr, *parts->done, owed)) parts->done->push_back(std::move(line));
  tr.books[parts->done].unrecorded = true;
}

bool DeliveryTracked(DeliveryContext* context, int spoolFile) { return Tracked(context, spoolFile) != nullptr; }

bool EndAtStop(DeliveryContext* context, int spoolFile) {
  DeliveryParts* parts = Tracked(context, spoolFile);
  if (!parts || !parts->steps || (!parts->stopped && !parts->handsOverRest)) return false;
  // Why it ends is this end's alone: a turn that ended before (a generated
  // message's list, handed on while the delivery went on) says nothing of it.
  context->turnEnded = false;
  bool end = platform::ServiceStopCame();
  if (!end && context->turnOver && context->turnOver()) end = context->turnEnded = true;
  if (!end && parts->stopped && parts->unrecorded) {
    // Work that goes on past a record that failed would be done again,
    // all of it, after a kill: what ended is on disk before the next step
    // begins, or the work ends here.
    DeliveryTracking& tr = context->tracking();
    if (parts->done && (tr.books[parts->done].unrecorded || *parts->unrecorded)) RecordParts(tr, parts, true);
    end = *parts->unrecorded;
  }
  if (!end) return false;
  // What is handed over ends the steps under way as any hand-over does.
  if (parts->handsOverRest) return true;
  DeliveryStepsCutOff(context);
  *parts->stopped = true;
  return true;
}

bool HandsOverTheRest(DeliveryContext* context, int spoolFile) {
  DeliveryParts* parts = Tracked(context, spoolFile);
  return parts && parts->handsOverRest;
}

bool DeliveryEnded(DeliveryContext* context, int spoolFile) {
  DeliveryParts* parts = Tracked(context, spoolFile);
  return parts && parts->stopped && *parts->stopped;
}

bool EndedForATurn(const DeliveryContext* context) { return context && context->turnEnded; }

TrackedCopy::TrackedCopy(DeliveryContext* context, int spoolFile, int copy, const std::string& step) {
  DeliveryParts* outer = Tracked(context, spoolFile);
  if (!outer || copy == spoolFile) return;
  DeliveryTracking& tr = context->tracking();
  context_ = context;
  parts_.done = outer->done;
  parts_.record = outer->record;
  parts_.steps = outer->steps;
  parts_.recordSteps = outer->recordSteps;
  parts_.stopped = outer->stopped;
  parts_.unrecorded = outer->unrecorded;
  parts_.handsOverRest = outer->handsOverRest;
  outerParts_ = tr.parts;
  outerSpool_ = tr.partsSpool;
  outerCopy_ = tr.copy;
  copy_ = copy;
  delivery_ = spoolFile;
  if (tr.copy && tr.copy->copy_ == spoolFile) {
    delivery_ = tr.copy->delivery_;
    steps_ = tr.copy->steps_;
  }
  steps_.push_back(step);
  TrackDeliveryParts(*context, &parts_, copy);
  tr.copy = this;
  tracking_ = true;
}

TrackedCopy::~TrackedCopy() {
  if (!tracking_) return;
  DeliveryTracking& tr = context_->tracking();
  tr.parts = outerParts_;
  tr.partsSpool = outerSpool_;
  tr.copy = outerCopy_;
}

bool CopyOfDelivery(DeliveryContext* context, int file, int& delivery, std::vector<std::string>& steps) {
  if (!context) return false;
  const TrackedCopy* copy = context->tracking().copy;
  if (!copy || copy->copy_ != file || !Tracked(context, file)) return false;
  delivery = copy->delivery_;
  steps = copy->steps_;
  return true;
}

namespace {

// The envelope of a message handed over: who sent it and to whom, as the
// deferred write names them, owing that write.
PendingEnvelope HandOverEnvelope(const DeferredWrite& owed, std::vector<std::string> done) {
  PendingEnvelope e;
  e.originator = owed.originator;
  e.peer = owed.peer;
  e.recipient = owed.envelopeRecipient;
  e.client = "SYSTEM";
  e.deferredWrites.push_back(EncodeDeferredWrite(owed));
  e.doneParts = std::move(done);
  return e;
}

// Writes the message of `spoolFile` and `envelope` as a new pending
// message: its spool (a copy, synced; held until the envelope is in
// place, so that a start of the SMTP service meanwhile does not take it
// for a spool that was never owed) and its envelope, held by `hold` when
// given. `spool` receives the spool's name. `moveAside` (HandOverDelivery)
// runs between the two. False when nothing was left.
bool WritePendingMessage(int spoolFile, PendingEnvelope& envelope, std::string& spool, platform::UniqueFd* hold,
                         const std::function<bool(const std::string&, std::string&)>& moveAside = {}) {
  std::string dir = GetServerSettings()->TempPath;
  if (dir.empty()) return false;
  // Held from its making (CreateTempFile) until the envelope is in place.
  platform::UniqueFd fd(CreateTempFile(dir, spool, "spl"));
  if (!fd) return false;
  int64_t copied = 0;
  bool ok = platform::CopyFileData(spoolFile, 0, fd.get(), &copied) && platform::SyncFile(fd.get());
  // The spool's size as handed over: one found otherwise was changed since.
  envelope.size = copied;
  ok = ok && (!moveAside || moveAside(spool, envelope.replaces)) &&
       WritePendingEnvelope(spool, envelope, PendingEnvelopeText(envelope), hold);
  if (!ok) ::unlink(spool.c_str());
  return ok;
}

// The done part of a guarded step of a message generated within another
// delivery: the recipient, a 64-bit FNV-1a hash of the sender and of the
// message's text but for the header lines an attempt makes anew (Date,
// Message-ID), and how many alike came before it in this attempt. Empty
// when the message cannot be read.
std::string GeneratedStepLine(DeliveryTracking& tr, int spoolFile, const DeferredWrite& owed) {
  Digest digest;
  auto add = [&digest](std::string_view bytes) { digest.Add(bytes); };
  add(owed.originator);
  add(std::string_view("\n"));
  struct stat st {};
  if (::fstat(spoolFile, &st) != 0) return std::string();
  // Read in blocks where it stands: the file position is the routing's.
  std::string block(65536, '\0');
  std::string line;  // a header line, until its end
  bool header = true;
  for (off_t at = 0; at < st.st_size;) {
    const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(block.size()), st.st_size - at));
    if (!platform::ReadAllAt(spoolFile, block.data(), n, at)) return std::string();
    at += static_cast<off_t>(n);
    std::string_view rest(block.data(), n);
    while (header && !rest.empty()) {
      const size_t e = rest.find('\n');
      line.append(rest.substr(0, e == std::string_view::npos ? rest.size() : e + 1));
      rest.remove_prefix(e == std::string_view::npos ? rest.size() : e + 1);
      if (e == std::string_view::npos) break;
      if (line == "\r\n" || line == "\n") header = false;
      if (!AsciiStartsWithNoCase(line, "Date:") && !AsciiStartsWithNoCase(line, "Message-ID:")) add(line);
      line.clear();
    }
    if (!header) add(rest);
  }
  add(line);
  std::string key = std::string(kGeneratedStepPart) + "\t" + owed.toValue + "\t" + digest.Hex();
  for (char& c : key)
    if (c == '\r' || c == '\n') c = ' ';
  const auto before = std::count(tr.generated.begin(), tr.generated.end(), key);
  tr.generated.push_back(key);
  return key + "\t" + std::to_string(before + 1);
}

}  // namespace

bool HandOverDelivery(DeliveryContext* context, int spoolFile, const DeferredWrite& owed,
                      const std::function<bool(const std::string& spool, std::string& replaces)>& moveAside,
                      platform::UniqueFd* hold) {
  // Its steps stand where the delivery's did, which it does not take again;
  // the parts done at the recipient step under way stand where it routes
  // what it owes.
  std::vector<std::string> done;
  if (DeliveryParts* parts = Tracked(context, spoolFile); parts && parts->done) {
    for (const std::string& line : *parts->done) {
      ProgramCopyEntry entry;
      if (IsStepPart(line) || (ParseProgramCopyLine(line, entry) && entry.place)) continue;
      done.push_back(line);
    }
    for (std::string& line : CarriedParts(context->tracking(), *parts->done, owed)) done.push_back(std::move(line));
  }
  std::string spool;
  PendingEnvelope envelope = HandOverEnvelope(owed, std::move(done));
  return WritePendingMessage(spoolFile, envelope, spool, hold, moveAside);
}

GuardedStep::GuardedStep(DeliveryContext* context, int spoolFile, const DeferredWrite& owed, const char* logPrefix,
                         bool withinToken)
    : context_(context), logPrefix_(logPrefix) {
  if (!context || DeliveryTracked(context, spoolFile)) return;
  DeliveryTracking& tr = context->tracking();
  // A message generated within a delivery tracked in this context.
  DeliveryParts* generatedIn = tr.parts && tr.parts->done ? tr.parts : nullptr;
  std::string stepLine;
  if (generatedIn) {
    stepLine = GeneratedStepLine(tr, spoolFile, owed);
    const std::vector<std::string>& done = *generatedIn->done;
    if (!stepLine.empty() && std::find(done.begin(), done.end(), stepLine) != done.end()) {
      handedBefore_ = true;
      return;
    }
  }
  envelope_ = HandOverEnvelope(owed, {});
  if (!WritePendingMessage(spoolFile, envelope_, spool_, &held_)) {
    held_.reset();
    return;
  }
  // Only once the pending message is safe: a step recorded done without it
  // would be lost.
  if (!stepLine.empty()) {
    generatedIn->done->push_back(stepLine);
    RecordParts(tr, generatedIn);
  }
  parts_.done = &envelope_.doneParts;
  parts_.record = [this] { Record(true); };
  parts_.steps = true;
  parts_.recordSteps = [this] { Record(false); };
  // A stop leaves what is owed to the SMTP service (Keep), and so does a
  // record that fails.
  parts_.stopped = &stopped_;
  parts_.unrecorded = &unrecorded_;
  outerParts_ = tr.parts;
  outerSpool_ = tr.partsSpool;
  outerSteps_ = std::move(tr.steps);
  TrackDeliveryParts(*context, &parts_, spoolFile);
  tracking_ = true;
  // Where the SMTP service's attempt stands when it routes what is owed
  // (the envelope's one deferred line).
  StepBook& book = tr.books[parts_.done];
  book = StepBook();
  tr.steps = OwedFrame(book, envelope_.deferredWrites.front(), owed, withinToken);
}

GuardedStep::~GuardedStep() { Keep(); }

void GuardedStep::EndTracking() {
  if (!tracking_) return;
  DeliveryTracking& tr = context_->tracking();
  tr.books.erase(parts_.done);
  tr.steps = std::move(outerSteps_);
  tr.parts = outerParts_;
  tr.partsSpool = outerSpool_;
  tracking_ = false;
}

// What was done is on disk before the step goes on: added to the
// envelope's room, else the envelope written anew (and held again). The
// envelope is the one held, not whatever its name may stand for.
void GuardedStep::Record(bool sync) {
  const size_t count = envelope_.doneParts.size();
  if (doneOnDisk_ >= count) return;
  const std::vector<std::string> added(envelope_.doneParts.begin() + static_cast<std::ptrdiff_t>(doneOnDisk_),
                                       envelope_.doneParts.end());
  bool ok = AppendPendingMore(held_.get(), {}, added) && (!sync || platform::SyncFile(held_.get()));
  if (!ok) ok = WritePendingEnvelope(spool_, envelope_, PendingEnvelopeText(envelope_), &held_);
  unrecorded_ = !ok;
  if (ok) {
    doneOnDisk_ = count;
  } else {
    const std::string text = "Cannot record the delivery state of " + spool_ + "\r\n";
    WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, logPrefix_, nullptr, false);
  }
}

void GuardedStep::Done() {
  if (stopped_) return Keep();
  EndTracking();
  if (!held_) return;
  // The envelope first: a spool alone is one that was never owed.
  ::unlink((spool_ + ".env").c_str());
  ::unlink(spool_.c_str());
  held_.reset();
}

void GuardedStep::Keep() {
  // The steps that ended are the SMTP service's to pass over.
  if (tracking_ && held_) {
    DeliveryTracking& tr = context_->tracking();
    auto it = tr.books.find(parts_.done);
    if (it != tr.books.end() && it->second.unrecorded) Record(false);
  }
  EndTracking();
  held_.reset();
}
