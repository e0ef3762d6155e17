// Feeds buffers as a client could put them on the request and continuation
// queues to the server's dispatch, without IPC: walking, piece assembly and
// every request's argument reading must hold whatever the words are. The
// replies must carry only exception codes a client knows.
//
// Input: a sequence of chunks, each one selector byte (bit 0: continuation
// queue; bits 1-2: the type: 0 the known client, 1 a connect, 2 the next
// four bytes, 3 an unknown client; bit 3: the administrator client instead,
// which may send the requests between servers), one byte of words n, then n
// words. The server is named "fuzz" and knows a leader "lead" that never
// answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "testenv/startup.h"
#include "mrqsrv/replychannel.h"
#include "mrqsrv/server.h"
#include "mrqsrv/storage.h"

namespace {

class CheckingChannel : public ReplyChannel {
 public:
  int32_t sendReply(int32_t, int32_t, int16_t code, const std::vector<int32_t> &, int32_t, bool) override {
    if (code < 0 || code > static_cast<int16_t>(EXCEPTION_MAX_CODE)) __builtin_trap();
    return 0;
  }
  int32_t sendGoAhead(int32_t) override { return 0; }
  void drain(int32_t) override {}
};

std::string gDir;

void removeDir() { std::filesystem::remove_all(gDir); }

Storage &storage() {
  static Storage *s = [] {
    char tmpl[] = "/tmp/request_fuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    gDir = tmpl;
    atexit(removeDir);
    auto *st = new Storage;
    if (st->open(gDir + "/db") != 0) abort();
    return st;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The server runs started: the readers of expressions name their faults
  // with message texts.
  startFuzzProcess("request_fuzz");
  CheckingChannel channel;
  uint32_t next = 100;
  Server server(channel, storage(), 0, [&next] { return next++; });
  Server::TwoPhaseSetup twoPhase;
  twoPhase.name = "fuzz";
  twoPhase.serverIdOf = [](const std::string &n) { return n == "lead" ? 1 : 0; };
  twoPhase.link = [](int32_t) { return std::unique_ptr<PeerLink>(); };
  server.setTwoPhase(std::move(twoPhase));
  Client *known = server.clients().add(getpid(), 4242, 4242);
  const int32_t knownType = known->replyType();
  const int32_t adminType = server.clients().add(getpid(), 0, 0)->replyType();
  size_t pos = 0;
  while (pos + 2 <= size && !server.stopAdmitted()) {
    const uint8_t sel = data[pos];
    size_t words = data[pos + 1];
    pos += 2;
    int32_t type = knownType;
    switch ((sel >> 1) & 3) {
      case 1:
        type = (static_cast<int32_t>(getpid()) | kConnectTypeBit) + 1;
        break;
      case 2:
        if (pos + 4 > size) return 0;
        memcpy(&type, data + pos, 4);
        pos += 4;
        break;
      case 3:
        type = knownType + 1;
        break;
    }
    if (sel & 8) type = adminType;
    words = std::min(words, (size - pos) / 4);
    IpcBuffer b;
    b.words[0] = type;
    b.nWords = static_cast<int32_t>(1 + std::min<size_t>(words, kIpcBufferWords - 1));
    memcpy(&b.words[1], data + pos, static_cast<size_t>(b.nWords - 1) * 4);
    pos += words * 4;
    if (sel & 1) {
      server.onContinuation(b);
    } else {
      server.onRequestBuffer(b, false);
    }
  }
  server.housekeeping(time(nullptr));
  return 0;
}
