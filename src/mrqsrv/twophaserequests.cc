// Transactions across servers. The client commits the participants before
// the leader, so only the leader can hold the outcome: a participant's
// prepared set is durable from its ReadyToEnd on and is committed only once
// the leader has committed (the leader commits at the participant's request,
// writing its decision record in the same commit); a stamp the leader does
// not know was rolled back. A participant never decides alone.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "itypes/datemisc.h"
#include "mrqsrv/refusals.h"
#include "mrqsrv/server.h"

namespace {

int64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Server names travel in the requests between servers.
constexpr size_t kMaxServerName = 64;

std::unique_ptr<Exception> inDoubt(const std::string &why) { return std::make_unique<CantConvertTable>(stringOf(why)); }

}  // namespace

Answer Server::readyToEnd(Client &c, RequestStream &in) {
  Transaction &t = c.trans;
  String leaderText;
  int32_t servers = 0;
  TimeStamp leaderStamp;
  in >> leaderText >> servers >> leaderStamp;
  std::string leader;
  if (in.failed() || servers < 1 || !textOf(leaderText, leader) || leader.size() > kMaxServerName)
    return refusal(outOfBounds(SvMessage::ReadyToEnd));
  if (!t.isOpen()) return refusal(std::make_unique<NotInTrans>());
  if (!t.mayCommit()) return refusal(std::unique_ptr<Exception>(t.failure().clone()));
  if (t.state() == Transaction::State::Prepared) return Answer{};
  const bool leads = twoPhase_.name.empty() || leader == twoPhase_.name;
  if (!leads) {
    // A set that could never learn its outcome is not prepared.
    if (!twoPhase_.serverIdOf || twoPhase_.serverIdOf(leader) <= 0)
      return refusal(invalid("no server file for the leader " + leader));
    if (!t.pending().empty())
      return refusal(invalid("definitions cannot change in a transaction that another server leads"));
  }
  // Validated as a commit would be.
  Answer a = records_.commitTransaction(c, true);
  if (a.error != nullptr) return a;
  t.prepare();
  t.setAcross(Transaction::Across{leader, leaderStamp, servers, leads, time(nullptr)});
  if (leads) return a;
  twophase::PreparedSet p;
  p.stamp = t.stamp();
  p.mode = static_cast<int32_t>(t.mode());
  p.uid = c.uid;
  p.gid = c.gid;
  p.leader = leader;
  p.leaderStamp = leaderStamp;
  p.servers = servers;
  if (storage_.write({Storage::Write{twophase::keyOf(twophase::kPreparedPrefix, t.stamp()), twophase::encode(p, t.writes())}}) < 0) {
    std::unique_ptr<Exception> why = storageFailure(storage_.errorText());
    records_.endTransaction(c);
    tidyClient(c);
    return refusal(std::move(why));
  }
  return a;
}

Answer Server::endPrepared(Client &c, int32_t commit) {
  if (commit == 0) {
    rollBackPrepared(c, std::string());
    return Answer{};
  }
  askLeader(c, twophase::kDecide);
  c.waitsForLeader = true;
  Answer a;
  a.parked = true;
  return a;
}

Answer Server::toldByPeer(Client &c, int32_t commit) {
  const bool committed = *c.decidedByPeer;
  c.decidedByPeer.reset();
  if (committed == (commit != 0)) return Answer{};
  return refusal(inDoubt(committed ? "the transaction was committed at a participant's request"
                                   : "the transaction was rolled back: its commit at a participant's request failed"));
}

Answer Server::commitLeader(Client &c) {
  const Transaction::Across *x = c.trans.across();
  std::vector<Storage::Write> extra;
  twophase::Decision d;
  const bool record = x != nullptr && x->leads && x->servers > 1;
  const std::string key = twophase::keyOf(twophase::kDecisionPrefix, c.trans.stamp());
  if (record) {
    d.stamp = c.trans.stamp();
    d.uid = c.uid;
    d.servers = x->servers;
    extra.push_back(Storage::Write{key, twophase::encode(d)});
  }
  Answer a = records_.commitTransaction(c, false, std::move(extra));
  if (a.error == nullptr && record) decisions_[key] = d;
  return a;
}

Answer Server::servePeerRequest(Client &c, int32_t kind, RequestStream &in) {
  if (!isAdministrator(c)) return refusal(noPrivilege(SV_SERVER_OBJECT, SvMessage::EndTransact));
  TimeStamp stamp;
  int32_t uid = 0;
  String nameText;
  std::string name;
  in >> stamp >> uid;
  if (kind == twophase::kConfirm) in >> nameText;
  if (in.failed() || kind > twophase::kConfirm ||
      (kind == twophase::kConfirm && (!textOf(nameText, name) || name.empty() || name.size() > kMaxServerName)))
    return refusal(outOfBounds(SvMessage::EndTransact));
  const std::string key = twophase::keyOf(twophase::kDecisionPrefix, stamp);
  auto d = decisions_.find(key);
  if (d != decisions_.end() && d->second.uid != uid) return refusal(noPrivilege(SV_SERVER_OBJECT, SvMessage::EndTransact));
  Answer a;
  if (kind == twophase::kConfirm) {
    // A confirmation of what is forgotten already is no failure.
    if (d == decisions_.end()) return a;
    twophase::Decision next = d->second;
    next.confirmed.insert(name);
    const bool all = static_cast<int32_t>(next.confirmed.size()) >= next.servers - 1;
    const std::optional<std::vector<int32_t>> value = all ? std::nullopt : std::optional(twophase::encode(next));
    if (storage_.write({Storage::Write{key, value}}) < 0) return refusal(storageFailure(storage_.errorText()));
    if (all)
      decisions_.erase(d);
    else
      d->second = std::move(next);
    return a;
  }
  if (d != decisions_.end()) {
    a.value = twophase::kCommitted;
    return a;
  }
  Client *o = nullptr;
  for (Client *x : clients_.all())
    if (!x->holder && x->trans.isOpen() && x->trans.stamp() == stamp) o = x;
  // A stamp this server does not know was rolled back (presumed abort).
  a.value = twophase::kRolledBack;
  if (o == nullptr) return a;
  // Only the transaction of the participant's client's user.
  if (o->uid != uid) return refusal(noPrivilege(SV_SERVER_OBJECT, SvMessage::EndTransact));
  const Transaction::Across *x = o->trans.across();
  a.value = twophase::kUndecided;
  if (kind == twophase::kAsk || o->trans.state() != Transaction::State::Prepared || x == nullptr || !x->leads)
    return a;
  Answer done = commitLeader(*o);
  o->decidedByPeer = done.error == nullptr;
  a.value = done.error == nullptr ? twophase::kCommitted : twophase::kRolledBack;
  if (done.error != nullptr)
    std::fprintf(stderr, "mrqsrv: a commit asked by a participant failed and was rolled back: %s\n",
                 storage_.errorText().c_str());
  records_.endTransaction(*o);
  tidyClient(*o);
  return a;
}

void Server::adoptPrepared(Client &c) {
  Client *h = clients_.add(0, c.uid, c.gid, [this](int32_t id) { return refusalPending(id + 1); }, true);
  h->program = stringOf("prepared");
  h->args = stringOf(c.trans.across()->leader);
  h->trans.takeOver(c.trans);
  records_.handLocks(c.id, h->id);
}

void Server::leavePrepared(Client &c) {
  if (c.trans.participates()) {
    adoptPrepared(c);
    return;
  }
  records_.endTransaction(c);
  tidyClient(c);
}

Client *Server::ownerOf(const TimeStamp &stamp) {
  for (Client *c : clients_.all())
    if (c->trans.participates() && c->trans.stamp() == stamp) return c;
  return nullptr;
}

PeerLink *Server::linkTo(const std::string &server) {
  auto it = peers_.find(server);
  if (it != peers_.end()) return it->second.get();
  const int32_t id = twoPhase_.serverIdOf ? twoPhase_.serverIdOf(server) : 0;
  if (id <= 0 || !twoPhase_.link) return nullptr;
  std::unique_ptr<PeerLink> l = twoPhase_.link(id);
  if (l == nullptr) return nullptr;
  return peers_.emplace(server, std::move(l)).first->second.get();
}

void Server::askLeader(Client &owner, int32_t kind) {
  Transaction::Across *x = owner.trans.across();
  x->nextAsk = time(nullptr) + twoPhase_.askEvery;
  PeerLink *l = linkTo(x->leader);
  if (l == nullptr) {
    logPrepared(owner, "waits: no link to the leader " + x->leader);
    return;
  }
  x->asking = true;
  const TimeStamp stamp = owner.trans.stamp();
  l->ask(SV_SERVER_OBJECT, SvMessage::EndTransact, twophase::requestWords(kind, x->leaderStamp, owner.uid),
         [this, stamp](const PeerLink::Outcome &o) { onLeaderAnswer(stamp, o); });
}

void Server::onLeaderAnswer(const TimeStamp &stamp, const PeerLink::Outcome &o) {
  Client *c = ownerOf(stamp);
  if (c == nullptr) return;  // ended meanwhile
  Transaction::Across *x = c->trans.across();
  x->asking = false;
  if (x->committed) return;
  if (o.reached && o.code == 0 && o.value == twophase::kCommitted) {
    applyCommitted(*c);
    return;
  }
  if (o.reached && o.code == 0 && o.value == twophase::kRolledBack) {
    rollBackPrepared(*c, "the leader " + x->leader + " rolled the transaction back");
    return;
  }
  // Undecided, unreached or refused: it stays prepared and is asked again.
  logPrepared(*c, !o.reached ? "waits: the leader " + x->leader + " does not answer"
                  : o.code != 0 ? "waits: the leader " + x->leader + " refused the question"
                                : "waits: the leader " + x->leader + " has not decided");
}

void Server::applyCommitted(Client &owner) {
  Transaction &t = owner.trans;
  Transaction::Across &x = *t.across();
  x.committed = true;
  const std::string prepared = twophase::keyOf(twophase::kPreparedPrefix, t.stamp());
  const std::string confirm = twophase::keyOf(twophase::kConfirmPrefix, t.stamp());
  const twophase::Confirmation conf{x.leader, x.leaderStamp, owner.uid};
  Answer a = records_.commitTransaction(owner, false,
                               {Storage::Write{prepared, std::nullopt}, Storage::Write{confirm, twophase::encode(conf)}});
  if (a.error != nullptr) {
    // Committed by the leader, so committed here too: the set stays
    // prepared and locked and is written as soon as the storage allows.
    logPrepared(owner, "committed by the leader, not yet written: " + storage_.errorText());
    x.nextAsk = time(nullptr) + 1;
    if (!owner.holder) {
      const bool waiting = owner.waitsForLeader;
      adoptPrepared(owner);
      if (waiting) answerWaiting(owner, Answer{});
    }
    return;
  }
  unconfirmed_[confirm] = Unconfirmed{conf};
  records_.endTransaction(owner);
  finishOwner(owner, Answer{});
  sendConfirmation(confirm);
}

void Server::rollBackPrepared(Client &owner, const std::string &why) {
  const std::string key = twophase::keyOf(twophase::kPreparedPrefix, owner.trans.stamp());
  // A removal that fails leaves a set the next start asks about again: the
  // leader then answers rolled back.
  if (storage_.write({Storage::Write{key, std::nullopt}}) < 0) logPrepared(owner, "removal failed: " + storage_.errorText());
  records_.endTransaction(owner);
  finishOwner(owner, why.empty() ? Answer{} : refusal(inDoubt(why)));
}

void Server::finishOwner(Client &owner, Answer a) {
  if (owner.holder) {
    const int32_t id = owner.id;
    releaseClient(id);
    clients_.remove(id);
    return;
  }
  tidyClient(owner);
  if (owner.waitsForLeader) answerWaiting(owner, std::move(a));
}

void Server::answerWaiting(Client &c, Answer a) {
  c.waitsForLeader = false;
  c.parked.reset();
  lockMgr_.clearWaits(c.id);
  const int32_t id = c.id;
  ReplyStream none;
  if (!reply(c.replyType(), a, none, id)) return;
  if (Client *again = clients_.find(id)) drainBacklog(*again);
}

void Server::sendConfirmation(const std::string &key) {
  auto it = unconfirmed_.find(key);
  if (it == unconfirmed_.end()) return;
  Unconfirmed &u = it->second;
  u.nextAsk = time(nullptr) + twoPhase_.askEvery;
  PeerLink *l = linkTo(u.c.leader);
  if (l == nullptr) return;
  u.asking = true;
  l->ask(SV_SERVER_OBJECT, SvMessage::EndTransact,
         twophase::requestWords(twophase::kConfirm, u.c.leaderStamp, u.c.uid, twoPhase_.name),
         [this, key](const PeerLink::Outcome &o) {
           auto found = unconfirmed_.find(key);
           if (found == unconfirmed_.end()) return;
           found->second.asking = false;
           if (!o.reached || o.code != 0) return;
           if (storage_.write({Storage::Write{key, std::nullopt}}) == 0) unconfirmed_.erase(found);
         });
}

void Server::twoPhaseHousekeeping(time_t now) {
  std::vector<int32_t> ids;
  for (Client *c : clients_.all())
    if (c->trans.state() == Transaction::State::Prepared && c->trans.across() != nullptr) ids.push_back(c->id);
  for (int32_t id : ids) {
    Client *c = clients_.find(id);
    if (c == nullptr || c->trans.across() == nullptr) continue;
    Transaction::Across &x = *c->trans.across();
    if (x.leads) {
      // A leader's prepared set that no one ends rolls back.
      if (now - x.since >= twoPhase_.transTimeout) {
        records_.endTransaction(*c);
        tidyClient(*c);
      }
      continue;
    }
    if (c->waitsForLeader) {
      if (now - c->parkedSince >= lockWait_) {
        // The client is told failure; the set stays prepared, and a holder
        // asks on (the leader may have committed: the outcome is in doubt).
        const std::string why = "the outcome is in doubt: the leader " + x.leader +
                                " has not answered; the transaction stays prepared here";
        adoptPrepared(*c);
        answerWaiting(*c, refusal(inDoubt(why)));
      } else if (!x.asking && now >= x.nextAsk) {
        askLeader(*c, twophase::kDecide);
      }
      continue;
    }
    if (!c->holder || now < x.nextAsk) continue;
    if (x.committed)
      applyCommitted(*c);
    else if (!x.asking)
      askLeader(*c, twophase::kAsk);
  }
  std::vector<std::string> keys;
  for (const auto &[key, u] : unconfirmed_)
    if (!u.asking && now >= u.nextAsk) keys.push_back(key);
  for (const std::string &k : keys) sendConfirmation(k);
}

void Server::pollPeers() {
  std::vector<PeerLink *> links;
  for (auto &[name, l] : peers_) links.push_back(l.get());
  const int64_t now = nowMs();
  for (PeerLink *l : links)
    for (auto &[done, outcome] : l->poll(now)) done(outcome);
}

void Server::logPrepared(Client &owner, const std::string &what) {
  Transaction::Across *x = owner.trans.across();
  const time_t now = time(nullptr);
  if (x != nullptr) {
    if (now - x->lastLog < 30) return;
    x->lastLog = now;
  }
  std::string stamp;
  textOf(owner.trans.stamp().descr(), stamp);
  std::fprintf(stderr, "mrqsrv: prepared transaction %s: %s\n", stamp.c_str(), what.c_str());
  std::fflush(stderr);
}

int32_t Server::recoverTwoPhase(std::string &why) {
  // A transaction's stamp names it in the records and in the requests
  // between servers: the stamps of this run must follow every stamp an
  // earlier run handed out (a restart within the same second would begin
  // that unit's sequence again). Each start stores the second its stamps
  // begin in, the first of a unit of two seconds (stamps count their
  // sequence per unit: see TimeStamp::setNow); the next one begins in the
  // unit after both that one and the clock's.
  // A burst of stamps runs ahead of the clock (TimeStamp::setNow): the
  // floor also follows the latest stamp that a commit or a prepared set
  // stored.
  int32_t floor = toInt(Time("NOW"));
  const auto follow = [&floor](const TimeStamp &s) {
    if (!s.isNull() && toInt(toTime(s)) != INT32_MAX) floor = std::max(floor, toInt(toTime(s)));
  };
  follow(storage_.records().latestTableStamp());
  for (const auto &[key, words] : storage_.twoPhaseRecords()) {
    if (key == twophase::kStampFloorKey && words.size() == 1) floor = std::max(floor, words[0]);
    twophase::PreparedSet p;
    if (key.compare(0, sizeof(twophase::kPreparedPrefix) - 1, twophase::kPreparedPrefix) != 0 ||
        !twophase::decode(words, p))
      continue;
    follow(p.stamp);
    for (const auto &[rk, ch] : p.writes.changes) {
      if (!ch.after) continue;
      follow(ch.after->created);
      follow(ch.after->modified);
    }
  }
  floor = static_cast<int32_t>(floorDiv(floor, 2) * 2 + 2);
  if (storage_.write({Storage::Write{twophase::kStampFloorKey, std::vector<int32_t>{floor}}}) < 0) {
    // Not stored (a full disk): wait until the clock has passed it, so
    // that the next start's clock is past it too.
    while (toInt(Time("NOW")) <= floor) usleep(100000);
  }
  TimeStamp first{toTime(floor)};
  if (lastStamp() < first) lastStamp().setTime(first);
  for (const auto &[key, words] : storage_.twoPhaseRecords()) {
    if (key.compare(0, sizeof(twophase::kPreparedPrefix) - 1, twophase::kPreparedPrefix) == 0) {
      twophase::PreparedSet p;
      if (!twophase::decode(words, p) || (p.mode != 0 && p.mode != 1)) {
        why = "damaged record of a prepared transaction";
        return -1;
      }
      Client *h = clients_.add(0, p.uid, p.gid, {}, true);
      h->program = stringOf("prepared");
      h->args = stringOf(p.leader);
      h->trans.restore(static_cast<Transaction::Mode>(p.mode), p.stamp);
      h->trans.writes() = std::move(p.writes);
      h->trans.setAcross(Transaction::Across{p.leader, p.leaderStamp, p.servers, false, time(nullptr)});
      // Locked again against every other writer, as before the stop.
      const WriteSet &ws = h->trans.writes();
      for (const auto &[rk, ch] : ws.changes) {
        records_.holdExclusive(h->id, rk);
        storage_.records().reserveRecno(rk.first, rk.second);
      }
      for (const auto &[rk, s] : ws.lockedReads) records_.holdExclusive(h->id, rk);
    } else if (key.compare(0, sizeof(twophase::kDecisionPrefix) - 1, twophase::kDecisionPrefix) == 0) {
      twophase::Decision d;
      if (!twophase::decode(words, d)) {
        why = "damaged decision record";
        return -1;
      }
      decisions_[key] = std::move(d);
    } else if (key.compare(0, sizeof(twophase::kConfirmPrefix) - 1, twophase::kConfirmPrefix) == 0) {
      twophase::Confirmation conf;
      if (!twophase::decode(words, conf)) {
        why = "damaged confirmation record";
        return -1;
      }
      unconfirmed_[key] = Unconfirmed{conf};
    }
  }
  return 0;
}
