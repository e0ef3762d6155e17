#include "mrqsrv/replyoutbox.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

#include "dbconn/ipcconnection.h"
#include "dbconn/svmessage.h"

namespace {

constexpr int16_t kPendLockNotifCode = 29;

int64_t monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The answers among one type's messages, taken in their order. A piece
// without MSG_CONT ends an answer; a notification is no answer; a go-ahead
// (an empty text) is one, and the answer right behind it belongs to it
// (the refusal of an unknown id comes as both at once).
class AnswerCount {
 public:
  void add(const std::vector<char> &text) {
    ++messages;
    const bool header = text.size() >= ReplyOutbox::kPieceHeaderBytes;
    if (inAnswer_) {
      if (!header) {
        inAnswer_ = false;  // a go-ahead after an unfinished answer: counted below
      } else {
        inAnswer_ = continues(text);
        return;
      }
    }
    if (!header) {
      ++answers;
      afterGoAhead_ = true;
      return;
    }
    if (code(text) != kPendLockNotifCode) {
      if (!afterGoAhead_) ++answers;
      afterGoAhead_ = false;
    }
    inAnswer_ = continues(text);
  }

  int64_t messages = 0;
  int32_t answers = 0;

 private:
  static int16_t code(const std::vector<char> &t) {
    int16_t c;
    memcpy(&c, t.data() + 4, sizeof c);
    return c;
  }
  static bool continues(const std::vector<char> &t) {
    uint16_t len;
    memcpy(&len, t.data() + 6, sizeof len);
    return (len & MSG_CONT) != 0;
  }

  bool inAnswer_ = false;
  bool afterGoAhead_ = false;
};

}  // namespace

ReplyOutbox::ReplyOutbox(ReplyQueue &queue, int32_t replyWaitSeconds, std::function<int64_t()> clockMs)
    : queue_(queue),
      replyWaitMs_(static_cast<int64_t>(replyWaitSeconds) * 1000),
      clock_(clockMs ? std::move(clockMs) : monotonicMs),
      lastSweep_(now() - kSweepIntervalMs) {}

int32_t ReplyOutbox::sendReply(int32_t type, int32_t value, int16_t code, const std::vector<int32_t> &body,
                               int32_t pieceWords, bool shared) {
  if (holders_.size() >= lookAt_ && !look(false)) return -1;
  const size_t perPiece = static_cast<size_t>(std::clamp<int32_t>(pieceWords, 1, MSG_LEN_MASK));
  if (shared && body.size() > perPiece && queue_.writeShared(type, value, code, body)) {
    // The reply lies in the client's segment; one message on its queue
    // announces it (IpcConnection::kSharedReplyFlag), and counts as the
    // answer it is: its value and code are the reply's.
    const s_MsgBuff h{type, value, code, static_cast<uint16_t>(IpcConnection::kSharedReplyFlag | 2)};
    const int32_t words[2] = {IpcConnection::kSharedRepliesTag, static_cast<int32_t>(kPieceHeaderBytes + body.size() * 4)};
    static_assert(kPieceHeaderBytes + sizeof words == IpcConnection::kSharedAnnouncementBytes, "the announcement's text");
    piece_.resize(IpcConnection::kSharedAnnouncementBytes);
    memcpy(piece_.data(), reinterpret_cast<const char *>(&h) + 4, kPieceHeaderBytes);
    memcpy(piece_.data() + kPieceHeaderBytes, words, sizeof words);
    const int32_t r = offer(type, piece_, true);
    return r < 0 ? r : 0;
  }
  size_t done = 0;
  do {
    const size_t n = std::min(body.size() - done, perPiece);
    const bool more = done + n < body.size();
    // The text is the buffer from the object id on: value, code and length,
    // then the data words. One buffer serves every piece; only a parked
    // piece is copied.
    s_MsgBuff h{type, value, code, static_cast<uint16_t>(n | (more ? MSG_CONT : 0))};
    static_assert(sizeof h - 4 == kPieceHeaderBytes, "value, code and length");
    piece_.resize(kPieceHeaderBytes + n * 4);
    memcpy(piece_.data(), reinterpret_cast<const char *>(&h) + 4, kPieceHeaderBytes);
    if (n > 0) memcpy(piece_.data() + kPieceHeaderBytes, body.data() + done, n * 4);
    const int32_t r = offer(type, piece_, done == 0);
    if (r <= 0) return r;
    done += n;
  } while (done < body.size());
  return 0;
}

int32_t ReplyOutbox::sendGoAhead(int32_t type) {
  if (holders_.size() >= lookAt_ && !look(false)) return -1;
  piece_.clear();
  const int32_t r = offer(type, piece_, true);
  return r < 0 ? r : 0;
}

int32_t ReplyOutbox::offer(int32_t type, const std::vector<char> &text, bool opens) {
  // A condemned type's messages go nowhere: its holder is being reaped.
  if (condemned_.count(type) != 0) return 0;
  Holder *h = &holders_[type];
  if (h->parked.empty()) {
    ReplyQueue::Post r = post(type, *h, text);
    if (r == ReplyQueue::Post::Full && now() - lastSweep_ >= kSweepIntervalMs) {
      // Perhaps a hog holds the queue: the sweep finds it and makes room.
      if (!sweep()) return -1;
      if (condemned_.count(type) != 0) return 0;
      h = &holders_[type];
      r = post(type, *h, text);
    }
    if (r == ReplyQueue::Post::Sent) return 1;
    if (r == ReplyQueue::Post::Gone) return -1;
    if (r == ReplyQueue::Post::Lost) {
      condemn(type);
      return 0;
    }
  }
  return park(type, *h, Piece{text, opens}) ? 1 : 0;
}

ReplyQueue::Post ReplyOutbox::post(int32_t type, Holder &h, const std::vector<char> &text) {
  const ReplyQueue::Post r = queue_.post(type, text.data(), text.size());
  if (r == ReplyQueue::Post::Sent && h.queued++ == 0) h.since = now();
  return r;
}

bool ReplyOutbox::park(int32_t type, Holder &h, Piece p) {
  if (h.parked.empty()) h.parkedSince = now();
  h.parkedBytes += p.text.size();
  const bool opens = p.opens;
  h.parked.push_back(std::move(p));
  ++parkedPieces_;
  // An answer begun here while another is still parked: the type has sent
  // a request before taking the answer to its last one.
  bool hog = h.parkedBytes > kMaxParkedBytes;
  if (!hog && opens) {
    AnswerCount count;
    for (const Piece &q : h.parked) count.add(q.text);
    hog = count.answers >= 2;
  }
  if (!hog) return true;
  condemn(type);
  return false;
}

void ReplyOutbox::flushParked() {
  std::vector<std::pair<int64_t, int32_t>> order;  // oldest parked first
  for (const auto &[type, h] : holders_)
    if (!h.parked.empty()) order.emplace_back(h.parkedSince, type);
  std::sort(order.begin(), order.end());
  for (const auto &[since, type] : order) {
    Holder &h = holders_[type];
    while (!h.parked.empty()) {
      const ReplyQueue::Post r = post(type, h, h.parked.front().text);
      if (r == ReplyQueue::Post::Gone) return;  // the loop finds the queues gone
      if (r == ReplyQueue::Post::Full) break;   // a smaller piece of another may fit
      if (r == ReplyQueue::Post::Lost) {
        condemn(type);  // h is gone with it
        break;
      }
      h.parkedBytes -= h.parked.front().text.size();
      h.parked.pop_front();
      --parkedPieces_;
    }
  }
}

void ReplyOutbox::retry() {
  if (parkedPieces_ == 0) return;
  flushParked();
  if (parkedPieces_ > 0 && now() - lastSweep_ >= kSweepIntervalMs && sweep()) flushParked();
}

bool ReplyOutbox::look(bool judge) {
  if (judge) lastSweep_ = now();
  std::vector<QueuedMessage> all;
  const ReplyQueue::Peek peek = queue_.peekAll(all);
  if (peek == ReplyQueue::Peek::Gone) return false;
  const auto forgetIdle = [this] {
    for (auto it = holders_.begin(); it != holders_.end();) {
      if (it->second.queued == 0 && it->second.parked.empty())
        it = holders_.erase(it);
      else
        ++it;
    }
    lookAt_ = holders_.size() + kIdleTypes;
  };
  // Without a copy of the queue nobody is judged by what it holds: what is
  // parked here still condemns a hog (two answers, or more than a reply),
  // and a type with nothing parked is worth nothing to remember.
  if (peek == ReplyQueue::Peek::Unsupported) {
    for (auto &[type, h] : holders_) h.queued = 0;
    forgetIdle();
    return true;
  }
  std::map<int32_t, AnswerCount> census;
  for (const QueuedMessage &m : all) census[m.type].add(m.text);
  std::set<int32_t> doomed;
  for (const auto &[type, count] : census)
    if (count.answers >= 2) doomed.insert(type);
  const int64_t t = now();
  for (auto &[type, h] : holders_) {
    const auto c = census.find(type);
    const int64_t seen = c == census.end() ? 0 : c->second.messages;
    if (seen < h.queued) h.since = t;  // it took some since the last look
    h.queued = seen;
  }
  for (const auto &[type, count] : census) {
    Holder &h = holders_[type];
    if (h.queued == 0 && count.messages > 0) {
      h.queued = count.messages;
      h.since = t;
    }
  }
  if (!judge) doomed.clear();
  if (judge && waiting()) {
    for (const auto &[type, h] : holders_)
      if (h.queued > 0 && t - h.since >= replyWaitMs_) doomed.insert(type);
  }
  for (int32_t type : doomed) condemn(type);
  forgetIdle();
  return true;
}

void ReplyOutbox::condemn(int32_t type) {
  if (!condemned_.insert(type).second) return;
  casualties_.push_back(type);
  auto it = holders_.find(type);
  if (it != holders_.end()) {
    parkedPieces_ -= it->second.parked.size();
    holders_.erase(it);
  }
  queue_.drain(type);
}

void ReplyOutbox::drain(int32_t type) {
  auto it = holders_.find(type);
  if (it != holders_.end()) {
    parkedPieces_ -= it->second.parked.size();
    holders_.erase(it);
  }
  condemned_.erase(type);
  queue_.drain(type);
}

std::vector<int32_t> ReplyOutbox::takeCasualties() {
  std::vector<int32_t> v;
  v.swap(casualties_);
  return v;
}

size_t ReplyOutbox::parkedFor(int32_t type) const {
  auto it = holders_.find(type);
  return it == holders_.end() ? 0 : it->second.parked.size();
}
