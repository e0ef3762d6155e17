// Expr: a compiled expression of the expression language (field and table
// defaults and checks): its source, 16-bit byte code run by a stack machine,
// its own function and method tables, locals, flags and cached result. The
// expression owns its code, the texts its string operands name (a table of
// shared String handles indexed from the code) and the two tables; code
// read from a stored or received form is validated before it is kept.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "expr/anyvalue.h"
#include "itypes/date.h"
#include "itypes/num.h"
#include "itypes/string.h"
#include "itypes/time.h"

class Connection;
class Expr;
class ExprParser;
class ExprStack;
class ExprObject;

// The instruction set. The numbers are the words of the code and of both
// external forms; they never change.
struct Instruction {
  enum Id : uint16_t {
    stop = 0,
    null = 1,
    pad = 2,
    void_value = 3,
    arg_end = 4,
    arg_separ = 5,
    resetStack = 6,
    string_type = 7,
    num_type = 8,
    time_type = 9,
    date_type = 10,
    bool_type = 11,
    int_type = 12,
    hour = 13,
    today = 14,
    user = 15,
    get_env = 16,
    function = 17,
    method = 18,
    eq = 19,
    ne = 20,
    gt = 21,
    lt = 22,
    ge = 23,
    le = 24,
    in = 25,
    between = 26,
    or_ = 27,   // "or"
    and_ = 28,  // "and"
    not_ = 29,  // "not"
    cond_if = 30,
    when = 31,
    add = 32,
    dif = 33,
    mult = 34,
    div = 35,
    umin = 36,
    msg = 37,
    local_decl = 38,
    local_set = 39,
    local_get = 40,
    id_set = 41,
    id_get = 42,
    global_obj_set = 43,
    global_obj_get = 44,
    foreign_obj_set = 45,
    foreign_obj_get = 46,
    foreach_inst = 47,
    if_inst = 48,
    while_inst = 49,
    break_inst = 50,
    continue_inst = 51,
    return_inst = 52,
    assign = 53,
    assign_add = 54,
    assign_sub = 55,
    assign_mul = 56,
    assign_div = 57,
    like = 58,
    match = 59,
  };
  static constexpr int32_t count = 60;
  static const char *const name[count];
  // The name of an instruction word; "?" for a word outside the set.
  static const char *descr(int32_t id);
  // Words that follow the instruction word in memory (0 for a word outside
  // the set): string 2, Num 8, time/date/int 2, bool 1, foreach/while 2, if 3.
  static int32_t operandWords(int32_t id);
};

// One word of code.
using ExprWord = uint16_t;

// Largest code (in words): addresses in the code are 16-bit.
constexpr int32_t EXPR_MAX_CODE = 65535;

// Marker id of a resolved global object.
constexpr int32_t EXPR_GLOBAL_ID = 2222;

// A cursor into the code: the current word. Null by default.
struct Datum {
  ExprWord *s = nullptr;
};

// The argument view a function or method receives: arguments are evaluated
// lazily, one value() per argument, until the argument list ends.
class ExprStack {
 public:
  ExprStack(Expr *e, Datum &d);
  bool haveArgs() const;
  bool noMoreArgs() const;
  bool wasExecuted() const { return state == 2; }
  // The next argument's value; void when no argument remains.
  AnyValue value();
  // The next argument as an object reference: its id (-1 when it is none).
  int32_t reference();
  String referenceName();
  bool getAddress(ExprObject &obj);
  // The call's result: skips the unread arguments and overwrites the entry
  // the call stands on (the function's name, a message's table name).
  void push(const AnyValue &v);
  Expr *expression() const { return expr; }

 private:
  friend class Expr;
  Expr *expr;
  Datum *datum;
  int32_t state;  // 0 arguments pending, 1 no arguments, 2 executed
};

// A decoded object reference: [string name] [bool hasRow] [int classId]
// [int id] object-instruction. The name and id point into the code of the
// expression it was decoded from, which must outlive it.
class ExprObject {
 public:
  ExprObject() { clear(); }
  void clear();
  // Decodes the run at d; gives the word after it (stop, null, arg_end, or
  // arg_separ which it skips) and leaves d there, or -1 when malformed.
  int32_t load(const Expr &e, Datum &d);
  int32_t ty() const { return ty_; }
  int32_t row() const { return row_; }
  void row(int32_t r) { row_ = r; }
  bool hasRow() const { return hasRow_; }
  // The id and class id operands (-1 when unresolved or absent).
  int32_t id() const;
  int32_t classId() const;
  void setId(int32_t v);
  void setClassId(int32_t v);
  const String *name() const { return name_; }

 private:
  int32_t ty_ = 1;
  const String *name_ = nullptr;
  ExprWord *classId_ = nullptr;
  ExprWord *id_ = nullptr;
  int32_t row_ = 0;
  bool hasRow_ = false;
};

// An outside provider of global objects.
class Properties {
 public:
  virtual ~Properties() = default;
  // The value of the object of that name; null when there is none.
  virtual AnyValue *lookup(const String &name) = 0;
};

struct ExprFunction {
  String name;  // lower case
  void (*exec)(ExprStack &);
  bool (*check)(ExprStack &);
};

struct ExprMethod {
  String name;  // lower case
  void (*exec)(ExprObject &, ExprStack &);
  bool (*check)(ExprObject &, ExprStack &);
};

struct Variable {
  String name;
  AnyValue value;
};

class Expr {
 public:
  using MsgTabTest = int (*)(const char *);
  using EnumResolver = bool (*)(const String &, const String &, int32_t *&);

  // Flag bits, set by code(Instruction::Id) and cleared only with the code.
  static constexpr int32_t HAVE_LVALUE = 1;
  static constexpr int32_t IS_COMPLEX = 2;
  static constexpr int32_t HAVE_ENV_VARS = 4;
  static constexpr int32_t CAN_BE_VOID = 8;
  static constexpr int32_t HAVE_MSGS = 16;

  // Instructions one evaluation may run; beyond it the evaluation fails
  // with "EXPRSTEPS" (an endless loop in a default or check).
  static constexpr int64_t MAX_STEPS = 10'000'000;
  // Entries of the shared value stack.
  static constexpr int32_t STACK_SIZE = 1024;
  // Nesting of execute (argument lists, if and while bodies) and of name
  // binding one expression may reach; deeper code fails instead of
  // exhausting the process's own stack.
  static constexpr int32_t MAX_DEPTH = 2000;

  Expr();
  Expr(const String &source, MsgTabTest msgTabTest, EnumResolver enumResolver);
  Expr(const Expr &e);
  Expr &operator=(const Expr &) = delete;
  virtual ~Expr();

  // A null source gives the null code [null]; other texts are parsed.
  // Gives true when the expression compiled.
  bool compile(const String &source);

  void clear();
  void clearLocalObjects();
  void clearFunctions();
  void clearMethods();
  void fullClear();

  bool isNull() const;
  bool operator!() const { return isNull(); }
  explicit operator int() const { return !isNull(); }
  bool hasCode() const { return code_ != nullptr; }

  int32_t address() const;
  String symAddress() const;

  int32_t addFunction(const String &name, void (*exec)(ExprStack &), bool (*check)(ExprStack &));
  int32_t addMethod(const String &name, void (*exec)(ExprObject &, ExprStack &),
                    bool (*check)(ExprObject &, ExprStack &));
  // Registers the built-in functions (ids 0-9: time, date, num, float,
  // string, monthname, dayname, month, day, year).
  void addDefFunctions();
  const std::vector<ExprFunction> &functions() const { return functions_; }
  const std::vector<ExprMethod> &methods() const { return methods_; }

  bool isMsgTab(const String &name) const;
  void setProperties(Properties *p) { propty = p; }
  Properties *properties() const { return propty; }

  // Bytes that store() writes (computed from the code, so it always agrees).
  int32_t storeLength() const;
  const String &getExpr() const { return source_; }
  int32_t parseError(String &text) const;
  void setErrorText(const String &text) { errorText = text; }
  void setErrorLine(int32_t line) { errorLine = line; }
  int32_t getErrorLine() const { return errorLine; }

  int32_t flags() const { return flags_; }
  bool haveLValue() const { return flags_ & HAVE_LVALUE; }
  bool isComplex() const { return flags_ & IS_COMPLEX; }
  bool haveEnvVars() const { return flags_ & HAVE_ENV_VARS; }
  bool canBeVoid() const { return flags_ & CAN_BE_VOID; }
  bool haveMsgs() const { return flags_ & HAVE_MSGS; }

  String debugExpr() const;

  // The code, for inspection and tests: codeLength() words.
  const ExprWord *codeWords() const { return code_; }
  int32_t codeLength() const { return codeLength_; }
  // The text a string operand names (its two words hold the index).
  const String &operandString(const ExprWord *operand) const;

  // Stored form: store writes storeLength() bytes and gives that count.
  int32_t store(void *buffer) const;
  // Reads a stored form of at most size bytes. Gives the bytes read, or -1
  // when the form is malformed (the expression is then without code and
  // errorDescr() says why). The code is validated before it is kept.
  int32_t load(const void *buffer, int32_t size);

  // Run time.
  AnyValue eval();
  // True when the last eval() failed (stack overflow, step bound, a jump
  // outside the code); errorDescr() then holds the reason.
  bool evalFailed() const { return runFailed_; }
  int32_t execute(Datum &d);
  bool resolveObjects();
  int32_t resolveObjects(Datum &d);
  void skipUnusedArgs(Datum &d);

  // The shared value stack.
  static AnyValue *stack();
  static AnyValue *last();
  static AnyValue *endstack();
  // push fails the evaluation (and writes nothing) when the stack is full.
  bool push(const AnyValue &v);
  AnyValue pop();
  AnyValue &top();
  void top(const AnyValue &v);
  void assignStack();
  void resetStack();

  // Local variables.
  AnyValue localObjectValue(int32_t n, const AnyValue &v);
  AnyValue *localObjectAddress(int32_t n);
  int32_t localCount() const { return static_cast<int32_t>(locals.size()); }
  bool localsAreInstalled() const { return localsInstalled; }

  // The shared compile buffer. begin() clears this expression's code and
  // starts an empty buffer; end() copies it into the expression's own code
  // (0), or gives -1 when the code passed EXPR_MAX_CODE words (the
  // expression is then cleared, with "EXPRTOOLONG" in errorDescr()).
  // The flag bits an instruction sets when it is appended.
  static int32_t flagsOf(int32_t id);
  void begin();
  int32_t end();
  static Expr *currExpr() { return currexpr_; }
  static void currExpr(Expr *e) { currexpr_ = e; }
  // Words in the compile buffer, and one of them (for the address fillers).
  static int32_t bufferUsed();
  static ExprWord &bufferAt(int32_t index);

  // The basic emitters: append to the compile buffer and give the index of
  // the instruction word (after any pad). Operands of 4 bytes or more start
  // at even indices.
  int32_t code(Instruction::Id id);
  int32_t code(const String &s);
  int32_t code(const Num &n);
  int32_t code(const Time &t);
  int32_t code(const Date &d);
  int32_t code(bool b);
  int32_t code(int32_t v);
  // An instruction followed by raw operand words (control instructions).
  int32_t code(Instruction::Id id, const ExprWord *operands, int32_t count);

  // The virtual operations (slot order).
  virtual void getEnv();
  virtual void in();
  virtual void notOp();
  virtual void andOp();
  virtual void orOp();
  virtual void between();
  virtual void equal();
  virtual void notEqual();
  virtual void conditionalIf();
  virtual void when();
  virtual void greater();
  virtual void lessThan();
  virtual void greaterOrEqual();
  virtual void lessOrEqual();
  virtual void add();
  virtual void diff();
  virtual void mult();
  virtual void div();
  virtual void umin();
  virtual void execToday();
  virtual void execHour();
  virtual void execFunction(Datum &d);
  virtual void execMethod(Datum &d);
  virtual void execMsg(Datum &d);
  virtual void execUser();
  virtual void execIf(Datum &d);
  virtual void execWhile(Datum &d);
  virtual void execForeach(Datum &d);
  virtual void execReturn(Datum &d);
  virtual void execBreak(Datum &d);
  virtual void execContinue(Datum &d);
  virtual void execAssign();
  virtual void execAssignAdd();
  virtual void execAssignSub();
  virtual void execAssignMul();
  virtual void execAssignDiv();
  virtual void execLocalObjSet();
  virtual void execLocalObjGet();
  virtual void execLocalDecl();
  virtual void like();
  virtual void match();
  virtual bool resolveForeignObj(const String &name, int32_t &id, int32_t &classId);
  virtual int32_t resolveGlobalObj(const String &name);
  virtual int32_t resolveLocalObject(const String &name);
  virtual int32_t installLocalObject(const String &name);
  virtual void resolveOthers(Instruction::Id id);
  virtual void execGlobalObjGet();
  virtual void execGlobalObjSet();
  virtual bool resolveForeach(Datum &d);
  virtual int32_t findKeyword(const String &word);
  virtual const String &errorDescr() const { return errorText; }
  virtual AnyValue localObjectValue(int32_t n);
  virtual Expr *getReportExpr() { return nullptr; }
  virtual Expr *getFormExpr() { return nullptr; }
  virtual Expr *getFmExpr() { return nullptr; }
  virtual Expr *getRpExpr() { return nullptr; }
  virtual String getMsg(const String &table, const String &section, const String &key);

  // Fails the running evaluation with the text of a message key (formatted
  // with arg when given); the evaluation then unwinds and eval() gives void.
  void runFailure(const char *key, const String &arg = String());

 protected:
  // The parser (defined with the compiler): stores the source, runs the
  // grammar over it and leaves the code, or a null expression with
  // errorText and errorLine set. Gives true when it compiled.
  bool parse(const String &source);

  // Address operand at d as a cursor; fails the evaluation (and gives a
  // cursor on the final null) when it is outside the code.
  Datum goTo(const Datum &d);
  bool resolveFunction(int32_t id, Datum &d);
  bool resolveMethod(int32_t id, Datum &d);
  bool resolveArgs(Datum &d);

  int32_t errorLine = 0;
  String errorText;
  MsgTabTest msgTabTest = nullptr;
  EnumResolver enumResolver = nullptr;
  bool returning = false;
  bool breaking = false;
  bool continuing = false;
  AnyValue *stackBase = nullptr;

 private:
  friend class ExprParser;
  friend class ExprStack;
  friend class ExprObject;
  friend Connection &operator<<(Connection &c, const Expr &e);
  friend Connection &operator>>(Connection &c, Expr &e);

  // Appends n words to the compile buffer (growing it by 1024 words when
  // needed); gives the index of the first, or -1 past EXPR_MAX_CODE.
  static int32_t reserve(int32_t n);
  int32_t codeWord(ExprWord w);
  int32_t alignedOperand(Instruction::Id id, int32_t operandWords);
  void dropCode();
  // Checks that the code is a well-formed instruction stream ending in
  // null, with addresses inside it and operands within bounds; sets
  // errorText and gives false otherwise.
  bool validateCode();
  // Re-binds function and method ids by the names before them, and checks
  // resolved local ids (load and receive).
  bool rebindNames();
  int32_t runInstructions(Datum &d);
  // The lowest stack entry this evaluation may pop.
  AnyValue *bottom() const;
  int32_t resolveWalk(Datum &d);

  std::vector<Variable> locals;
  bool localsInstalled = false;
  Properties *propty = nullptr;
  std::vector<ExprFunction> functions_;
  std::vector<ExprMethod> methods_;
  String source_;
  ExprWord *code_ = nullptr;
  int32_t codeLength_ = 0;
  int32_t flags_ = 0;
  std::unique_ptr<AnyValue> cachedResult;
  // Texts of the string operands; an operand's two words hold its index.
  std::vector<String> strings_;
  bool runFailed_ = false;
  int64_t steps_ = 0;
  int32_t depth_ = 0;

  static Expr *currexpr_;
  static ExprWord *buffer;
  static ExprWord *buff;
  static ExprWord *endbuff_;
  static bool bufferOverflow_;
  static AnyValue *_stack;
  static AnyValue *_last;
  static AnyValue *_endstack;
  static void createStack();
};

// Connection form (see exprstore.cc). The reader re-emits the code, re-binds
// function and method ids by name and validates it; a malformed form fails
// the stream and leaves the expression without code.
Connection &operator<<(Connection &c, const Expr &e);
Connection &operator>>(Connection &c, Expr &e);
