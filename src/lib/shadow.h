// Shadow: the server process of one client and its server object (always
// registry index 0, id 0x70000000). It parses the server options, obtains
// the client connection by the start mode, checks that it runs as root, and
// serves the requests one at a time: connect (the login), attach and detach
// of local objects, a debug echo and disconnect itself, everything else for
// the database server through the pass-through object. Before a login only
// a connect to the server object is served; a protocol error is answered
// and ends the process. One per process; it owns the client connection
// (ShadowObject::scon), the system log and the objects a client attached.
#pragma once

#include <cstdint>

#include "itypes/string.h"
#include "lib/shadowobject.h"

class Client;
class ShTube;
class SocketConnection;
class SysLog;

class Shadow : public ShadowObject {
 public:
  // The connect requests a connection may fail before the process ends.
  static constexpr int32_t MAX_FAILED_LOGINS = 3;
  // The seconds between a stop's last reply and the end of the process, so
  // that the client reads the reply before the socket closes.
  static constexpr unsigned STOP_PAUSE_SECONDS = 3;
  // The seconds a client has to log in (option "login-time") by default.
  static constexpr int32_t DEFAULT_LOGIN_SECONDS = 60;
  // While the process waits on the database server, the client's socket is
  // looked at this often, so that a process whose client went away ends.
  static constexpr unsigned CLIENT_WATCH_MS = 500;

  // Declares the options and runs the process start-up on argv (which
  // parses them), then builds the exception prototypes and the name-space
  // factories. Must be the first registered object of the process.
  Shadow(int argc, char **argv);
  ~Shadow() override;

  using GServObj::execute;
  // The trace file, the client connection, the output handlers, the root
  // check and the request loop, then the pause after the disconnect.
  // Returns 0 after the disconnect; the caller stops the process.
  virtual int32_t execute();
  // The service of the foreground start modes.
  virtual String service() const;

  // Serves the client on socket (owned from now on): makes the process's one
  // client connection of it, in the Java form with the option "java-client".
  void useSocket(SocketConnection *socket);
  // The wait guard's watch (IpcConnection::watchWaits): ends the process
  // when scon's client has closed its socket.
  static void watchClient();
  // Serves requests on scon until the one just served was a disconnect
  // (0), or the connection failed (the fatal stop; -1 if that returns).
  int32_t requestLoop();

  void defa(Client *c) override;
  void attach(Client *c) override;
  void detach(Client *c) override;
  void connect(Client *c) override;
  void disConnect(Client *c) override;
  void shadowDbg(Client *c) override;
  int32_t objectType() const override { return 2; }
  String objType() override { return String("Shadow"); }

  // The pass-through object, made for serverName on first use.
  ShTube *tube();
  // The pass-through object of a registered id; null for an empty slot.
  static GServObj *getShTube(int32_t id);

  // Ends the process for a protocol or set-up error: a warning with text,
  // a ShadowError reply with it (when a client is connected), the pause,
  // stop(-1). Returns only inside a stop already under way.
  static void error(const String &text);

  // The text of key in the framework's message table (file "shadow",
  // section "main"), built on first use; a missing key gives the "Message
  // not found." text.
  static String appMsg(const String &key);
  static String appMsg(const char *key) { return appMsg(String(key)); }

  // Output handlers that write to the system log (made on first use).
  static int logError(int flags, const char *title, const char *text);
  static int logWarning(int flags, const char *title, const char *text);
  static int logNotice(int flags, const char *title, const char *text);

  static int32_t tubeid() { return shTubeId; }
  static const String &svname() { return serverName; }
  static int32_t usersrv() { return usersrv_; }
  static bool verbose() { return verbose_; }
  static int32_t debug() { return debug_; }
  const String &userName() const { return userName_; }
  const String &nodeName() const { return nodeName_; }
  bool loggedIn() const { return loggedIn_; }

  // Option values (-d, -v, -j, -u, -f) and the process-wide state.
  static int32_t debug_;  // -1 normal start, 0 "localCli", 1 "remoteCli"
  static bool verbose_;   // trace of requests and messages to stdMsg()
  static bool javaClient;
  static int32_t usersrv_;
  static int32_t loginSeconds_;  // the login time limit
  static String msgFile;
  static String serverName;  // for the pass-through object
  static int32_t shTubeId;   // -1 while there is no pass-through object
  static SysLog *sysLog;
  // What the request loop does once a request is answered and before it
  // waits for the next one (the query engine makes a fetch's next reply
  // there); null for nothing. It sends nothing to the client.
  static void (*afterRequest)();

 private:
  static SysLog &createSysLog();
  // Points stdMsg() at the trace file; its descriptor, or -1.
  static int openTraceFile();
  // Step 3 of the normal start: handlers and standard error.
  void detachFromTerminal(int traceFd);
  // The login time limit: from the client's connection on, a login must
  // succeed within loginSeconds_, else the process ends (armLoginLimit);
  // a successful login lifts it (liftLoginLimit).
  void armLoginLimit();
  static void liftLoginLimit();
  // A login refused: the reply, and the end of the process after too many.
  void refuseLogin(bool identityLost);
  // The object of a local id (bit 31 cleared) a client may delete: not the
  // server object, not the pass-through, and let go by its owner.
  bool mayDelete(int32_t id);

  String nodeName_;
  String userName_;
  String program_;
  String args_;
  String tty_;
  bool connectFlag_ = false;
  bool loggedIn_ = false;
  int32_t failedLogins_ = 0;
  // The client's socket, owned by scon; read for the peer's identity.
  SocketConnection *socket_ = nullptr;
};
