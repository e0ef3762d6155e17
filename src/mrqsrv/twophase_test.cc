// Transactions across servers without processes: the durable records read
// back (and refused when damaged), the requests between servers word for
// word, the leader's side of them through the dispatch, and a participant
// and its leader as two servers in one process, joined by a link that
// hands each request to the leader's dispatch (or loses it).
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "itypes/num.h"
#include "mrqsrv/catalog_testutil.h"
#include "mrqsrv/mrqsrv_testutil.h"
#include "mrqsrv/replystream.h"
#include "mrqsrv/server.h"
#include "mrqsrv/twophase.h"
#include "testenv/startup.h"

using namespace mrqsrv_test;

namespace {

constexpr int32_t kServer = SV_SERVER_OBJECT;
constexpr int16_t kNoPrivilege = 3, kLocked = 4, kCantConvertTable = 16, kMsgOutOfBounds = 18;
constexpr uid_t kAdmin = 54321;  // the servers' own user
constexpr int32_t kUser = 1000;

TimeStamp knownStamp() {
  TimeStamp t(toTime(1000));
  t.setNSec(3);
  t.setUserId(9);
  return t;
}

TEST(TwoPhaseRecords, APreparedSetReadsBackAndADamagedOneIsRefused) {
  twophase::PreparedSet p;
  p.stamp = knownStamp();
  p.mode = 1;
  p.uid = 1000;
  p.gid = 100;
  p.leader = "beta";
  p.leaderStamp = knownStamp();
  p.servers = 2;
  const RecordKey k7(5, 7), k8(5, 8);
  const std::pair<int32_t, int32_t> bx(5, 0x01000000);
  WriteSet ws;
  StoredRecord r;
  r.recno = 7;
  r.fields = std::string("abc\0d", 5);
  ws.changes[k7].after = r;
  ws.changes[k8].existed = true;  // a deletion
  ws.changes[k8].seenStamp = knownStamp();
  ws.lockedReads[RecordKey(6, 1)] = knownStamp();
  const std::vector<int32_t> words = twophase::encode(p, ws);
  twophase::PreparedSet back;
  ASSERT_TRUE(twophase::decode(words, back));
  EXPECT_EQ(back.leader, "beta");
  EXPECT_EQ(back.servers, 2);
  EXPECT_EQ(back.mode, 1);
  EXPECT_EQ(back.uid, 1000);
  EXPECT_TRUE(back.stamp == p.stamp);
  ASSERT_EQ(back.writes.changes.size(), 2u);
  EXPECT_EQ(back.writes.changes[k7].after->fields, r.fields);
  EXPECT_FALSE(back.writes.changes[k8].after.has_value());
  EXPECT_TRUE(back.writes.changes[k8].existed);
  EXPECT_EQ(back.writes.touched[5].numbers(), (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(back.writes.lockedReads.size(), 1u);
  EXPECT_EQ(words.back(), 0) << "no built indexes: their entries lie in the temporary environment";
  // A set written when it still carried a build's entries (class, index,
  // cleared, one entry of an 8-byte image) reads back without them.
  std::vector<int32_t> withBuild(words.begin(), words.end() - 1);
  for (int32_t w : {1, bx.first, bx.second, 1, 1, 8, 0x6b, 0x07000000, 7}) withBuild.push_back(w);
  ASSERT_TRUE(twophase::decode(withBuild, back));
  EXPECT_TRUE(back.writes.rebuilt.empty());
  EXPECT_EQ(back.writes.changes.size(), 2u);
  withBuild.pop_back();
  EXPECT_FALSE(twophase::decode(withBuild, back)) << "cut inside the old section";
  // Every cut, a word more, another format or a count past the words.
  for (size_t n = 0; n < words.size(); ++n)
    EXPECT_FALSE(twophase::decode(std::vector<int32_t>(words.begin(), words.begin() + n), back)) << n;
  std::vector<int32_t> longer = words;
  longer.push_back(0);
  EXPECT_FALSE(twophase::decode(longer, back));
  std::vector<int32_t> other = words;
  other[0] ^= 1;
  EXPECT_FALSE(twophase::decode(other, back));
  std::vector<int32_t> huge = words;
  huge[11] = 0x7fffffff;  // the count of changes
  EXPECT_FALSE(twophase::decode(huge, back));
}

TEST(TwoPhaseRecords, DecisionsAndConfirmationsReadBack) {
  twophase::Decision d{knownStamp(), 1000, 3, {"alpha"}};
  twophase::Decision db;
  std::vector<int32_t> w = twophase::encode(d);
  ASSERT_TRUE(twophase::decode(w, db));
  EXPECT_EQ(db.confirmed, d.confirmed);
  EXPECT_EQ(db.servers, 3);
  w.pop_back();
  EXPECT_FALSE(twophase::decode(w, db));
  twophase::Confirmation c{"beta", knownStamp(), 1000};
  twophase::Confirmation cb;
  w = twophase::encode(c);
  ASSERT_TRUE(twophase::decode(w, cb));
  EXPECT_EQ(cb.leader, "beta");
  EXPECT_EQ(cb.uid, 1000);
  w.push_back(1);
  EXPECT_FALSE(twophase::decode(w, cb));
  EXPECT_FALSE(twophase::decode(std::vector<int32_t>{}, cb));
}

TEST(TwoPhaseRecords, TheRequestsBetweenServersWordForWord) {
  const int32_t stampWord = 3 << 16 | 9;
  EXPECT_EQ(twophase::requestWords(twophase::kDecide, knownStamp(), 1000),
            (std::vector<int32_t>{2, 1000, stampWord, 1000}));
  EXPECT_EQ(twophase::requestWords(twophase::kAsk, knownStamp(), 0), (std::vector<int32_t>{3, 1000, stampWord, 0}));
  EXPECT_EQ(twophase::requestWords(twophase::kConfirm, knownStamp(), 7, "alpha"),
            join({{4, 1000, stampWord, 7}, stringWords("alpha")}));
  // A record's key holds the stamp's wire words.
  EXPECT_EQ(twophase::keyOf(twophase::kDecisionPrefix, knownStamp()),
            std::string("2pc/decision/") + std::string("\xe8\x03\0\0\x09\0\x03\0", 8));
}

// One server of the pair: its storage in a directory of its own, a memory
// channel, and clients added by hand.
struct Node {
  explicit Node(const std::string &dir) : dir(dir) {}
  void start(Server::TwoPhaseSetup setup) {
    server.reset();
    storage.close();
    ASSERT_EQ(storage.open(dir), 0) << storage.errorText();
    server = std::make_unique<Server>(channel, storage, kAdmin);
    server->setLockLimits(3, 1, 100);
    server->setTwoPhase(std::move(setup));
    std::string why;
    ASSERT_EQ(server->recoverTwoPhase(why), 0) << why;
  }
  Client &client(int32_t uid) { return *server->clients().add(getpid(), uid, uid); }
  // A request; its reply, or code -1 when none came (parked).
  Reply ask(const Client &c, int32_t object, SvMessage op, const std::vector<int32_t> &data) {
    const size_t before = channel.replies.size();
    server->onRequestBuffer(bufferOf(message(c.replyType(), object, op, data)), false);
    if (channel.replies.size() == before) {
      Reply none;
      none.code = -1;
      return none;
    }
    return channel.replies.back();
  }
  void tell(const Client &c, int32_t object, SvMessage op, const std::vector<int32_t> &data) {
    server->onRequestBuffer(bufferOf(message(c.replyType(), object, op, data)), false);
  }
  // Schema "bank" and table Acct (name char 10, bal number 5; index 0
  // unique on name) holding "acc" 100; the table object of c.
  int32_t makeAcct(const Client &c) {
    const int32_t s = ask(c, kServer, SvMessage::Attach, join({{16, 0, 1}, stringWords("bank"), stringWords("")})).value;
    const int32_t t = ask(c, s, SvMessage::Attach, tableCreate("Acct", {{"name", 1, 10}, {"bal", 0, 5}})).value;
    EXPECT_EQ(ask(c, t, SvMessage::Create, indexCreate("byname", 0x12, {{0, 1, 0, 0}})).value, 0);
    tell(c, t, SvMessage::AddRecord, join({{1}, stringWords("acc"), numWords("100")}));
    return t;
  }
  int32_t acct(const Client &c) {
    const int32_t s = ask(c, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("bank")})).value;
    return ask(c, s, SvMessage::Attach, join({{32, 1, 0}, stringWords("Acct"), {0}})).value;
  }
  // The balance words of "acc" as others see them.
  std::vector<int32_t> balance(const Client &c, int32_t t) {
    Reply r = ask(c, t, SvMessage::GetRecord, join({{0, 1 << 7, -1, 0, 0}, stringWords("acc")}));
    return r.body.size() > 3 ? std::vector<int32_t>(r.body.begin() + 5, r.body.end()) : std::vector<int32_t>{};
  }
  std::string dir;
  Storage storage;
  MemoryChannel channel;
  std::unique_ptr<Server> server;
};

// A link that gives each request to the leader's dispatch as its
// administrator client; down, every request goes unanswered.
class DirectLink : public PeerLink {
 public:
  DirectLink(Node &leader, bool &down, bool &dropConfirms) : leader_(leader), down_(down), dropConfirms_(dropConfirms) {}
  void ask(int32_t objectId, SvMessage op, std::vector<int32_t> words, Done done) override {
    queue_.push_back({objectId, op, std::move(words), std::move(done)});
  }
  std::vector<std::pair<Done, Outcome>> poll(int64_t) override {
    std::vector<std::pair<Done, Outcome>> ended;
    for (Request &q : queue_) {
      Outcome o;
      if (!down_ && !(dropConfirms_ && q.words[0] == twophase::kConfirm)) {
        if (admin_ == 0 || leader_.server->clients().find(admin_) == nullptr) admin_ = leader_.client(kAdmin).id;
        Reply r = leader_.ask(*leader_.server->clients().find(admin_), q.objectId, q.op, q.words);
        o = Outcome{true, r.value, r.code};
      }
      ended.emplace_back(std::move(q.done), o);
    }
    queue_.clear();
    return ended;
  }
  bool busy() const override { return !queue_.empty(); }

 private:
  struct Request {
    int32_t objectId;
    SvMessage op;
    std::vector<int32_t> words;
    Done done;
  };
  Node &leader_;
  bool &down_;
  bool &dropConfirms_;
  int32_t admin_ = 0;
  std::vector<Request> queue_;
};

class TwoPhaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startTestProcess("mrqsrv_core_test");
    char tmpl[] = "/tmp/mrqsrv-twophase.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    alpha = std::make_unique<Node>(dir + "/alpha");
    beta = std::make_unique<Node>(dir + "/beta");
    startBeta();
    startAlpha();
    Client &oa = alpha->client(kUser), &ob = beta->client(kUser);
    alpha->makeAcct(oa);
    beta->makeAcct(ob);
  }
  void TearDown() override {
    alpha.reset();
    beta.reset();
    std::filesystem::remove_all(dir);
  }
  Server::TwoPhaseSetup setup(const std::string &name) {
    Server::TwoPhaseSetup s;
    s.name = name;
    s.serverIdOf = [](const std::string &n) { return n == "alpha" || n == "beta" ? 1 : 0; };
    s.link = [this](int32_t) -> std::unique_ptr<PeerLink> {
      return std::make_unique<DirectLink>(*beta, betaDown, dropConfirms);
    };
    s.transTimeout = 8;
    return s;
  }
  void startAlpha() { alpha->start(setup("alpha")); }
  void startBeta() { beta->start(setup("beta")); }
  // Runs the periodic work of alpha seconds ahead, then what its links bring.
  void later(int seconds) {
    alpha->server->housekeeping(time(nullptr) + seconds);
    alpha->server->pollPeers();
  }
  // A client's transaction on both up to both ReadyToEnd: "acc" 70 on
  // alpha, 130 on beta.
  struct Pair {
    Client *a, *b;
    std::vector<int32_t> stampB;
  };
  Pair prepareBoth() {
    Pair p;
    p.a = &alpha->client(kUser);
    p.b = &beta->client(kUser);
    const int32_t ta = alpha->acct(*p.a), tb = beta->acct(*p.b);
    EXPECT_EQ(alpha->ask(*p.a, kServer, SvMessage::BegTransact, {0}).code, 0);
    p.stampB = beta->ask(*p.b, kServer, SvMessage::BegTransact, {0}).body;
    alpha->tell(*p.a, ta, SvMessage::UpdateRecord, join({{1}, stringWords("acc"), {1, 0}, numWords("70"), {-1}}));
    beta->tell(*p.b, tb, SvMessage::UpdateRecord, join({{1}, stringWords("acc"), {1, 0}, numWords("130"), {-1}}));
    const std::vector<int32_t> ready = join({stringWords("beta"), {2}, p.stampB});
    EXPECT_EQ(alpha->ask(*p.a, kServer, SvMessage::ReadyToEnd, ready).code, 0);
    EXPECT_EQ(beta->ask(*p.b, kServer, SvMessage::ReadyToEnd, ready).code, 0);
    return p;
  }
  std::vector<int32_t> alphaBalance() {
    Client &o = alpha->client(kUser);
    return alpha->balance(o, alpha->acct(o));
  }
  std::vector<int32_t> betaBalance() {
    Client &o = beta->client(kUser);
    return beta->balance(o, beta->acct(o));
  }
  // A lock of alpha's "acc" by another client, without waiting.
  int16_t alphaLock() {
    Client &o = alpha->client(kUser);
    const int32_t t = alpha->acct(o);
    alpha->ask(o, kServer, SvMessage::BegTransact, {0});
    return alpha->ask(o, t, SvMessage::GetRecord, join({{0, (1 << 7) | 1 | 2, 0, 0, 0}, stringWords("acc")})).code;
  }
  Reply peer(Node &n, uid_t uid, const std::vector<int32_t> &words) {
    return n.ask(n.client(static_cast<int32_t>(uid)), kServer, SvMessage::EndTransact, words);
  }

  std::string dir;
  std::unique_ptr<Node> alpha, beta;
  bool betaDown = false;
  bool dropConfirms = false;
};

}  // namespace

TEST_F(TwoPhaseTest, TheLeaderAnswersOnlyAdministratorsAboutTheirClientsStamps) {
  Pair p = prepareBoth();
  const std::vector<int32_t> ask = join({{twophase::kAsk}, p.stampB, {kUser}});
  const std::vector<int32_t> decide = join({{twophase::kDecide}, p.stampB, {kUser}});
  EXPECT_EQ(peer(*beta, kUser, decide).code, kNoPrivilege) << "not an administrator";
  EXPECT_EQ(peer(*beta, kAdmin, join({{twophase::kDecide}, p.stampB, {kUser + 1}})).code, kNoPrivilege)
      << "another user's stamp";
  EXPECT_EQ(peer(*beta, kAdmin, {twophase::kDecide, p.stampB[0]}).code, kMsgOutOfBounds);
  EXPECT_EQ(peer(*beta, kAdmin, join({{5}, p.stampB, {kUser}})).code, kMsgOutOfBounds);
  EXPECT_EQ(peer(*beta, kAdmin, join({{twophase::kConfirm}, p.stampB, {kUser}})).code, kMsgOutOfBounds) << "no name";
  EXPECT_EQ(peer(*beta, kAdmin, join({{twophase::kAsk}, {1, 2}, {kUser}})).value, twophase::kRolledBack)
      << "a stamp it does not know";
  EXPECT_EQ(peer(*beta, kAdmin, ask).value, twophase::kUndecided);
  EXPECT_EQ(peer(*beta, 0, decide).value, twophase::kCommitted);
  EXPECT_EQ(betaBalance(), numWords("130"));
  EXPECT_EQ(beta->ask(*p.b, kServer, SvMessage::EndTransact, {1}).code, 0) << "committed already";
  EXPECT_EQ(peer(*beta, kAdmin, ask).value, twophase::kCommitted);
  // Kept across a restart until the participant confirms.
  startBeta();
  EXPECT_EQ(peer(*beta, kAdmin, ask).value, twophase::kCommitted);
  EXPECT_EQ(peer(*beta, kAdmin, join({ask, stringWords("")})).value, twophase::kCommitted) << "a longer ask";
  EXPECT_EQ(peer(*beta, kAdmin, join({{twophase::kConfirm}, p.stampB, {kUser}, stringWords("alpha")})).code, 0);
  EXPECT_EQ(peer(*beta, kAdmin, ask).value, twophase::kRolledBack) << "forgotten";
}

TEST_F(TwoPhaseTest, AnOpenUnpreparedLeaderIsUndecidedAndAPreparedOneRollsBackAtItsTimeOut) {
  Client &b = beta->client(kUser);
  const std::vector<int32_t> stamp = beta->ask(b, kServer, SvMessage::BegTransact, {0}).body;
  EXPECT_EQ(peer(*beta, kAdmin, join({{twophase::kDecide}, stamp, {kUser}})).value, twophase::kUndecided);
  EXPECT_EQ(beta->ask(b, kServer, SvMessage::ReadyToEnd, join({stringWords("beta"), {2}, stamp})).code, 0);
  beta->server->housekeeping(time(nullptr) + 9);
  EXPECT_EQ(peer(*beta, kAdmin, join({{twophase::kAsk}, stamp, {kUser}})).value, twophase::kRolledBack);
  EXPECT_EQ(beta->ask(b, kServer, SvMessage::EndTransact, {1}).code, 14) << "NotInTrans";
}

TEST_F(TwoPhaseTest, TheParticipantCommitsOnceTheLeaderHasAndConfirms) {
  Pair p = prepareBoth();
  // Prepared, the transaction takes no more changes (its set is on disk).
  EXPECT_EQ(alpha->ask(*p.a, alpha->acct(*p.a), SvMessage::AddRecordTest, join({stringWords("late"), numWords("1")}))
                .code,
            35);
  EXPECT_EQ(alpha->ask(*p.a, kServer, SvMessage::EndTransact, {1}).code, -1) << "parked for the leader";
  alpha->server->pollPeers();
  EXPECT_EQ(alpha->channel.replies.back().code, 0);
  EXPECT_EQ(alphaBalance(), numWords("70"));
  EXPECT_EQ(betaBalance(), numWords("130"));
  EXPECT_EQ(beta->ask(*p.b, kServer, SvMessage::EndTransact, {1}).code, 0);
  alpha->server->pollPeers();  // the confirmation
  EXPECT_EQ(peer(*beta, kAdmin, join({{twophase::kAsk}, p.stampB, {kUser}})).value, twophase::kRolledBack)
      << "confirmed and forgotten";
}

TEST_F(TwoPhaseTest, ALostConfirmationIsSentAgainAfterARestart) {
  Pair p = prepareBoth();
  dropConfirms = true;
  alpha->ask(*p.a, kServer, SvMessage::EndTransact, {1});
  alpha->server->pollPeers();
  alpha->server->pollPeers();
  EXPECT_EQ(alpha->channel.replies.back().code, 0);
  EXPECT_EQ(peer(*beta, kAdmin, join({{twophase::kAsk}, p.stampB, {kUser}})).value, twophase::kCommitted);
  startAlpha();
  dropConfirms = false;
  later(5);
  EXPECT_EQ(peer(*beta, kAdmin, join({{twophase::kAsk}, p.stampB, {kUser}})).value, twophase::kRolledBack);
  EXPECT_EQ(alphaBalance(), numWords("70"));
}

TEST_F(TwoPhaseTest, AnUnansweredParticipantIsInDoubtAndFollowsTheLeaderLater) {
  Pair p = prepareBoth();
  betaDown = true;
  alpha->ask(*p.a, kServer, SvMessage::EndTransact, {1});
  alpha->server->pollPeers();
  const size_t before = alpha->channel.replies.size();
  later(5);  // past "lockwait"
  ASSERT_EQ(alpha->channel.replies.size(), before + 1);
  EXPECT_EQ(alpha->channel.replies.back().code, kCantConvertTable);
  EXPECT_EQ(alphaLock(), kLocked) << "held while in doubt";
  // The client goes on with a new transaction; a holder keeps the set.
  EXPECT_EQ(alpha->ask(*p.a, kServer, SvMessage::BegTransact, {0}).code, 0);
  EXPECT_EQ(alpha->ask(*p.a, kServer, SvMessage::EndTransact, {1}).code, 0);
  // The leader decides (its client's commit) and comes back.
  EXPECT_EQ(beta->ask(*p.b, kServer, SvMessage::EndTransact, {1}).code, 0);
  betaDown = false;
  later(5);
  EXPECT_EQ(alphaBalance(), numWords("70"));
  EXPECT_EQ(alphaLock(), 0);
}

TEST_F(TwoPhaseTest, APreparedSetOutlivesItsClientAndARestart) {
  Pair p = prepareBoth();
  alpha->tell(*p.a, kServer, SvMessage::Disconnect, {});
  EXPECT_EQ(alphaLock(), kLocked);
  startAlpha();  // as after a crash: read back from the disk
  EXPECT_EQ(alphaLock(), kLocked);
  later(3);  // beta has not decided: it stays
  EXPECT_EQ(alphaLock(), kLocked);
  // beta's client begins anew: beta rolls back, and alpha follows.
  EXPECT_EQ(beta->ask(*p.b, kServer, SvMessage::BegTransact, {0}).code, 0);
  later(3);
  EXPECT_EQ(alphaLock(), 0);
  EXPECT_EQ(alphaBalance(), numWords("100"));
}

TEST_F(TwoPhaseTest, AStartsStampsFollowStoredStampsThatRanAheadOfTheClock) {
  // A burst of stamps ran far ahead of the clock; a start soon after (a new
  // process: no last stamp) must not hand out what was stored again.
  const auto restart = [this] {
    lastStamp() = TimeStamp();
    startAlpha();
    TimeStamp next;
    next.setNow();
    return next;
  };
  // Committed at once, outside a transaction.
  lastStamp().setTime(TimeStamp(toTime(toInt(Time("NOW")) + 1000)));
  Client &c = alpha->client(kUser);
  alpha->tell(c, alpha->acct(c), SvMessage::UpdateRecord,
              join({{1}, stringWords("acc"), {1, 0}, numWords("90"), {-1}}));
  ASSERT_EQ(alphaBalance(), numWords("90"));
  const TimeStamp committed = lastStamp();
  EXPECT_GT(restart(), committed);
  // Held by a prepared set.
  const TimeStamp ahead(toTime(toInt(Time("NOW")) + 3000));
  lastStamp().setTime(ahead);
  prepareBoth();
  EXPECT_GT(restart(), ahead);
}

TEST_F(TwoPhaseTest, ACommittedLeadersParticipantWaitsForSpaceAndNeverRollsBack) {
  Pair p = prepareBoth();
  alpha->storage.failCommitsWith(MDB_MAP_FULL);
  alpha->ask(*p.a, kServer, SvMessage::EndTransact, {1});
  alpha->server->pollPeers();
  EXPECT_EQ(alpha->channel.replies.back().code, 0) << "the leader committed: so is it";
  EXPECT_EQ(alphaBalance(), numWords("100")) << "not yet written";
  EXPECT_EQ(alphaLock(), kLocked);
  later(3);
  EXPECT_EQ(alphaLock(), kLocked);
  alpha->storage.failCommitsWith(0);
  later(3);
  EXPECT_EQ(alphaBalance(), numWords("70"));
}
