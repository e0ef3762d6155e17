// The server over real queues: a server run in a forked child (the program's
// own code, mrqsrvMain) on a private server id, and raw clients.
#include "mrqsrv/ipcserver.h"

#include <gtest/gtest.h>

#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <fstream>
#include <random>

#include "dbconn/dbconnection.h"
#include "dbconn/ipcconnection.h"
#include "mrqsrv/mrqsrv_testutil.h"
#include "mrqsrv/server.h"
#include "mrqsrv/srvconfig.h"
#include "testenv/startup.h"

using namespace mrqsrv_test;

namespace {

constexpr int32_t kServer = SV_SERVER_OBJECT;

using IpcServerTest = ServerProcessTest;

int modeOfQueue(int32_t key) {
  msqid_ds ds;
  int q = msgget(key, 0);
  return q >= 0 && msgctl(q, IPC_STAT, &ds) == 0 ? ds.msg_perm.mode & 0777 : -1;
}

}  // namespace

TEST_F(IpcServerTest, CreatesItsObjectsWithTheirModesAndRemovesThemAtTheStop) {
  pid_t p = startServer();
  ASSERT_GT(p, 0);
  const key_t base = IpcConnection::keyBase(serverId);
  EXPECT_EQ(modeOfQueue(base + 's'), 0622);
  EXPECT_EQ(modeOfQueue(base + 'c'), 0622);
  EXPECT_EQ(modeOfQueue(base + 'r'), 0644);
  // The reply queue's byte limit is raised to the default setting, unless
  // the system refuses (raising past its limit needs CAP_SYS_RESOURCE).
  msqid_ds qds;
  ASSERT_EQ(msgctl(msgget(base + 'r', 0), IPC_STAT, &qds), 0);
  msglen_t systemLimit = 0;
  std::ifstream("/proc/sys/kernel/msgmnb") >> systemLimit;
  EXPECT_TRUE(qds.msg_qbytes == static_cast<msglen_t>(SrvConfig::kDefaultReplyQueueBytes) ||
              qds.msg_qbytes == systemLimit)
      << qds.msg_qbytes;
  semid_ds sds;
  int s = semget(base, 0, 0);
  ASSERT_GE(s, 0);
  union {
    int val;
    semid_ds *buf;
  } arg;
  arg.buf = &sds;
  ASSERT_EQ(semctl(s, 0, IPC_STAT, arg), 0);
  EXPECT_EQ(sds.sem_perm.mode & 0777, 0644);
  EXPECT_EQ(sds.sem_nsems, 2u);
  EXPECT_EQ(aliveValue(serverId), 1);
  RawClient c(serverId);
  ASSERT_GT(c.connect(), 0) << "an answer: the data directory is open too";
  struct stat st;
  ASSERT_EQ(stat(dbase.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);

  kill(p, SIGTERM);
  int status = awaitExit(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(semget(base, 0, 0), -1);
  EXPECT_EQ(msgget(base + 's', 0), -1);
  EXPECT_EQ(msgget(base + 'r', 0), -1);
}

TEST_F(IpcServerTest, ConnectIsAdmittedOnlyForTheSendersOwnPidAndIds) {
  ASSERT_GT(startServer(), 0);
  RawClient c(serverId);
  ASSERT_TRUE(c.ok());
  const int32_t uid = static_cast<int32_t>(geteuid()), gid = static_cast<int32_t>(getegid());
  int32_t id = c.connect();
  EXPECT_GE(id, 1);
  EXPECT_LE(id, 0x3FFFFFFF);

  RawClient forgedUid(serverId);
  EXPECT_EQ(forgedUid.connect(getpid(), TestEnv::kUid, gid), -1);
  EXPECT_EQ(forgedUid.lastReply.code, 33);
  // Another process's pid: the queue shows this process as the sender.
  RawClient forgedPid(serverId);
  EXPECT_EQ(forgedPid.connect(1, uid, gid), -1);
  EXPECT_EQ(forgedPid.lastReply.type, RawClient::connectType(1));
  EXPECT_EQ(forgedPid.lastReply.code, 33);
  EXPECT_EQ(forgedPid.lastReply.body, join({stringWords("root"), stringWords("Unverified sender")}));

  // The fixture user, for itself, is admitted.
  EXPECT_EQ(asUser([&] {
              RawClient u(serverId);
              return u.connect(getpid(), TestEnv::kUid, TestEnv::kGid) > 0 ? 0 : 1;
            }),
            0);
}

// The sender of a connect is learned at any look at the request queue while
// the connect is its last message: a message sent behind it later does not
// hide it, as it would if only an empty queue proved a connect. Only the
// claimed process's own connect is proven; a reply's last piece looks, its
// middle pieces do not. (An IpcServer in this process,
// the connects from a child that waits to be told to go.)
TEST_F(IpcServerTest, AConnectIsProvenByALookWhileItWasTheLastMessage) {
  IpcServer ipc;
  ASSERT_EQ(ipc.create(serverId), 0);
  const int32_t uid = static_cast<int32_t>(geteuid()), gid = static_cast<int32_t>(getegid());
  RawClient own(serverId);
  ASSERT_TRUE(own.ok());
  const auto queued = [&own] {
    msqid_ds ds;
    return msgctl(own.requestQueue, IPC_STAT, &ds) == 0 ? static_cast<int>(ds.msg_qnum) : -1;
  };
  const auto awaitQueued = [&](int n) {
    for (const int64_t end = monotonicMs() + 60000; queued() != n && monotonicMs() < end;) usleep(1000);
    return queued() == n;
  };
  const std::vector<int32_t> other = message(2, kServer, SvMessage::GetInfo, {16});
  // Each case: a child sends its connect (claiming its own pid, or the
  // parent sends one claiming the child's), the server looks or not, then
  // another message comes behind it.
  // Looks: none, a go-ahead's post, the pieces of a reply begun before the
  // connect came (its middle pieces skip the look, its last piece looks).
  // A client with a secret: only its last piece looks first.
  enum Look { kNone, kGoAhead, kReplyEnd, kReplyMiddle, kSealedEnd, kSealedMiddle };
  struct Case {
    const char *what;
    bool forged;
    Look look;
    bool proven;
  } cases[] = {{"looked at while last", false, kGoAhead, true},
               {"never seen last", false, kNone, false},
               {"forged, looked at while last", true, kGoAhead, false},
               {"a reply's last piece looks", false, kReplyEnd, true},
               {"a reply's middle pieces do not", false, kReplyMiddle, false},
               {"a sealed client's last piece looks", false, kSealedEnd, true},
               {"a sealed client's first and middle pieces do not", false, kSealedMiddle, false}};
  constexpr int32_t kSealed = 0x3ffffffd;
  const int sealedQueue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  ASSERT_GE(sealedQueue, 0);
  ASSERT_GE(ipc.useOwnQueue(kSealed, sealedQueue, static_cast<int32_t>(geteuid())), 0);
  ASSERT_NE(ipc.requestSecret(kSealed), 0u);
  // A piece's text: value, code, length (with MSG_CONT while more follow).
  const auto piece = [](bool more) {
    std::vector<char> t(8 + 4, '\0');
    const uint16_t len = static_cast<uint16_t>(1 | (more ? MSG_CONT : 0));
    memcpy(t.data() + 6, &len, sizeof len);
    return t;
  };
  const std::vector<char> middle = piece(true), last = piece(false);
  for (const Case &k : cases) {
    if (k.look == kReplyEnd || k.look == kReplyMiddle) {
      EXPECT_EQ(ipc.post(0x3ffffffe, middle.data(), middle.size()), ReplyQueue::Post::Sent) << "the first piece";
    }
    if (k.look == kSealedEnd) {
      EXPECT_EQ(ipc.post(kSealed, middle.data(), middle.size()), ReplyQueue::Post::Sent) << "the first piece";
    }
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(go[1]);
      RawClient c(serverId);
      if (!k.forged && c.send(c.requestQueue, message(RawClient::connectType(getpid()), kServer, SvMessage::Connect,
                                                      connectBody(uid, gid))) != 0)
        _exit(1);
      char b;
      _exit(read(go[0], &b, 1) == 1 ? 0 : 1);
    }
    close(go[0]);
    if (k.forged) {
      ASSERT_EQ(own.send(own.requestQueue, message(RawClient::connectType(child), kServer, SvMessage::Connect,
                                                   connectBody(uid, gid))),
                0);
    }
    ASSERT_TRUE(awaitQueued(1)) << k.what;
    if (k.look == kGoAhead) {
      EXPECT_EQ(ipc.post(0x3fffffff, "", 0), ReplyQueue::Post::Sent);
    }
    if (k.look == kReplyEnd || k.look == kReplyMiddle) {
      EXPECT_EQ(ipc.post(0x3ffffffe, middle.data(), middle.size()), ReplyQueue::Post::Sent);
    }
    if (k.look == kReplyEnd) {
      EXPECT_EQ(ipc.post(0x3ffffffe, last.data(), last.size()), ReplyQueue::Post::Sent);
    }
    if (k.look == kSealedEnd) {
      EXPECT_EQ(ipc.post(kSealed, last.data(), last.size()), ReplyQueue::Post::Sent);
    }
    if (k.look == kSealedMiddle) {
      EXPECT_EQ(ipc.post(kSealed, middle.data(), middle.size()), ReplyQueue::Post::Sent) << "the first piece";
      EXPECT_EQ(ipc.post(kSealed, middle.data(), middle.size()), ReplyQueue::Post::Sent) << "a middle piece";
    }
    ASSERT_EQ(own.send(own.requestQueue, other), 0);
    // The reply left unfinished ends after the messages are in.
    if (k.look == kReplyMiddle) {
      EXPECT_EQ(ipc.post(0x3ffffffe, last.data(), last.size()), ReplyQueue::Post::Sent);
    }
    if (k.look == kSealedMiddle) {
      EXPECT_EQ(ipc.post(kSealed, last.data(), last.size()), ReplyQueue::Post::Sent);
    }
    IpcBuffer b;
    bool proven = true;
    ASSERT_EQ(ipc.receive(IpcServer::Queue::Request, false, b, proven), 1) << k.what;
    EXPECT_EQ(b.type(), RawClient::connectType(child)) << k.what;
    EXPECT_EQ(proven, k.proven) << k.what;
    ASSERT_EQ(ipc.receive(IpcServer::Queue::Request, false, b, proven), 1) << k.what;
    EXPECT_EQ(b.type(), 2) << k.what;
    EXPECT_FALSE(proven) << k.what;
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0) << k.what;
  }
  ipc.destroy();
}

// The message type's high half: a request under the type of a client with
// a secret is Sealed with it and Unsealed without (or with another); a high
// half anywhere else names no client and the message reads as none (a
// secret where none was given, on a connect, or reused after its client's
// end). The buffer's type word is the low half, its text as sent. A piece
// of the client is taken only sealed. (An IpcServer in this process.)
TEST_F(IpcServerTest, ARequestSecretSealsTheMessagesOfItsClientAlone) {
  IpcServer ipc;
  ASSERT_EQ(ipc.create(serverId), 0);
  RawClient raw(serverId);
  ASSERT_TRUE(raw.ok());
  constexpr int32_t kType = 0x1235, kPlain = 0x2001, kOwnOnly = 0x3001;
  const int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600), q2 = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  ASSERT_GE(q, 0);
  ASSERT_GE(q2, 0);
  const int32_t uid = static_cast<int32_t>(geteuid());
  EXPECT_EQ(ipc.requestSecret(kType), 0u) << "no own queue, no secret";
  ASSERT_GE(ipc.useOwnQueue(kType, q, uid), 0);
  ASSERT_GE(ipc.useOwnQueue(kOwnOnly, q2, uid), 0);
  const uint32_t secret = ipc.requestSecret(kType);
  ASSERT_GE(secret, 1u);
  ASSERT_LE(secret, IpcConnection::kMaxRequestSecret);
  const uint32_t another = secret == IpcConnection::kMaxRequestSecret ? secret - 1 : secret + 1;
  EXPECT_EQ(IpcConnection::sealedType(kType, secret), static_cast<long>((static_cast<uint64_t>(secret) << 32) | 0x1235));
  EXPECT_GT(IpcConnection::sealedType(-1, IpcConnection::kMaxRequestSecret), 0L) << "a positive type";

  const auto sendTyped = [&](int queue, long type, int32_t mark) {
    IpcQueueMessage m;
    m.mtype = type;
    const std::vector<int32_t> w = message(0, mark, SvMessage::GetInfo, {16});
    memcpy(m.text, w.data() + 1, (w.size() - 1) * 4);
    return msgsnd(queue, &m, (w.size() - 1) * 4, IPC_NOWAIT);
  };
  using P = IpcServer::Proof;
  struct Case {
    const char *what;
    long type;
    int32_t got;  // the buffer's type word; 0: read as none
    P proof;
  } cases[] = {{"sealed", IpcConnection::sealedType(kType, secret), kType, P::Sealed},
               {"without the secret", kType, kType, P::Unsealed},
               {"with another secret", IpcConnection::sealedType(kType, another), kType, P::Unsealed},
               {"the protocol's type of a client without one", kPlain, kPlain, P::Looks},
               {"a secret on a client that never asked", IpcConnection::sealedType(kPlain, secret), 0, P::Looks},
               {"a secret on an own queue without one", IpcConnection::sealedType(kOwnOnly, 7), 0, P::Looks},
               {"a connect with a high half", IpcConnection::sealedType(RawClient::connectType(getpid()), 7), 0, P::Looks},
               {"a low half beyond 31 bits", IpcConnection::sealedType(static_cast<int32_t>(0x80000000u | kType), secret),
                0, P::Looks}};
  int32_t mark = 100;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(sendTyped(raw.requestQueue, k.type, ++mark), 0);
    IpcBuffer b;
    bool proven = true;
    ASSERT_EQ(ipc.receive(IpcServer::Queue::Request, false, b, proven), k.got != 0 ? 1 : 0);
    EXPECT_FALSE(proven);
    if (k.got == 0) continue;
    EXPECT_EQ(b.type(), k.got);
    EXPECT_EQ(ipc.lastProof(), k.proof);
    const std::vector<int32_t> sent = message(k.got, mark, SvMessage::GetInfo, {16});
    EXPECT_EQ(std::vector<int32_t>(b.words, b.words + b.nWords), sent) << "the buffer as sent";
  }

  // A type tried without its secret is proven by looks from then on: its
  // sealed requests still come, but no longer Sealed.
  ASSERT_EQ(sendTyped(raw.requestQueue, IpcConnection::sealedType(kType, secret), ++mark), 0);
  {
    IpcBuffer b;
    bool proven = true;
    ASSERT_EQ(ipc.receive(IpcServer::Queue::Request, false, b, proven), 1);
    EXPECT_EQ(b.type(), kType);
    EXPECT_EQ(ipc.lastProof(), P::Looks) << "after a guess, the secret alone proves nothing";
  }

  // Pieces: the sealed one is taken by its type; an unsealed one never is,
  // and the queue's poll drops it.
  ASSERT_EQ(sendTyped(raw.continuationQueue, kType, 1), 0);
  ASSERT_EQ(sendTyped(raw.continuationQueue, IpcConnection::sealedType(kType, secret), 2), 0);
  IpcBuffer b;
  bool proven = false;
  ASSERT_EQ(ipc.receivePiece(kType, b), 1);
  EXPECT_EQ(b.type(), kType);
  EXPECT_EQ(b.words[1], 2) << "the sealed piece";
  EXPECT_EQ(ipc.receivePiece(kType, b), 0);
  EXPECT_EQ(ipc.receive(IpcServer::Queue::Continuation, false, b, proven), 0) << "the unsealed piece is dropped";
  msqid_ds ds;
  ASSERT_EQ(msgctl(raw.continuationQueue, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_qnum, 0u);

  // The client's end: its sealed pieces are drained, its secret forgotten.
  ASSERT_EQ(sendTyped(raw.continuationQueue, IpcConnection::sealedType(kType, secret), 3), 0);
  ipc.drain(kType);
  ASSERT_EQ(msgctl(raw.continuationQueue, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_qnum, 0u) << "its pieces went with it";
  EXPECT_NE(msgctl(q, IPC_STAT, &ds), 0) << "its queue went with it";
  ASSERT_EQ(sendTyped(raw.requestQueue, IpcConnection::sealedType(kType, secret), 4), 0);
  EXPECT_EQ(ipc.receive(IpcServer::Queue::Request, false, b, proven), 0) << "a secret reused after its client's end";
  ASSERT_EQ(sendTyped(raw.requestQueue, kType, 5), 0);
  ASSERT_EQ(ipc.receive(IpcServer::Queue::Request, false, b, proven), 1);
  EXPECT_EQ(ipc.lastProof(), P::Looks) << "the id is no one's: refused as unknown";
  ipc.destroy();
}

// A client's shared reply segment is taken only when it is the connecting
// process's alone, checked as its own queue is and more: owner and creator
// its uid, permissions exactly 0600 (a mark for removal beside them is
// fine), its creator the connecting pid, attached by nobody else, a size
// within the bounds, and only for a type with its own queue and no segment
// yet. A refusal attaches nothing. Once taken, a reply's text is written
// there (value, code, 0, the body) while it fits; the drain of the type
// detaches it and marks it for removal.
TEST_F(IpcServerTest, ASharedSegmentIsTakenOnlyWhenItIsTheConnectingProcesssAlone) {
  IpcServer ipc;
  ASSERT_EQ(ipc.create(serverId), 0);
  constexpr int32_t kType = 0x1235, kBare = 0x2001;
  const int32_t uid = static_cast<int32_t>(geteuid());
  const int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  ASSERT_GE(q, 0);
  ASSERT_GE(ipc.useOwnQueue(kType, q, uid), 0);
  std::vector<int> made;
  std::vector<void *> attached;
  // A segment of size bytes, attached times by this process (made under
  // creator's euid, then owned by uid again), with its permissions.
  const auto segment = [&](size_t size, int times = 1, int mode = 0600, uid_t creator = 0) {
    if (creator != 0 && seteuid(creator) != 0) return -1;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (creator != 0 && seteuid(0) != 0) return -1;
    if (id < 0) return -1;
    made.push_back(id);
    shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0) return -1;
    ds.shm_perm.uid = static_cast<uid_t>(uid);
    ds.shm_perm.mode = static_cast<unsigned short>(mode);
    if (shmctl(id, IPC_SET, &ds) != 0) return -1;
    for (int i = 0; i < times; ++i) attached.push_back(shmat(id, nullptr, 0));
    return id;
  };
  const auto nattch = [](int id) {
    shmid_ds ds;
    return shmctl(id, IPC_STAT, &ds) == 0 ? static_cast<int>(ds.shm_nattch) : -1;
  };
  const int gone = segment(64 << 10);
  ASSERT_GE(gone, 0);
  shmdt(attached.back());
  attached.pop_back();
  shmctl(gone, IPC_RMID, nullptr);
  const struct {
    const char *what;
    int id;
    int32_t type;
    pid_t pid;
  } refused[] = {
      {"a type without its own queue", segment(64 << 10), kBare, getpid()},
      {"another creator", segment(64 << 10, 1, 0600, TestEnv::kUid), kType, getpid()},
      {"others may read", segment(64 << 10, 1, 0640), kType, getpid()},
      {"the owner may not write", segment(64 << 10, 1, 0400), kType, getpid()},
      {"another creating process", segment(64 << 10), kType, getppid()},
      {"too small", segment(static_cast<size_t>(IpcServer::kMinSharedReplyBytes) - 4), kType, getpid()},
      {"too large", segment(static_cast<size_t>(IpcServer::kMaxSharedReplyBytes) + 4), kType, getpid()},
      {"attached elsewhere too", segment(64 << 10, 2), kType, getpid()},
      {"attached by nobody", segment(64 << 10, 0), kType, getpid()},
      {"no such segment", gone, kType, getpid()},
      {"a negative id", -1, kType, getpid()},
  };
  for (const auto &k : refused) {
    SCOPED_TRACE(k.what);
    const int before = nattch(k.id);
    EXPECT_EQ(ipc.useSharedReplies(k.type, k.id, uid, k.pid), -1);
    EXPECT_EQ(nattch(k.id), before) << "nothing attached";
  }
  {
    const int owned = segment(64 << 10);
    shmid_ds ds;
    ASSERT_EQ(shmctl(owned, IPC_STAT, &ds), 0);
    ds.shm_perm.uid = TestEnv::kUid;
    ASSERT_EQ(shmctl(owned, IPC_SET, &ds), 0);
    EXPECT_EQ(ipc.useSharedReplies(kType, owned, uid, getpid()), -1) << "another owner";
    EXPECT_EQ(ipc.useSharedReplies(kType, owned, static_cast<int32_t>(TestEnv::kUid), getpid()), -1)
        << "another creator than the owner";
  }
  EXPECT_EQ(ipc.sharedSegments(), 0u);
  EXPECT_FALSE(ipc.writeShared(kType, 1, 0, {1, 2})) << "no segment yet";

  const int id = segment(64 << 10);
  ASSERT_GE(id, 0);
  auto *view = static_cast<const unsigned char *>(attached.back());
  shmctl(id, IPC_RMID, nullptr);  // as the library does: marked at once
  EXPECT_EQ(ipc.useSharedReplies(kType, id, uid, getpid()), 64 << 10);
  EXPECT_EQ(nattch(id), 2);
  EXPECT_EQ(ipc.sharedSegments(), 1u);
  EXPECT_EQ(ipc.useSharedReplies(kType, segment(64 << 10), uid, getpid()), -1) << "a second one";

  // value, code, 0, the body: byte for byte.
  ASSERT_TRUE(ipc.writeShared(kType, -1, 29, {0x01020304, -2}));
  const unsigned char expected[] = {0xff, 0xff, 0xff, 0xff, 29, 0, 0, 0, 4, 3, 2, 1, 0xfe, 0xff, 0xff, 0xff};
  EXPECT_EQ(std::vector<unsigned char>(view, view + sizeof expected),
            std::vector<unsigned char>(expected, expected + sizeof expected));
  std::vector<int32_t> full((64 << 10) / 4 - 2, 5);
  EXPECT_TRUE(ipc.writeShared(kType, 1, 0, full)) << "exactly the segment";
  full.push_back(6);
  EXPECT_FALSE(ipc.writeShared(kType, 2, 0, full)) << "a word past it";
  int32_t value = 0;
  std::memcpy(&value, view, 4);
  EXPECT_EQ(value, 1) << "a text that does not fit writes nothing";

  ipc.drain(kType);
  EXPECT_EQ(ipc.sharedSegments(), 0u);
  EXPECT_EQ(nattch(id), 1) << "the server's attachment goes with the type";
  for (void *a : attached)
    if (a != reinterpret_cast<void *>(-1)) shmdt(a);
  shmid_ds ds;
  EXPECT_NE(shmctl(id, IPC_STAT, &ds), 0) << "gone with its last attachment";
  for (int m : made) shmctl(m, IPC_RMID, nullptr);
  ipc.destroy();
}

// Over the real server: a connect that offers its own segment gets it
// (the tag and its bytes in the id message, the server attached); one that
// offers a segment the server refuses (another mode, too small, no such id)
// is served as without it: the id message holds no pair, nothing attached.
// A long reply to a marked request comes in the segment, announced on the
// own queue; unmarked, in pieces. The client's disconnect detaches it.
TEST_F(IpcServerTest, AConnectOffersItsSegmentAndIsServedAlikeWhenItIsRefused) {
  ASSERT_GT(startServer(), 0);
  const auto nattch = [](int id) {
    shmid_ds ds;
    return shmctl(id, IPC_STAT, &ds) == 0 ? static_cast<int>(ds.shm_nattch) : -1;
  };
  const struct {
    const char *what;
    size_t size;
    int mode;
    bool exists;
    bool taken;
  } cases[] = {{"its own", 64 << 10, 0600, true, true},
               {"another mode", 64 << 10, 0660, true, false},
               {"too small", 4096, 0600, true, false},
               {"no such segment", 64 << 10, 0600, false, false}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    const int id = shmget(IPC_PRIVATE, k.size, IPC_CREAT | k.mode);
    ASSERT_GE(id, 0);
    void *at = shmat(id, nullptr, SHM_RDONLY);
    ASSERT_NE(at, reinterpret_cast<void *>(-1));
    shmctl(id, IPC_RMID, nullptr);
    if (!k.exists) shmdt(at);
    {
      RawClient raw(serverId);
      ASSERT_GT(raw.connectOwn(true, id), 0);
      ASSERT_GE(raw.idBody.size(), 3u);
      EXPECT_EQ(raw.idBody[1], IpcConnection::kRequestSecretTag);
      if (k.taken) {
        EXPECT_EQ(raw.idBody, (std::vector<int32_t>{1020, IpcConnection::kRequestSecretTag, raw.idBody[2],
                                                   IpcConnection::kSharedRepliesTag, 64 << 10}));
        EXPECT_EQ(nattch(id), 2);
        // The client list of 21 clients is longer than a piece: marked, it
        // comes in the segment.
        std::vector<RawClient> others(20, RawClient(serverId));
        for (RawClient &o : others) ASSERT_GT(o.connect(), 0);
        ASSERT_EQ(raw.request(SvMessage::GetClientsInfo, {}, MSG_LARGE_REPLY), 0);
        Reply r;
        ASSERT_TRUE(raw.receive(raw.type(), r));
        EXPECT_EQ(r.flags, IpcConnection::kSharedReplyFlag);
        ASSERT_EQ(r.body.size(), 2u);
        EXPECT_EQ(r.body[0], IpcConnection::kSharedRepliesTag);
        const auto *view = static_cast<const unsigned char *>(at);
        int32_t value = 0;
        std::memcpy(&value, view, 4);
        EXPECT_EQ(value, r.value);
        EXPECT_EQ(r.value, 21);
        ASSERT_EQ(raw.request(SvMessage::GetClientsInfo, {}), 0);
        ASSERT_TRUE(raw.receive(raw.type(), r));
        EXPECT_EQ(r.flags & IpcConnection::kSharedReplyFlag, 0) << "unmarked: in pieces";
        EXPECT_GE(r.pieces, 2);
        EXPECT_EQ(r.value, 21);
        ASSERT_EQ(raw.request(SvMessage::Disconnect, {}), 0);
        for (int i = 0; i < 100 && nattch(id) != 1; ++i) usleep(20000);
        EXPECT_EQ(nattch(id), 1) << "detached at the disconnect";
      } else {
        EXPECT_EQ(raw.idBody.size(), 3u) << "no segment told";
        EXPECT_EQ(nattch(id), k.exists ? 1 : -1) << "nothing attached";
        // Served as without it.
        ASSERT_EQ(raw.request(SvMessage::GetInfo, {16}, MSG_LARGE_REPLY), 0);
        Reply r;
        ASSERT_TRUE(raw.receive(raw.type(), r));
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.flags, 0);
      }
    }
    if (k.exists) shmdt(at);
  }
}

TEST_F(IpcServerTest, VoidBatchesGetNoReply) {
  ASSERT_GT(startServer(), 0);
  RawClient c(serverId);
  ASSERT_GT(c.connect(), 0);
  std::vector<int32_t> batch;
  for (SvMessage op : {SvMessage::Free, SvMessage::PutRecord, SvMessage::SetRange, SvMessage::FreeRecord}) {
    auto m = message(c.type(), 9, op, {1, 2, 3});
    batch.insert(batch.end(), m.begin(), m.end());
  }
  ASSERT_EQ(c.send(c.requestQueue, batch), 0);
  ASSERT_EQ(c.request(SvMessage::GetInfo, {16}), 0);
  Reply r;
  ASSERT_TRUE(c.receive(r));
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.code, 0);
  usleep(100 * 1000);
  EXPECT_EQ(c.pending(), 0) << "nothing but the one reply";
}

TEST_F(IpcServerTest, ARequestOf600WordsGetsOneGoAhead) {
  ASSERT_GT(startServer(), 0);
  RawClient c(serverId);
  ASSERT_GT(c.connect(), 0);
  std::vector<int32_t> words(600, 7);
  words[0] = 16;
  ASSERT_EQ(c.send(c.requestQueue, message(c.type(), kServer, SvMessage::GetInfo, {words.begin(), words.begin() + 253}, MSG_CONT)), 0);
  ASSERT_TRUE(c.goAhead());
  ASSERT_EQ(c.send(c.continuationQueue, message(c.type(), kServer, SvMessage::GetInfo, {words.begin() + 253, words.begin() + 506}, MSG_CONT)), 0);
  ASSERT_EQ(c.send(c.continuationQueue, message(c.type(), kServer, SvMessage::GetInfo, {words.begin() + 506, words.end()})), 0);
  Reply r;
  ASSERT_TRUE(c.receive(r));
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.pieces, 1);
  EXPECT_EQ(c.pending(), 0) << "one go-ahead only";
}

TEST_F(IpcServerTest, ALongReplyComesInPieces) {
  ASSERT_GT(startServer(), 0);
  std::vector<RawClient> clients;
  for (int i = 0; i < 40; ++i) {
    clients.emplace_back(serverId);
    ASSERT_GT(clients.back().connect(), 0);
  }
  RawClient &c = clients.front();
  ASSERT_EQ(c.request(SvMessage::GetClientsInfo, {1}), 0);
  Reply r;
  ASSERT_TRUE(c.receive(r));
  EXPECT_EQ(r.value, 40);
  EXPECT_GT(r.pieces, 1);
  // Every record: pid, six Strings, a count.
  size_t pos = 0;
  for (int i = 0; i < 40; ++i) {
    ASSERT_LT(pos, r.body.size());
    EXPECT_EQ(r.body[pos++], getpid());
    for (int s = 0; s < 6; ++s) {
      ASSERT_LT(pos, r.body.size());
      int32_t len = r.body[pos++];
      pos += static_cast<size_t>((len + 3) / 4);
    }
    ++pos;
  }
  EXPECT_EQ(pos, r.body.size());
}

// Long replies that never fit the reply queue at once are parked and swept
// while their clients read them: each client still gets its pieces in order.
TEST_F(IpcServerTest, LongRepliesReadDuringSweepsKeepTheirOrder) {
  std::ofstream(env->marquena() + "/servers/t.sv", std::ios::app) << "ReplyQueueBytes\t4096\n";
  ASSERT_GT(startServer(), 0);
  std::vector<RawClient> fillers(200, RawClient(serverId));
  for (RawClient &f : fillers) ASSERT_GT(f.connect(), 0);
  // Readers connect one by one, then read at the same time.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  auto reader = [&, this]() -> int {
    RawClient c(serverId);
    // Connects at the same moment can be refused as unverified: retry.
    int32_t id = -1;
    for (int tries = 0; tries < 100 && id <= 0; ++tries)
      if ((id = c.connect()) <= 0) usleep(10 * 1000);
    char b = id > 0 ? 1 : 0;
    if (write(ready[1], &b, 1) != 1 || id <= 0) return 2;
    if (read(go[0], &b, 1) != 1) return 2;
    const int64_t end = monotonicMs() + 3000;
    while (monotonicMs() < end) {
      Reply r;
      if (c.request(SvMessage::GetClientsInfo, {1}) != 0 || !c.receive(r)) return 3;
      // Every record: pid, six Strings, a count; a piece out of order breaks it.
      size_t pos = 0;
      for (int32_t i = 0; i < r.value; ++i) {
        if (pos >= r.body.size() || r.body[pos++] <= 0) return 4;
        for (int s = 0; s < 6; ++s) {
          if (pos >= r.body.size()) return 4;
          const int32_t len = r.body[pos++];
          if (len < 0 || len > 4096) return 4;
          pos += static_cast<size_t>((len + 3) / 4);
        }
        ++pos;
      }
      if (pos != r.body.size()) return 4;
    }
    return 0;
  };
  std::vector<pid_t> readers;
  for (int i = 0; i < 3; ++i) {
    fflush(stdout);
    pid_t p = fork();
    if (p == 0) _exit(reader());
    readers.push_back(p);
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
  }
  ASSERT_EQ(write(go[1], "\1\1\1", 3), 3);
  for (pid_t p : readers) {
    int status = 0;
    waitpid(p, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader ended with " << status;
  }
}

TEST_F(IpcServerTest, TwoClientsInterleaveTheirTransactions) {
  ASSERT_GT(startServer(), 0);
  RawClient a(serverId), b(serverId);
  ASSERT_GT(a.connect(), 0);
  ASSERT_GT(b.connect(), 0);
  Reply ra, rb;
  ASSERT_EQ(a.request(SvMessage::BegTransact, {0}), 0);
  ASSERT_EQ(b.request(SvMessage::BegTransact, {1}), 0);
  ASSERT_TRUE(b.receive(rb));
  ASSERT_TRUE(a.receive(ra));
  EXPECT_EQ(ra.value, 0);
  EXPECT_EQ(rb.value, 0);
  EXPECT_NE(ra.body, rb.body) << "each transaction its own stamp";
  ASSERT_EQ(a.request(SvMessage::BegTransact, {0}), 0);
  ASSERT_TRUE(a.receive(ra));
  EXPECT_EQ(ra.code, 13);
  ASSERT_EQ(b.request(SvMessage::EndTransact, {1}), 0);
  ASSERT_TRUE(b.receive(rb));
  EXPECT_EQ(rb.value, 0);
  ASSERT_EQ(a.request(SvMessage::GetInfo, {8}), 0);
  ASSERT_TRUE(a.receive(ra));
  EXPECT_EQ(ra.value, 1) << "a's transaction is still open and sound";
  ASSERT_EQ(a.request(SvMessage::EndTransact, {0}), 0);
  ASSERT_TRUE(a.receive(ra));
  EXPECT_EQ(ra.value, 0);
  ASSERT_EQ(b.request(SvMessage::EndTransact, {1}), 0);
  ASSERT_TRUE(b.receive(rb));
  EXPECT_EQ(rb.code, 14);
}

TEST_F(IpcServerTest, AKilledClientIsReapedWithItsTransaction) {
  ASSERT_GT(startServer(), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    RawClient c(serverId);
    Reply r;
    int32_t ok = c.connect() > 0 && c.request(SvMessage::BegTransact, {0}) == 0 && c.receive(r) && r.value == 0;
    ssize_t n = write(ready[1], &ok, sizeof ok);
    (void)n;
    pause();
    _exit(0);
  }
  int32_t ok = 0;
  ASSERT_EQ(read(ready[0], &ok, sizeof ok), static_cast<ssize_t>(sizeof ok));
  ASSERT_EQ(ok, 1);
  RawClient watcher(serverId);
  ASSERT_GT(watcher.connect(), 0);
  auto clientsListed = [&] {
    Reply r;
    return watcher.request(SvMessage::GetClientsInfo, {1}) == 0 && watcher.receive(r) ? r.value : -1;
  };
  EXPECT_EQ(clientsListed(), 2);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  const int64_t deadline = monotonicMs() + 5000;
  while (clientsListed() != 1 && monotonicMs() < deadline) usleep(50 * 1000);
  EXPECT_EQ(clientsListed(), 1) << "reaped within a few housekeeping rounds";
  close(ready[0]);
  close(ready[1]);
}

TEST_F(IpcServerTest, StopIsRefusedToAUserAndObeyedForTheOwner) {
  pid_t p = startServer();
  ASSERT_GT(p, 0);
  EXPECT_EQ(asUser([&] {
              RawClient u(serverId);
              Reply r;
              if (u.connect(getpid(), TestEnv::kUid, TestEnv::kGid) <= 0) return 1;
              if (u.request(SvMessage::Stop, {}) != 0 || !u.receive(r)) return 2;
              return r.value == -1 && r.code == 3 ? 0 : 3;
            }),
            0);
  EXPECT_EQ(aliveValue(serverId), 1) << "still serving";
  RawClient root(serverId);
  ASSERT_GT(root.connect(), 0);
  ASSERT_EQ(root.request(SvMessage::Stop, {}), 0);
  int status = awaitExit(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(semget(IpcConnection::keyBase(serverId), 0, 0), -1);
}

TEST_F(IpcServerTest, StopsWhenItsStopSemaphoreIsRaised) {
  pid_t p = startServer();
  ASSERT_GT(p, 0);
  sembuf up{1, 1, 0};
  ASSERT_EQ(semop(semget(IpcConnection::keyBase(serverId), 0, 0), &up, 1), 0);
  int status = awaitExit(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(IpcServerTest, ASecondServerOnTheSameKeyIsRefused) {
  ASSERT_GT(startServer(), 0);
  pid_t second = fork();
  if (second == 0) _exit(mrqsrvMain("t", false));
  servers.push_back(second);
  int status = awaitExit(second);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  RawClient c(serverId);
  EXPECT_GT(c.connect(), 0) << "the first one serves on";
}

TEST_F(IpcServerTest, StaleObjectsOfAKilledServerAreReplacedAndItsDataReopened) {
  pid_t p = startServer();
  ASSERT_GT(p, 0);
  kill(p, SIGKILL);
  ASSERT_NE(awaitExit(p), -1);
  // SEM_UNDO has lowered the alive semaphore; the set and queues remain.
  EXPECT_EQ(aliveValue(serverId), 0);
  RawClient stale(serverId);
  ASSERT_TRUE(stale.ok());
  ASSERT_EQ(stale.send(stale.requestQueue, message(5, kServer, SvMessage::GetInfo, {16})), 0);

  ASSERT_GT(startServer(), 0);
  RawClient c(serverId);
  ASSERT_NE(c.requestQueue, stale.requestQueue) << "the queues were made anew";
  msqid_ds ds;
  ASSERT_EQ(msgctl(c.requestQueue, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_qnum, 0u) << "the stale message went with its queue";
  EXPECT_GT(c.connect(), 0);
}

TEST_F(IpcServerTest, AClientThatTakesNoRepliesIsReapedAndStallsNoOne) {
  ASSERT_GT(startServer(), 0);
  RawClient stuck(serverId), other(serverId);
  ASSERT_GT(stuck.connect(), 0);
  ASSERT_GT(other.connect(), 0);
  // More clients make each client list longer than a buffer.
  std::vector<RawClient> fillers(30, RawClient(serverId));
  for (RawClient &f : fillers) ASSERT_GT(f.connect(), 0);
  const int32_t all = 32;
  // Requests whose long replies are never read, until the reply queue is full.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(stuck.request(SvMessage::GetClientsInfo, {1}), 0);
  Reply r;
  const int64_t deadline = monotonicMs() + 10000;
  int32_t listed = -1;
  while (monotonicMs() < deadline) {
    ASSERT_EQ(other.request(SvMessage::GetClientsInfo, {1}), 0);
    ASSERT_TRUE(other.receive(r)) << "the other client is served all along";
    listed = r.value;
    if (listed == all - 1) break;
    usleep(20 * 1000);
  }
  EXPECT_EQ(listed, all - 1) << "the stuck client is gone";
  // Its replies were drained; its later requests are refused as a reaped
  // client's, at most one answer unread.
  usleep(100 * 1000);
  ASSERT_LE(stuck.pending(), 1);
  ASSERT_EQ(stuck.request(SvMessage::GetInfo, {16}), 0);
  ASSERT_TRUE(stuck.receive(r));
  EXPECT_EQ(r.code, 27);
  EXPECT_EQ(r.body, std::vector<int32_t>{stuck.id});
}

TEST_F(IpcServerTest, AMessageTypeBeyond32BitsNamesNoClient) {
  ASSERT_GT(startServer(), 0);
  RawClient c(serverId);
  ASSERT_GT(c.connect(), 0);
  // Cut to 32 bits, this type would be the client's own.
  IpcQueueMessage m;
  m.mtype = (1L << 32) + c.type();
  auto words = message(0, kServer, SvMessage::GetInfo, {16});
  memcpy(m.text, words.data() + 1, (words.size() - 1) * 4);
  ASSERT_EQ(msgsnd(c.requestQueue, &m, (words.size() - 1) * 4, 0), 0);
  ASSERT_EQ(c.request(SvMessage::GetInfo, {8}), 0);
  Reply r;
  ASSERT_TRUE(c.receive(r));
  EXPECT_EQ(r.value, 1) << "the first reply is that of the real request";
  usleep(100 * 1000);
  EXPECT_EQ(c.pending(), 0);
}

TEST_F(IpcServerTest, ForgedConnectsDoNotFillTheReplyQueue) {
  ASSERT_GT(startServer(), 0);
  RawClient honest(serverId);
  ASSERT_GT(honest.connect(), 0);
  // Connects claiming processes that will never read their refusals.
  const int32_t uid = static_cast<int32_t>(geteuid()), gid = static_cast<int32_t>(getegid());
  RawClient forger(serverId);
  for (pid_t fake = 3000000; fake < 3000000 + 1500; ++fake) {
    const int32_t type = RawClient::connectType(fake);
    while (forger.send(forger.requestQueue, message(type, kServer, SvMessage::Connect, connectBody(uid, gid))) != 0)
      usleep(200);
  }
  Reply r;
  // The request queue may still be full of the forgeries.
  const int64_t deadline = monotonicMs() + 10000;
  while (honest.request(SvMessage::GetInfo, {16}) != 0 && monotonicMs() < deadline) usleep(200);
  ASSERT_TRUE(honest.receive(r, 10000));
  EXPECT_EQ(r.value, 0);
  msqid_ds ds;
  ASSERT_EQ(msgctl(honest.replyQueue, IPC_STAT, &ds), 0);
  EXPECT_LE(ds.msg_qnum, 4 * Server::kMaxRefusals) << "unread refusals are bounded";
  ASSERT_EQ(honest.request(SvMessage::GetClientsInfo, {1}), 0);
  ASSERT_TRUE(honest.receive(r));
  EXPECT_EQ(r.value, 1) << "the honest client was never taken for dead";
}

// A library client granted large pieces keeps the server busy while
// connects that claim its pid, uid and gid arrive from another process: the
// looks at the request queue name their true sender, so every one is
// refused, and the busy client is answered throughout.
TEST_F(IpcServerTest, ForgedConnectsBesideABusyClientOfLargePiecesAreAllRefused) {
  startTestProcess("mrqsrv_core_test");
  ASSERT_GT(startServer(), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t busy = fork();
  if (busy == 0) {
    close(ready[0]);
    DbConnection *c = DbConnection::findIpc(serverId, "t", true, false, 0);
    auto *ipc = dynamic_cast<IpcConnection *>(c);
    if (ipc == nullptr || c->status() != 0 || ipc->replyPieceBytes() != 8192) _exit(1);
    char one = 1;
    if (write(ready[1], &one, 1) != 1) _exit(2);
    const int64_t until = monotonicMs() + 3000;
    while (monotonicMs() < until) {
      c->begin(SV_SERVER_OBJECT, SvMessage::GetInfo);
      *c << int32_t{1};
      String list;
      if (c->execute() != 0) _exit(3);
      *c >> list;
      if (c->failed()) _exit(4);
    }
    DbConnection::dispose(c);
    _exit(0);
  }
  close(ready[1]);
  char one = 0;
  ASSERT_EQ(read(ready[0], &one, 1), 1);
  close(ready[0]);
  RawClient forger(serverId);
  const int32_t uid = static_cast<int32_t>(geteuid()), gid = static_cast<int32_t>(getegid());
  int refused = 0, accepted = 0;
  for (int i = 0; i < 200; ++i) {
    if (forger.connect(busy, uid, gid) == INT32_MIN) continue;
    if (forger.lastReply.value == -1 && forger.lastReply.code == 33)
      ++refused;
    else
      ++accepted;
  }
  int status = 0;
  ASSERT_EQ(waitpid(busy, &status, 0), busy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(accepted, 0);
  EXPECT_GE(refused, 190) << "the forgeries are answered";
}

// A client that asked for a secret gets it with its id on its own queue,
// and is served only under it: requests under its id without the secret or
// with another (here from another user) go unanswered while it goes on. A
// high half from a client that never asked names no client, and a secret
// reused after its client's disconnect names no one (unanswered, where the
// protocol's type is answered ZombieClient).
TEST_F(IpcServerTest, AClientWithASecretIsServedOnlyUnderIt) {
  ASSERT_GT(startServer(), 0);
  RawClient honest(serverId);
  ASSERT_GT(honest.connectOwn(), 0);
  ASSERT_NE(honest.secret, 0u);
  EXPECT_EQ(honest.idBody,
            (std::vector<int32_t>{1020, IpcConnection::kRequestSecretTag, static_cast<int32_t>(honest.secret)}))
      << "no large pieces asked: the protocol's piece, then the secret";
  Reply r;
  ASSERT_EQ(honest.request(SvMessage::GetInfo, {16}), 0);
  ASSERT_TRUE(honest.receive(r));
  EXPECT_EQ(r.value, 0);
  const uint32_t other = honest.secret ^ 0x10000;
  for (uint32_t seal : {0u, other}) {
    EXPECT_EQ(asUser([&] {
                RawClient f(serverId);
                return f.send(f.requestQueue, message(honest.type(), kServer, SvMessage::GetInfo, {8}), seal) == 0 ? 0 : 1;
              }),
              0);
  }
  ASSERT_EQ(honest.request(SvMessage::GetInfo, {16}), 0);
  ASSERT_TRUE(honest.receive(r));
  EXPECT_EQ(r.value, 0) << "the first reply is that of its own request";
  usleep(100 * 1000);
  EXPECT_EQ(honest.pending(), 0) << "nothing of the forgeries is answered";

  RawClient plain(serverId);
  ASSERT_GT(plain.connect(), 0);
  ASSERT_EQ(plain.send(plain.requestQueue, message(plain.type(), kServer, SvMessage::GetInfo, {8}), 12345), 0);
  ASSERT_EQ(plain.request(SvMessage::GetInfo, {16}), 0);
  ASSERT_TRUE(plain.receive(r));
  EXPECT_EQ(r.value, 0) << "the sealed one named no client";

  const int32_t type = honest.type(), own = honest.ownQueue;
  const uint32_t secret = honest.secret;
  ASSERT_EQ(honest.request(SvMessage::Disconnect, {}), 0);
  msqid_ds ds;
  for (const int64_t end = monotonicMs() + 5000; msgctl(own, IPC_STAT, &ds) == 0 && monotonicMs() < end;) usleep(1000);
  ASSERT_NE(msgctl(own, IPC_STAT, &ds), 0) << "the server removed its queue at the disconnect";
  RawClient after(serverId);
  ASSERT_EQ(after.send(after.requestQueue, message(type, kServer, SvMessage::GetInfo, {16}), secret), 0);
  EXPECT_FALSE(after.receive(type, r, 300)) << "the secret names no one after its client's end";
  ASSERT_EQ(after.send(after.requestQueue, message(type, kServer, SvMessage::GetInfo, {16})), 0);
  ASSERT_TRUE(after.receive(type, r));
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.code, 27) << "ZombieClient";
}

// Connects of this process, proven only by the looks at the request queue,
// beside one busy client at a time: one with a request secret (its requests
// and replies take no look but the one after each reply), and one in the
// protocol's form (every look as before). In rounds that alternate the two,
// the connects beside the sealed client are refused no more often (within
// the noise of a loaded machine) than beside the plain one, and every
// forged connect is refused beside either.
TEST_F(IpcServerTest, ConnectsBesideABusySealedClientAreRefusedNoMoreOftenThanBesideAPlainOne) {
  ASSERT_GT(startServer(), 0);
  constexpr int kRounds = 6, kConnects = 40;
  const int32_t uid = static_cast<int32_t>(geteuid()), gid = static_cast<int32_t>(getegid());
  int refused[2] = {0, 0}, forgedAdmitted = 0;
  std::minstd_rand pause(static_cast<unsigned>(getpid()));
  for (int round = 0; round < kRounds; ++round) {
    for (int sealed = 0; sealed < 2; ++sealed) {
      int ready[2], stop[2];
      ASSERT_EQ(pipe(ready), 0);
      ASSERT_EQ(pipe(stop), 0);
      const pid_t busy = fork();
      if (busy == 0) {
        close(ready[0]);
        close(stop[1]);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        RawClient c(serverId);
        if ((sealed ? c.connectOwn() : c.connect()) <= 0 || (c.secret != 0) != (sealed != 0)) _exit(1);
        if (write(ready[1], "r", 1) != 1) _exit(2);
        Reply r;
        char b;
        while (read(stop[0], &b, 1) < 0) {
          if (c.request(SvMessage::GetInfo, {16}) != 0 || !c.receive(r, 10000)) _exit(3);
        }
        _exit(0);
      }
      close(ready[1]);
      close(stop[0]);
      char b = 0;
      ASSERT_EQ(read(ready[0], &b, 1), 1);
      close(ready[0]);
      for (int i = 0; i < kConnects; ++i) {
        usleep(static_cast<useconds_t>(pause() % 2000));
        RawClient c(serverId);
        const int32_t id = c.connect();
        ASSERT_NE(id, INT32_MIN);
        if (id > 0) {
          ASSERT_EQ(c.request(SvMessage::Disconnect, {}), 0);
        } else {
          EXPECT_EQ(c.lastReply.code, 33);
          ++refused[sealed];
        }
        RawClient forger(serverId);
        if (forger.connect(busy, uid, gid) > 0) ++forgedAdmitted;
      }
      close(stop[1]);
      int status = 0;
      ASSERT_EQ(waitpid(busy, &status, 0), busy);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
  std::printf("connects refused beside a busy client: plain %d, sealed %d of %d each\n", refused[0], refused[1],
              kRounds * kConnects);
  EXPECT_EQ(forgedAdmitted, 0);
  // Runs on a loaded machine put both near one in six, each figure
  // drifting by ten or more with the load; a sealed path that lost the
  // looks a connect needs would leave most of them unproven.
  EXPECT_LE(refused[1], 2 * refused[0] + 12);
}

TEST_F(IpcServerTest, ConcurrentClientsAllGetIn) {
  ASSERT_GT(startServer(), 0);
  constexpr int kClients = 50;
  std::vector<pid_t> kids;
  for (int i = 0; i < kClients; ++i) {
    pid_t p = fork();
    if (p == 0) {
      RawClient c(serverId);
      // A connect is refused when another message came right behind it (the
      // sender cannot be proven) and is retried; under a loaded machine that
      // can take more attempts than the client library's four, so this test
      // allows many: what it shows is that every client gets in and is
      // served, not how often a connect collides.
      int32_t id = -1;
      for (int attempt = 0; attempt < 30 && id <= 0; ++attempt) {
        id = c.connect();
        if (id <= 0) usleep(static_cast<useconds_t>(10000 + (getpid() * 7919) % 40000));
      }
      if (id <= 0) _exit(1);
      Reply r;
      for (int k = 0; k < 1; ++k) {
        if (c.request(SvMessage::BegTransact, {0}) != 0 || !c.receive(r) || r.value != 0) _exit(2);
        if (c.request(SvMessage::EndTransact, {1}) != 0 || !c.receive(r) || r.value != 0) _exit(3);
      }
      _exit(0);
    }
    kids.push_back(p);
  }
  int refused = 0;
  for (pid_t p : kids) {
    int status = 0;
    waitpid(p, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 1) ++refused;
    else EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(refused, 0);
}
