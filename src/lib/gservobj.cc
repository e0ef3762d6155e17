/*
 * Keeps the table of live GServObj objects and turns request codes into handler calls. The
 * constructor enters the object in the registry and derives its id from the slot; an id sent by a
 * client leads back through validObject() and object(), and execute() then runs the handler.
 * Registry and live count change together in constructor and destructor, and the last destructor
 * deletes the registry.
 */
#include "lib/gservobj.h"

#include "misc/assertion.h"

namespace {

// The registry lives from the first object's construction to the last one's
// destruction. Held through a function-local static so that objects made by
// static constructors of other files find it in a defined state.
GServObjPtrArray *&registry() {
  static GServObjPtrArray *objects = nullptr;
  return objects;
}

int32_t &liveObjects() {
  static int32_t n = 0;
  return n;
}

// The entry macro drops the code, so the position of a row in GSERVOBJ_REQUESTS decides its slot
// here and in nameTable(). A row out of code order would compile and still send requests to the
// wrong handler.
const GServObj::Handler *handlerTable() {
  static const GServObj::Handler table[GServObj::N_REQUESTS] = {
#define GSERVOBJ_HANDLER_ENTRY(code, name, fn) &GServObj::fn,
      GSERVOBJ_REQUESTS(GSERVOBJ_HANDLER_ENTRY)
#undef GSERVOBJ_HANDLER_ENTRY
  };
  return table;
}

const String *nameTable() {
  static const String table[GServObj::N_REQUESTS] = {
#define GSERVOBJ_NAME_ENTRY(code, name, fn) String(name),
      GSERVOBJ_REQUESTS(GSERVOBJ_NAME_ENTRY)
#undef GSERVOBJ_NAME_ENTRY
  };
  return table;
}

// The index part of an id: bits 0-27 and bit 31 (so that an id with bit 31
// set gives a negative index).
int32_t indexOf(int32_t id) { return static_cast<int32_t>(static_cast<uint32_t>(id) & 0x8fffffffu); }

}  // namespace

const char *GServObjStats::statname(int32_t type) {
  static const char *const names[] = {"Invalid statistic type", "Add", "Del", "Fetch", "Find",
                                      "Get", "Put", "Read", "Write"};
  if (type < ST_INVALID || type > ST_WRITE) return names[ST_INVALID];
  return names[type];
}

GServObj::GServObj() : stats(0, 8) {
  GServObjPtrArray *&objects = registry();
  if (objects == nullptr) objects = new GServObjPtrArray(1, 32);
  int32_t index = objects->add(this);
  OB_ASSERT(index >= 0);
  setId(index);
  ++liveObjects();
}

// The statistics records belong to the object, so they must come from new.
GServObj::~GServObj() {
  for (int32_t i = 0; i < stats.dim(); ++i) delete stats.elem(i);
  GServObjPtrArray *&objects = registry();
  if (objects == nullptr) return;
  (*objects)[indexOf(id)] = nullptr;
  if (--liveObjects() == 0) {
    delete objects;
    objects = nullptr;
  }
}

// Index 3 gives ~3 & 7 = 4 and so id 0x40000003. An index with a bit in 28-30 would mix with the
// tag, and indexOf() could not recover the slot.
void GServObj::setId(int32_t index) {
  OB_ASSERT_TEXT((index & ~(0x8fffffff)) == 0, "(id & ~(0x8fffffff)) == 0");
  id = index | ((~index & 7) << 28);
}

void GServObj::execute(int32_t code, Client *c) {
  OB_ASSERT(code >= 0 && code < N_REQUESTS);
  (this->*handlerTable()[code])(c);
}

// Id 0x70000001 leads to slot 1, whose object has id 0x60000001, so the comparison refuses it.
// isValid() has to come first because the element is dereferenced.
bool GServObj::validObject(int32_t id) {
  const GServObjPtrArray *objects = registry();
  int32_t index = indexOf(id);
  if (objects == nullptr || !objects->isValid(index)) return false;
  return objects->elem(index)->getId() == id;
}

GServObj *GServObj::object(int32_t id) {
  OB_ASSERT_TEXT(validObject(id), "validObject(id)");
  GServObj *o = registry()->elem(indexOf(id));
  o->accessed = true;
  return o;
}

const String &GServObj::msgName(int32_t code) {
  OB_ASSERT(code >= 0 && code < N_REQUESTS);
  return nameTable()[code];
}

int32_t GServObj::nObjects() { return liveObjects(); }

const GServObjPtrArray *GServObj::objects() { return registry(); }

#define GSERVOBJ_DEFINE_HANDLER(code, name, fn) \
  void GServObj::fn(Client *c) { defa(c); }
// A row added to the list gets its declaration, table entries and this default body together;
// N_REQUESTS must be raised with it.
GSERVOBJ_REQUESTS(GSERVOBJ_DEFINE_HANDLER)
#undef GSERVOBJ_DEFINE_HANDLER

void GServObj::invalid(Client *c) { defa(c); }

void GServObj::getMethInfo(String &) {}
String GServObj::name() const { return String(); }
GServObj *GServObj::getSvObject() { return nullptr; }
ShadowObject *GServObj::getShadowObject() { return nullptr; }
GServObj *GServObj::getShTube() { return nullptr; }
