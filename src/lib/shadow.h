// Shadow: the server process of one client. For now only the statics that
// the framework's connection and objects need: the trace switch and the
// lookup of the framework's own messages (file "shadow", section "main").
#pragma once

#include "itypes/string.h"

class Shadow {
 public:
  // The text of key in the framework's message table, built on first use
  // (a missing key gives the "Message not found." text).
  static String appMsg(const String &key);
  static String appMsg(const char *key) { return appMsg(String(key)); }

  // Trace of requests and messages to stdMsg().
  static bool verbose_;
};
