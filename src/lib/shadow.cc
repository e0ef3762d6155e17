#include "lib/shadow.h"

#include "lib/binaryobj.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "conn/socketconn.h"
#include "dbconn/ipcconnection.h"
#include "dbconn/procvalues.h"
#include "dbconn/svmessage.h"
#include "except/exception.h"
#include "lib/javashadowconn.h"
#include "lib/login.h"
#include "lib/namespace.h"
#include "lib/password.h"
#include "lib/shadowconn.h"
#include "lib/shtube.h"
#include "misc/cipher.h"
#include "misc/environ.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "misc/syslog.h"
#include "msgtable/msgtable.h"
#include "oparser/booloption.h"
#include "oparser/numoption.h"
#include "oparser/optionparser.h"
#include "oparser/stroption.h"
#include "streams/fdfile.h"

int32_t Shadow::debug_ = -1;
bool Shadow::verbose_ = false;
bool Shadow::javaClient = false;
int32_t Shadow::usersrv_ = 0;
void (*Shadow::afterRequest)() = nullptr;
int32_t Shadow::loginSeconds_ = Shadow::DEFAULT_LOGIN_SECONDS;
String Shadow::msgFile;
String Shadow::serverName;
int32_t Shadow::shTubeId = -1;
SysLog *Shadow::sysLog = nullptr;

namespace {

constexpr int32_t CONNECT_CODE = static_cast<int32_t>(SvMessage::Connect);
constexpr uint32_t LOCAL_BIT = GServObj::LOCAL_OBJECT_BIT;
// Each of the formats below has exactly one "%s": the program or file name.
constexpr const char *DEFAULT_INCOMPATIBLEOPT = "%s: the option verbose needs the option msg-file.";
constexpr const char *DEFAULT_MUSTBEROOT = "%s must be run by root.";
constexpr const char *DEFAULT_CANTOPENDUP = "Cannot make %s the standard error.";

// The trace file of the option "msg-file" while it is stdMsg().
OutputFdFile *&traceStream() {
  static OutputFdFile *stream = nullptr;
  return stream;
}

// The login time limit runs on SIGALRM, which is ignored outside it (as
// start-up set it; the database link does not use it before a login). Its
// handler shuts the client's socket down, an async-signal-safe step that
// ends a wait for the client's bytes wherever it stands (a read gives 0)
// and tells the client the connection is over; the request loop then says
// why. A process that is sending when the time is up fails its send.
volatile sig_atomic_t loginLimitSocket = -1;
volatile sig_atomic_t loginTimeIsUp = 0;

void onLoginLimit(int) {
  loginTimeIsUp = 1;
  if (loginLimitSocket >= 0) shutdown(loginLimitSocket, SHUT_RDWR);
}

void routeAlarm(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
}

void dashes() { *stdMsg() << "-------------------------------------------------" << endl; }

// Deletes every registered object but keep that only the client holds:
// owned ones go with their owners.
void deleteClientObjects(GServObj *keep) {
  bool deleted = true;
  while (deleted) {
    deleted = false;
    const GServObjPtrArray *objects = GServObj::objects();
    for (int32_t i = 0; objects != nullptr && i < objects->dim() && !deleted; ++i) {
      GServObj *o = objects->elem(i);
      if (o == nullptr || o == keep) continue;
      ShadowObject *so = o->getShadowObject();
      if (so != nullptr && so->owner() != nullptr) continue;
      delete o;
      deleted = true;
    }
  }
}

}  // namespace

Shadow::Shadow(int argc, char **argv) {
  foolink();
  OptionParser parser(false);
  String debugMode;
  parser << new BoolOption(verbose_, "verbose", 'v', "Print debug messages", false)
         << new StrOption(msgFile, "msg-file", 'f', "Use specified file to print out message", String(), String())
         << new NumOption(usersrv_, "user-server", 'u', " Generic option for user servers", 0, INT32_MIN, INT32_MAX)
         << new StrOption(debugMode, debug_, "debug", 'd',
                          "Execute in the foreground (shadow -d {remoteCli|localCli})", String(),
                          "localCli\tremoteCli")
         << new BoolOption(javaClient, "java-client", 'j', "Should be specified if client is a java program", false)
         << new NumOption(loginSeconds_, "login-time", 'l', "Seconds a client has to log in", DEFAULT_LOGIN_SECONDS, 1,
                          86400);
  char **args = argv;
  startUp(String(baseName(argc > 0 ? argv[0] : "shadow")), argc, args, parser);
  setUserServer(true);
  Exception::init(true);
  registerBinaryObjServer();
  TypeInfo::init();
  // Take the login key out of the environment now, before anything the
  // process runs or evaluates for a client could read it.
  loginKey();
}

Shadow::~Shadow() {
  IpcConnection::watchWaits(nullptr, 0);
  ShadowObjectNameSpace::clean();
  deleteClientObjects(this);
  delete scon;
  scon = nullptr;
  socket_ = nullptr;
  delete sysLog;
  sysLog = nullptr;
  shTubeId = -1;
  Exception::last(Exception());
}

String Shadow::service() const { return String("sha-man-deb"); }

String Shadow::appMsg(const String &key) {
  static MsgTable msgs(String("shadow"), String("main"), false);
  return msgs.find(key);
}

int32_t Shadow::execute() {
  const int traceFd = openTraceFile();
  SocketConnection *socket = nullptr;
  if (debug_ == -1) {
    socket = new SocketConnection(String(), true);
  } else {
    const bool unixLocal = !javaClient && debug_ == 0;
    socket = new SocketConnection(service(), unixLocal);
  }
  useSocket(socket);
  if (scon->stopOnError() < 0) return -1;
  if (debug_ == -1) detachFromTerminal(traceFd);
  if (verbose_ && debug_ == -1 && msgFile.isNull())
    error(doFormat(String(libMsg("INCOMPATIBLEOPT", DEFAULT_INCOMPATIBLEOPT)), toCharPtr(appName())));
  if (geteuid() != 0) error(doFormat(String(libMsg("MUSTBEROOT", DEFAULT_MUSTBEROOT)), toCharPtr(appName())));
  // After the daemon's fork: an alarm is not inherited.
  armLoginLimit();
  if (requestLoop() < 0) return -1;
  sleep(STOP_PAUSE_SECONDS);
  return 0;
}

// The file is opened by root from a name on root's own command line; it is
// created private to its owner and never followed through a symbolic link.
int Shadow::openTraceFile() {
  if (msgFile.isNull()) return -1;
  const int fd = open(toCharPtr(msgFile), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  traceStream() = new OutputFdFile(fd, 1024);
  stdMsg() = traceStream();
  return fd;
}

void Shadow::detachFromTerminal(int traceFd) {
  if (isatty(0)) {
    turnIntoDaemon(logError, logWarning, logNotice);
  } else {
    fatalErrorHandler(logError);
    displayErrorHandler(logWarning);
    displayHandler(logNotice);
  }
  if (msgFile.isNull()) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
    return;
  }
  if (traceFd < 0 || dup2(traceFd, 2) < 0)
    ::error(doFormat(String(libMsg("CANTOPENDUP", DEFAULT_CANTOPENDUP)), toCharPtr(msgFile)));
}

void Shadow::useSocket(SocketConnection *socket) {
  socket_ = socket;
  scon = javaClient ? new JavaShadowConnection(socket) : new ShadowConnection(socket);
  IpcConnection::watchWaits(&Shadow::watchClient, CLIENT_WATCH_MS);
}

void Shadow::watchClient() {
  if (scon != nullptr) scon->stopIfClientGone();
}

void Shadow::armLoginLimit() {
  if (loggedIn_ || socket_ == nullptr) return;
  loginLimitSocket = socket_->sockDescr();
  routeAlarm(onLoginLimit);
  alarm(static_cast<unsigned>(loginSeconds_));
}

void Shadow::liftLoginLimit() {
  alarm(0);
  routeAlarm(SIG_IGN);
  loginLimitSocket = -1;
}

int32_t Shadow::requestLoop() {
  for (;;) {
    if (scon->readHdr() < 0) {
      if (loginTimeIsUp != 0) {
        warningText(doFormat(appMsg("LOGINTIME"), loginSeconds_));
        ::stop(-1);
      }
      scon->stopOnError();
      return -1;
    }
    const int32_t code = static_cast<uint16_t>(scon->getServerOp());
    const int32_t id = scon->getObjectId();
    if (code >= N_REQUESTS) error(appMsg("NOVALIDMSG"));
    if (!loggedIn_) {
      if (code != CONNECT_CODE) error(appMsg("INVINITMSG"));
      if (id != SV_SERVER_OBJECT) error(appMsg("FIRSTSVID"));
    } else if (code == CONNECT_CODE) {
      error(appMsg("INVINITMSG"));
    }
    int32_t target = shTubeId;
    if ((static_cast<uint32_t>(id) & LOCAL_BIT) != 0) {
      target = static_cast<int32_t>(static_cast<uint32_t>(id) & ~LOCAL_BIT);
    } else if (id == SV_SERVER_OBJECT) {
      target = id;
    }
    if (target == -1 || !validObject(target)) error(appMsg("NOVALIDTARG"));
    GServObj *object = GServObj::object(target);
    if (verbose_) {
      dashes();
      *stdMsg() << object->objType() << "->" << msgName(code) << "();\t\t< "
                << static_cast<int32_t>(static_cast<uint32_t>(target) & ~LOCAL_BIT) << ", " << code << " >" << endl;
      dashes();
    }
    object->execute(code, nullptr);
    if (isDisconnect(static_cast<SvMessage>(code))) return 0;
    if (afterRequest != nullptr) afterRequest();
  }
}

void Shadow::defa(Client *c) { tube()->defa(c); }

void Shadow::connect(Client *) {
  ConnectRequest r;
  if (scon->readMsg() < 0 || readConnectRequest(*scon, r) < 0) {
    scon->stopOnError();
    return;
  }
  String password = r.password;
  bool refused = false;
  if (password.length() != String::HIGH_LENGTH) {
    password = termConversion(r.password, loginKey());
    // A text the conversion refuses is no password at all, never the empty one.
    refused = password.isNull() && !r.password.isNull();
  }
  const Password user(r.userName);
  int32_t rc = LOGIN_REFUSED;
  // An unknown user is told so whatever password came (ruok's first rule).
  if (refused && user) {
    Exception::last(InvalidLogin(r.userName, String("Invalid password")));
  } else {
    const LoginPeer peer = loginPeer(socket_ != nullptr ? socket_->sockDescr() : -1);
    rc = ruok(peer, user, password);
  }
  if (rc != LOGIN_ACCEPTED) {
    refuseLogin(rc == LOGIN_IDENTITY_LOST);
    return;
  }
  liftLoginLimit();
  nodeName_ = r.node;
  userName_ = r.userName;
  program_ = r.program;
  args_ = r.args;
  tty_ = r.tty;
  connectFlag_ = r.connectFlag;
  serverName = r.serverName;
  loggedIn_ = true;
  failedLogins_ = 0;
  setProcessValues(r.version, r.node, r.program, r.args, r.tty);
  scon->prepare(SV_SERVER_OBJECT);
  scon->reply();
  // Read as the user only: the file is the user's and so is what it sets.
  if (!user.homeDir().isNull()) {
    const String file = user.homeDir() + "/." + baseName(toCharPtr(argVal(0))) + "rc";
    setEnvironment(toCharPtr(file));
  }
}

void Shadow::refuseLogin(bool identityLost) {
  scon->replyException(Exception::last());
  const String reason = Exception::last().message();
  Exception::last(Exception());
  if (identityLost) {
    warningText(String("The user's identity could not be taken on: ") + reason);
    sleep(STOP_PAUSE_SECONDS);
    ::stop(-1);
    return;
  }
  if (++failedLogins_ >= MAX_FAILED_LOGINS) {
    warningText(String("Too many failed logins on one connection: ") + reason);
    sleep(STOP_PAUSE_SECONDS);
    ::stop(-1);
  }
}

void Shadow::attach(Client *) {
  int32_t kind = 0;
  int32_t a = 0;
  int32_t b = 0;
  String name;
  String second;
  if (!scon->readBody()) return;
  *scon >> kind >> a >> b >> name;
  if (b != 0) *scon >> second;
  if (!scon->bodyOk()) return;
  // Only schemas are attached here; any other kind is not a request of
  // this object.
  if (kind != 16) {
    scon->replyException(ShadowError(appMsg("INVMSGONOBJ")));
    return;
  }
  ShadowObjectNameSpace *ns = ShadowObjectNameSpace::nameSpace(name);
  if (ns == nullptr) {
    tube()->endAttachSchema(a, b, name, second);
    return;
  }
  ShadowObject *created = ns->generate();
  if (created == nullptr) error(String("Couldn't generate name space."));
  scon->prepare(static_cast<int32_t>(static_cast<uint32_t>(created->getId()) | LOCAL_BIT));
  scon->reply();
}

bool Shadow::mayDelete(int32_t id) {
  if (id == getId() || id == shTubeId) return false;
  ShadowObject *o = object(id)->getShadowObject();
  return o == nullptr || o->mayDetach();
}

void Shadow::detach(Client *) {
  int32_t id = 0;
  if (!scon->readBody()) return;
  *scon >> id;
  if (!scon->bodyOk()) return;
  if ((static_cast<uint32_t>(id) & LOCAL_BIT) == 0) {
    if (shTubeId == -1) error(String("Object do not exists; Can't detach."));
    tube()->endDetachSchema(id);
    return;
  }
  const int32_t local = static_cast<int32_t>(static_cast<uint32_t>(id) & ~LOCAL_BIT);
  if (!validObject(local)) error(appMsg("NOVALIDTARG"));
  if (!mayDelete(local)) {
    scon->replyException(ShadowError(appMsg("NODETACH")));
    return;
  }
  delete object(local)->getShadowObject();
  scon->prepare(0);
  scon->reply();
}

void Shadow::shadowDbg(Client *) {
  String kind;
  int32_t value = 0;
  if (!scon->readBody()) return;
  *scon >> kind >> value;
  if (!scon->bodyOk()) return;
  if (verbose_) *stdMsg() << "Received shadowDebug type: " << kind << endl;
  if (kind != "echo") {
    if (verbose_) *stdMsg() << "Invalid shadowDebug type: " << kind << endl;
    scon->prepare(-1);
    scon->reply();
    return;
  }
  String text;
  *scon >> text;
  if (!scon->bodyOk()) return;
  if (verbose_) *stdMsg() << "Echoing back string: " << text << endl;
  scon->prepare(0);
  *scon << text;
  scon->reply();
}

void Shadow::disConnect(Client *) {
  if (verbose_) *stdMsg() << "The Shadow is going down ..." << endl;
  // A store the client left open is not its object: its file goes now,
  // not after the pause.
  BinaryObjServer::abandonStores();
}

ShTube *Shadow::tube() {
  if (shTubeId == -1) {
    auto *made = new ShTube(serverName);
    if (made->ipCon() == nullptr) {
      delete made;
      error(appMsg("ERRCREATUB"));
      return nullptr;
    }
    shTubeId = made->getId();
  }
  return static_cast<ShTube *>(getShTube(shTubeId));
}

GServObj *Shadow::getShTube(int32_t id) {
  if (!validObject(id)) return nullptr;
  return object(id)->getShTube();
}

void Shadow::error(const String &text) {
  warningText(text);
  if (scon != nullptr) scon->replyException(ShadowError(text));
  sleep(STOP_PAUSE_SECONDS);
  ::stop(-1);
}

SysLog &Shadow::createSysLog() {
  if (sysLog == nullptr) sysLog = new SysLog(appName(), false);
  return *sysLog;
}

int Shadow::logError(int, const char *, const char *text) {
  createSysLog().logError(String(text) + "\n");
  return 0;
}

int Shadow::logWarning(int, const char *, const char *text) {
  createSysLog().logWarning(String(text) + "\n");
  return 0;
}

int Shadow::logNotice(int, const char *, const char *text) {
  createSysLog().logNotice(String(text) + "\n");
  return 0;
}
