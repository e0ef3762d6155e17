#include "engine/zelcmd.h"

#include <algorithm>
#include <string>

#include "engine/environ.h"
#include "engine/iterator.h"
#include "engine/list.h"
#include "engine/parser.h"
#include "engine/rowheader.h"
#include "engine/statement.h"
#include "engine/stsupport.h"
#include "engine/value.h"
#include "engine/zelsrv.h"
#include "itypes/boolean.h"
#include "itypes/date.h"
#include "itypes/num.h"
#include "itypes/time.h"
#include "lib/javashadowconn.h"
#include "lib/shadow.h"
#include "lib/shadowconn.h"
#include "misc/assertion.h"
#include "misc/byteenc.h"
#include "streams/fdfile.h"

namespace {

void keep() { Node::mm().moveKeepPoint(); }

// n characters of a text in the connection's own packing (a Java client's
// two characters a word, else four bytes a word) into `into` (n + 1 bytes).
void receiveText(ShadowConnection *c, int32_t n, char *into) {
  if (auto *java = dynamic_cast<JavaShadowConnection *>(c)) {
    java->receive(n, into);
  } else {
    c->receive(n, into);
  }
}

// The 16-bit forms of a date and a time, by their stored short forms
// (big-endian: a date's day + 0x8000, a time's value itself).
uint16_t storedShort(const char (&b)[2]) { return static_cast<uint16_t>(ldshort(b)); }
int16_t shortDate(const Date &d) {
  char b[2];
  char *p = b;
  d.storeShort(p);
  return static_cast<int16_t>(storedShort(b) - 0x8000);
}
uint16_t shortTime(const Time &t) {
  char b[2];
  char *p = b;
  t.storeShort(p);
  return storedShort(b);
}

// Whether a fetch's next reply is made ahead ("ZEL_FETCH_AHEAD", 0 for
// never; read once).
bool fetchAhead() {
  static const bool on = ByteSetting("ZEL_FETCH_AHEAD", 1) != 0;
  return on;
}

// The bytes that a row of h may take in a reply: a text goes out as its
// length and its bytes padded to a word, up to 3 bytes more than its
// stored form.
int32_t wireLength(RowHeader *h) {
  int32_t length = h->storeLength();
  for (int32_t n = 0; n < h->getnCols(); ++n)
    if (h->getColumnType(n) == ColumnDef::CT_STRING) length += 3;
  return length;
}

constexpr int32_t kHeaderWords = ShadowConnection::HEADER_BYTES / 4;

}  // namespace

ZELCmd *ZELCmd::aheadNext_ = nullptr;

ZELCmd::ZELCmd(Environ *session) : session_(session) {
  setOwner(session);
  Node::mm().addRoot(this);
  if (fetchAhead()) Shadow::afterRequest = &ZELCmd::workAhead;
}

ZELCmd::~ZELCmd() {
  if (aheadNext_ == this) aheadNext_ = nullptr;
  forget();
  Node::mm().removeRoot(this);
}

void ZELCmd::forget() {
  dropAhead();
  current_ = nullptr;
  if (iterator_ != nullptr) {
    Node *statements = iterator_->list();
    delete iterator_;
    iterator_ = nullptr;
    list_free(statements);
  }
  delete parser_;
  parser_ = nullptr;
  startedCount_ = 0;
  taken_ = 0;
}

void ZELCmd::adoptStatements(Node *statements) {
  forget();
  parser_ = new Parser(String(""));
  iterator_ = new Iterator(statements);
  state_ = PARSED;
}

void ZELCmd::mark() {
  if (iterator_ != nullptr) iterator_->mark();
}

void ZELCmd::objMethodExec(Client *) {
  static void (ZELCmd::*const methods[])() = {
      &ZELCmd::stateMethod, &ZELCmd::set,      &ZELCmd::parse,        &ZELCmd::startRun, &ZELCmd::run,
      &ZELCmd::getRow,      &ZELCmd::hasOutput, &ZELCmd::parameterIs, &ZELCmd::errorDesc, &ZELCmd::abortStm,
      &ZELCmd::abortCmd,    &ZELCmd::rowCount, &ZELCmd::parameterNbr, &ZELCmd::explainQuery,
  };
  ErrorSlotScope scope(slot_);
  runMethod<ZELCmd>(methods, static_cast<int32_t>(sizeof methods / sizeof methods[0]));
}

void ZELCmd::trace(int bit, const char *name) {
  if ((Shadow::usersrv_ & bit) != 0) ZELSrv::display(getId(), String(name), session_->getId(), true);
}

void ZELCmd::replyValue(int32_t value) {
  scon->prepare(value);
  scon->reply();
}

int32_t ZELCmd::failureReply() const { return slot_.isWarning && !session_->warnings() ? 1 : -1; }

int ZELCmd::runPhase(Statement *s, int phase) {
  try {
    return s->run(phase, *session_);
  } catch (const NodePoolExhausted &) {
    return ErrMsg("E_NODES_EXHAUSTED");
  }
}

void ZELCmd::stateMethod() {
  trace(1, "State");
  replyValue(state_);
}

void ZELCmd::set() {
  // The text as a String reads it (a length word, then the bytes in whole
  // words), but a length above what a String holds is refused with an
  // error after its bytes are read past, instead of failing the request
  // (which ends the process).
  int32_t length = 0;
  scon->popWord(length);
  if (!scon->bodyOk()) return;
  String text;
  if (length > String::MAX_LENGTH && length != String::HIGH_LENGTH) {
    char chunk[4096 + 1];
    for (int32_t left = length; left > 0 && !scon->failed();) {
      const int32_t take = std::min<int32_t>(left, 4096);
      receiveText(scon, take, chunk);
      left -= take;
    }
    if (!scon->bodyOk()) return;
    if (state_ == FETCHING) return replyValue(8);
    forget();
    slot_.clear();
    ErrMsg("E_CMD_TOO_LONG", length, static_cast<int32_t>(String::MAX_LENGTH));
    state_ = NEW;
    return replyValue(-1);
  }
  if (length > 0 && length != String::HIGH_LENGTH) {
    char *p = text.getBuffer(length);
    receiveText(scon, length, p);
  } else if (length == String::HIGH_LENGTH) {
    (void)text.getBuffer(length);
  }
  if (!scon->bodyOk()) return;
  if ((Shadow::usersrv_ & 1) != 0) {
    ZELSrv::display(getId(), String("Set"), session_->getId(), false);
    std::string t = toCharPtr(text);
    const size_t b = t.find_first_not_of(' ');
    const size_t e = t.find_last_not_of(' ');
    t = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
    *stdMsg() << " - \"" << t.c_str() << "\"" << endl;
  }
  if (state_ == FETCHING) return replyValue(8);
  forget();
  slot_.clear();
  parser_ = new Parser(text);
  state_ = SET;
  replyValue(0);
}

void ZELCmd::parse() {
  trace(2, "Parse");
  if (state_ == NEW) return replyValue(2);
  if (state_ >= STARTED) return replyValue(7);
  keep();
  if (state_ == PARSED) return replyValue(0);
  Node *statements = nullptr;
  try {
    statements = parser_->parse();
  } catch (const NodePoolExhausted &) {
    ErrMsg("E_NODES_EXHAUSTED");
  }
  if (statements == nullptr) return replyValue(-1);
  OB_ASSERT_TEXT(iterator_ == nullptr, "!iterator_");
  iterator_ = new Iterator(statements);
  state_ = PARSED;
  keep();
  replyValue(0);
}

void ZELCmd::startRun() {
  trace(2, "StartRun");
  if (state_ == NEW || state_ == SET) return replyValue(3);
  if (state_ == FETCHING) return replyValue(8);
  dropAhead();
  keep();
  if (parser_->replaceParams() < 0) return replyValue(-1);
  iterator_->reset();
  current_ = nullptr;
  startedCount_ = 0;
  taken_ = 0;
  while (CellStatement *c = iterator_->next()) {
    Statement *s = static_cast<Statement *>(c);
    if (s->actsIn() != 1) break;
    if (runPhase(s, 1) != 0) {
      iterator_->reset();
      startedCount_ = 0;
      return replyValue(failureReply());
    }
    ++startedCount_;
    keep();
  }
  iterator_->reset();
  phase_ = 2;
  keep();
  state_ = STARTED;
  replyValue(0);
}

void ZELCmd::run() {
  trace(2, "Run");
  if (state_ <= PARSED) return replyValue(4);
  if (state_ == FETCHING) return replyValue(8);
  dropAhead();
  CellStatement *c = iterator_->next();
  if (c == nullptr) {
    current_ = nullptr;
    state_ = STARTED;
    return replyValue(9);
  }
  current_ = static_cast<Statement *>(c);
  const bool started = taken_ < startedCount_;
  ++taken_;
  keep();
  if (!started && runPhase(current_, 1) != 0) {
    state_ = STARTED;
    return replyValue(failureReply());
  }
  if (runPhase(current_, phase_) != 0) {
    state_ = STARTED;
    return replyValue(failureReply());
  }
  keep();
  state_ = EXECUTED;
  replyValue(0);
}

void ZELCmd::hasOutput() {
  trace(2, "HasOutput");
  if (state_ <= STARTED) return replyValue(0);
  state_ = OUTPUT_CHECKED;
  RowHeader *h = current_ != nullptr ? current_->rowhdr() : nullptr;
  if (h == nullptr) return replyValue(0);
  scon->prepare(1);
  h->send(scon);
  scon->reply();
}

void ZELCmd::getRow() {
  trace(2, "GetRow");
  if (state_ != OUTPUT_CHECKED && state_ != FETCHING) return replyValue(-1);
  RowHeader *h = current_ != nullptr ? current_->rowhdr() : nullptr;
  // A statement without output (hasOutput answered 0) has no rows.
  if (h == nullptr) return replyValue(0);
  const int32_t rowLength = h->storeLength();
  if (rowLength > ROW_ROOM) {
    RunMsg("ER_ROW_TOO_LONG", rowLength, ROW_ROOM);
    return replyValue(-1);
  }
  OutputStatement *out = static_cast<OutputStatement *>(current_);
  state_ = FETCHING;
  out->beginReply();
  scon->prepare(0);
  int32_t rows = 0;
  Fill end = Fill::NOT_HELD;
  if (ahead_.end != Fill::NONE && out->stillSends()) {
    // The reply made ahead, as it was made; cut short, it is filled on.
    int32_t cap = 0;
    std::copy(ahead_.words.begin(), ahead_.words.end(), scon->getBuffer(cap) + kHeaderWords);
    scon->setLen(static_cast<int32_t>(ahead_.words.size()) * 4, ShadowConnection::FLAG_CONT);
    rows = ahead_.rows;
    end = ahead_.end;
    // A message that came while it was made is the command's now.
    if (!ahead_.slot.error.isNull()) slot_ = ahead_.slot;
  }
  dropAhead();
  if (end == Fill::NOT_HELD) end = fill(out, wireLength(h), rows, false);
  if (end == Fill::FAILED) {
    // A failed row ends the fetch as the last row does: the command takes
    // a new text (or the next statement) again.
    state_ = OUTPUT_CHECKED;
    return replyValue(-1);
  }
  if (end == Fill::LAST_ROW) state_ = OUTPUT_CHECKED;
  int32_t cap = 0;
  scon->getBuffer(cap)[1] = rows;
  scon->reply();
  if (end == Fill::ROOM_USED && fetchAhead()) aheadNext_ = this;
}

ZELCmd::Fill ZELCmd::fill(OutputStatement *out, int32_t wireLength, int32_t &rows, bool ahead) {
  int32_t cap = 0;
  // The first row always goes: its stored length fits a fresh reply, and
  // what its texts' padding adds runs on into a continued piece. Held back
  // by the padding alone, it would never be sent, and its reply would say
  // that no row is left.
  while (rows == 0 || scon->getCnt() >= wireLength) {
    // The count that the first piece carries when this row spills into a
    // second one (a text longer than its column): the row is counted, and
    // no row follows it in this reply.
    scon->getBuffer(cap)[1] = rows + 1;
    const int32_t room = scon->getCnt();
    int rc = 0;
    try {
      rc = ahead ? out->sendRowAhead(scon) : out->sendRow(scon);
    } catch (const NodePoolExhausted &) {
      rc = ErrMsg("E_NODES_EXHAUSTED");
    }
    if (rc < 0) return Fill::FAILED;
    if (rc == 0) return Fill::LAST_ROW;
    if (rc == 2) return Fill::NOT_HELD;
    ++rows;
    if (scon->getCnt() > room) return Fill::SPILLED;
  }
  return Fill::ROOM_USED;
}

void ZELCmd::workAhead() {
  ZELCmd *c = aheadNext_;
  aheadNext_ = nullptr;
  if (c != nullptr) c->makeAhead();
}

void ZELCmd::makeAhead() {
  if (state_ != FETCHING || ahead_.end != Fill::NONE || current_ == nullptr) return;
  RowHeader *h = current_->rowhdr();
  OutputStatement *out = static_cast<OutputStatement *>(current_);
  if (h == nullptr) return;
  // Only rows that never run on into a continued piece: nothing may go out.
  const int32_t length = wireLength(h);
  if (length > ROW_ROOM || !out->sendsAhead()) return;
  Ahead made;
  Fill end = Fill::NONE;
  {
    ErrorSlotScope scope(made.slot);
    out->beginReply();
    scon->prepare(0);
    end = fill(out, length, made.rows, true);
  }
  // Nothing was taken: the getRow makes the whole reply.
  if (end == Fill::NOT_HELD && made.rows == 0) return;
  OB_ASSERT_TEXT(end != Fill::SPILLED, "a reply made ahead never spills");
  int32_t cap = 0;
  const int32_t *body = scon->getBuffer(cap) + kHeaderWords;
  made.words.assign(body, body + (ROW_ROOM - scon->getCnt()) / 4);
  made.end = end;
  ahead_ = std::move(made);
}

void ZELCmd::parameterIs() {
  int32_t number = 0;
  int32_t kind = 0;
  *scon >> number >> kind;
  if (!scon->bodyOk()) return;
  trace(2, "ParamenterIs");
  // A kind outside the table cannot be read past: nothing more is read.
  if (parser_ == nullptr || kind < 0 || kind > 7) return replyValue(-1);
  Value v;
  switch (kind) {
    case 0:
    case 1: {
      Num n;
      *scon >> n;
      v.setNum(n, -1, -1);
      break;
    }
    case 2: {
      String s;
      *scon >> s;
      if (s.length() == String::HIGH_LENGTH) {
        v = "";
        (void)v.maximize();
      } else {
        v = s.isNull() ? "" : toCharPtr(s);
      }
      break;
    }
    case 3: {
      int32_t b = 0;
      *scon >> b;
      v.setBool(static_cast<int16_t>(toInt(Boolean(b))));
      break;
    }
    case 4: {
      Date d;
      *scon >> d;
      v.setDate(shortDate(d));
      break;
    }
    case 5: {
      Time t;
      *scon >> t;
      v.setTime(shortTime(t));
      break;
    }
    case 6: {
      int32_t l = 0;
      *scon >> l;
      v.setInt(l);
      break;
    }
    default: break;
  }
  if (!scon->bodyOk()) return;
  if (number < 1 || number > parser_->nofparams()) return replyValue(-1);
  parser_->paramValue(number - 1, v);
  replyValue(0);
}

void ZELCmd::errorDesc() {
  trace(2, "ErrorDescr");
  scon->prepare(0);
  *scon << slot_.error;
  scon->reply();
}

void ZELCmd::abortStm() {
  trace(2, "AbortStm");
  if (state_ <= STARTED) return replyValue(6);
  state_ = EXECUTED;
  replyValue(0);
}

void ZELCmd::abortCmd() {
  trace(2, "AbortCmd");
  if (state_ <= STARTED) return replyValue(6);
  state_ = PARSED;
  replyValue(0);
}

void ZELCmd::rowCount() {
  trace(2, "RowCount");
  replyValue(state_ >= EXECUTED && current_ != nullptr ? current_->rowCount() : -1);
}

void ZELCmd::parameterNbr() {
  trace(2, "ParameterNbr");
  replyValue(state_ >= PARSED ? parser_->nofparams() : -1);
}

void ZELCmd::explainQuery() {
  scon->prepare(0);
  *scon << String();
  scon->reply();
}
