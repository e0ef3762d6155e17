/*
 * Speaks zelsrv's request protocol over a RawClient, awaiting one reply after each request. The
 * client's calls all end in request(); method() puts the method number before the arguments, and
 * value() reduces the reply to its result word. A caller attaches a session, then a command under
 * it, and takes a text through set, parse, startRun and run, in that order. fetch() then reads the
 * output of the statement run last, header first, because the column types that decode the rows
 * come from it.
 */
#include "e2e/zelclient.h"

int32_t ZelClient::session() {
  RequestBody b;
  b.word(16).word(1).word(0).text("Environ");
  std::optional<Reply> r = request(kServerObject, kAttachOp, b);
  return r && r->code == 0 ? r->value : -1;
}

// A command's id comes in the first body word and the reply value must be 0, whereas session()
// takes the id from the reply value itself.
int32_t ZelClient::command(int32_t session) {
  std::optional<Reply> r = request(session, kAttachOp, RequestBody());
  return r && r->code == 0 && r->value == 0 && !r->body.empty() ? r->body[0] : -1;
}

std::optional<Reply> ZelClient::detach(int32_t owner, int32_t id) { return request(owner, kDetachOp, word(id)); }

std::optional<Reply> ZelClient::method(int32_t object, int32_t n, const RequestBody &args) {
  RequestBody b;
  b.word(n);
  for (int32_t w : args.words()) b.word(w);
  return request(object, kMethodOp, b);
}

// INT32_MIN stands for a missing reply, which keeps it apart from a refusal such as -1.
int32_t ZelClient::value(int32_t object, int32_t n, const RequestBody &args) {
  std::optional<Reply> r = method(object, n, args);
  return r ? r->value : INT32_MIN;
}

std::string ZelClient::runAll(int32_t command, const std::string &text) {
  if (int32_t v = value(command, kCmdSet, texts({text})); v != 0) return "set " + std::to_string(v);
  if (int32_t v = value(command, kCmdParse); v != 0) return "parse " + std::to_string(v);
  if (int32_t v = value(command, kCmdStartRun); v != 0) return "startRun " + std::to_string(v);
  // Each run takes one statement and 9 means none is left: two good statements answer 0, 0, 9,
  // while a refusal of the second ends the loop at i = 2 with its value.
  for (int i = 1;; ++i) {
    const int32_t v = value(command, kCmdRun);
    if (v == 9) return "ok";
    if (v != 0) return "run " + std::to_string(i) + " " + std::to_string(v);
  }
}

std::string ZelClient::errorText(int32_t command) {
  std::optional<Reply> r = method(command, kCmdErrorDesc);
  return r ? r->text() : std::string("(no reply)");
}

namespace {

std::string quoted(Reply &r, TextForm form) {
  // A null text is a single zero word, stepped over here by hand; it prints without quotes, so it
  // differs from the text 'null'.
  if (r.next < r.body.size() && r.body[r.next] == 0) {
    ++r.next;
    return "null";
  }
  return "'" + r.text(form) + "'";
}

std::string longText(int32_t v) { return v == INT32_MIN ? "null" : std::to_string(v); }

// A value of a column by its type: a text quoted; an object (8) its two
// words and a binary id (7) its five, in wire order, in braces; any other
// one word.
std::string columnValue(Reply &r, int32_t type, TextForm form) {
  if (type == 2) return quoted(r, form);
  const int words = type == 8 ? 2 : type == 7 ? 5 : 0;
  if (words == 0) return longText(r.word());
  std::string s = "{";
  for (int k = 0; k < words; ++k) s += (k != 0 ? " " : "") + std::to_string(r.word());
  return s + "}";
}

}  // namespace

ZelClient::Listing ZelClient::output(int32_t command, const std::string &text, TextForm form) {
  Listing l;
  if (int32_t v = value(command, kCmdSet, texts({text})); v != 0) l.failure = "set " + std::to_string(v);
  else if (int32_t p = value(command, kCmdParse); p != 0) l.failure = "parse " + std::to_string(p);
  else if (int32_t st = value(command, kCmdStartRun); st != 0) l.failure = "startRun " + std::to_string(st);
  else if (int32_t r = value(command, kCmdRun); r != 0) l.failure = "run " + std::to_string(r);
  if (!l.failure.empty()) return l;
  return fetch(command, form);
}

ZelClient::Listing ZelClient::fetch(int32_t command, TextForm form) {
  return fetch(command, [form](Reply &r, const std::vector<int32_t> &column) { return columnValue(r, column[0], form); },
               form);
}

ZelClient::Listing ZelClient::fetch(int32_t command, const ColumnReader &column, TextForm form) {
  Listing l;
  std::optional<Reply> h = method(command, kCmdHasOutput);
  if (!h || h->value != 1) {
    l.failure = "hasOutput " + (h ? std::to_string(h->value) : std::string("(no reply)"));
    return l;
  }
  std::vector<std::vector<int32_t>> columns;
  {
    Reply &r = *h;
    std::string out;
    for (int i = 0; i < 5; ++i) out += std::to_string(r.word()) + " ";
    // One item at a time: the reads must happen in wire order.
    out += quoted(r, form);
    out += " " + quoted(r, form);
    out += " " + std::to_string(r.word());
    out += " " + quoted(r, form);
    l.header = out;
    const int32_t n = r.word();
    // The overrun test ends the loop early when the count promises more columns than the reply
    // holds.
    for (int32_t i = 0; i < n && !r.overrun; ++i) {
      std::vector<int32_t> words{r.word()};
      std::string c = std::to_string(words[0]);
      for (int k = 0; k < 3; ++k) {
        words.push_back(r.word());
        c += " " + std::to_string(words.back());
      }
      // Only the four numeric words are kept for the column reader; the heading and length after
      // them must still be read to stay in step with the wire, and go into the listing alone.
      columns.push_back(words);
      c += " " + quoted(r, form);
      c += " " + std::to_string(r.word());
      l.columns.push_back(c);
    }
    if (r.overrun || !r.done()) l.failure = "header malformed";
  }
  // Each reply holds as many rows as its value says, and 0 ends the listing; the bound stops the
  // loop if 0 never comes.
  for (int pieces = 0; pieces < 1000; ++pieces) {
    std::optional<Reply> r = method(command, kCmdGetRow);
    if (!r || r->value < 0) {
      l.failure = "getRow " + (r ? std::to_string(r->value) : std::string("(no reply)"));
      return l;
    }
    if (r->value == 0) return l;
    for (int32_t i = 0; i < r->value; ++i) {
      std::string row;
      for (size_t c = 0; c < columns.size(); ++c) {
        if (c != 0) row += " | ";
        row += column(*r, columns[c]);
      }
      l.rows.push_back(row);
    }
    // A column read as the wrong type can show here, as words missing or left over.
    if (r->overrun || !r->done()) {
      l.failure = "rows malformed";
      return l;
    }
  }
  return l;
}

std::optional<Reply> ZelClient::request(int32_t object, int16_t op, const RequestBody &b) {
  if (!raw_.send(object, op, b)) return std::nullopt;
  return raw_.receive();
}

RequestBody texts(const std::vector<std::string> &t) {
  RequestBody b;
  for (const std::string &s : t) b.text(s);
  return b;
}

RequestBody word(int32_t w) {
  RequestBody b;
  b.word(w);
  return b;
}
