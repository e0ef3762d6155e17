// Expr: construction, copy, clearing, the function and method tables, the
// shared compile buffer and the basic emitters.
#include "expr/expr.h"
#include "expr/exprcode.h"

#include <cstring>

#include "expr/exprlex.h"
#include "misc/assertion.h"
#include "misc/handlers.h"
#include "msgtable/message.h"

// Indexed by the instruction word, so the order must follow the enum exactly: word 7 gives
// "string_type". An entry too many fails to compile, but a missing one only leaves a null pointer
// at the end.
const char *const Instruction::name[Instruction::count] = {
    "stop",          "null",          "pad",          "void_value",      "arg_end",
    "arg_separ",     "resetStack",    "string_type",  "num_type",        "time_type",
    "date_type",     "bool_type",     "int_type",     "hour",            "today",
    "user",          "get_env",       "function",     "method",          "eq",
    "ne",            "gt",            "lt",           "ge",              "le",
    "in",            "between",       "or",           "and",             "not",
    "cond_if",       "when",          "add",          "dif",             "mult",
    "div",           "umin",          "msg",          "local_decl",      "local_set",
    "local_get",     "id_set",        "id_get",       "global_obj_set",  "global_obj_get",
    "foreign_obj_set", "foreign_obj_get", "foreach_inst", "if_inst",     "while_inst",
    "break_inst",    "continue_inst", "return_inst",  "assign",          "assign_add",
    "assign_sub",    "assign_mul",    "assign_div",   "like",            "match",
};

const char *Instruction::descr(int32_t id) { return id >= 0 && id < count ? name[id] : "?"; }

// Code is walked by stepping 1 plus this count, so a wrong count makes the walk read an operand as
// an instruction. The emitters below reserve the same sizes with their own literals; change both
// together.
int32_t Instruction::operandWords(int32_t id) {
  switch (id) {
    case string_type:
    case time_type:
    case date_type:
    case int_type:
    case foreach_inst:
    case while_inst:
      return 2;
    case num_type:
      return 8;
    case bool_type:
      return 1;
    case if_inst:
      return 3;
    default:
      return 0;
  }
}

// Both operandWords() and code(const Num &) use a literal 8, that is 16 bytes in words of 2 bytes.
static_assert(sizeof(Num) == 16, "a Num operand takes 8 code words");

Expr *Expr::currexpr_ = nullptr;
// The array starts at buffer, the next free word is buff, and endbuff_ is one past the end. All
// expressions share it, so one compile must reach end() before another calls begin().
ExprWord *Expr::buffer = nullptr;
ExprWord *Expr::buff = nullptr;
ExprWord *Expr::endbuff_ = nullptr;
bool Expr::bufferOverflow_ = false;

namespace {

// Both the growth step and the largest single reservation, so growing once is always enough.
constexpr int32_t BUFFER_CHUNK = 1024;

}  // namespace

Expr::Expr() { addDefFunctions(); }

// Copying the tables keeps every function and method id in the code valid, since an id is a
// position in its table. String operands are likewise indexes into strings_, so the code words can
// be copied unchanged. The properties pointer, the error text and the run state start at their
// defaults.
Expr::Expr(const Expr &e)
    : errorLine(0),
      msgTabTest(e.msgTabTest),
      enumResolver(e.enumResolver),
      returning(e.returning),
      breaking(e.breaking),
      continuing(e.continuing),
      stackBase(e.stackBase),
      functions_(e.functions_),
      methods_(e.methods_),
      source_(e.source_),
      codeLength_(e.codeLength_),
      flags_(e.flags_),
      strings_(e.strings_) {
  if (e.cachedResult) cachedResult = std::make_unique<AnyValue>(*e.cachedResult);
  if (e.code_ != nullptr) {
    code_ = new ExprWord[codeLength_];
    memcpy(code_, e.code_, sizeof(ExprWord) * codeLength_);
  }
  // The copy's locals start empty: when the original was resolved, its local
  // ids are in the code, so install the same locals (by declaration order,
  // which is how their ids were given) with void values.
  if (e.localsInstalled) {
    for (const Variable &v : e.locals) locals.push_back(Variable{v.name, AnyValue()});
    localsInstalled = true;
  }
}

Expr::~Expr() { fullClear(); }

// The code and its strings go together, because the string operands are indexes into that table.
void Expr::dropCode() {
  delete[] code_;
  code_ = nullptr;
  codeLength_ = 0;
  strings_.clear();
}

// Leaves the function and method tables, the source and the error text alone, so an expression can
// be compiled again with the same registrations.
void Expr::clear() {
  dropCode();
  flags_ = 0;
  cachedResult.reset();
  clearLocalObjects();
}

void Expr::clearLocalObjects() {
  locals.clear();
  localsInstalled = false;
}

// Also removes the built-ins that the constructor registered; the next function added gets id 0
// again.
void Expr::clearFunctions() { functions_.clear(); }
void Expr::clearMethods() { methods_.clear(); }

void Expr::fullClear() {
  clear();
  clearFunctions();
  clearMethods();
}

// Reading the first word is valid because end() leaves code_ null when no words were emitted.
bool Expr::isNull() const { return code_ == nullptr || code_[0] == Instruction::null; }

// The operand must be the word right after a string_type instruction; its two words are joined
// into one 32-bit index.
const String &Expr::operandString(const ExprWord *operand) const {
  uint32_t index;
  memcpy(&index, operand, sizeof index);
  OB_ASSERT(index < strings_.size());
  return strings_[index];
}

// Decodes the object reference at the start of the code through a local cursor, so nothing in the
// expression moves. Gives -1 without code, when the code does not begin with a reference, or when
// its id is unresolved.
int32_t Expr::address() const {
  if (code_ == nullptr) return -1;
  Datum d{code_};
  ExprObject obj;
  if (obj.load(*this, d) < 0) return -1;
  return obj.id();
}

String Expr::symAddress() const {
  if (code_ == nullptr) return String();
  Datum d{code_};
  ExprObject obj;
  if (obj.load(*this, d) < 0 || obj.name() == nullptr) return String();
  return *obj.name();
}

// Names are matched in lower case. A known name keeps its id and a null pointer keeps the earlier
// handler: adding "Year" with only an exec replaces the built-in's exec, keeps its check and gives
// 9, its existing id.
int32_t Expr::addFunction(const String &name, void (*exec)(ExprStack &), bool (*check)(ExprStack &)) {
  String lower = name.toLower();
  for (size_t i = 0; i < functions_.size(); i++) {
    if (functions_[i].name == lower) {
      if (exec != nullptr) functions_[i].exec = exec;
      if (check != nullptr) functions_[i].check = check;
      return static_cast<int32_t>(i);
    }
  }
  functions_.push_back(ExprFunction{lower, exec, check});
  return static_cast<int32_t>(functions_.size() - 1);
}

// Works as addFunction() does, but ids count separately, so a method and a function can have the
// same id.
int32_t Expr::addMethod(const String &name, void (*exec)(ExprObject &, ExprStack &),
                        bool (*check)(ExprObject &, ExprStack &)) {
  String lower = name.toLower();
  for (size_t i = 0; i < methods_.size(); i++) {
    if (methods_[i].name == lower) {
      if (exec != nullptr) methods_[i].exec = exec;
      if (check != nullptr) methods_[i].check = check;
      return static_cast<int32_t>(i);
    }
  }
  methods_.push_back(ExprMethod{lower, exec, check});
  return static_cast<int32_t>(methods_.size() - 1);
}

bool Expr::isMsgTab(const String &name) const {
  return msgTabTest != nullptr && !name.isNull() && msgTabTest(toCharPtr(name)) != 0;
}

int32_t Expr::parseError(String &text) const {
  text = errorText;
  return errorLine;
}

int32_t Expr::findKeyword(const String &word) {
  int32_t n = word.length();
  // Turned away before toCharPtr(), since a high String has no characters to look up.
  if (n == 0 || n == String::HIGH_LENGTH) return -1;
  return exprKeyword(toCharPtr(word), static_cast<size_t>(n));
}

String Expr::getMsg(const String &, const String &, const String &) { return String(); }

// ---- the compile buffer ----

int32_t Expr::reserve(int32_t n) {
  OB_ASSERT_TEXT(n <= BUFFER_CHUNK, "chunk >= min");
  int32_t used = bufferUsed();
  // Tested before anything is allocated or moved. With 65,530 words used, a Num needs 9 more and
  // would reach 65,539, so the buffer stays as it is and the flag makes end() reject the whole
  // compile, even if a shorter instruction fits later.
  if (used + n > EXPR_MAX_CODE) {
    bufferOverflow_ = true;
    return -1;
  }
  if (buffer == nullptr || endbuff_ - buff < n) {
    // With 1,020 words used and 9 wanted, only 4 are free, so the new array has 1,020 + 1,024 =
    // 2,044 words.
    int32_t size = (buffer == nullptr ? 0 : used) + BUFFER_CHUNK;
    ExprWord *grown = new ExprWord[size];
    if (buffer != nullptr) memcpy(grown, buffer, sizeof(ExprWord) * used);
    delete[] buffer;
    buffer = grown;
    buff = grown + used;
    endbuff_ = grown + size;
  }
  // An index is returned and not a pointer, because the next growth moves the array.
  int32_t at = used;
  buff += n;
  return at;
}

int32_t Expr::bufferUsed() { return buffer == nullptr ? 0 : static_cast<int32_t>(buff - buffer); }

// The reference is good only until the next emit, which may replace the array.
ExprWord &Expr::bufferAt(int32_t index) {
  OB_ASSERT(index >= 0 && index < bufferUsed());
  return buffer[index];
}

// Must come before any emitter, since clear() empties strings_, to which code(const String &)
// appends directly. The old array is kept for reuse; only the fill position goes back to the
// start.
void Expr::begin() {
  clear();
  buff = buffer;
  bufferOverflow_ = false;
}

int32_t Expr::end() {
  if (bufferOverflow_) {
    // Code cut off at the limit would be incomplete, so all of it is dropped, along with the flags
    // and strings gathered on the way.
    clear();
    bufferOverflow_ = false;
    errorText = libMsg("EXPRTOOLONG");
    return -1;
  }
  int32_t used = bufferUsed();
  delete[] code_;
  code_ = nullptr;
  codeLength_ = used;
  if (used > 0) {
    code_ = new ExprWord[used];
    memcpy(code_, buffer, sizeof(ExprWord) * used);
  }
  return 0;
}

// ---- emitters ----

int32_t Expr::codeWord(ExprWord w) {
  int32_t at = reserve(1);
  if (at < 0) return -1;
  buffer[at] = w;
  return at;
}

// A summary of what the code contains, which callers can query without walking it. The bits are
// combined with OR, so one such instruction anywhere marks the whole expression.
int32_t Expr::flagsOf(int32_t id) {
  switch (id) {
    case Instruction::local_set:
    case Instruction::local_get:
    case Instruction::id_set:
    case Instruction::id_get:
    case Instruction::global_obj_set:
    case Instruction::global_obj_get:
    case Instruction::foreign_obj_set:
    case Instruction::foreign_obj_get:
      return HAVE_LVALUE | IS_COMPLEX;
    case Instruction::hour:
    case Instruction::today:
    case Instruction::user:
    case Instruction::function:
      return IS_COMPLEX;
    case Instruction::get_env:
      return HAVE_ENV_VARS;
    case Instruction::void_value:
      return CAN_BE_VOID;
    case Instruction::msg:
      return HAVE_MSGS;
    default:
      return 0;
  }
}

int32_t Expr::code(Instruction::Id id) {
  flags_ |= flagsOf(id);
  return codeWord(id);
}

// Pads so that the instruction word lands on an odd index and its operand on
// an even one, then reserves instruction and operand; gives the index of the
// instruction word.
int32_t Expr::alignedOperand(Instruction::Id id, int32_t operandWords) {
  // From an empty buffer this puts the pad at 0, the instruction at 1 and the operand at 2. With 3
  // words used no pad is needed: the instruction goes to 3 and its operand to 4.
  if (bufferUsed() % 2 == 0 && codeWord(Instruction::pad) < 0) return -1;
  int32_t at = reserve(1 + operandWords);
  if (at < 0) return -1;
  buffer[at] = id;
  return at;
}

int32_t Expr::code(const String &s) {
  int32_t at = alignedOperand(Instruction::string_type, 2);
  if (at < 0) return -1;
  // Taken only after the words are reserved, so a failed reserve leaves no text without an
  // operand. Equal texts each get their own entry.
  uint32_t index = static_cast<uint32_t>(strings_.size());
  strings_.push_back(s);
  memcpy(&buffer[at + 1], &index, sizeof index);
  return at;
}

int32_t Expr::code(const Num &n) {
  int32_t at = alignedOperand(Instruction::num_type, 8);
  if (at < 0) return -1;
  writeCodeNum(&buffer[at + 1], n);
  return at;
}

int32_t Expr::code(const Time &t) {
  int32_t at = alignedOperand(Instruction::time_type, 2);
  if (at < 0) return -1;
  writeCodeLong(&buffer[at + 1], toInt(t));
  return at;
}

int32_t Expr::code(const Date &d) {
  int32_t at = alignedOperand(Instruction::date_type, 2);
  if (at < 0) return -1;
  writeCodeLong(&buffer[at + 1], toInt(d));
  return at;
}

int32_t Expr::code(int32_t v) {
  int32_t at = alignedOperand(Instruction::int_type, 2);
  if (at < 0) return -1;
  memcpy(&buffer[at + 1], &v, sizeof v);
  return at;
}

// Needs no pad, as its operand is a single word. A C text passed to code() would choose this
// overload, because pointer to bool is a built-in conversion; wrap it in a String.
int32_t Expr::code(bool b) {
  int32_t at = reserve(2);
  if (at < 0) return -1;
  buffer[at] = Instruction::bool_type;
  buffer[at + 1] = b ? 1 : 0;
  return at;
}

// The count must equal operandWords(id), for example 3 for if_inst, or later walks lose their
// place. These operands are single words, so no pad is added.
int32_t Expr::code(Instruction::Id id, const ExprWord *operands, int32_t count) {
  int32_t at = reserve(1 + count);
  if (at < 0) return -1;
  buffer[at] = id;
  for (int32_t i = 0; i < count; i++) buffer[at + 1 + i] = operands[i];
  return at;
}

// ---- diagnostics ----

String Expr::debugExpr() const {
  if (code_ == nullptr) return String("nil");
  String out;
  // For the text 'a' followed by null, the words are pad, string_type, two index words and null,
  // so the lines start with 0, 1 and 4.
  for (int32_t i = 0; i < codeLength_; i += 1 + Instruction::operandWords(code_[i])) {
    ExprWord w = code_[i];
    const ExprWord *op = code_ + i + 1;
    out += toString(AnyValue(i)) + ":";
    switch (w) {
      case Instruction::string_type:
        out += "'" + operandString(op) + "'";
        break;
      case Instruction::num_type:
        out += toString(AnyValue(readCodeNum(op)));
        break;
      case Instruction::time_type:
        out += toString(AnyValue(toTime(readCodeLong(op))));
        break;
      case Instruction::date_type:
        out += toString(AnyValue(toDate(readCodeLong(op))));
        break;
      case Instruction::int_type:
        out += toString(AnyValue(readCodeLong(op)));
        break;
      case Instruction::bool_type:
        out += op[0] != 0 ? "true" : "false";
        break;
      case Instruction::if_inst:
        // Widening the unsigned word to int32_t keeps addresses above 32,767 positive.
        out += "if () :then " + toString(AnyValue(int32_t{op[0]})) + " :else " + toString(AnyValue(int32_t{op[1]})) +
               " :next " + toString(AnyValue(int32_t{op[2]}));
        break;
      case Instruction::while_inst:
        out += "while () :body " + toString(AnyValue(int32_t{op[0]})) + " :next " + toString(AnyValue(int32_t{op[1]}));
        break;
      case Instruction::foreach_inst:
        out += "foreach () :body " + toString(AnyValue(int32_t{op[0]})) + " :next " +
               toString(AnyValue(int32_t{op[1]}));
        break;
      default:
        out += Instruction::descr(w);
        break;
    }
    out += "\n";
    if (w == Instruction::null) break;
  }
  return out;
}
