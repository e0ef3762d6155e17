// The table lock of the server: Lock 2 on a table object, shared or
// exclusive, waited for or not, on the lock manager beside the record locks.
// (Free 3 is served by the server's dispatch, the schema lock with the
// catalog requests.) The wire form is the table in README.md.
#include "mrqsrv/recordview.h"
#include "mrqsrv/refusals.h"
#include "mrqsrv/recordrequests.h"

namespace {

// The flags word of a table Lock: 4 shared, else exclusive.
constexpr int32_t kLockShared = 4;

}  // namespace

Answer RecordRequests::lockTable(Client &c, int32_t objectId, const TableDef &t, RequestStream &in) {
  int32_t flags = 0, wait = 0, multiServer = 0;
  in >> flags >> wait >> multiServer;
  if (in.failed()) return refusal(outOfBounds(SvMessage::Lock));
  const bool exclusive = (flags & kLockShared) == 0;
  // A shared lock reads: SELECT; an exclusive one is a writer's.
  if (!t.temporary) {
    const SchemaDef *s = storage_.catalog().schema(&c.trans.pending(), t.schemaId);
    const int32_t rights = exclusive ? kRightInsert | kRightDelete | kRightUpdate : kRightSelect;
    if (s == nullptr || !privAllowed(t.privileges, s->owner, c.uid, c.gid, rights))
      return refusal(noPrivilege(objectId, SvMessage::Lock));
  }
  Answer a;
  const std::vector<int32_t> holders = tableConflicts(c, t.classId, exclusive, false);
  if (!holders.empty()) {
    waitOrRefuse(holders, wait == 0, true, a);
    return a;
  }
  lockMgr_.lockTable(c.id, t.classId, exclusive, c.trans.isOpen());
  return a;
}
