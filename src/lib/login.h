// The login check of the server process: the connect request's body, the
// password and trusted-host checks, and the change to the user's identity.
// The checks trust nothing that the client declares about where it is: a
// login without a password rests on the socket's peer alone.
//
// Connect request body, in order (stream forms of the connection):
//   long version word | text server | text node | text program | text args |
//   text tty | long connect flag | text user | long password present |
//   text password, converted (only when the word before it is non-zero)
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "conn/socketconn.h"
#include "itypes/string.h"

class Connection;
class Password;

struct ConnectRequest {
  int32_t version = 0;
  String serverName;
  String node;
  String program;
  String args;
  String tty;
  bool connectFlag = false;
  String userName;
  // Still converted as it travelled; the high value when none was sent.
  String password;
};

// Reads the body items of a connect request from c (whose body is already
// read in). 0, or -1 when the stream failed.
int32_t readConnectRequest(Connection &c, ConnectRequest &r);

// Who is at the other end of a connected socket, as the kernel reports it.
struct LoginPeer {
  // The peer's host name: this host for a Unix-domain peer; for a TCP peer
  // the name of its address, kept only when that name resolves back to the
  // address ("localhost" for 127.0.0.1); null when no name is known.
  String host;
  // For a TCP peer on an address of this machine (127.0.0.1, ::1, an
  // interface's): this host's own name, which trust files may name as well.
  // Null for every other peer (127.0.0.2 included).
  String localName;
  // Unix-domain peers only.
  PeerCredentials credentials;
};
LoginPeer loginPeer(int32_t socketDescriptor);

// Results of ruok.
constexpr int32_t LOGIN_ACCEPTED = 0;
constexpr int32_t LOGIN_REFUSED = -1;        // the client may try again
constexpr int32_t LOGIN_IDENTITY_LOST = -2;  // the ids could not be taken on: end the process

// The login check of user with password (the high value when none was sent),
// from peer. A refusal records an InvalidLogin (user name, reason) as the
// last exception. On acceptance the process takes on the user's
// supplementary groups, group and user id, and records them in the process
// configuration; when that fails (or the ids are not wholly the user's
// afterwards) the InvalidLogin "Daemon have not root permission" is recorded
// and LOGIN_IDENTITY_LOST returned.
int32_t ruok(const LoginPeer &peer, const Password &user, const String &password);

// True when file is a trusted-host file of the user `owner` (a regular file,
// not a symbolic link, owned by owner or root, not writable by group or
// others) and one of its lines names host. The host field of a line is its
// text up to the first blank or tab; lines that are empty or begin with "#"
// are skipped; names compare whole and without regard to case.
bool searchHost(const String &host, const String &file, uid_t owner);

// True when password (null counts as empty) encrypts to the user's encrypted
// password. Never true for an account without a usable hash.
bool compatTerminal(const String &user, const String &password);

// The user's encrypted password: from the shadow file when the password
// file holds "x". The high value when the user is unknown, the hash is 12
// characters or fewer, or the account is locked ("!" or "*").
String realPasswd(const String &user);
