// ShTube: the registered object that carries a client's requests for objects
// of the local database server. It owns one IPC connection to that server,
// re-cuts each request read from the client socket (pieces of up to 1021
// words) into IPC buffers (253 words) and copies the server's reply buffers
// back to the client unchanged but for word 0. At most one per process (its
// id is Shadow::shTubeId); it lives until the process ends.
#pragma once

#include <cstdint>

#include "itypes/string.h"
#include "lib/shadowobject.h"

class DbConfigFile;
class DbConnection;
class IpcConnection;
struct s_MsgBuff;

class ShTube : public ShadowObject {
 public:
  // Reads the configuration of server as a local server and connects to it
  // (mode 2: a transport failure after the connect is fatal). A missing
  // configuration, one that is not local, or no connection is Shadow::error
  // ("CANTFINDSV", "SVNOTLOCAL", "Shadow " + "CANTCONNECT").
  explicit ShTube(const String &server);
  ~ShTube() override;

  // Relays the request just read by the request loop, then its reply
  // pieces, unless no reply comes (void requests, Disconnect).
  void defa(Client *c) override;
  GServObj *getShTube() override { return this; }
  int32_t objectType() const override { return 256; }
  String objType() override { return String("ShTube"); }

  // Attach (a schema: kind 16) and detach requests to the database server's
  // own object, built here and answered by relaying the server's reply.
  void endAttachSchema(int32_t a, int32_t b, const String &name, const String &second);
  void endDetachSchema(int32_t id);

  // Walks the message headers from first over bytes bytes (each header is
  // followed by its 14-bit count of data words and the next header follows
  // directly) and gives each the IPC client id + 1. Returns whether the last
  // message walked is void. The walk stops at the first header that does not
  // fit whole in bytes (the caller checks the bytes beforehand).
  bool patchClientId(s_MsgBuff *first, int32_t bytes);
  // Prepares the IPC connection to receive: MSG_CONT in the header (count
  // kept), object id 0, no batched messages.
  void prep();
  // Sends the IPC buffer holding bytes data bytes after its header, with the
  // header's flag bits flags (MSG_CONT or 0, as the header holds them) and
  // its 14-bit count words. The send's result (0, or -1).
  int32_t snd(int32_t bytes, uint16_t flags, int32_t words);

  DbConnection *ipCon() const;

  // The configuration read for the tube, made on first use.
  static DbConfigFile &configFile();

 private:
  // Relays the client's pieces of one request as whole-message IPC buffers
  // and continuation pieces: 1 when the request expects a reply, 0 when it
  // does not, -1 after a protocol error or a failed send (the client has
  // then been answered by Shadow::error, or the link is gone).
  int32_t relayRequest();
  // Copies the server's reply pieces to the client until the real reply
  // (after any pending-lock notifications) has gone out whole; a reply that
  // no client could read (a length outside one IPC buffer, an exception
  // code without a prototype) is a protocol error of the server.
  // traceFailure: print a negative return value with the verbose flag.
  void relayReply(bool traceFailure);
  // Sends a request built with the stream operators as one closed message.
  void sendBuilt();

  class Cutter;

  IpcConnection *ipcon = nullptr;
  // One client piece as read from the socket: header, then up to 1021
  // body words.
  int32_t piece_[1024];
};
