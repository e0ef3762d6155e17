#include "engine/rowpack.h"

#include "itypes/connection.h"
#include "itypes/date.h"
#include "itypes/num.h"
#include "itypes/string.h"
#include "itypes/time.h"
#include "misc/byteenc.h"

bool packValue(Connection &c, const Value &v) {
  switch (v.type()) {
    case VT_NUM:
    case VT_FLOAT: c << v.num(); return true;
    case VT_CHAR: c << String(v.text()); return true;
    case VT_DATE: c << Date(v.date()); return true;
    case VT_TIME: c << Time(v.time()); return true;
    case VT_BOOL: c << static_cast<int32_t>(v.isNull() ? INT32_MIN : v.boolean()); return true;
    case VT_INT: c << v.integer(); return true;
    default: return false;
  }
}

void packPlain(Connection &c, const PlainField &p) {
  switch (p.form) {
    case PlainField::INT:
      // The word writer of every connection: none has a form of its own
      // for a word.
      if (int32_t *w = c.takeWords(1)) *w = ldlong(p.place); else c.pushWord(ldlong(p.place));
      return;
    case PlainField::NUM:
    case PlainField::FLOAT: {
      Num n;
      ldnum(&n, p.place);
      c << n;
      return;
    }
    // The connection's text writer, which writes a text as its String
    // writer does (a connection with a text form of its own overrides both).
    case PlainField::CHAR: c << p.place; return;
    case PlainField::DATE: c << Date(ldshort(p.place)); return;
    case PlainField::TIME: c << Time(static_cast<uint16_t>(ldshort(p.place))); return;
    case PlainField::NONE: return;
  }
}
