#include "engine/stsupport.h"

#include "basic/cproc.h"
#include "dbm/dbm.h"
#include <cerrno>
#include <cstdlib>
#include <string>

#include "dbm/dbrecord.h"
#include "engine/environ.h"
#include "engine/errmsg.h"

int lockTableMsg(int32_t table, int32_t flags, const char *tableName) {
  const int32_t rc = LockTable(table, flags);
  if (rc == 0) return 0;
  if (rc == -2) return RunMsg("ER_TAB_LOCK", tableName);
  return RunMsg("ER_TAB_LOCK_FAIL", tableName, ServerReason().c_str());
}

std::pair<const char *, const char *> refNames(Node *ref) {
  Node *names = ref != nullptr && holdsSublist(ref->vtype) ? ref->car.listval : nullptr;
  if (names == nullptr) return {nullptr, nullptr};
  return {names->car.text, names->cdr != nullptr ? names->cdr->car.text : nullptr};
}

int endOwn(Environ &env) { return env.commitTrans(false) ? 0 : -1; }

int failOwn(Environ &env) {
  env.rollbackTrans(false);
  return -1;
}

int endWrite(int result, bool own, const char *key, Environ &env, RefusalMsg refused, int32_t table) {
  if (result < 0) return failOwn(env);
  if (own) {
    // A refused commit leaves its refusal the last exception.
    if (endOwn(env) == 0) return 0;
    return refused != nullptr ? refused(table, "ER_COMMIT") : -1;
  }
  // No server has joined the session's transaction yet: nothing was
  // written, so nothing can have been refused (the library counts such a
  // transaction as not sound until its first write).
  if (!InTransaction() || TransOk()) return 0;
  // The server refused a write of the session's transaction (its answer
  // carries the first refusal): the transaction is lost, and the statement
  // with it.
  if (refused != nullptr) {
    refused(table, key);
  } else {
    RunMsg(key, ServerReason().c_str());
  }
  return failOwn(env);
}

bool holdsSubquery(const Node *list) {
  for (const Node *c = list; c != nullptr; c = c->cdr) {
    if (c->vtype == N_STMT) return true;
    if (holdsSublist(c->vtype) && holdsSubquery(c->car.listval)) return true;
  }
  return false;
}

int checkRecordMsg(int32_t table, int32_t mode, bool uniqueStep) {
  // The library's text buffer: at most 127 characters and a NUL.
  char text[128] = {0};
  const int32_t r = uniqueStep ? CheckRecord(table, mode, text) : _CheckRecord(table, true, text, false);
  switch (r) {
    case 0: return 0;
    case IO_CHECK_TAB: return RunMsg("ER_CHECK_TAB", text);
    case IO_CHECK_FLD: return RunMsg("ER_CHECK_FLD", text);
    case IO_NULL_VALUE: {
      // The library names the field by its number.
      const int32_t n = std::atoi(text);
      const char *name = n > 0 ? GetFldName((table & ~0xff) | n) : nullptr;
      return RunMsg("ER_NULL_VALUE", name != nullptr ? name : text);
    }
    case 22: return RunMsg("ER_INLST_FAILED", text);
    case 23: return RunMsg("ER_REFER_FAILED", text);
    case 24: return RunMsg("ER_DUP_UNIQUE", text);
    default: return RunMsg("ER_CHECK_REC", std::to_string(r).c_str());
  }
}

ScopedAlias::ScopedAlias(int32_t table) : alias_(CreateAlias(table)) {}

ScopedAlias::~ScopedAlias() {
  if (alias_ >= 0) DeleteAlias(alias_);
}

int64_t ByteSetting(const char *name, int64_t fallback) {
  const char *text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char *end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return fallback;
  return static_cast<int64_t>(v);
}
