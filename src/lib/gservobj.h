// GServObj: the base of every object that a client can address in a server
// process. Construction registers the object in the process-wide registry
// and gives it its id (registry index with the check tag ~index & 7 in bits
// 28-30); destruction empties its slot, so other ids never move. Each of the
// 48 request codes maps to one virtual handler through a fixed table; every
// handler falls back to defa(). The registry owns no object.
#pragma once

#include <cstdint>

#include "arrays/ptrarray.h"
#include "arrays/ptrarraycursor.h"
#include "itypes/string.h"

class Client;
class GServObj;
class ShadowObject;

// The request codes, their names and handlers, in code order: the single
// source of the dispatch table and of the handler declarations.
#define GSERVOBJ_REQUESTS(X)                                                   \
  X(0, "Attach", attach)                                                       \
  X(1, "Detach", detach)                                                       \
  X(2, "Lock", lock)                                                           \
  X(3, "Free", free)                                                           \
  X(4, "Clear", clear)                                                         \
  X(5, "Rename", rename)                                                       \
  X(6, "GetInfo", getInfo)                                                     \
  X(7, "GetTables", getTables)                                                 \
  X(8, "Connect", connect)                                                     \
  X(9, "Disconnect", disConnect)                                               \
  X(10, "GetClientsInfo", getClientsInfo)                                      \
  X(11, "FindRecord", findRecord)                                              \
  X(12, "GetRecord", getRecord)                                                \
  X(13, "PutRecord", putRecord)                                                \
  X(14, "DelRecord", delRecord)                                                \
  X(15, "AddRecord", addRecord)                                                \
  X(16, "UpdateRecord", updateRecord)                                          \
  X(17, "GetNextBlock", getNextBlock)                                          \
  X(18, "GetPrevBlock", getPrevBlock)                                          \
  X(19, "SetRange", setRange)                                                  \
  X(20, "FreeRecord", freeRecord)                                              \
  X(21, "Drop", drop)                                                          \
  X(22, "Create", create)                                                      \
  X(23, "Build", build)                                                        \
  X(24, "InsKey", insKey)                                                      \
  X(25, "Shut", shut)                                                          \
  X(26, "Stop", stop)                                                          \
  X(27, "CheckPoint", checkPoint)                                              \
  X(28, "BegTransact", begTransaction)                                         \
  X(29, "EndTransact", endTransaction)                                         \
  X(30, "AbortTransact", abortTransaction)                                     \
  X(31, "NewVersion", newVersion)                                              \
  X(32, "Cardinal", cardinal)                                                  \
  X(33, "SetAttrib", setAttrib)                                                \
  X(34, "Debug", dbg)                                                          \
  X(35, "Monitor", monitor)                                                    \
  X(36, "GetDataFiles", getDataFiles)                                          \
  X(37, "GetVersInfo", getVersInfo)                                            \
  X(38, "SetPrivg", setPrivg)                                                  \
  X(39, "Alter", alter)                                                        \
  X(40, "Copy", copy)                                                          \
  X(41, "Replace", replace)                                                    \
  X(42, "Estimation", estimation)                                              \
  X(43, "Activation", activation)                                              \
  X(44, "ObjMethodExec", objMethodExec)                                        \
  X(45, "ReadyToEnd", readyToEnd)                                              \
  X(46, "ShadowDbg", shadowDbg)                                                \
  X(47, "AddRecordTest", addRecordTest)

// Kinds of a statistics record.
enum sttype : int32_t {
  ST_INVALID = 0,
  ST_ADD = 1,
  ST_DEL = 2,
  ST_FETCH = 3,
  ST_FIND = 4,
  ST_GET = 5,
  ST_PUT = 6,
  ST_READ = 7,
  ST_WRITE = 8,
};

// One statistics record of an object; all zero at construction.
struct GServObjStats {
  sttype statType = ST_INVALID;
  int32_t nTimes = 0;
  int32_t extraInfo = 0;

  // The name of a statistics kind ("Add", ...; "Invalid statistic type" for
  // 0 and for any kind outside 0..8).
  static const char *statname(int32_t type);
};

using GServObjPtrArray = PtrArray<GServObj>;
using GServObjStatsPtrArray = PtrArray<GServObjStats>;
using GServObjPtrArrayCursor = PtrArrayCursor<GServObj>;
using GServObjStatsPtrArrayCursor = PtrArrayCursor<GServObjStats>;

class GServObj {
 public:
  // A request handler of the dispatch table.
  using Handler = void (GServObj::*)(Client *);

  // The number of request codes; execute() takes 0..N_REQUESTS - 1.
  static constexpr int32_t N_REQUESTS = 48;
  // Bit 31 of an id handed to a client: an object of this process.
  static constexpr uint32_t LOCAL_OBJECT_BIT = 0x80000000u;

  virtual ~GServObj();

  // The answer to a request the object does not handle.
  virtual void defa(Client *c) = 0;
#define GSERVOBJ_DECLARE_HANDLER(code, name, fn) virtual void fn(Client *c);
  GSERVOBJ_REQUESTS(GSERVOBJ_DECLARE_HANDLER)
#undef GSERVOBJ_DECLARE_HANDLER
  // Has no request code; defa() as the others.
  virtual void invalid(Client *c);

  virtual void getMethInfo(String &info);
  virtual String name() const;
  virtual int32_t objectType() const = 0;
  virtual GServObj *getSvObject();
  virtual ShadowObject *getShadowObject();
  virtual GServObj *getShTube();
  virtual String objType() = 0;

  // Calls the handler of code on this object; code must lie in 0..47.
  void execute(int32_t code, Client *c);

  // True only for an occupied slot whose object has exactly this id (tag
  // included); any id with bit 31 set is false.
  static bool validObject(int32_t id);
  // The object of a valid id (an assertion otherwise); marks it accessed.
  static GServObj *object(int32_t id);
  // The name of a request code (an assertion outside 0..47).
  static const String &msgName(int32_t code);
  // Live objects.
  static int32_t nObjects();
  // The registry, or null while no object exists. For cursors; never store
  // or remove objects through it.
  static const GServObjPtrArray *objects();

  int32_t getId() const { return id; }
  bool wasAccessed() const { return accessed; }
  GServObjStatsPtrArray &getSObjs() { return stats; }

  void idStart() {}
  void idStop() {}
  void idCheck() const {}

 protected:
  GServObj();
  GServObj(const GServObj &) = delete;
  GServObj &operator=(const GServObj &) = delete;

  // id = index | tag; the index must have bits 28-30 clear.
  void setId(int32_t index);

 private:
  int32_t id = 0;
  bool accessed = false;
  GServObjStatsPtrArray stats;
};
