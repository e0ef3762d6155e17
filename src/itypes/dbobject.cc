/*
 * Compares record references and converts them to and from text, with the null and maximum
 * references handled before the hexadecimal form.
 */
#include "itypes/dbobject.h"

#include <cstdio>
#include <cstring>

namespace {
const char HIGH_VALUE_TEXT[] = "(high value)";
}  // namespace

int DbObjectCmp(DbObject a, DbObject b) { return a == b; }
int _isMinDbObject(DbObject o) { return o == MIN_DBOBJECT; }
int _isMaxDbObject(DbObject o) { return o == MAX_DBOBJECT; }
int _isNullDbObject(DbObject o) { return o == NULL_DBOBJECT; }

char *ObjToStr(DbObject o, char *buf) {
  if (o == NULL_DBOBJECT) {
    buf[0] = '\0';
  } else if (o == MAX_DBOBJECT) {
    memcpy(buf, HIGH_VALUE_TEXT, sizeof HIGH_VALUE_TEXT);
  } else {
    // The unsigned casts print negative parts as eight digits: -2 becomes FFFFFFFE.
    snprintf(buf, DBOBJECT_TEXT_SIZE, "%08X.%08X", static_cast<unsigned>(o.classId),
             static_cast<unsigned>(o.recordNo));
  }
  return buf;
}

DbObject StrToObj(const char *text) {
  if (text == reinterpret_cast<const char *>(1)) return MAX_DBOBJECT;
  if (text == nullptr || *text == '\0') return NULL_DBOBJECT;
  if (strcmp(text, HIGH_VALUE_TEXT) == 0) return MAX_DBOBJECT;
  unsigned cls = 0, rec = 0;
  // Parts that sscanf does not match keep their initial 0, so "zz" gives the null reference.
  sscanf(text, "%8X.%8X", &cls, &rec);
  return DbObject{static_cast<int32_t>(cls), static_cast<int32_t>(rec)};
}
