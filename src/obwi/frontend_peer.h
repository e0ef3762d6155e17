// Test support: a front-end peer, a process of its own at the other end of a
// socket, speaking the packets of the packet connection in raw bytes. It
// records every packet it receives (its op and its body bytes) and answers
// from a script: for each received op, the next of its scripted replies (a
// raw body sent back as one packet), or a close of the socket. When the
// socket ends (or it closes it) it hands its recording back over a pipe.
#pragma once

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

struct PeerPacket {
  int16_t op;
  std::string body;
  bool operator==(const PeerPacket &) const = default;
};

// Raw body words and texts, in this machine's order (the peer and the
// connection share the machine).
struct RawBody {
  std::string bytes;
  RawBody &word(int32_t v) {
    bytes.append(reinterpret_cast<const char *>(&v), 4);
    return *this;
  }
  // A String: its length as a long, then the characters padded to a word.
  RawBody &text(const std::string &s) {
    word(static_cast<int32_t>(s.size()));
    bytes += s;
    bytes.append((4 - s.size() % 4) % 4, '\0');
    return *this;
  }
};

class FrontEndPeer {
 public:
  // A reply with close set ends the peer instead of answering.
  struct Reply {
    std::string body;
    bool close = false;
  };

  FrontEndPeer() = default;
  void on(int16_t op, const RawBody &body) { script_[op].push_back(Reply{body.bytes, false}); }
  void closeOn(int16_t op) { script_[op].push_back(Reply{std::string(), true}); }

  // Starts the peer on a socket pair; returns the other end.
  int start() {
    int sv[2];
    int rec[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || pipe(rec) != 0) return -1;
    pid_ = fork();
    if (pid_ == 0) {
      close(sv[0]);
      close(rec[0]);
      run(sv[1], rec[1]);
      _exit(0);
    }
    close(sv[1]);
    close(rec[1]);
    record_ = rec[0];
    return sv[0];
  }

  // Waits for the peer's end (the caller has closed its end) and gives the
  // packets it received.
  std::vector<PeerPacket> finish() {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = read(record_, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    close(record_);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::vector<PeerPacket> got;
    size_t at = 0;
    while (at + 6 <= all.size()) {
      PeerPacket p;
      uint32_t len;
      std::memcpy(&p.op, all.data() + at, 2);
      std::memcpy(&len, all.data() + at + 2, 4);
      at += 6;
      p.body = all.substr(at, len);
      at += len;
      got.push_back(p);
    }
    return got;
  }

 private:
  static bool readAll(int fd, char *p, size_t n) {
    while (n > 0) {
      const ssize_t k = read(fd, p, n);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  static void writeAll(int fd, const std::string &s) {
    size_t at = 0;
    while (at < s.size()) {
      const ssize_t k = write(fd, s.data() + at, s.size() - at);
      if (k <= 0) return;
      at += static_cast<size_t>(k);
    }
  }

  void run(int sd, int rec) {
    for (;;) {
      char header[12];
      if (!readAll(sd, header, sizeof header)) break;
      int16_t op;
      uint16_t len;
      std::memcpy(&op, header + 8, 2);
      std::memcpy(&len, header + 10, 2);
      std::string body(len & 0x3fff, '\0');
      if (!readAll(sd, body.data(), body.size())) break;
      std::string entry(reinterpret_cast<const char *>(&op), 2);
      const uint32_t n = static_cast<uint32_t>(body.size());
      entry.append(reinterpret_cast<const char *>(&n), 4);
      entry += body;
      writeAll(rec, entry);
      auto it = script_.find(op);
      if (it == script_.end() || it->second.empty()) continue;
      const Reply r = it->second.front();
      it->second.pop_front();
      if (r.close) break;
      std::string packet(8, '\xff');
      const int16_t replyOp = -1;
      const uint16_t replyLen = static_cast<uint16_t>(r.body.size());
      packet.append(reinterpret_cast<const char *>(&replyOp), 2);
      packet.append(reinterpret_cast<const char *>(&replyLen), 2);
      packet += r.body;
      writeAll(sd, packet);
    }
    close(sd);
    close(rec);
  }

  std::map<int16_t, std::deque<Reply>> script_;
  pid_t pid_ = -1;
  int record_ = -1;
};
