// ClientTable: the clients of the server, by client id. Ids are drawn at
// random from 1..kMaxClientId (so that a local process cannot address a
// client it has not observed) and never handed out while in use or shortly
// after release (replies of a released id may still be on their way). Each
// client is one process (its pid, verified at connect) with its verified
// uid and gid, its transaction and, while a long request is arriving, the
// pieces gathered so far. The table owns its clients.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <sys/types.h>

#include "itypes/string.h"
#include "mrqsrv/ipcbuffer.h"
#include "mrqsrv/pieceassembler.h"
#include "mrqsrv/transactions.h"

struct Client {
  int32_t id = 0;
  pid_t pid = 0;
  int32_t uid = 0;
  int32_t gid = 0;
  // What the connect declared about the end user's process (display only).
  String program;
  String args;
  String node;
  String tty;
  bool secondary = false;
  int32_t methods = 0;  // requests received from this client
  // Counts the changes of what the client's cursors see (its writes,
  // definitions and transaction ends): a block read ahead under another
  // count is not served.
  uint64_t views = 0;
  Transaction trans;
  std::unique_ptr<PieceAssembler> partial;  // a long request in arrival
  time_t partialSince = 0;                  // when its last piece came
  // A request that waits for a record lock, and the requests that came
  // behind it (served in order once it is).
  struct Waiting {
    int32_t objectId = 0;
    int16_t serverOp = 0;
    std::vector<int32_t> words;
  };
  std::optional<Waiting> parked;
  time_t parkedSince = 0;
  bool parkedNotified = false;
  int32_t waitsFor = 0;        // the client holding the lock
  bool waitsForTable = false;  // a table lock (else a record lock)
  std::deque<Waiting> backlog;
  // Transactions across servers. A holder is no process: it keeps a
  // participant's prepared set whose client is gone (or was told the outcome
  // is in doubt) until the leader's outcome is known.
  bool holder = false;
  // The parked request is an EndTransact waiting for the leader's answer.
  bool waitsForLeader = false;
  // A leader's transaction that ended at a participant's request: committed
  // (true) or rolled back; told to the client at its EndTransact.
  std::optional<bool> decidedByPeer;

  // The reply path. ownQueueBytes: the byte limit of the client's own reply
  // queue (0: it keeps the shared queue). pieceWords: the data words of a
  // reply piece it reads (kIpcCapacity unless its connect asked for large
  // pieces and was granted them); sharedReplyBytes: the bytes of a reply
  // its shared segment carries (0: it has none); largeReply: the request
  // buffer being served was marked MSG_LARGE_REPLY, so its replies may use
  // them.
  int64_t ownQueueBytes = 0;
  int32_t pieceWords = kIpcCapacity;
  int64_t sharedReplyBytes = 0;
  bool largeReply = false;

  // The message type of this client's replies.
  int32_t replyType() const { return id + 1; }
  // The data words of each piece of the reply being sent.
  int32_t replyPieceWords() const { return largeReply ? pieceWords : kIpcCapacity; }
};

class ClientTable {
 public:
  static constexpr int32_t kMaxClientId = 0x3FFFFFFF;
  static constexpr int32_t kMaxClients = 1024;
  // A user's share of the table by default ("clientsperuser"): no one user
  // fills it for the others.
  static constexpr int32_t kDefaultClientsPerUser = kMaxClients / 4;
  // Seconds a released id stays out of use.
  static constexpr time_t kQuarantineSeconds = 60;
  // Texts a client declares are kept to this length (they are only shown).
  static constexpr int32_t kMaxDeclaredText = 256;

  // random: the source of id draws (a secure one by default; tests give
  // their own sequence).
  explicit ClientTable(std::function<uint32_t()> random = {});

  // A new client with a fresh id, never one for which excluded holds; null
  // when the table is full. A holder (of a prepared set, no process) is
  // beyond the bound: a prepared set must never lose its locks.
  Client *add(pid_t pid, int32_t uid, int32_t gid, const std::function<bool(int32_t)> &excluded = {},
              bool holder = false);
  Client *find(int32_t id);
  // Forgets the client; its id stays out of use for the quarantine time.
  void remove(int32_t id);
  // Whether id was a client released less than the quarantine time ago.
  bool recentlyReleased(int32_t id);

  int32_t size() const { return static_cast<int32_t>(clients_.size()); }
  // The clients of user uid (holders are no one's).
  int32_t countOf(int32_t uid) const;
  // The clients in id order.
  std::vector<Client *> all();
  // f of each client in id order, without a copy of the table (the checks
  // of every record write).
  template <class F>
  void forEach(F f) {
    for (auto &[id, c] : clients_) f(*c);
  }
  // The clients whose process is gone.
  std::vector<int32_t> vanished();
  bool anyPartial() const;

  // Trims a declared text to the kept length.
  static String keep(const String &s);

 private:
  int32_t drawId(const std::function<bool(int32_t)> &excluded);
  bool quarantined(int32_t id, time_t now);

  std::function<uint32_t()> random_;
  std::map<int32_t, std::unique_ptr<Client>> clients_;
  std::deque<std::pair<int32_t, time_t>> released_;  // oldest first
  int32_t holders_ = 0;
};
