// ZelClient: the Java test client of zelsrv started with "-j". It speaks the
// object-message protocol in the Java forms (texts as 8-bit characters in
// 16-bit units, two per word), learns the server's byte order from the test
// number of a TCP connection, logs in (trusted host, or a password converted
// with ZelCipher under the login key), sends the echo request and
// disconnects. Results go as lines to an output file, so that the test that
// started it can read them after it ends.
//
// With "zel" it attaches a session and a command and runs ZEL statements,
// one text each, writing each one's answer and, for a refused one, its
// error text.
//
// Usage:
//   ZelClient login OUTFILE HOST PORT USER [ECHO-TEXT]
//   ZelClient zel OUTFILE HOST PORT USER STATEMENT...
//       the password, when one is to be sent, comes from the environment
//       variable ZEL_TEST_PASSWORD (never the command line); the key from
//       ZEL_LOGIN_KEY, else the built-in default shared with the server.
//   ZelClient term KEY HEX...       termConversion of each text, one line each
//   ZelClient crypt KEY SECURE HEX  cryptChar over every byte of the text
//       keys and texts are given and printed in hexadecimal, so that every
//       byte value passes whatever the locale
// Output lines: "connect VALUE" | "refused CODE USER|REASON",
//   "echo VALUE TEXT", "STATEMENT -> ok" | "STATEMENT -> STEP VALUE ERROR-TEXT",
//   "disconnected"; an error ends with exit code 1.
import java.io.DataInputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintWriter;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

public final class ZelClient {
  static final int TEST_NUMBER = 12345678;
  static final int SERVER_OBJECT = 0x70000000;
  static final int CONNECT = 8;
  static final int DISCONNECT = 9;
  static final int SHADOW_DBG = 46;
  static final int ATTACH = 0;
  static final int METHOD = 44;
  static final int PROCESS_VALUES_CODE = 1101;
  static final int MSG_CONT = 0x4000;
  static final int HIGH_LENGTH = 0x7fffffff;
  // The built-in login key of the server (kDefaultLoginKey).
  static final String DEFAULT_LOGIN_KEY = "mQ3#vL8x";

  private final DataInputStream in;
  private final OutputStream out;
  private ByteOrder order;
  private int capacity;

  ZelClient(Socket socket) throws IOException {
    in = new DataInputStream(socket.getInputStream());
    out = socket.getOutputStream();
  }

  // The server's test number in its own order, then its buffer size.
  void handshake() throws IOException {
    byte[] b = new byte[4];
    in.readFully(b);
    int big = ByteBuffer.wrap(b).order(ByteOrder.BIG_ENDIAN).getInt();
    int little = ByteBuffer.wrap(b).order(ByteOrder.LITTLE_ENDIAN).getInt();
    if (big == TEST_NUMBER)
      order = ByteOrder.BIG_ENDIAN;
    else if (little == TEST_NUMBER)
      order = ByteOrder.LITTLE_ENDIAN;
    else
      throw new IOException("bad test number");
    in.readFully(b);
    capacity = ByteBuffer.wrap(b).order(order).getInt();
    if (capacity < 1 || capacity > 0x3fff) throw new IOException("bad buffer size " + capacity);
  }

  // The body of a request in the Java forms.
  static final class Body {
    private final ByteBuffer buf;

    Body(ByteOrder order, int words) {
      buf = ByteBuffer.allocate(words * 4).order(order);
    }

    Body word(int w) {
      buf.putInt(w);
      return this;
    }

    // Length, then the characters two per word, the first in the high half.
    Body text(byte[] t) {
      if (t == null) return word(0);
      word(t.length);
      for (int k = 0; k < t.length; k += 2) {
        int first = t[k] & 0xff;
        int second = k + 1 < t.length ? t[k + 1] & 0xff : 0;
        word(first << 16 | second);
      }
      return this;
    }

    Body text(String t) {
      return text(t == null ? null : t.getBytes(StandardCharsets.ISO_8859_1));
    }

    byte[] bytes() {
      byte[] b = new byte[buf.position()];
      buf.flip();
      buf.get(b);
      return b;
    }
  }

  Body body() {
    return new Body(order, capacity);
  }

  void send(int objectId, int code, byte[] body) throws IOException {
    if (body.length > capacity * 4) throw new IOException("request too long");
    ByteBuffer b = ByteBuffer.allocate(12 + body.length).order(order);
    b.putInt(12 + body.length).putInt(objectId).putShort((short) code)
        .putShort((short) (body.length / 4));
    b.put(body);
    out.write(b.array());
    out.flush();
  }

  // A reply: its value, code and body (continued pieces joined).
  static final class Reply {
    int value;
    int code;
    ByteBuffer body;

    int word() {
      return body.getInt();
    }

    String text() throws IOException {
      int n = word();
      if (n == 0 || n == HIGH_LENGTH) return "";
      if (n < 0 || n > 65535) throw new IOException("bad text length " + n);
      StringBuilder s = new StringBuilder();
      for (int k = 0; k < n; k += 2) {
        int w = word();
        if ((w & 0xff00ff00) != 0) throw new IOException("text unit with a high byte");
        s.append((char) ((w >>> 16) & 0xff));
        if (k + 1 < n) s.append((char) (w & 0xff));
      }
      return s.toString();
    }
  }

  Reply receive() throws IOException {
    Reply r = new Reply();
    java.io.ByteArrayOutputStream all = new java.io.ByteArrayOutputStream();
    for (boolean first = true;; first = false) {
      byte[] h = new byte[12];
      in.readFully(h);
      ByteBuffer hb = ByteBuffer.wrap(h).order(order);
      int total = hb.getInt();
      int value = hb.getInt();
      int code = hb.getShort();
      int flags = hb.getShort() & 0xffff;
      if (total < 12 || total > 12 + capacity * 4 || total % 4 != 0)
        throw new IOException("bad piece length " + total);
      byte[] b = new byte[total - 12];
      in.readFully(b);
      all.write(b);
      if (first) {
        r.value = value;
        r.code = code;
      }
      if ((flags & MSG_CONT) == 0) break;
    }
    r.body = ByteBuffer.wrap(all.toByteArray()).order(order);
    return r;
  }

  static byte[] fromHex(String hex) {
    byte[] b = new byte[hex.length() / 2];
    for (int k = 0; k < b.length; ++k)
      b[k] = (byte) Integer.parseInt(hex.substring(2 * k, 2 * k + 2), 16);
    return b;
  }

  static String toHex(byte[] b) {
    StringBuilder s = new StringBuilder();
    for (byte x : b) s.append(String.format("%02x", x & 0xff));
    return s.toString();
  }

  static String localNode() {
    try {
      return java.net.InetAddress.getLocalHost().getHostName();
    } catch (IOException e) {
      return "java-client";
    }
  }

  // The connect request with the user and, when ZEL_TEST_PASSWORD is set,
  // the password converted under the login key; null after a refusal
  // (written to result).
  static ZelClient connect(Socket socket, String user, PrintWriter result) throws IOException {
    String password = System.getenv("ZEL_TEST_PASSWORD");
    String key = System.getenv("ZEL_LOGIN_KEY");
    if (key == null || key.isEmpty()) key = DEFAULT_LOGIN_KEY;
    ZelClient c = new ZelClient(socket);
    c.handshake();
    Body connect = c.body().word(PROCESS_VALUES_CODE).text((String) null).text(localNode())
        .text("ZelClient").text("login").text((String) null).word(0).text(user);
    if (password != null) {
      byte[] converted = new ZelCipher().termConversion(
          password.getBytes(StandardCharsets.ISO_8859_1), key.getBytes(StandardCharsets.ISO_8859_1));
      if (converted == null) throw new IOException("password too long");
      connect.word(1).text(converted);
    } else {
      connect.word(0);
    }
    c.send(SERVER_OBJECT, CONNECT, connect.bytes());
    Reply r = c.receive();
    if (r.code != 0) {
      String who = r.code == 33 ? r.text() : "";
      String why = r.code == 33 ? r.text() : "";
      result.println("refused " + r.code + " " + who + "|" + why);
      return null;
    }
    result.println("connect " + r.value);
    return c;
  }

  static int login(String[] args) throws IOException {
    String outFile = args[1];
    String host = args[2];
    int port = Integer.parseInt(args[3]);
    String user = args[4];
    String echo = args.length > 5 ? args[5] : null;
    try (PrintWriter result = new PrintWriter(outFile, StandardCharsets.ISO_8859_1);
         Socket socket = new Socket(host, port)) {
      ZelClient c = connect(socket, user, result);
      if (c == null) return 0;
      if (echo != null) {
        c.send(SERVER_OBJECT, SHADOW_DBG, c.body().text("echo").word(0).text(echo).bytes());
        Reply e = c.receive();
        result.println("echo " + e.value + " " + (e.code == 0 ? e.text() : "code " + e.code));
      }
      c.send(SERVER_OBJECT, DISCONNECT, new byte[0]);
      result.println("disconnected");
    }
    return 0;
  }

  // A numbered method of a session or command: the reply.
  Reply method(int object, int number, Body args) throws IOException {
    send(object, METHOD, (args == null ? body().word(number) : args).bytes());
    return receive();
  }

  // set, parse, startRun, then run until no statement is left: "ok", or
  // the refusing step, its value and the command's error text.
  String runAll(int command, String text) throws IOException {
    String[] steps = {"set", "parse", "startRun"};
    for (int k = 0; k < steps.length; ++k) {
      Body b = body().word(k + 1);
      if (k == 0) b.text(text);
      int v = method(command, k + 1, b).value;
      if (v != 0) return steps[k] + " " + v + " " + method(command, 8, null).text();
    }
    for (int n = 1;; ++n) {
      int v = method(command, 4, null).value;
      if (v == 9) return "ok";
      if (v != 0) return "run " + n + " " + v + " " + method(command, 8, null).text();
    }
  }

  // A text of a row or row header: quoted, or null for the null text.
  static String quoted(Reply r) throws IOException {
    if (r.body.remaining() >= 4 && r.body.getInt(r.body.position()) == 0) {
      r.word();
      return "null";
    }
    return "'" + r.text() + "'";
  }

  // set, parse, startRun and run of one statement, then its row header and
  // rows as the C++ test client renders them: a line per column ("column
  // type sqlType width decimals 'heading' length") and per row ("row" and
  // the values joined by " | ", a null long as null).
  String show(int command, String text) throws IOException {
    String[] steps = {"set", "parse", "startRun", "run"};
    for (int k = 0; k < steps.length; ++k) {
      Body b = body().word(k + 1);
      if (k == 0) b.text(text);
      int v = method(command, k + 1, b).value;
      if (v != 0) return steps[k] + " " + v + " " + method(command, 8, null).text();
    }
    Reply h = method(command, 6, null);
    if (h.value != 1) return "hasOutput " + h.value;
    StringBuilder out = new StringBuilder("ok");
    for (int k = 0; k < 5; ++k) h.word();
    quoted(h);
    quoted(h);
    h.word();
    quoted(h);
    int n = h.word();
    int[] types = new int[n];
    for (int c = 0; c < n; ++c) {
      types[c] = h.word();
      String col = types[c] + " " + h.word() + " " + h.word() + " " + h.word();
      col += " " + quoted(h);
      col += " " + h.word();
      out.append("\ncolumn ").append(col);
    }
    for (;;) {
      Reply r = method(command, 5, null);
      if (r.value < 0) return out + "\ngetRow " + r.value;
      if (r.value == 0) return out.toString();
      for (int k = 0; k < r.value; ++k) {
        StringBuilder row = new StringBuilder();
        for (int c = 0; c < n; ++c) {
          if (c != 0) row.append(" | ");
          if (types[c] == 2) {
            row.append(quoted(r));
          } else {
            int v = r.word();
            row.append(v == Integer.MIN_VALUE ? "null" : Integer.toString(v));
          }
        }
        out.append("\nrow ").append(row);
      }
    }
  }

  static int zel(String[] args) throws IOException {
    String outFile = args[1];
    String host = args[2];
    int port = Integer.parseInt(args[3]);
    String user = args[4];
    try (PrintWriter result = new PrintWriter(outFile, StandardCharsets.ISO_8859_1);
         Socket socket = new Socket(host, port)) {
      ZelClient c = connect(socket, user, result);
      if (c == null) return 0;
      c.send(SERVER_OBJECT, ATTACH, c.body().word(16).word(1).word(0).text("Environ").bytes());
      Reply session = c.receive();
      if (session.code != 0) throw new IOException("no session: code " + session.code);
      c.send(session.value, ATTACH, new byte[0]);
      Reply attached = c.receive();
      if (attached.code != 0 || attached.value != 0) throw new IOException("no command");
      int command = attached.word();
      for (int k = 5; k < args.length; ++k) {
        String text = args[k];
        result.println(text + " -> " + (text.startsWith("SHOW") ? c.show(command, text) : c.runAll(command, text)));
      }
      c.send(SERVER_OBJECT, DISCONNECT, new byte[0]);
      result.println("disconnected");
    }
    return 0;
  }

  public static void main(String[] args) {
    try {
      int rc;
      switch (args.length > 0 ? args[0] : "") {
        case "login":
          rc = login(args);
          break;
        case "zel":
          rc = zel(args);
          break;
        case "term": {
          ZelCipher cipher = new ZelCipher();
          byte[] key = fromHex(args[1]);
          for (int k = 2; k < args.length; ++k) {
            byte[] r = cipher.termConversion(fromHex(args[k]), key);
            System.out.println(r == null ? "refused" : toHex(r));
          }
          rc = 0;
          break;
        }
        case "crypt": {
          ZelCipher cipher = new ZelCipher();
          cipher.initCrypt(fromHex(args[1]), args[2].equals("1"));
          byte[] text = fromHex(args[3]);
          for (int k = 0; k < text.length; ++k) text[k] = (byte) cipher.cryptChar(text[k] & 0xff);
          System.out.println(toHex(text));
          rc = 0;
          break;
        }
        default:
          System.err.println("usage: ZelClient login|zel|term|crypt ...");
          rc = 2;
      }
      System.exit(rc);
    } catch (IOException | RuntimeException e) {
      System.err.println("ZelClient: " + e);
      System.exit(1);
    }
  }
}
