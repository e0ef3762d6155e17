/*
 * Keeps the server's table of clients: adding one draws a random free id, and removing one puts
 * its id in a quarantine queue that later draws consult. The map owns the clients, so the pointers
 * given out hold until that client is removed. Holders sit in the same map but are counted apart,
 * so they take no room from real clients.
 */
#include "mrqsrv/clients.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/random.h>

#include "misc/assertion.h"

namespace {

uint32_t secureRandom() {
  uint32_t v = 0;
  while (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    OB_ASSERT(errno == EINTR);
  }
  return v;
}

// More released ids than this are not remembered (the oldest go first).
constexpr size_t kMaxRemembered = 65536;

}  // namespace

ClientTable::ClientTable(std::function<uint32_t()> random) : random_(random ? std::move(random) : secureRandom) {}

// Removal appends with the current time, so the front is the oldest and trimming can stop at the
// first entry to keep. An id released at second 100 is still refused at 159 and free again at 160.
bool ClientTable::quarantined(int32_t id, time_t now) {
  while (!released_.empty() &&
         (released_.size() > kMaxRemembered || now - released_.front().second >= kQuarantineSeconds))
    released_.pop_front();
  return std::any_of(released_.begin(), released_.end(), [id](const auto &r) { return r.first == id; });
}

int32_t ClientTable::drawId(const std::function<bool(int32_t)> &excluded) {
  const time_t now = time(nullptr);
  for (;;) {
    // 30 random bits; 0 is not an id.
    int32_t id = static_cast<int32_t>(random_() & kMaxClientId);
    if (id != 0 && clients_.count(id) == 0 && !quarantined(id, now) && !(excluded && excluded(id))) return id;
  }
}

Client *ClientTable::add(pid_t pid, int32_t uid, int32_t gid, const std::function<bool(int32_t)> &excluded,
                         bool holder) {
  // size() includes holders, so they are taken off: 1030 entries with 10 holders are 1020 clients,
  // and one more fits.
  if (!holder && size() - holders_ >= kMaxClients) return nullptr;
  holders_ += holder ? 1 : 0;
  auto c = std::make_unique<Client>();
  c->id = drawId(excluded);
  c->pid = pid;
  c->uid = uid;
  c->gid = gid;
  c->holder = holder;
  Client *p = c.get();
  clients_.emplace(p->id, std::move(c));
  return p;
}

int32_t ClientTable::countOf(int32_t uid) const {
  return static_cast<int32_t>(std::count_if(clients_.begin(), clients_.end(), [uid](const auto &c) {
    return !c.second->holder && c.second->uid == uid;
  }));
}

Client *ClientTable::find(int32_t id) {
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : it->second.get();
}

void ClientTable::remove(int32_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  // Read before the erase, which destroys the client.
  holders_ -= it->second->holder ? 1 : 0;
  clients_.erase(it);
  released_.emplace_back(id, time(nullptr));
}

bool ClientTable::recentlyReleased(int32_t id) { return quarantined(id, time(nullptr)); }

std::vector<Client *> ClientTable::all() {
  std::vector<Client *> v;
  for (auto &[id, c] : clients_) v.push_back(c.get());
  return v;
}

std::vector<int32_t> ClientTable::vanished() {
  std::vector<int32_t> v;
  // Signal 0 only probes. EPERM means the process exists under another user, so ESRCH alone counts
  // as gone.
  for (auto &[id, c] : clients_)
    if (!c->holder && kill(c->pid, 0) < 0 && errno == ESRCH) v.push_back(id);
  return v;
}

bool ClientTable::anyPartial() const {
  return std::any_of(clients_.begin(), clients_.end(), [](const auto &e) { return e.second->partial != nullptr; });
}

String ClientTable::keep(const String &s) {
  if (!s || s.length() <= kMaxDeclaredText) return s;
  return String(s, kMaxDeclaredText);
}
