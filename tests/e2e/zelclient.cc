#include "e2e/zelclient.h"

int32_t ZelClient::session() {
  RequestBody b;
  b.word(16).word(1).word(0).text("Environ");
  std::optional<Reply> r = request(kServerObject, kAttachOp, b);
  return r && r->code == 0 ? r->value : -1;
}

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

int32_t ZelClient::value(int32_t object, int32_t n, const RequestBody &args) {
  std::optional<Reply> r = method(object, n, args);
  return r ? r->value : INT32_MIN;
}

std::string ZelClient::runAll(int32_t command, const std::string &text) {
  if (int32_t v = value(command, kCmdSet, texts({text})); v != 0) return "set " + std::to_string(v);
  if (int32_t v = value(command, kCmdParse); v != 0) return "parse " + std::to_string(v);
  if (int32_t v = value(command, kCmdStartRun); v != 0) return "startRun " + std::to_string(v);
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
