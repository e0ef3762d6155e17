#include "dbconn/svmessage.h"

#include "misc/assertion.h"

namespace {
constexpr uint8_t V = SV_VOID;
constexpr uint8_t T = SV_TERMINATE_TRANS;
constexpr uint8_t M = SV_MAY_MODIFY;

bool hasAttribute(SvMessage operation, uint8_t bit) {
  // Compared as unsigned so that a negative code fails the same check.
  OB_ASSERT_TEXT(static_cast<uint32_t>(operation) < static_cast<uint32_t>(DBM_LASTMSG),
                 "operation >= DBM_FIRSTMSG && operation < DBM_LASTMSG");
  return (_SvCommandAttributes[static_cast<int>(operation)] & bit) != 0;
}
}  // namespace

const uint8_t _SvCommandAttributes[DBM_LASTMSG] = {
    0,      // Attach
    0,      // Detach
    0,      // Lock
    V,      // Free
    M,      // Clear
    M,      // Rename
    T,      // GetInfo
    0,      // GetTables
    SV_CONNECT,            // Connect
    T | SV_DISCONNECT,     // Disconnect
    0,      // GetClientsInfo
    0,      // FindRecord
    0,      // GetRecord
    V | M,  // PutRecord
    V | M,  // DelRecord
    V | M,  // AddRecord
    V | M,  // UpdateRecord
    0,      // GetNextBlock
    0,      // GetPrevBlock
    V,      // SetRange
    V,      // FreeRecord
    M,      // Drop
    M,      // Create
    M,      // Build
    M,      // InsKey
    0,      // Shut
    SV_STOP,  // Stop
    M,      // CheckPoint
    M,      // BegTransact
    T | M,  // EndTransact
    T | M,  // AbortTransact
    M,      // NewVersion
    0,      // Cardinal
    M,      // SetAttrib
    0,      // Debug
    0,      // Monitor
    0,      // GetDataFiles
    0,      // GetVersInfo
    M,      // SetPrivg
    M,      // Alter
    M,      // Copy
    M,      // Replace
    0,      // Estimation
    0,      // Activation
    0,      // ObjMethodExec
    0,      // ReadyToEnd
    0,      // ShadowDbg
    0,      // AddRecordTest
};

bool isVoid(SvMessage operation) { return hasAttribute(operation, SV_VOID); }
bool terminateTrans(SvMessage operation) { return hasAttribute(operation, SV_TERMINATE_TRANS); }
bool isConnect(SvMessage operation) { return hasAttribute(operation, SV_CONNECT); }
bool isStop(SvMessage operation) { return hasAttribute(operation, SV_STOP); }
bool isDisconnect(SvMessage operation) { return hasAttribute(operation, SV_DISCONNECT); }
bool mayModify(SvMessage operation) { return hasAttribute(operation, SV_MAY_MODIFY); }
