// Expr run time: the shared value stack, eval and execute, the instruction
// actions, calls with their lazily evaluated arguments, the built-in
// functions and name binding (resolveObjects).
//
// Nothing a client can put into an expression stops the process here: a
// full stack, an endless loop, a jump outside the code, unresolved names or
// a call without routine fail the evaluation (runFailure) and eval() gives
// void with the reason in errorDescr().
#include <cstring>

#include "expr/expr.h"
#include "expr/exprcode.h"
#include "misc/assertion.h"
#include "misc/handlers.h"
#include "msgtable/message.h"
#include "misc/processconfig.h"
#include "misc/regexp.h"
#include "misc/userlookup.h"

// One stack serves all expressions. _last points at the next free entry, so the top value is
// _last[-1], and _endstack lies one past the final entry.
AnyValue *Expr::_stack = nullptr;
AnyValue *Expr::_last = nullptr;
AnyValue *Expr::_endstack = nullptr;

namespace {

// The text of a message key with its marks #0 and #1 filled.
String msgText(const char *key, const String &a0 = String(), const String &a1 = String()) {
  return libMsg(key)(AnyValue(a0), AnyValue(a1));
}

// The value a stack entry stands for (references read through).
AnyValue valueOf(const AnyValue &a) {
  // Assignment reads through a reference, whereas set(), used by push and pop, keeps the entry as
  // it is. Code that needs the value of a variable goes through here; code that must write to the
  // variable keeps the entry itself.
  AnyValue v;
  v = a;
  return v;
}

}  // namespace

// ---- the value stack ----

void Expr::createStack() {
  // Allocated on first use. The accessors below call this too, so they give usable pointers even
  // before any evaluation has run.
  if (_stack != nullptr) return;
  _stack = new AnyValue[STACK_SIZE];
  _last = _stack;
  _endstack = _stack + STACK_SIZE;
}

AnyValue *Expr::stack() {
  createStack();
  return _stack;
}
AnyValue *Expr::last() {
  createStack();
  return _last;
}
AnyValue *Expr::endstack() {
  createStack();
  return _endstack;
}

void Expr::runFailure(const char *key, const String &arg) {
  // The first failure keeps its text. Operators go on to the end of their action after a failed
  // pop and may fail again, and those later reasons would hide the real one.
  if (!runFailed_) errorText = msgText(key, arg, source_);
  runFailed_ = true;
  // Unwinds every running execute, if and while at once.
  returning = true;
}

bool Expr::push(const AnyValue &v) {
  createStack();
  if (_last >= _endstack) {
    runFailure("EXPRSTACK");
    return false;
  }
  _last->set(v);
  _last++;
  return true;
}

// The lowest entry this evaluation may touch. Outside eval there is no base, for example when a
// check routine runs an argument, and the whole stack is open.
AnyValue *Expr::bottom() const { return stackBase != nullptr ? stackBase : _stack; }

AnyValue Expr::pop() {
  createStack();
  AnyValue v;
  if (_last <= bottom()) {
    runFailure("EXPRBADCODE");
    return v;
  }
  _last--;
  v.set(*_last);
  // Empties the freed entry so that the shared stack does not hold on to a string or other value
  // after it has been taken.
  _last->set(AnyValue());
  return v;
}

AnyValue &Expr::top() {
  createStack();
  // The result has to be a reference even when the stack is empty. A failed call hands out this
  // scratch value, emptied each time, so a write to it goes nowhere.
  static AnyValue scratch;
  if (_last <= bottom()) {
    runFailure("EXPRBADCODE");
    scratch.set(AnyValue());
    return scratch;
  }
  return _last[-1];
}

void Expr::top(const AnyValue &v) { top().set(v); }

void Expr::assignStack() {
  createStack();
  stackBase = _last;
}

// Empties the stack down to where this evaluation began: a nested
// evaluation (a function that evaluates another expression) keeps its
// caller's entries.
void Expr::resetStack() {
  // The caller must have checked that an evaluation is running, as runInstructions does before it
  // comes here.
  OB_ASSERT_TEXT(stackBase != nullptr, "myStack != (0)");
  while (_last > stackBase) {
    _last--;
    _last->set(AnyValue());
  }
}

// ---- eval and execute ----

AnyValue Expr::eval() {
  if (isNull()) return AnyValue(String());
  // A result is kept when isComplex() is false and the run succeeded; later calls return it
  // without running the code. A failed run is not kept and is tried again.
  if (cachedResult) return *cachedResult;
  // Evaluations can nest on the one stack. The caller's base is saved here and put back at the
  // end, so its later pops are checked against its own entries again.
  AnyValue *callerBase = stackBase;
  returning = breaking = continuing = false;
  runFailed_ = false;
  steps_ = 0;
  assignStack();
  Datum d{code_};
  execute(d);
  // A break or continue outside a loop can only come from a stored or
  // received form.
  if (!runFailed_ && (breaking || continuing)) runFailure("EXPRBADCODE");
  AnyValue result;
  // The value is taken before resetStack empties the entries. Being an assignment, it also reads
  // through a reference, so the result does not depend on a variable that may change later. An
  // empty stack gives void.
  if (!runFailed_ && _last > stackBase) result = _last[-1];
  if (!runFailed_ && !isComplex()) cachedResult = std::make_unique<AnyValue>(result);
  resetStack();
  stackBase = callerBase;
  returning = breaking = continuing = false;
  return runFailed_ ? AnyValue() : result;
}

int32_t Expr::execute(Datum &d) {
  // An if, a while or a call argument runs its part through a nested execute, so this bounds the
  // depth of the C++ stack. Instruction::null tells the caller that nothing more can be run.
  if (depth_ >= MAX_DEPTH) {
    runFailure("EXPRDEPTH");
    return Instruction::null;
  }
  depth_++;
  int32_t end = runInstructions(d);
  depth_--;
  return end;
}

int32_t Expr::runInstructions(Datum &d) {
  using I = Instruction;
  for (;;) {
    // Checked before each instruction, so return, break, continue and failures all leave nested
    // parts by the same route; execWhile clears the two flags that belong to a loop.
    if (returning || breaking || continuing) return I::null;
    ExprWord w = *d.s;
    switch (w) {
      case I::stop:
      case I::null:
      case I::arg_end:
        return w;
      case I::arg_separ:
        // A separator is stepped over, but stop, null and arg_end are left under d. ExprStack and
        // skipUnusedArgs depend on this: they look for arg_end to see that a list is finished, and
        // consume it themselves.
        d.s++;
        return w;
      default:
        break;
    }
    if (++steps_ > MAX_STEPS) {
      runFailure("EXPRSTEPS");
      return I::null;
    }
    // From here d stands on the first operand word. Each case has to move it past exactly its own
    // operands, for instance 2 words for a string and 8 for a number, or the next round would read
    // an operand as an instruction.
    d.s++;
    switch (w) {
      case I::pad:
        break;
      case I::void_value:
        push(AnyValue());
        break;
      case I::resetStack:
        // Outside eval (a check routine running an argument) there is no
        // evaluation to reset.
        if (stackBase == nullptr)
          runFailure("EXPRBADCODE");
        else
          resetStack();
        break;
      case I::string_type:
        push(AnyValue(operandString(d.s)));
        d.s += 2;
        break;
      case I::num_type: {
        push(AnyValue(readCodeNum(d.s)));
        d.s += 8;
        break;
      }
      case I::time_type:
        push(AnyValue(toTime(readCodeLong(d.s))));
        d.s += 2;
        break;
      case I::date_type:
        push(AnyValue(toDate(readCodeLong(d.s))));
        d.s += 2;
        break;
      case I::bool_type:
        push(AnyValue(*d.s != 0));
        d.s += 1;
        break;
      case I::int_type:
        push(AnyValue(readCodeLong(d.s)));
        d.s += 2;
        break;
      case I::hour:
        execHour();
        break;
      case I::today:
        execToday();
        break;
      case I::user:
        execUser();
        break;
      case I::get_env:
        getEnv();
        break;
      case I::function:
        execFunction(d);
        break;
      case I::method:
        execMethod(d);
        break;
      case I::msg:
        execMsg(d);
        break;
      case I::if_inst:
        execIf(d);
        break;
      case I::while_inst:
        execWhile(d);
        break;
      case I::foreach_inst:
        execForeach(d);
        break;
      case I::break_inst:
        execBreak(d);
        break;
      case I::continue_inst:
        execContinue(d);
        break;
      case I::return_inst:
        execReturn(d);
        break;
      case I::eq:
        equal();
        break;
      case I::ne:
        notEqual();
        break;
      case I::gt:
        greater();
        break;
      case I::lt:
        lessThan();
        break;
      case I::ge:
        greaterOrEqual();
        break;
      case I::le:
        lessOrEqual();
        break;
      case I::in:
        in();
        break;
      case I::between:
        between();
        break;
      case I::or_:
        orOp();
        break;
      case I::and_:
        andOp();
        break;
      case I::not_:
        notOp();
        break;
      case I::cond_if:
        conditionalIf();
        break;
      case I::when:
        when();
        break;
      case I::add:
        add();
        break;
      case I::dif:
        diff();
        break;
      case I::mult:
        mult();
        break;
      case I::div:
        div();
        break;
      case I::umin:
        umin();
        break;
      case I::local_decl:
        execLocalDecl();
        break;
      case I::local_set:
        execLocalObjSet();
        break;
      case I::local_get:
        execLocalObjGet();
        break;
      case I::global_obj_get:
        execGlobalObjGet();
        break;
      case I::global_obj_set:
        execGlobalObjSet();
        break;
      case I::foreign_obj_set:
      case I::foreign_obj_get:
        resolveOthers(static_cast<I::Id>(w));
        break;
      case I::assign:
        execAssign();
        break;
      case I::assign_add:
        execAssignAdd();
        break;
      case I::assign_sub:
        execAssignSub();
        break;
      case I::assign_mul:
        execAssignMul();
        break;
      case I::assign_div:
        execAssignDiv();
        break;
      case I::like:
        like();
        break;
      case I::match:
        match();
        break;
      default:
        // id_set / id_get left unresolved, or a word outside the set.
        runFailure("EXPRBADCODE");
        break;
    }
  }
}

// ---- operators ----

#define EXPR_COMPARE(member, test)      \
  void Expr::member() {                 \
    AnyValue r = pop();                 \
    AnyValue l = pop();                 \
    push(AnyValue(cmp(l, r) test 0));   \
  }
// The right operand was pushed last and is popped first. All six tests use the one three-way cmp,
// so they cannot disagree about a pair: for 5 and 7 it is negative, which makes lt, le and ne true
// and the rest false.
EXPR_COMPARE(equal, ==)
EXPR_COMPARE(notEqual, !=)
EXPR_COMPARE(greater, >)
EXPR_COMPARE(lessThan, <)
EXPR_COMPARE(greaterOrEqual, >=)
EXPR_COMPARE(lessOrEqual, <=)
#undef EXPR_COMPARE

void Expr::in() {
  // The count is on top, the list below it and the tested value under the list. For 3 in (1, 3)
  // the stack is 3 1 3 with n = 2, so the tested value is _last[-3].
  int32_t n = toInt(pop());
  if (runFailed_) return;
  // The tested value lies n entries below the top, above this evaluation's
  // base.
  if (n < 0 || _last - bottom() <= n) {
    runFailure("EXPRBADCODE");
    return;
  }
  const AnyValue &tested = _last[-1 - n];
  bool found = false;
  // Runs through the whole list even after a hit, because the n entries have to be popped in any
  // case. That leaves the tested value on top, where the answer replaces it. An empty list gives
  // false.
  for (int32_t i = 0; i < n; i++) {
    if (cmp(tested, _last[-1]) == 0) found = true;
    pop();
  }
  top(AnyValue(found));
}

void Expr::between() {
  AnyValue high = pop();
  AnyValue low = pop();
  AnyValue x = pop();
  // Both limits belong to the range, and limits given in the wrong order match nothing.
  push(AnyValue(cmp(x, low) >= 0 && cmp(x, high) <= 0));
}

void Expr::orOp() {
  AnyValue r = pop();
  AnyValue l = pop();
  // Both sides have already been evaluated by the time this runs, so the short circuit saves a
  // conversion and not the evaluation of the right side. The same holds for and, and for the
  // branches of a conditional.
  push(AnyValue(toBool(l) || toBool(r)));
}

void Expr::andOp() {
  AnyValue r = pop();
  AnyValue l = pop();
  push(AnyValue(toBool(l) && toBool(r)));
}

void Expr::notOp() { push(AnyValue(!toBool(pop()))); }

void Expr::conditionalIf() {
  AnyValue elseValue = pop();
  AnyValue thenValue = pop();
  AnyValue condition = pop();
  push(toBool(condition) ? thenValue : elseValue);
}

void Expr::when() {
  AnyValue elseValue = pop();
  AnyValue condition = pop();
  // The first value is still on the stack under the condition and stays there when the condition
  // holds. For "8 when 1 == 2 9" the condition is false and 9 replaces the 8.
  if (!toBool(condition)) top(elseValue);
}

void Expr::add() {
  AnyValue r = valueOf(pop());
  AnyValue l = valueOf(pop());
  // A null on the right makes the result null unless the left side is a string. A null on the left
  // has no special case and is handed to +=.
  if (!r.isNull() || l.isString())
    l += r;
  else
    l.clear();
  push(l);
}

namespace {

// dif, mult, div: a null right operand makes the left null.
AnyValue nullAbsorbing(AnyValue l, const AnyValue &r, AnyValue &(AnyValue::*op)(const AnyValue &)) {
  // op is not called when either side is null: a null left operand is returned unchanged.
  if (r.isNull())
    l.clear();
  else if (!l.isNull())
    (l.*op)(r);
  return l;
}

}  // namespace

void Expr::diff() {
  AnyValue r = valueOf(pop());
  push(nullAbsorbing(valueOf(pop()), r, &AnyValue::operator-=));
}

void Expr::mult() {
  AnyValue r = valueOf(pop());
  push(nullAbsorbing(valueOf(pop()), r, &AnyValue::operator*=));
}

void Expr::div() {
  AnyValue r = valueOf(pop());
  push(nullAbsorbing(valueOf(pop()), r, &AnyValue::operator/=));
}

void Expr::umin() {
  AnyValue v = valueOf(pop());
  if (!v.isNull()) v *= AnyValue(Num(-1));
  push(v);
}

namespace {

bool patternMatch(const AnyValue &text, const AnyValue &pattern, bool wildcard) {
  RegExp re(toString(pattern), wildcard);
  // A pattern that gives no usable RegExp counts as no match; the evaluation goes on.
  return re && re.match(toString(text));
}

}  // namespace

void Expr::like() {
  AnyValue pattern = pop();
  AnyValue text = pop();
  push(AnyValue(patternMatch(text, pattern, true)));
}

void Expr::match() {
  AnyValue pattern = pop();
  AnyValue text = pop();
  push(AnyValue(patternMatch(text, pattern, false)));
}

// ---- values of the environment ----

void Expr::execHour() { push(AnyValue(Time("NOW"))); }
void Expr::execToday() { push(AnyValue(Date("NOW"))); }

void Expr::execUser() {
  const char *name = userName(procUserId());
  push(AnyValue(String(name)));
}

void Expr::getEnv() {
  String name = toString(pop());
  if (runFailed_) return;
  const char *text = toCharPtr(name);
  // A name that starts with a digit, as in $1, selects a process argument by number; other names
  // are looked up in the environment.
  if (text != nullptr && name.length() != String::HIGH_LENGTH && text[0] >= '0' && text[0] <= '9')
    push(AnyValue(argVal(toInt(toNum(name)))));
  else
    push(AnyValue(name.getEnv()));
}

// ---- locals and global objects ----

AnyValue Expr::localObjectValue(int32_t n) {
  AnyValue *v = localObjectAddress(n);
  return v == nullptr ? AnyValue() : valueOf(*v);
}

AnyValue Expr::localObjectValue(int32_t n, const AnyValue &v) {
  AnyValue *target = localObjectAddress(n);
  if (target == nullptr) return AnyValue();
  *target = v;
  return valueOf(*target);
}

AnyValue *Expr::localObjectAddress(int32_t n) {
  if (n < 0 || n >= localCount()) {
    runFailure("EXPRBADCODE");
    return nullptr;
  }
  // This pointer may be put on the value stack as an assignment target, so locals must not grow
  // between that and the assignment. Locals are appended by installLocalObject while names are
  // bound, before the code runs.
  return &locals[n].value;
}

void Expr::execLocalDecl() {
  // The compiled order is the initial value if there is one, the flag, the name and the id, so
  // they are popped in reverse. Without an initial value the local is set to void, which also
  // clears what an earlier evaluation left in it.
  int32_t id = toInt(pop());
  pop();  // the name
  bool hasInit = toBool(pop());
  AnyValue init;
  if (hasInit) init = valueOf(pop());
  if (runFailed_) return;
  push(localObjectValue(id, init));
}

namespace {

// hasRow: the subscript was pushed before the name; the reference replaces
// both.
void dropName(Expr &e, bool hasRow) {
  if (hasRow) e.pop();
}

}  // namespace

void Expr::execLocalObjSet() {
  int32_t id = toInt(pop());
  bool hasRow = toBool(pop());
  dropName(*this, hasRow);
  AnyValue *target = localObjectAddress(id);
  // The remaining entry, the name or the subscript, is overwritten by a reference to the variable.
  // The assign instruction later writes through it, so it must not be reduced to a plain value
  // here.
  if (target != nullptr) top(AnyValue(target));
}

void Expr::execLocalObjGet() {
  int32_t id = toInt(pop());
  bool hasRow = toBool(pop());
  dropName(*this, hasRow);
  AnyValue v = localObjectValue(id);
  if (!runFailed_) top(v);
}

namespace {

// The value propty gives for the reference on the stack: pops id, hasRow,
// name (and the row); null with the evaluation failed when it has none.
AnyValue *globalObject(Expr &e) {
  int32_t id = toInt(e.pop());
  bool hasRow = toBool(e.pop());
  String name = toString(e.pop());
  if (hasRow) e.pop();
  if (e.evalFailed()) return nullptr;
  // The id only says that the name was bound as a global; the object itself is looked up by name
  // on every access. An id still at -1 fails just like a name that is gone.
  AnyValue *v = id == EXPR_GLOBAL_ID && e.properties() != nullptr ? e.properties()->lookup(name) : nullptr;
  if (v == nullptr) e.runFailure("UNEXISTENTOBJ", name);
  return v;
}

}  // namespace

void Expr::execGlobalObjGet() {
  AnyValue *v = globalObject(*this);
  if (v != nullptr) push(valueOf(*v));
}

void Expr::execGlobalObjSet() {
  AnyValue *v = globalObject(*this);
  if (v != nullptr) push(AnyValue(v));
}

void Expr::resolveOthers(Instruction::Id) {}

namespace {

void assignWith(Expr &e, AnyValue &(AnyValue::*op)(const AnyValue &)) {
  // The source is read as a value but the target is kept as popped, so op writes to the variable
  // behind it. The target is pushed again as the result, which makes x = y = 1 work: y is assigned
  // first and then serves as the value for x.
  AnyValue v = valueOf(e.pop());
  AnyValue target = e.pop();
  if (e.evalFailed()) return;
  (target.*op)(v);
  e.push(target);
}

}  // namespace

void Expr::execAssign() { assignWith(*this, &AnyValue::operator=); }
void Expr::execAssignAdd() { assignWith(*this, &AnyValue::operator+=); }
void Expr::execAssignSub() { assignWith(*this, &AnyValue::operator-=); }
void Expr::execAssignMul() { assignWith(*this, &AnyValue::operator*=); }
void Expr::execAssignDiv() { assignWith(*this, &AnyValue::operator/=); }

// ---- control ----

Datum Expr::goTo(const Datum &addr) {
  OB_ASSERT_TEXT(!isNull(), "!isNull()");
  ExprWord a = *addr.s;
  // Address 0 is refused because it marks a missing branch. On failure the last word of the code
  // is returned, so the caller never holds a position outside the array.
  if (a == 0 || a >= codeLength_) {
    runFailure("EXPRBADCODE");
    return Datum{code_ + codeLength_ - 1};
  }
  return Datum{code_ + a};
}

void Expr::execIf(Datum &d) {
  // d stands on the three addresses, and the condition follows them directly. With
  // if_inst[27,39,50] the condition starts at word 4, a true one runs the code at 27, a false one
  // that at 39, and d then moves to 50.
  Datum condition{d.s + 3};
  execute(condition);
  bool yes = toBool(pop());
  if (yes) {
    Datum then = goTo(Datum{d.s});
    execute(then);
  } else if (d.s[1] != 0) {
    Datum otherwise = goTo(Datum{d.s + 1});
    execute(otherwise);
  }
  // After a return or a failure d may stay where it is, since the loop in runInstructions stops
  // before reading another word.
  if (!returning) d = goTo(Datum{d.s + 2});
}

void Expr::execWhile(Datum &d) {
  for (;;) {
    // A fresh position is made for each round, because execute moves the one it is given while d
    // has to stay on the addresses until the loop ends.
    Datum condition{d.s + 2};
    execute(condition);
    if (returning) break;
    bool yes = toBool(pop());
    if (!yes || returning) break;
    Datum body = goTo(Datum{d.s});
    execute(body);
    // A continue has ended the body by now and must be cleared, or the condition would not run in
    // the next round. A break is cleared after the loop, so it does not leave an enclosing loop as
    // well.
    continuing = false;
    if (returning || breaking) break;
    // An empty body and condition must still count against the bound.
    if (++steps_ > MAX_STEPS) {
      runFailure("EXPRSTEPS");
      break;
    }
  }
  breaking = false;
  if (!returning) d = goTo(Datum{d.s + 1});
}

void Expr::execForeach(Datum &) { runFailure("EXPRBADCODE"); }
void Expr::execBreak(Datum &) { breaking = true; }
void Expr::execContinue(Datum &) { continuing = true; }
void Expr::execReturn(Datum &) { returning = true; }

// ---- calls ----

void Expr::skipUnusedArgs(Datum &d) {
  using I = Instruction;
  // Calls and messages inside the arguments end their own lists.
  int32_t depth = 0;
  for (;;) {
    ExprWord w = *d.s;
    if (w == I::null) {
      runFailure("EXPRBADCODE");
      return;
    }
    // Moves over the operands too, so an operand that happens to equal an instruction is not
    // counted. In num(5, num(6, 7), 8), with 5 already read, the inner call raises depth to 1, its
    // arg_end lowers it to 0, and the next arg_end closes the outer list.
    d.s += 1 + I::operandWords(w);
    if (w == I::function || w == I::method || w == I::msg) {
      depth++;
    } else if (w == I::arg_end) {
      if (depth == 0) return;
      depth--;
    }
  }
}

void Expr::execFunction(Datum &d) {
  // The function's name was pushed before its id and stays on the stack; ExprStack::push writes
  // the result over it. The arguments have not run yet: they follow in the code and run when the
  // routine asks for them.
  int32_t id = toInt(pop());
  if (runFailed_) return;
  if (id < 0 || id >= static_cast<int32_t>(functions_.size())) {
    runFailure("EXPRBADCODE");
    return;
  }
  ExprFunction &f = functions_[id];
  if (f.exec == nullptr) {
    runFailure("UNBOUND_FUNC", f.name);
    return;
  }
  ExprStack stack(this, d);
  f.exec(stack);
  // A routine may finish without giving a result. The argument list must still be passed, or its
  // words would be run as ordinary code.
  if (!stack.wasExecuted() && !runFailed_) skipUnusedArgs(d);
}

void Expr::execMethod(Datum &d) {
  int32_t id = toInt(pop());
  if (runFailed_) return;
  if (id < 0 || id >= static_cast<int32_t>(methods_.size())) {
    runFailure("EXPRBADCODE");
    return;
  }
  ExprObject obj;
  // The object is decoded from the code and not evaluated, since the routine needs its name and
  // ids. A separator must follow it even in a call without arguments, as in o.p.m().
  if (obj.load(*this, d) != Instruction::arg_separ || obj.ty() != Instruction::foreign_obj_get) {
    runFailure("EXPRBADCODE");
    return;
  }
  if (obj.hasRow()) obj.row(toInt(pop()));
  ExprMethod &m = methods_[id];
  if (m.exec == nullptr) {
    runFailure("UNBOUND_METHOD", m.name);
    return;
  }
  ExprStack stack(this, d);
  m.exec(obj, stack);
  if (!stack.wasExecuted() && !runFailed_) skipUnusedArgs(d);
}

void Expr::execMsg(Datum &d) {
  String key = toString(pop());
  String section = toString(pop());
  String table = toString(top());
  if (runFailed_) return;
  String text = getMsg(table, section, key);
  ExprStack stack(this, d);
  String args[10];
  int32_t n = 0;
  while (n < 10 && !stack.noMoreArgs() && !runFailed_) args[n++] = toString(stack.value());
  if (!runFailed_) stack.push(AnyValue(text.replaceArgs(args, n)));
}

// ---- ExprStack ----

ExprStack::ExprStack(Expr *e, Datum &d)
    : expr(e), datum(&d), state(*d.s == Instruction::arg_end ? 1 : 0) {}

bool ExprStack::haveArgs() const { return *datum->s != Instruction::arg_end && *datum->s != Instruction::null; }

bool ExprStack::noMoreArgs() const {
  return state != 0 || *datum->s == Instruction::arg_end || *datum->s == Instruction::null;
}

AnyValue ExprStack::value() {
  if (state != 0 || expr->runFailed_) return AnyValue();
  AnyValue *before = expr->_last;
  int32_t end = expr->execute(*datum);
  // An argument must end at a separator or at the end of the list and leave a value above what was
  // there before. Without the last test, the pop below could take an entry that belongs to the
  // caller, such as the function's name.
  if (expr->runFailed_ || end == Instruction::null || end == Instruction::stop || expr->_last <= before) {
    // An argument that ran into the end of its code or left no value.
    expr->runFailure("EXPRBADCODE");
    state = 1;
    return AnyValue();
  }
  if (end == Instruction::arg_end) state = 1;
  return valueOf(expr->pop());
}

namespace {

// Decodes the next argument as an object reference into obj; the result is
// whether it was one. Moves state to 1 when the list ends.
bool nextReference(Expr &e, Datum &d, int32_t &state, ExprObject &obj) {
  if (state != 0) return false;
  // Works on a copy of the position. When the argument is no reference, d has not moved and the
  // routine can still read the argument with value().
  Datum at = d;
  int32_t end = obj.load(e, at);
  if (end < 0) return false;
  d = at;
  if (end == Instruction::arg_end) state = 1;
  return true;
}

}  // namespace

int32_t ExprStack::reference() {
  ExprObject obj;
  return nextReference(*expr, *datum, state, obj) ? obj.id() : -1;
}

String ExprStack::referenceName() {
  ExprObject obj;
  if (!nextReference(*expr, *datum, state, obj) || obj.name() == nullptr) return String();
  return *obj.name();
}

bool ExprStack::getAddress(ExprObject &obj) { return nextReference(*expr, *datum, state, obj); }

void ExprStack::push(const AnyValue &v) {
  if (state != 2) {
    // Needed even when all arguments have been read, because d is then still on arg_end and has to
    // move past it. A second push finds state 2 and just replaces the result.
    expr->skipUnusedArgs(*datum);
    state = 2;
  }
  if (!expr->runFailed_) expr->top(v);
}

// ---- ExprObject ----

void ExprObject::clear() {
  ty_ = 1;
  name_ = nullptr;
  classId_ = nullptr;
  id_ = nullptr;
  row_ = 0;
  hasRow_ = false;
}

int32_t ExprObject::load(const Expr &e, Datum &d) {
  using I = Instruction;
  clear();
  ExprWord *p = d.s;
  auto skipPads = [&p] {
    while (*p == I::pad) p++;
  };
  skipPads();
  if (*p != I::string_type) return -1;
  name_ = &e.operandString(p + 1);
  p += 3;
  skipPads();
  if (*p != I::bool_type) return -1;
  hasRow_ = p[1] != 0;
  p += 2;
  skipPads();
  if (*p != I::int_type) return -1;
  // id_ points into the code itself, so setId changes the compiled instruction. The object is
  // therefore usable only as long as that code exists.
  id_ = p + 1;
  p += 3;
  skipPads();
  if (*p == I::int_type) {
    // With two numbers the first is the class id and the second the object's id, the same order in
    // which resolveWalk writes them.
    classId_ = id_;
    id_ = p + 1;
    p += 3;
    skipPads();
  }
  // A range test on the instruction numbers, so reordering the enumeration between these two would
  // change what is accepted as a reference.
  if (*p < I::local_set || *p > I::foreign_obj_get) {
    clear();
    return -1;
  }
  // d moves only now that the reference is complete. The word after it is returned so that the
  // caller can check how it ends; a separator is stepped over and arg_end is not, as in
  // runInstructions.
  ty_ = *p++;
  int32_t next = *p;
  if (next == I::arg_separ) p++;
  d.s = p;
  return next;
}

int32_t ExprObject::id() const { return id_ == nullptr ? -1 : readCodeLong(id_); }
int32_t ExprObject::classId() const { return classId_ == nullptr ? -1 : readCodeLong(classId_); }
void ExprObject::setId(int32_t v) {
  if (id_ != nullptr) writeCodeLong(id_, v);
}
void ExprObject::setClassId(int32_t v) {
  if (classId_ != nullptr) writeCodeLong(classId_, v);
}

// ---- built-in functions ----

namespace {

// These routines read one argument and push its conversion; push skips any others. With an empty
// list value() gives void, and that is what gets converted.
void fnTime(ExprStack &s) { s.push(AnyValue(toTime(s.value()))); }
void fnDate(ExprStack &s) { s.push(AnyValue(toDate(s.value()))); }
void fnNum(ExprStack &s) { s.push(AnyValue(toNum(s.value()))); }
void fnString(ExprStack &s) { s.push(AnyValue(toString(s.value()))); }
void fnMonthName(ExprStack &s) { s.push(AnyValue(toDate(s.value()).monthName())); }
void fnDayName(ExprStack &s) { s.push(AnyValue(toDate(s.value()).dayOfWeekName())); }
void fnMonth(ExprStack &s) { s.push(AnyValue(toDate(s.value()).month())); }
void fnDay(ExprStack &s) { s.push(AnyValue(toDate(s.value()).day())); }
void fnYear(ExprStack &s) { s.push(AnyValue(toDate(s.value()).year())); }

}  // namespace

void Expr::addDefFunctions() {
  // The order fixes the ids, and compiled code refers to a function by id: num is 2, and the first
  // function added afterwards is 10. New built-ins therefore belong at the end, and even there
  // they shift the ids that follow.
  addFunction("time", fnTime, nullptr);
  addFunction("date", fnDate, nullptr);
  addFunction("num", fnNum, nullptr);
  addFunction("float", fnNum, nullptr);
  addFunction("string", fnString, nullptr);
  addFunction("monthname", fnMonthName, nullptr);
  addFunction("dayname", fnDayName, nullptr);
  addFunction("month", fnMonth, nullptr);
  addFunction("day", fnDay, nullptr);
  addFunction("year", fnYear, nullptr);
}

// ---- name binding ----

int32_t Expr::resolveGlobalObj(const String &name) {
  return propty != nullptr && propty->lookup(name) != nullptr ? EXPR_GLOBAL_ID : -1;
}

int32_t Expr::resolveLocalObject(const String &name) {
  for (int32_t i = 0; i < localCount(); i++)
    if (cmp(locals[i].name, name) == 0) return i;
  return -1;
}

int32_t Expr::installLocalObject(const String &name) {
  // A local may not share its name with a global. resolveWalk tries globals first, so such a local
  // could be declared but not reached.
  if (resolveGlobalObj(name) != -1 || resolveLocalObject(name) != -1) {
    errorText = msgText("ALREADYEXISTENTOBJ", name);
    return -1;
  }
  locals.push_back(Variable{name, AnyValue()});
  return localCount() - 1;
}

bool Expr::resolveForeignObj(const String &, int32_t &, int32_t &) { return false; }
bool Expr::resolveForeach(Datum &) { return false; }

bool Expr::resolveObjects() {
  if (code_ == nullptr) return true;
  // Check routines may run arguments; their failures belong to this walk.
  runFailed_ = false;
  returning = breaking = continuing = false;
  Datum d{code_};
  // The walk has to reach the final null. If it stops earlier, on a stray separator or a failed
  // name, the whole expression is cleared so that half-bound code cannot be run.
  if (resolveObjects(d) != Instruction::null) {
    if (errorText.isNull()) errorText = msgText("EXPRBADCODE");
    clear();
    return false;
  }
  // From now on the ids in the declarations are valid, and a later call resets those locals
  // instead of installing them again, which would fail on the duplicate names.
  localsInstalled = true;
  returning = false;
  return true;
}

bool Expr::resolveArgs(Datum &d) {
  for (;;) {
    int32_t end = resolveObjects(d);
    if (end == Instruction::arg_end) {
      // The walk leaves d on arg_end; it is passed here so that the outer walk does not take it
      // for its own end.
      d.s++;
      return true;
    }
    if (end != Instruction::arg_separ) return false;
  }
}

bool Expr::resolveFunction(int32_t id, Datum &d) {
  if (id < 0 || id >= static_cast<int32_t>(functions_.size())) return false;
  const ExprFunction &f = functions_[id];
  if (f.exec == nullptr) {
    errorText = msgText("UNBOUND_FUNC", f.name, source_);
    return false;
  }
  // Without a check routine the arguments are bound like other code. With one, the routine reads
  // the list through ExprStack, and what it leaves unread is skipped.
  if (f.check == nullptr) return resolveArgs(d);
  ExprStack stack(this, d);
  if (!f.check(stack)) return false;
  if (!stack.wasExecuted()) skipUnusedArgs(d);
  return !runFailed_;
}

bool Expr::resolveMethod(int32_t id, Datum &d) {
  if (id < 0 || id >= static_cast<int32_t>(methods_.size())) return false;
  const ExprMethod &m = methods_[id];
  if (m.exec == nullptr || m.check == nullptr) {
    errorText = msgText("UNBOUND_METHOD", m.name);
    return false;
  }
  ExprObject obj;
  if (obj.load(*this, d) != Instruction::arg_separ || obj.ty() != Instruction::foreign_obj_get) return false;
  ExprStack stack(this, d);
  if (!m.check(obj, stack)) return false;
  if (!stack.wasExecuted()) skipUnusedArgs(d);
  return !runFailed_;
}

int32_t Expr::resolveObjects(Datum &d) {
  // Uses the same counter as execute, because a check routine can run arguments in the middle of
  // this walk and both use the C++ stack.
  if (depth_ >= MAX_DEPTH) {
    if (errorText.isNull()) errorText = msgText("EXPRDEPTH");
    return -1;
  }
  depth_++;
  int32_t end = resolveWalk(d);
  depth_--;
  return end;
}

// Goes straight through the words without following addresses, so both branches of an if and the
// bodies of loops are bound whether or not they will run. It also means that a local must be
// declared in the text before it is used.
int32_t Expr::resolveWalk(Datum &d) {
  using I = Instruction;
  const String *name = nullptr;
  ExprWord *id = nullptr;
  ExprWord *prevId = nullptr;
  auto unknown = [this, &name] {
    if (errorText.isNull()) errorText = msgText("UNEXISTENTOBJ", name ? *name : String());
    return -1;
  };
  for (;;) {
    ExprWord w = *d.s;
    if (w == I::null || w == I::arg_end) return w;
    if (w == I::arg_separ) {
      d.s++;
      return w;
    }
    ExprWord *op = d.s + 1;
    ExprWord *instr = d.s;
    d.s += 1 + I::operandWords(w);
    switch (w) {
      case I::string_type:
        name = &operandString(op);
        break;
      case I::int_type:
        // Remembers the last two int operands. When a reference instruction is reached, they and
        // the last string are its ids and name, since these come directly before it.
        prevId = id;
        id = op;
        break;
      case I::function:
        if (id == nullptr || !resolveFunction(readCodeLong(id), d)) return -1;
        break;
      case I::method:
        if (id == nullptr || !resolveMethod(readCodeLong(id), d)) return -1;
        break;
      case I::msg:
        if (!resolveArgs(d)) return -1;
        break;
      case I::local_decl: {
        if (id == nullptr || name == nullptr) return -1;
        if (localsInstalled) {
          int32_t n = readCodeLong(id);
          if (n < 0 || n >= localCount()) return -1;
          locals[n].value = AnyValue(String());
        } else {
          int32_t n = installLocalObject(*name);
          if (n < 0) return -1;
          writeCodeLong(id, n);
        }
        break;
      }
      case I::local_set:
      case I::local_get: {
        if (id == nullptr || name == nullptr) return -1;
        int32_t n = resolveLocalObject(*name);
        if (n < 0) return unknown();
        writeCodeLong(id, n);
        break;
      }
      case I::id_set:
      case I::id_get: {
        if (id == nullptr || name == nullptr) return -1;
        int32_t n = resolveGlobalObj(*name);
        // Replaces the general instruction by the global or local one in its own word. The length
        // of the code does not change, so the addresses in if and while stay right, and a later
        // walk meets the specific instruction.
        if (n != -1) {
          *instr = w == I::id_set ? I::global_obj_set : I::global_obj_get;
        } else {
          n = resolveLocalObject(*name);
          if (n < 0) return unknown();
          *instr = w == I::id_set ? I::local_set : I::local_get;
        }
        writeCodeLong(id, n);
        break;
      }
      case I::global_obj_set:
      case I::global_obj_get: {
        if (id == nullptr || name == nullptr) return -1;
        int32_t n = resolveGlobalObj(*name);
        if (n == -1) return unknown();
        writeCodeLong(id, n);
        break;
      }
      case I::foreign_obj_set:
      case I::foreign_obj_get: {
        if (id == nullptr || prevId == nullptr || name == nullptr) return -1;
        int32_t n = -1;
        int32_t classId = -1;
        if (!resolveForeignObj(*name, n, classId)) return unknown();
        writeCodeLong(id, n);
        writeCodeLong(prevId, classId);
        break;
      }
      case I::foreach_inst:
        if (!resolveForeach(d)) return -1;
        break;
      default:
        break;
    }
  }
}
