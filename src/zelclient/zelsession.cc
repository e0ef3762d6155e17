#include "zelclient/zelsession.h"

#include <algorithm>

#include "dbconn/remoteconnection.h"
#include "dbconn/svmessage.h"
#include "itypes/string.h"
#include "zelclient/zellink.h"

namespace {

// Method numbers of the command and the session.
enum : int32_t {
  kCmdSet = 1,
  kCmdParse = 2,
  kCmdStartRun = 3,
  kCmdRun = 4,
  kCmdGetRow = 5,
  kCmdHasOutput = 6,
  kCmdParameterIs = 7,
  kCmdErrorDesc = 8,
  kCmdAbortStm = 9,
  kCmdRowCount = 11,
  kSesSchemaIs = 3,
};

// The most rows one reply can carry: a row takes at least one word of the
// 4084 bytes of a reply piece.
constexpr int32_t kMaxRowsPerReply = 1021;
// The getRow requests getAllFields keeps in flight at most.
constexpr int32_t kFetchDepth = 3;

bool failed(DbConnection *c) { return c->status() != 0; }

int32_t answer(DbConnection *c) {
  const int32_t v = c->execute();
  return failed(c) ? ZEL_NO_REPLY : v;
}

// The body words of one reply, copied out of the connection's buffer, read
// as the connection reads them; reading past them fails the stream. It lets
// the buffer carry the next request while these words are decoded.
class HeldReply : public Connection {
 public:
  HeldReply(const int32_t *words, int32_t n) : held_(static_cast<size_t>(n) + MSG_HEADER_WORDS) {
    std::copy(words, words + n, held_.begin() + MSG_HEADER_WORDS);
    buffer = held_.data();
    in = out = body();
    capacity = inLeft = n;
  }
  int32_t _flush() override { return -1; }
  int32_t _fill() override { return -1; }

 private:
  std::vector<int32_t> held_;
};

// n rows of the header's columns read from c, each passed to row; false
// when the stream failed.
bool readRows(Connection &c, int32_t n, const ZelRowHeader &header, std::vector<ZelField> &fields,
              const std::function<void(const std::vector<ZelField> &)> &row) {
  for (int32_t i = 0; i < n; ++i) {
    header.readFields(c, fields);
    if (c.failed()) return false;
    row(fields);
  }
  return true;
}

}  // namespace

// ---- the session ----

ZelSession::ZelSession(int32_t id, DbConnection *conn) : ClientObject(String("Environ"), conn) { objId_ = id; }

ZelSession::~ZelSession() = default;

std::unique_ptr<ZelSession> ZelSession::attach(ZelLink &link) {
  DbConnection *c = link.connection();
  return c == nullptr ? nullptr : attach(*c);
}

std::unique_ptr<ZelSession> ZelSession::attach(DbConnection &conn) {
  DbConnection *c = &conn;
  // The attach of a name space: its kind (16), one name, no arguments.
  (*c)(SV_SERVER_OBJECT, SvMessage::Attach) << int32_t{16} << int32_t{1} << int32_t{0} << String("Environ");
  const int32_t id = answer(c);
  if (id == ZEL_NO_REPLY || id >= 0) return nullptr;  // a session's id has bit 31 set
  return std::unique_ptr<ZelSession>(new ZelSession(id, c));
}

std::unique_ptr<ZelCommand> ZelSession::command() {
  (*this)(SvMessage::Attach);
  const int32_t v = answer(conn_);
  if (v != 0) return nullptr;
  int32_t id = 0;
  *conn_ >> id;
  if (failed(conn_) || id >= 0) return nullptr;
  return std::unique_ptr<ZelCommand>(new ZelCommand(id, conn_));
}

int32_t ZelSession::schemaIs(const std::string &schema) {
  (*this)(SvMessage::ObjMethodExec) << kSesSchemaIs << String(schema.c_str());
  return answer(conn_);
}

// ---- the command ----

ZelCommand::ZelCommand(int32_t id, DbConnection *conn) : ClientObject(String("ZELCmd"), conn) {
  objId_ = id;
}

ZelCommand::~ZelCommand() = default;

int32_t ZelCommand::method(int32_t n) {
  (*this)(SvMessage::ObjMethodExec) << n;
  return answer(conn_);
}

int32_t ZelCommand::set(const std::string &text) {
  (*this)(SvMessage::ObjMethodExec) << kCmdSet << String(text.c_str());
  return answer(conn_);
}

int32_t ZelCommand::parse() { return method(kCmdParse); }
int32_t ZelCommand::startRun() { return method(kCmdStartRun); }
int32_t ZelCommand::run() { return method(kCmdRun); }
int32_t ZelCommand::rowCount() { return method(kCmdRowCount); }
int32_t ZelCommand::abortStatement() { return method(kCmdAbortStm); }

bool ZelCommand::hasOutput(ZelRowHeader &header) {
  if (method(kCmdHasOutput) != 1) return false;
  return header.read(*conn_) && !failed(conn_);
}

int32_t ZelCommand::getFields(const ZelRowHeader &header,
                              const std::function<void(const std::vector<ZelField> &)> &row) {
  const int32_t n = method(kCmdGetRow);
  if (n < 0 || n > kMaxRowsPerReply) return -1;
  std::vector<ZelField> fields;
  return readRows(*conn_, n, header, fields, row) && !failed(conn_) ? n : -1;
}

int64_t ZelCommand::getAllFields(const ZelRowHeader &header,
                                 const std::function<void(const std::vector<ZelField> &)> &row,
                                 int64_t *requests) {
  std::vector<ZelField> fields;
  int64_t total = 0;
  int64_t sent = 0;
  // Every getRow goes through here, so the count is that of those sent.
  // Each after the first goes out behind those of this fetch on their way.
  const auto getRow = [&] {
    if (sent > 0 && conn_->repliesInFlight() > 0) conn_->sendBehindNext();
    (*this)(SvMessage::ObjMethodExec) << kCmdGetRow;
    ++sent;
    if (requests != nullptr) *requests = sent;
  };
  // Whatever ends the fetch, the replies still on their way are read
  // before it returns: the link's next request gets its own.
  const auto done = [&](int64_t result) {
    conn_->dropRepliesInFlight();
    return result;
  };
  int32_t replies = 0;
  getRow();
  for (;;) {
    const int32_t n = answer(conn_);
    if (n < 0 || n > kMaxRowsPerReply) return done(-1);
    if (n == 0) return done(total);
    total += n;
    // One request in flight after the first piece (a point select's one
    // row ends at the second), then one more a piece up to the depth.
    ++replies;
    const int32_t want = std::min(replies, kFetchDepth);
    const int32_t *at = nullptr;
    const int32_t words = conn_->unreadWords(at);
    if (!conn_->replyComplete() || conn_->isInvert() || words <= 0) {
      // A reply in several pieces (a row longer than a buffer), or words
      // that are converted as they are read: read where it arrives.
      const int32_t onTheirWay = conn_->repliesInFlight();
      if (!readRows(*conn_, n, header, fields, row) || failed(conn_)) return done(-1);
      if (conn_->repliesInFlight() != onTheirWay) return -1;  // as below
      // The next answer sends this one; the pieces already asked for come
      // first.
      getRow();
      continue;
    }
    HeldReply reply(at, words);
    // A send that fails leaves the failure for the next answer.
    while (conn_->repliesInFlight() < want) {
      getRow();
      if (!conn_->sendRequest()) break;
    }
    const int32_t onTheirWay = conn_->repliesInFlight();
    if (!readRows(reply, n, header, fields, row)) return done(-1);
    // A request that `row` sent took the replies on their way for its own:
    // the rows they carried are gone.
    if (conn_->repliesInFlight() != onTheirWay) return -1;
  }
}

int32_t ZelCommand::getRows(const ZelRowHeader &header, const std::function<void(const ZelRow &)> &row) {
  return getFields(header, [&](const std::vector<ZelField> &fields) { row(header.texts(fields)); });
}

int32_t ZelCommand::parameterIs(int32_t number, int32_t value) {
  (*this)(SvMessage::ObjMethodExec) << kCmdParameterIs << number << int32_t{CT_INT} << value;
  return answer(conn_);
}

int32_t ZelCommand::parameterIs(int32_t number, const std::string &value) {
  (*this)(SvMessage::ObjMethodExec) << kCmdParameterIs << number << int32_t{CT_STRING} << String(value.c_str());
  return answer(conn_);
}

std::string ZelCommand::errorText() {
  if (method(kCmdErrorDesc) == ZEL_NO_REPLY) return "(no reply from the server)";
  String t;
  *conn_ >> t;
  return t.isNull() || !t ? std::string() : std::string(toCharPtr(t));
}
