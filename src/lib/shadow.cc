#include "lib/shadow.h"

#include "msgtable/msgtable.h"

bool Shadow::verbose_ = false;

String Shadow::appMsg(const String &key) {
  static MsgTable msgs(String("shadow"), String("main"), false);
  return msgs.find(key);
}
