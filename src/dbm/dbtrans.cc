// The C-level transaction calls over DbConnection's transactions, and the
// bracket (_BeginTrans / _EndTrans) that every modifying call runs in.
#include <cstdlib>

#include "basic/cmsg.h"
#include "dbconn/dbconnection.h"
#include "dbm/dbm.h"
#include "except/exception.h"
#include "misc/assertion.h"
#include "misc/handlers.h"
#include "msgtable/message.h"

namespace {

// True while the open transaction is one the library still trusts.
bool trans_ok = false;
// Holds 0 or 4, since BeginTrans masks the mode. A nested BeginTrans returns before storing, so
// the outer mode stays in force.
int32_t trans_mode = 0;

// Reports a corrupt transaction (fatally with mode bit 4) and, with again,
// marks a new user transaction.
void restartTrans(bool again) {
  String text = Exception::last().message();
  // Without a recorded exception or message text, the report still needs a reason, so the
  // library's generic one is used.
  if (Exception::last().code() == 0 || text.isNull()) text = String(libMsg("UNKNOWNF")) + ".";
  const String format(__DbErrmsg("IO_TRANS_CORRUPT"));
  if ((trans_mode & 4) != 0) {
    error(format, toCharPtr(text));
  } else {
    warning(format, toCharPtr(text));
  }
  if (again) {
    DbConnection::beginTransaction();
    trans_ok = false;
  } else {
    trans_ok = true;
  }
}

}  // namespace

// Returns true if a transaction was already open, in which case nothing changes. Otherwise it
// marks a user transaction and returns false; trans_ok stays false until _BeginTrans opens the
// transaction on a connection.
bool BeginTrans(int32_t mode) {
  if (DbConnection::inTransac()) return true;
  trans_mode = mode & 4;
  trans_ok = false;
  DbConnection::beginTransaction();
  return false;
}

bool BeginTransaction() { return BeginTrans(4); }

bool OptimisticTransaction() {
  if (DbConnection::inTransac() || DbConnection::userBegTrans()) return true;
  const bool ok = DbConnection::optimisticTransaction();
  trans_ok = true;
  return ok;
}

// A false result means the caller must not modify anything. A connection already in the
// transaction answers with trans_ok, and an open but corrupt transaction is not extended to
// another connection. With onlyIfUser and no user transaction it returns true without opening one.
bool _BeginTrans(DbConnection *conn, bool onlyIfUser) {
  if (conn->inTransaction()) return trans_ok;
  if (DbConnection::inTransac() && !trans_ok) return false;
  if (onlyIfUser && !DbConnection::userBegTrans()) return true;
  if (!conn->begTrans()) return false;
  trans_ok = true;
  return true;
}

// Leaves a user transaction open for the user's own EndTrans. Otherwise it ends the transaction
// here and turns a failure into -1 with IO_TRANS_CORRUPT.
int32_t _EndTrans(DbConnection *) {
  if (DbConnection::userBegTrans()) return 0;
  if (EndTrans(false, false)) return 0;
  _io_errno_ = IO_TRANS_CORRUPT;
  return -1;
}

int32_t _EndTransKeeping(DbConnection *conn, int32_t result) {
  const KeepException refusal;
  // _EndTrans can overwrite _io_errno_, so the caller's error is saved first and put back
  // afterwards.
  const int32_t error = _io_errno_;
  _EndTrans(conn);
  _io_errno_ = error;
  return result;
}

void _RollBackOwnTrans() {
  if (DbConnection::userBegTrans()) return;
  if (DbConnection::inTransac()) {
    const KeepException refusal;
    const int32_t error = _io_errno_;
    RollBack();
    _io_errno_ = error;
  }
  trans_ok = true;
}

// Returns true after a commit or when no transaction is open; the latter also clears the user
// mark. A corrupt transaction is rolled back instead of committed, and both that and a failed
// commit are reported through restartTrans.
bool EndTrans(bool, bool restart) {
  if (DbConnection::inTransac()) {
    if (trans_ok) {
      // The sync wish does not change what a commit is: the server syncs
      // every commit.
      if (DbConnection::endTransaction(true)) return true;
    } else {
      // The rollback must not replace the refusal, because restartTrans takes its message text
      // from the last exception.
      const KeepException refusal;
      RollBack();
    }
    restartTrans(restart);
    return false;
  }
  trans_ok = true;
  DbConnection::userBegTrans(false);
  return true;
}

bool EndTransaction() {
  // SYNCLOG is read once, at the first call; unset, empty or non-numeric text gives 0.
  static const int32_t synclog = [] {
    const char *v = std::getenv("SYNCLOG");
    return v == nullptr || *v == '\0' ? 0 : static_cast<int32_t>(std::strtol(v, nullptr, 10));
  }();
  return EndTrans(synclog != 0, false);
}

bool EndSyncTransaction() { return EndTrans(true, false); }

bool TransOk() {
  // The flag latches: once the connections report a failure it stays false until another call sets
  // it again.
  if (trans_ok && !DbConnection::transOk()) trans_ok = false;
  return trans_ok;
}

void CorruptTrans() { trans_ok = false; }

void SaneTrans() { OB_ASSERT_TEXT(false, "SaneTrans"); }
bool InTransaction() { return DbConnection::inTransac(); }
bool TransactionBegun() { return DbConnection::userBegTrans() || DbConnection::inTransac(); }
int32_t GetTransMode() { return trans_mode; }
int32_t RollBack() { return DbConnection::abortTransaction(); }
