// End-to-end: a client written in Java against zelsrv -j. The Java test
// client (tests/e2e/java) converts passwords with its own copy of the
// cipher, proven equal to ours here; the server's Java text form is checked
// byte by byte with the raw client.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "e2e/mrqsrv_env.h"
#include "e2e/zelsrv_env.h"
#include "misc/cipher.h"

namespace {

// Drives a Java client process and a raw socket client against the C++ cipher and the server, and
// compares what comes back as exact text or words. The cipher tests pass hex arguments to the
// client and read its standard output, with no server involved. The login and statement tests open
// a loopback listener, start the client, hand the accepted connection to a server process, wait
// for both to end and only then read the client's output file. The raw tests build the request
// words themselves, so they need no Java.
#define SKIP_UNLESS_AVAILABLE() \
  if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace"
// GTEST_SKIP returns from the function it stands in, so these macros work only directly in a test
// body, ahead of any set-up.
#define SKIP_UNLESS_JAVA() \
  if (!javaClientBuilt()) GTEST_SKIP() << "the Java test client was not built (no JDK)"

// Applies to each wait on its own, so a run that waits for the client and then the server can take
// twice this.
constexpr int kExitTimeout = 60;

bool javaClientBuilt() {
  struct stat st;
  return stat(ZEL_JAVA_DIR "/ZelClient.class", &st) == 0 && stat(ZEL_JAVA_DIR "/ZelCipher.class", &st) == 0;
}

std::vector<std::string> javaClient(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"java", "-cp", ZEL_JAVA_DIR, "ZelClient"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Lets zero and non-ASCII bytes pass through a command line and its output unchanged.
std::string hex(const std::string &bytes) {
  std::string out;
  char two[3];
  // The unsigned type matters: as a signed char, 0xE9 would widen to ffffffe9 and the three-byte
  // buffer would keep only "ff".
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// An empty line stays as an element, which the cipher test needs because an empty text converts to
// an empty line. The newline at the end of the last line adds no element.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

// A file that cannot be opened gives an empty string, so a client that wrote nothing shows up as a
// failed comparison of its output.
std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Our conversion, in the Java client's output form.
std::string ourConversion(const std::string &text, const std::string &key) {
  String converted = termConversion(String(text.c_str()), String(key.c_str()));
  // A null result counts as a refusal only from 64 characters on; a shorter text with a null
  // result gives an empty line. The samples of 63 and 64 characters stand on either side of this
  // limit.
  if (converted.isNull() && text.size() >= 64) return "refused";
  return hex(converted ? toCharPtr(converted) : "");
}

TEST(ZelJavaClient, CipherConvertsPasswordsExactlyAsOurs) {
  SKIP_UNLESS_JAVA();
  std::vector<std::string> texts = {TestEnv::kPassword, "", "a", std::string(63, 'q'),
                                    "\xe9t\xe9 \xff\x80", std::string(64, 'r')};
  // A text whose conversion has a zero byte in second place: both sides cut
  // there. At each rotor position exactly one byte converts to zero.
  for (int b = 1; b < 256 && texts.size() == 6; ++b) {
    // The byte varies from 1, since a zero here would already end the text at c_str().
    std::string t = {'x', static_cast<char>(b), 'y'};
    // Two hex digits mean that one byte was left before the cut. Adding the text makes the size 7,
    // which also ends the loop.
    if (ourConversion(t, toCharPtr(loginKey())).size() == 2) texts.push_back(t);
  }
  ASSERT_EQ(texts.size(), 7u) << "no sample text converts to a zero byte";
  for (const std::string &key : {std::string(toCharPtr(loginKey())), std::string("k"),
                                std::string("12345678tail"), std::string("\xf1\xe9")}) {
    SCOPED_TRACE(hex(key));
    // The client gets the mode, the key and then the texts, and must print one line for each text
    // in the same order.
    std::vector<std::string> args = {"term", hex(key)};
    std::vector<std::string> want;
    for (const std::string &t : texts) {
      args.push_back(hex(t));
      want.push_back(ourConversion(t, key));
    }
    std::optional<std::string> out = runAndCapture(javaClient(args));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(lines(*out), want);
  }
}

TEST(ZelJavaClient, RotorsStepAsOursOverManyBytes) {
  // 600 bytes wrap the first rotor twice (the second rotor's offset takes
  // part); in secure mode within one turn, where the deck is the key's.
  SKIP_UNLESS_JAVA();
  for (int secure = 0; secure <= 1; ++secure) {
    SCOPED_TRACE(secure);
    std::string text;
    // As 37 is odd, 256 steps in a row give every byte value once: 11, 48, 85 and so on. The zero
    // byte is among them, so the text has to be handled by its length.
    for (int i = 0; i < (secure ? 255 : 600); ++i) text += static_cast<char>((i * 37 + 11) & 0xff);
    // Declared inside the loop, so that each pass starts from the same key whatever initCrypt does
    // to the array.
    char key[] = "rotorkey";
    initCrypt(key, secure);
    std::string want;
    // The rotor state is carried from call to call, so the bytes must be converted in order and
    // right after initCrypt.
    for (unsigned char c : text) want += static_cast<char>(cryptChar(c));
    std::optional<std::string> out =
        runAndCapture(javaClient({"crypt", hex("rotorkey"), secure ? "1" : "0", hex(text)}));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, hex(want) + "\n");
  }
}

// Runs the Java client's login against a zelsrv that the super-server
// starts with `options`, or against an already listening one on `port`;
// gives its output lines once both have ended.
struct JavaRun {
  std::vector<std::string> output;
  // Stays -1 when the process could not be started and so was never waited for.
  int clientStatus = -1;
  int serverStatus = -1;
};

JavaRun runJavaLogin(ZelsrvEnv &zel, const std::optional<std::string> &password, int port = -1,
                     pid_t server = -1) {
  JavaRun run;
  TestEnv &env = zel.env();
  std::string out = env.root() + "/java-login.out";
  // Two runs in one TestEnv share this path; without the removal, a client that failed to write
  // could be credited with the output of the run before.
  unlink(out.c_str());
  int listenFd = -1;
  // Listening begins before the client is started, so its connect cannot come too early; the call
  // also fills in the port that the client is given.
  if (port < 0) listenFd = TestEnv::listenLoopback(port);
  pid_t client;
  {
    // The password is set only around the spawn: the client inherits it, and the server started
    // later does not.
    ScopedEnv pw("ZEL_TEST_PASSWORD", password ? password->c_str() : nullptr);
    client = env.spawn(javaClient({"login", out, "127.0.0.1", std::to_string(port), TestEnv::kUser, "hello java"}));
  }
  if (listenFd >= 0) {
    server = env.acceptAndSpawn(listenFd, zel.command({"-j"}));
    close(listenFd);
  }
  if (client > 0) run.clientStatus = env.waitChild(client, kExitTimeout);
  if (server > 0) run.serverStatus = env.waitChild(server, kExitTimeout);
  // Read only after the waits, when the client has finished writing.
  run.output = lines(readFile(out));
  return run;
}

// The first number is 0x70000000.
const std::vector<std::string> kSession = {"connect 1879048192", "echo 0 hello java", "disconnected"};

TEST(ZelJavaClient, TrustLoginAndEcho) {
  SKIP_UNLESS_AVAILABLE();
  SKIP_UNLESS_JAVA();
  TestEnv env;
  ASSERT_TRUE(env.ok());
  ZelsrvEnv zel(env);
  // With no password given, this trust entry is all the login can rest on, so it must be in place
  // before the client connects.
  env.trustHost(TestEnv::kUser, localHostName());
  JavaRun run = runJavaLogin(zel, std::nullopt);
  EXPECT_EQ(run.output, kSession);
  EXPECT_TRUE(exitedWith(run.clientStatus, 0)) << describeStatus(run.clientStatus);
  EXPECT_TRUE(exitedWith(run.serverStatus, 0)) << describeStatus(run.serverStatus);
}

TEST(ZelJavaClient, PasswordLogin) {
  SKIP_UNLESS_AVAILABLE();
  SKIP_UNLESS_JAVA();
  TestEnv env;
  ASSERT_TRUE(env.ok());
  ZelsrvEnv zel(env);
  JavaRun right = runJavaLogin(zel, std::string(TestEnv::kPassword));
  EXPECT_EQ(right.output, kSession);
  EXPECT_TRUE(exitedWith(right.serverStatus, 0)) << describeStatus(right.serverStatus);
  // The client gives up after the refusal; the server ends with it.
  JavaRun wrong = runJavaLogin(zel, std::string("zel-Secret-2"));
  EXPECT_EQ(wrong.output, std::vector<std::string>{"refused 33 zeltest|Invalid password"});
  EXPECT_TRUE(exitedWith(wrong.clientStatus, 0)) << describeStatus(wrong.clientStatus);
}

// The Java client in its "zel" mode, logged in by password against a
// zelsrv -j with its own mrqsrv, running each text: its output lines.
JavaRun runJavaZel(const std::vector<std::string> &statements) {
  JavaRun run;
  TestEnv env;
  // A function that returns a value cannot use ASSERT macros, so a failed set-up returns an empty
  // run and the caller's expectations report it.
  if (!env.ok()) return run;
  // Stays set until the function returns, so both the database process and zelsrv are started with
  // it.
  ScopedEnv servers("SERVERS", "zelsrv");
  MrqsrvProcess database(env, "zelsrv", env.ipcBase() + 1);
  if (!database.start()) return run;
  ZelsrvEnv zel(env);
  const std::string out = env.root() + "/java-zel.out";
  int port = -1;
  const int listenFd = TestEnv::listenLoopback(port);
  std::vector<std::string> args = {"zel", out, "127.0.0.1", std::to_string(port), TestEnv::kUser};
  args.insert(args.end(), statements.begin(), statements.end());
  pid_t client;
  {
    ScopedEnv pw("ZEL_TEST_PASSWORD", TestEnv::kPassword);
    client = env.spawn(javaClient(args));
  }
  const pid_t server = env.acceptAndSpawn(listenFd, zel.command({"-j"}));
  close(listenFd);
  run.clientStatus = env.waitChild(client, kExitTimeout);
  run.serverStatus = env.waitChild(server, kExitTimeout);
  run.output = lines(readFile(out));
  return run;
}

TEST(ZelJavaClient, SessionCommandAndErrorText) {
  SKIP_UNLESS_AVAILABLE();
  SKIP_UNLESS_JAVA();
  // The second BEGIN WORK must fail without ending the session or the open transaction, which
  // COMMIT WORK then closes.
  const JavaRun run = runJavaZel({"BEGIN WORK;", "BEGIN WORK;", "COMMIT WORK;"});
  EXPECT_EQ(run.output, std::vector<std::string>({"connect 1879048192", "BEGIN WORK; -> ok",
                                                  "BEGIN WORK; -> startRun -1 (ER_TRN_IN): A transaction is already open.",
                                                  "COMMIT WORK; -> ok", "disconnected"}));
  EXPECT_TRUE(exitedWith(run.clientStatus, 0)) << describeStatus(run.clientStatus);
  EXPECT_TRUE(exitedWith(run.serverStatus, 0)) << describeStatus(run.serverStatus);
}

TEST(ZelJavaClient, ShowTypeSendsItsSixteenRowsInTheJavaForm) {
  SKIP_UNLESS_AVAILABLE();
  SKIP_UNLESS_JAVA();
  const JavaRun run = runJavaZel({"SHOW TYPE;"});
  const std::vector<std::string> &got = run.output;
  std::vector<std::string> rows;
  for (const std::string &l : got)
    if (l.rfind("row ", 0) == 0) rows.push_back(l);
  // Must stop the test on a wrong count, because the rows are indexed up to 15 below.
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[0], "row 'BIGINT' | -5 | 20 | null | null | null | 1 | 0 | 2 | 0 | 0 | 0 | null | null | null");
  // The ''' fields are a single apostrophe, printed between the apostrophes that enclose every
  // text value.
  EXPECT_EQ(rows[3],
            "row 'CHAR' | 1 | 256 | ''' | ''' | 'max length' | 1 | 1 | 3 | null | 0 | null | null | null | null");
  EXPECT_EQ(rows[6],
            "row 'DOUBLE PRECISION' | 8 | 15 | null | null | null | 1 | 0 | 2 | 0 | 0 | 0 | null | null | null");
  EXPECT_EQ(rows[15],
            "row 'VARCHAR' | 12 | 256 | ''' | ''' | 'max length' | 1 | 1 | 3 | null | 0 | null | null | null | null");
  // The size checks turn a short output into a failed comparison instead of a read past the end.
  EXPECT_EQ(got.size() > 1 ? got[1] : "", "SHOW TYPE; -> ok");
  EXPECT_EQ(got.size() > 2 ? got[2] : "", "column 2 1 16 0 'TYPE_NAME' 16");
  EXPECT_TRUE(exitedWith(run.clientStatus, 0)) << describeStatus(run.clientStatus);
  EXPECT_TRUE(exitedWith(run.serverStatus, 0)) << describeStatus(run.serverStatus);
}

TEST(ZelJavaClient, ForegroundJavaServerListensOnTcpEvenForLocalCli) {
  SKIP_UNLESS_AVAILABLE();
  SKIP_UNLESS_JAVA();
  TestEnv env;
  ASSERT_TRUE(env.ok());
  ZelsrvEnv zel(env);
  Zelsrv server = zel.startForeground("localCli", {"-j"});
  ASSERT_GT(server.pid, 0);
  ASSERT_GT(server.port, 0);
  // Given a port, runJavaLogin neither listens nor spawns a server; it connects to this one and
  // waits for its pid.
  JavaRun run = runJavaLogin(zel, std::string(TestEnv::kPassword), server.port, server.pid);
  EXPECT_EQ(run.output, kSession);
  EXPECT_TRUE(exitedWith(run.serverStatus, 0)) << describeStatus(run.serverStatus);
}

// A connect in the Java form whose user name is the two characters of the
// one unit `unit`, without a password.
RequestBody connectWithUserUnit(int32_t unit) {
  RequestBody body(TextForm::Java);
  body.word(kProcessValuesCode).nullText().text("n").text("p").nullText().nullText().word(0);
  // The name is written as raw words, its length and then the unit, so that a unit which is not
  // valid text can be sent as it is.
  body.word(2).word(unit).word(0);
  return body;
}

TEST(ZelJavaServer, EchoesInTheJavaTextForm) {
  SKIP_UNLESS_AVAILABLE();
  TestEnv env;
  ASSERT_TRUE(env.ok());
  ZelsrvEnv zel(env);
  RawClient client;
  pid_t pid = zel.startInetd(client, {"-j"});
  ASSERT_GT(pid, 0);
  LoginRequest login;
  login.password = TestEnv::kPassword;
  ASSERT_TRUE(client.send(kServerObject, kConnectOp, connectBody(login, TextForm::Java)));
  std::optional<Reply> accepted = client.receive();
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->value, kServerObject);
  ASSERT_TRUE(client.send(kServerObject, kShadowDbgOp, echoBody("abc", TextForm::Java)));
  std::optional<Reply> echo = client.receive();
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->value, 0);
  // The length comes first, then two 16-bit characters to a word with the earlier one in the high
  // half: 'a' and 'b' share a word, and 'c' is followed by a zero half.
  EXPECT_EQ(echo->body, (std::vector<int32_t>{3, 0x00610062, 0x00630000}));
  ASSERT_TRUE(client.send(kServerObject, kDisconnectOp));
  EXPECT_TRUE(client.closesWithoutReply());
  int status = env.waitChild(pid, kExitTimeout);
  EXPECT_TRUE(exitedWith(status, 0)) << describeStatus(status);
}

TEST(ZelJavaServer, TextUnitsTakeEightBitCodesAndRefuseAHighByte) {
  SKIP_UNLESS_AVAILABLE();
  TestEnv env;
  ASSERT_TRUE(env.ok());
  ZelsrvEnv zel(env);
  // The second unit starts with 0x0161, which does not fit in eight bits; dropping its high byte
  // would turn the name into "ab".
  for (int32_t unit : {0x00E90041, 0x01610062}) {
    SCOPED_TRACE(unit);
    RawClient client;
    pid_t pid = zel.startInetd(client, {"-j"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(client.send(kServerObject, kConnectOp, connectWithUserUnit(unit)));
    std::optional<Reply> reply = client.receive();
    if (unit == 0x00E90041) {
      // Two characters, 0xE9 and 'A': an unknown user, named in the Java form.
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->code, kInvalidLoginCode);
      EXPECT_EQ(reply->body.at(0), 2);
      EXPECT_EQ(reply->body.at(1), 0x00E90041);
      // The server would go on waiting for another connect after a refusal, so the client has to
      // close before the wait.
      client.close();
      env.waitChild(pid, kExitTimeout);
      continue;
    }
    // An answer is optional here, but it must not be an acceptance.
    if (reply) {
      EXPECT_NE(reply->code, 0) << "a text with a high byte was served";
    }
    // The client is still open at this point, so the server has to end by itself.
    int status = env.waitChild(pid, kExitTimeout);
    EXPECT_TRUE(exitedNonZero(status)) << describeStatus(status);
  }
}

}  // namespace
