/*
 * Keeps two intrusive linked lists: factories enter at the front and are searched from there by
 * type name, while type records join at the tail and are walked in registration order.
 * TypeInfo::init runs the records' chain functions, and a factory created by one links itself in
 * through the base constructor.
 */
#include "lib/namespace.h"

namespace {

ShadowObjectNameSpace *&firstFactory() {
  static ShadowObjectNameSpace *first = nullptr;
  return first;
}

struct TypeInfoList {
  TypeInfo *head = nullptr;
  TypeInfo *tail = nullptr;
};

TypeInfoList &typeInfoList() {
  // Built on first use, so static records in other source files can register whatever the order of
  // static initialization.
  static TypeInfoList list;
  return list;
}

}  // namespace

ShadowObjectNameSpace::ShadowObjectNameSpace() {
  ShadowObjectNameSpace *&first = firstFactory();
  next = first;
  first = this;
}

// A factory leaving on its own is taken out of the list, so that the list
// never holds a freed factory.
ShadowObjectNameSpace::~ShadowObjectNameSpace() {
  // p addresses the link itself, so unlinking the head needs no separate case.
  for (ShadowObjectNameSpace **p = &firstFactory(); *p != nullptr; p = &(*p)->next) {
    if (*p == this) {
      *p = next;
      break;
    }
  }
}

ShadowObjectNameSpace *ShadowObjectNameSpace::nameSpace(const String &name) {
  String wanted = String("NS") + name;
  for (ShadowObjectNameSpace *f = firstFactory(); f != nullptr; f = f->next) {
    if (wanted == String(f->type().name())) return f;
  }
  return nullptr;
}

int32_t ShadowObjectNameSpace::nofClasses() {
  int32_t n = 0;
  for (ShadowObjectNameSpace *f = firstFactory(); f != nullptr; f = f->next) ++n;
  return n;
}

// The loop ends because each destructor moves the head on to the next factory.
void ShadowObjectNameSpace::clean() {
  while (ShadowObjectNameSpace *f = firstFactory()) delete f;
}

TypeInfo::TypeInfo(const char *name, void (*chain)()) : name_(name), chain_(chain) {
  TypeInfoList &list = typeInfoList();
  if (list.tail == nullptr) {
    list.head = this;
  } else {
    list.tail->next = this;
  }
  list.tail = this;
}

void TypeInfo::init() {
  for (TypeInfo *t = typeInfoList().head; t != nullptr; t = t->next) {
    if (t->chain_ != nullptr) t->chain_();
  }
}
