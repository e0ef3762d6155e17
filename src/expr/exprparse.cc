/*
 * Compiles expression source in a single pass, without a syntax tree: the grammar methods read
 * tokens and append code to the compile buffer as they recognise each construct, operands mostly
 * ahead of their operator. Expr::parse opens the buffer, runs the parser, then keeps the code or
 * clears it and keeps the error. Control descends from program() through statement() and expr(),
 * one method per precedence level, to primary(), and each expression level returns a Kind that its
 * caller checks. Control instructions are emitted with unfilled addresses and patched once their
 * bodies are in place. Failure is sticky: callers unwind and the first recorded error stays.
 */
#include "expr/exprparse.h"

#include <cstdlib>

#include "misc/assertion.h"
#include "misc/handlers.h"
#include "msgtable/message.h"

namespace {

// Placeholder for an address in a control instruction, overwritten by the matching fill method
// once the body has been compiled.
constexpr ExprWord kUnfilled = 0xffff;

// The value the enumeration resolver stands for "no such value" and that
// ends its arrays.
constexpr int32_t kEnumEnd = 2147483647;

// The lexer hands back the ctx given by the ExprParser constructor, which is the Expr itself, so
// the cast relies on that pairing.
bool lexerMsgTab(const String &word, void *ctx) { return static_cast<Expr *>(ctx)->isMsgTab(word); }

String textOf(const std::string &s) { return String(s.c_str(), static_cast<int32_t>(s.size())); }

// Instruction::null means "no comparison here" to cmpExpr(). "in" and "between" also give null and
// are tested separately, since they take other operands.
Instruction::Id comparisonOp(int32_t token) {
  switch (token) {
    case TK_EQ: return Instruction::eq;
    case TK_NE: return Instruction::ne;
    case TK_LT: return Instruction::lt;
    case TK_LE: return Instruction::le;
    case TK_GT: return Instruction::gt;
    case TK_GE: return Instruction::ge;
    case TK_LIKE: return Instruction::like;
    case TK_MATCH: return Instruction::match;
    default: return Instruction::null;
  }
}

// name() uses the null result to tell a read from an assignment target before it picks an opcode;
// expr() then maps the same unread token to its operator.
Instruction::Id assignmentOp(int32_t token) {
  switch (token) {
    case '=': return Instruction::assign;
    case TK_ADDASSIGN: return Instruction::assign_add;
    case TK_SUBASSIGN: return Instruction::assign_sub;
    case TK_MULASSIGN: return Instruction::assign_mul;
    case TK_DIVASSIGN: return Instruction::assign_div;
    default: return Instruction::null;
  }
}

// Lets program() choose between statement() and expr() by one token. Identifiers and literals are
// left out because a last expression may lack its ";", which statement() would demand. A new
// statement keyword needs an entry here as well as a case in statement().
bool beginsStatement(int32_t token) {
  switch (token) {
    case ';': case '{': case TK_RETURN: case TK_BREAK: case TK_CONTINUE:
    case TK_WHILE: case TK_IF: case TK_FOR: case TK_OBJECT:
      return true;
    default:
      return false;
  }
}

}  // namespace

ExprParser::ExprParser(Expr &e, const String &source) : e_(e), lexer_(source, lexerMsgTab, &e) {}

// ---- tokens and errors ----

int32_t ExprParser::peek() {
  // The next token is read only when the grammar needs it, so that an error
  // found on a construct's last token reports that token's line.
  if (!havePeek_) {
    token_ = lexer_.lex();
    havePeek_ = true;
  }
  return token_;
}

// Returns a copy, as reading another token may replace the lexer's text. consume() only drops the
// peek flag, so the text is still that of the token taken.
std::string ExprParser::take() {
  peek();
  consume();
  return lexer_.text();
}

bool ExprParser::expect(int32_t token) {
  if (peek() != token) return syntaxError();
  consume();
  return true;
}

// Later calls made while the parse unwinds change nothing. The result is false so that callers can
// return it directly.
bool ExprParser::fail(const String &text) {
  if (!failed_) {
    failed_ = true;
    e_.errorText = text;
    e_.errorLine = lexer_.line();
  }
  return false;
}

bool ExprParser::syntaxError() {
  // The invalid token of an unterminated string or comment keeps its text.
  if (havePeek_ && token_ == TK_INVALID && !lexer_.error().isNull()) return fail(lexer_.error());
  return fail(String("parse error"));
}

// Bounds the recursion and so the process stack. A pair of parentheses costs two levels, one in
// when() and one in cond(). When this fails the caller returns without leave(); the count no
// longer matters once the parse has failed.
bool ExprParser::enter() {
  if (++depth_ > MAX_DEPTH) return fail(libMsg("EXPRTOODEEP"));
  return true;
}

// FAIL or an overflow passes through without a new error here; only a wrong kind is reported. So
// "1 and 2" is a parse error, because its first operand is a VALUE where "and" needs a TEST.
bool ExprParser::require(Kind k, Kind wanted) {
  if (k == FAIL || failed()) return false;
  if (k != wanted) return syntaxError();
  return true;
}

// Must match the tokens primary() accepts plus the leading "-" of unary(), because when() relies
// on it to see whether an else value follows the test.
bool ExprParser::startsValue(int32_t token) const {
  switch (token) {
    case TK_NUMBER: case TK_STRING: case TK_HOUR: case TK_TODAY: case TK_USER:
    case TK_ENVNAME: case TK_TRUE: case TK_FALSE: case TK_NULL: case TK_THIS:
    case TK_VOID: case TK_IDENT: case TK_MSGTAB: case TK_NOT: case '(': case '-':
      return true;
    default:
      return false;
  }
}

// The index of the first instruction emitted from mark on: an alignment
// pad in front of it is no instruction of the construct.
int32_t ExprParser::firstFrom(int32_t mark) const {
  // With a mark of 7 and a pad in slot 7 followed by code, the result is 8, the slot a stored
  // address has to name; without a pad it stays 7.
  if (mark + 1 < Expr::bufferUsed() && Expr::bufferAt(mark) == Instruction::pad) return mark + 1;
  return mark;
}

// Of the three placeholders only the first operands words are wanted: two for the loops (body,
// end), three for "if" (then, else, end). The fill methods assert that the index returned here is
// that of the instruction.
int32_t ExprParser::controlHead(Instruction::Id id, int32_t operands) {
  const ExprWord unfilled[3] = {kUnfilled, kUnfilled, kUnfilled};
  return e_.code(id, unfilled, operands);
}

// ---- composite emitters ----

int32_t ExprParser::codeLocalId(const String &name, Instruction::Id id, bool hasRow) {
  // Operands go ahead of the opcode. With hasRow set, the row value's code is already in the
  // buffer, so "a[2]" reads 2, a, true, -1, id_get, and the returned index is that of the name,
  // not of the row value.
  const int32_t first = e_.code(name);
  e_.code(hasRow);
  e_.code(int32_t{-1});
  e_.code(id);
  return first;
}

// Differs from the local form by a second -1 word, so an opcode has to be emitted through the form
// whose layout it expects.
int32_t ExprParser::codeForeignId(const String &name, Instruction::Id id, bool hasRow) {
  const int32_t first = e_.code(name);
  e_.code(hasRow);
  e_.code(int32_t{-1});
  e_.code(int32_t{-1});
  e_.code(id);
  return first;
}

int32_t ExprParser::codeLocalObj(const String &name, bool hasRow) {
  return codeLocalId(name, Instruction::global_obj_get, hasRow);
}

// The initializer's code comes first: "object x = 3;" gives 3, true, x, -1, local_decl. Without
// one the flag is false and no value precedes it.
int32_t ExprParser::codeGlobalDecl(const String &name, bool hasInit) {
  const int32_t first = e_.code(hasInit);
  e_.code(name);
  e_.code(int32_t{-1});
  e_.code(Instruction::local_decl);
  return first;
}

int32_t ExprParser::codeGetEnv(const String &name) {
  const int32_t first = e_.code(name);
  e_.code(Instruction::get_env);
  return first;
}

// Emitted at the "(", before the arguments; arguments() must follow to add the values and the
// closing arg_end.
int32_t ExprParser::codeFunction(const String &name) {
  const int32_t id = e_.addFunction(name, nullptr, nullptr);
  OB_ASSERT(id != -1);
  const int32_t first = e_.code(name);
  e_.code(id);
  e_.code(Instruction::function);
  return first;
}

// The object becomes the first argument. "a.b(1)" gives b, its id, method, then the read of a,
// arg_separ, 1, arg_end. The arg_separ is emitted even for "a.b()", where arg_end follows it at
// once.
int32_t ExprParser::codeMethod(const String &method, const String &object) {
  const int32_t id = e_.addMethod(method, nullptr, nullptr);
  OB_ASSERT(id != -1);
  const int32_t first = e_.code(method);
  e_.code(id);
  e_.code(Instruction::method);
  codeForeignId(object, Instruction::foreign_obj_get, false);
  e_.code(Instruction::arg_separ);
  return first;
}

int32_t ExprParser::codeMsg(const String &table, const String &section, const String &key) {
  const int32_t first = e_.code(table);
  e_.code(section);
  e_.code(key);
  e_.code(Instruction::msg);
  return first;
}

// n must equal the number of list values emitted just before this call, since it is the count that
// goes into the code.
int32_t ExprParser::codeIn(int32_t n) {
  const int32_t first = e_.code(n);
  e_.code(Instruction::in);
  return first;
}

// The name is turned into a number while compiling. With no resolver, or when the value isn't
// found, the constant is kEnumEnd and no error is raised.
int32_t ExprParser::codeEnumValue(const String &type, const String &value) {
  int32_t *p = nullptr;
  int32_t v = kEnumEnd;
  if (e_.enumResolver != nullptr && !type.isNull() && !value.isNull() && e_.enumResolver(type, value, p) &&
      p != nullptr)
    v = *p;
  return e_.code(Num(v));
}

// A default String in place of the value asks the resolver for the whole enumeration. Values 3 and
// 5 followed by kEnumEnd become the constants 3 and 5, the count 2 and the in instruction. The
// loop also stops on overflow, and the array is freed here after its last use.
int32_t ExprParser::codeInEnum(const String &type) {
  int32_t *p = nullptr;
  int32_t first = -1;
  int32_t n = 0;
  if (e_.enumResolver != nullptr && !type.isNull() && e_.enumResolver(type, String(), p) && p != nullptr) {
    for (const int32_t *v = p; *v != kEnumEnd && !failed(); ++v, ++n) {
      const int32_t at = e_.code(Num(*v));
      if (n == 0) first = at;
    }
    free(p);
  }
  // An empty or unresolved enumeration still yields a list of one, holding kEnumEnd, so that "in"
  // has a value to count and first is a real index.
  if (n == 0) {
    first = e_.code(Num(kEnumEnd));
    n = 1;
  }
  codeIn(n);
  return first;
}

// The addresses are buffer indices, written in the three words behind the opcode: a head at 10 has
// then in 11, else in 12 and end in 13.
void ExprParser::ifAddrFill(int32_t at, int32_t thenAt, int32_t elseAt, int32_t endAt) {
  OB_ASSERT(Expr::bufferAt(at) == Instruction::if_inst);
  Expr::bufferAt(at + 1) = static_cast<ExprWord>(thenAt);
  Expr::bufferAt(at + 2) = static_cast<ExprWord>(elseAt);
  Expr::bufferAt(at + 3) = static_cast<ExprWord>(endAt);
}

void ExprParser::whileAddrFill(int32_t at, int32_t body, int32_t endAt) {
  OB_ASSERT(Expr::bufferAt(at) == Instruction::while_inst);
  Expr::bufferAt(at + 1) = static_cast<ExprWord>(body);
  Expr::bufferAt(at + 2) = static_cast<ExprWord>(endAt);
}

void ExprParser::foreachAddrFill(int32_t at, int32_t body, int32_t endAt) {
  OB_ASSERT(Expr::bufferAt(at) == Instruction::foreach_inst);
  Expr::bufferAt(at + 1) = static_cast<ExprWord>(body);
  Expr::bufferAt(at + 2) = static_cast<ExprWord>(endAt);
}

// ---- statements ----

int32_t ExprParser::run() {
  if (program()) e_.code(Instruction::null);
  // Overflow only raises a flag while code is emitted, so its message is supplied here, unless an
  // error has already been recorded.
  if (Expr::bufferOverflow_ && !failed_) fail(libMsg("EXPRTOOLONG"));
  return failed() ? 1 : 0;
}

// program: statements, statements followed by a last expression, or one
// expression; the last expression's value is the result.
bool ExprParser::program() {
  bool any = false;
  for (;;) {
    if (failed()) return false;
    const int32_t t = peek();
    if (t == TK_END) {
      // A source without any token is an error, not a program with no result.
      if (!any) return syntaxError();
      e_.code(Instruction::stop);
      return !failed();
    }
    if (beginsStatement(t)) {
      if (statement() < 0) return false;
      any = true;
      continue;
    }
    // Handled here and not in statement(), so that the last expression may end the text without
    // ";" and skip the resetStack: "1; 2" gives 1, resetStack, 2, stop.
    if (!expr()) return false;
    if (peek() == TK_END) {
      e_.code(Instruction::stop);
      return !failed();
    }
    if (!expect(';')) return false;
    e_.code(Instruction::resetStack);
    any = true;
  }
}

// One statement; gives the index of its first instruction, -1 on failure.
int32_t ExprParser::statement() {
  if (!enter()) return -1;
  const int32_t mark = Expr::bufferUsed();
  // Failures inside the switch clear ok and break out instead of returning, so that the loop and
  // block counts and leave() stay balanced.
  bool ok = true;
  switch (peek()) {
    case ';':
      consume();
      e_.code(Instruction::resetStack);
      break;
    case TK_RETURN:
      consume();
      ok = expr() && expect(';');
      if (ok) e_.code(Instruction::return_inst);
      break;
    case TK_BREAK:
    case TK_CONTINUE: {
      const bool isBreak = peek() == TK_BREAK;
      consume();
      // The ";" is checked before the loop level, so a misplaced break without its ";" reports a
      // parse error and not NOTINLOOP.
      ok = expect(';');
      if (ok && loopLevel_ == 0)
        ok = fail(libMsg("NOTINLOOP")(AnyValue(isBreak ? "break" : "continue"), NULL_ANYVALUE));
      if (ok) {
        e_.code(isBreak ? Instruction::break_inst : Instruction::continue_inst);
        e_.code(Instruction::resetStack);
      }
      break;
    }
    case TK_WHILE: {
      consume();
      ++loopLevel_;
      // The code runs head, test, stop, body, stop. The test follows the head directly and needs
      // no address; body and end are known only later and are filled in below.
      const int32_t head = controlHead(Instruction::while_inst, 2);
      int32_t body = -1;
      ok = condition() && (body = statement()) >= 0;
      const int32_t endAt = ok ? branchEnd() : -1;
      ok = ok && !failed();
      if (ok) whileAddrFill(head, body, endAt);
      OB_ASSERT(loopLevel_ > 0);
      --loopLevel_;
      break;
    }
    case TK_IF: {
      consume();
      const int32_t head = controlHead(Instruction::if_inst, 3);
      int32_t thenAt = -1, elseAt = -1;
      ok = condition() && (thenAt = statement()) >= 0;
      // This end holds when there is no else. Otherwise the else branch is compiled from here on
      // and the end moves behind its stop. A nested "if" looks for "else" before returning, so an
      // else belongs to the nearest "if".
      int32_t endAt = ok ? branchEnd() : -1;
      if (ok && peek() == TK_ELSE) {
        consume();
        ok = (elseAt = statement()) >= 0;
        endAt = ok ? branchEnd() : -1;
      }
      ok = ok && !failed();
      // An else address of 0 marks a missing else.
      if (ok) ifAddrFill(head, thenAt, elseAt < 0 ? 0 : elseAt, endAt);
      break;
    }
    case TK_FOR: {
      consume();
      ok = expect(TK_EACH);
      if (!ok) break;
      ++loopLevel_;
      const int32_t head = controlHead(Instruction::foreach_inst, 2);
      ok = forEachRest(head);
      OB_ASSERT(loopLevel_ > 0);
      --loopLevel_;
      break;
    }
    case '{':
      consume();
      // At the end of the text the loop below stops too, because statement() finds no expression
      // there and fails.
      ++blockLevel_;
      // A block holds at least one statement.
      if (peek() == '}') ok = syntaxError();
      while (ok && peek() != '}') ok = !failed() && statement() >= 0;
      if (ok) consume();
      OB_ASSERT(blockLevel_ > 0);
      --blockLevel_;
      break;
    case TK_OBJECT: {
      consume();
      if (peek() != TK_IDENT) {
        ok = syntaxError();
        break;
      }
      const String name = textOf(take());
      // Noted before the "=" is consumed, since the flag is emitted only after the initializer's
      // code.
      const bool hasInit = peek() == '=';
      if (hasInit) {
        consume();
        ok = expr();
      }
      if (ok) codeGlobalDecl(name, hasInit);
      ok = ok && expect(';');
      // Objects are declared for the whole expression, never inside braces.
      if (ok && blockLevel_ != 0) ok = fail(libMsg("OBJDECLNOTALLOWED"));
      if (ok) e_.code(Instruction::resetStack);
      break;
    }
    default:
      ok = expr() && expect(';');
      if (ok) e_.code(Instruction::resetStack);
      break;
  }
  leave();
  // ok stays true when only the buffer has overflowed, so failed() is asked as well.
  if (!ok || failed()) return -1;
  return firstFrom(mark);
}

// "(" test ")", ended by a stop.
bool ExprParser::condition() {
  // Only a TEST passes: "if (x)" with a plain name is a syntax error, while "if (x != 0)"
  // compiles.
  if (!expect('(')) return false;
  if (!require(cond(NONE), TEST)) return false;
  if (!expect(')')) return false;
  e_.code(Instruction::stop);
  return !failed();
}

// The stop that ends a branch; gives the index after it.
int32_t ExprParser::branchEnd() {
  e_.code(Instruction::stop);
  return Expr::bufferUsed();
}

// Class [by key] [from (...)] [to (...)] [using (...)] body, after "for each".
bool ExprParser::forEachRest(int32_t head) {
  // The class name may have one or two parts, joined again with a dot before it is emitted as a
  // single name.
  if (peek() != TK_IDENT) return syntaxError();
  std::string cls = take();
  if (peek() == '.') {
    consume();
    if (peek() != TK_IDENT) return syntaxError();
    cls += "." + take();
  }
  String key;
  if (peek() == TK_BY) {
    consume();
    if (peek() != TK_IDENT) return syntaxError();
    key = textOf(take());
  }
  // Fixed layout behind the head: key, class, arg_separ, then the from, to and using lists, each
  // closed by an arg_end even when the clause is absent. Without "by" the key is a default String.
  e_.code(key);
  codeForeignId(textOf(cls), Instruction::foreign_obj_get, false);
  e_.code(Instruction::arg_separ);
  // The clauses are accepted in this order only; a "from" after "to" is left over and fails as the
  // start of the body.
  for (int32_t clause : {TK_FROM, TK_TO}) {
    if (peek() == clause) {
      consume();
      if (!expect('(') || !argumentList() || !expect(')')) return false;
    }
    e_.code(Instruction::arg_end);
  }
  // Items are names of two or three parts, such as a.b or a.b.c. A trailing comma is an error,
  // because an identifier must follow each one.
  if (peek() == TK_USING) {
    consume();
    if (!expect('(')) return false;
    for (;;) {
      if (failed() || peek() != TK_IDENT) return syntaxError();
      std::string item = take();
      if (!expect('.') || peek() != TK_IDENT) return syntaxError();
      item += "." + take();
      if (peek() == '.') {
        consume();
        if (peek() != TK_IDENT) return syntaxError();
        item += "." + take();
      }
      codeForeignId(textOf(item), Instruction::foreign_obj_get, false);
      if (peek() != ',') break;
      e_.code(Instruction::arg_separ);
      consume();
    }
    if (!expect(')')) return false;
  }
  e_.code(Instruction::arg_end);
  const int32_t body = statement();
  if (body < 0) return false;
  const int32_t endAt = branchEnd();
  if (failed()) return false;
  foreachAddrFill(head, body, endAt);
  return true;
}

// value {"," value}: each value but the last ends with arg_separ.
bool ExprParser::argumentList() {
  for (;;) {
    if (!require(cond(NONE), VALUE)) return false;
    if (peek() != ',') return true;
    e_.code(Instruction::arg_separ);
    consume();
  }
}

// The arguments of a call up to its ")", which ends them with arg_end.
bool ExprParser::arguments() {
  // "f()" emits just arg_end, and "f(1, 2)" emits 1, arg_separ, 2, arg_end.
  if (peek() != ')' && !argumentList()) return false;
  if (!expect(')')) return false;
  e_.code(Instruction::arg_end);
  return !failed();
}

// ---- expressions ----

// expr: a when-chain, a value, a test or an assignment (right-associative).
bool ExprParser::expr() {
  // A leading name must be emitted before it is known whether an assignment follows. If none does,
  // its Kind travels down as pre and unary() returns it as the leftmost operand: in "a + 1", a is
  // already in the buffer when arithmetic() meets the "+".
  if (!enter()) return false;
  Kind k = NONE;
  if (peek() == TK_IDENT) k = name(true);
  if (k == TARGET) {
    const Instruction::Id op = assignmentOp(peek());
    consume();
    k = expr() ? VALUE : FAIL;
    // The operator comes after the right side, so "a = b = 2" gives target a, target b, 2, assign,
    // assign.
    if (k != FAIL) e_.code(op);
  } else if (k != FAIL) {
    k = when(k);
  }
  leave();
  return k != FAIL && !failed();
}

// value "when" test [value | whenChain]: a missing else value is void.
ExprParser::Kind ExprParser::when(Kind pre) {
  // A chain nests to the right: each else part is compiled by a further when(), so the when
  // instructions pile up at the end.
  if (!enter()) return FAIL;
  Kind k = cond(pre);
  if (k != FAIL && peek() == TK_WHEN) {
    if (!require(k, VALUE)) {
      k = FAIL;
    } else {
      consume();
      k = require(cond(NONE), TEST) ? WHEN : FAIL;
      // The test takes as much as it can first. "1 when a > 2 - 3" compares a with -1 and has a
      // void else, whereas in "1 when a in (2) - 3" the list ends the test and -3 is the else
      // value.
      if (k != FAIL && startsValue(peek())) {
        const Kind rest = when(NONE);
        if (rest == TEST) syntaxError();
        if (rest == FAIL || rest == TEST || failed()) k = FAIL;
      } else if (k != FAIL) {
        e_.code(Instruction::void_value);
      }
      if (k != FAIL) e_.code(Instruction::when);
    }
  }
  leave();
  return failed() ? FAIL : k;
}

// test "?" value [":" value]: the branches reach over every arithmetic and
// comparison operator that follows, and a second "?" nests to the right.
ExprParser::Kind ExprParser::cond(Kind pre) {
  // Test, first value and second value are emitted in that order, then cond_if. Since the inner
  // cond() looks for ":" first, a ":" belongs to the nearest open "?".
  if (!enter()) return FAIL;
  Kind k = orExpr(pre);
  if (k != FAIL && !failed() && peek() == '?') {
    if (require(k, TEST)) {
      consume();
      k = require(cond(NONE), VALUE) ? VALUE : FAIL;
      if (k != FAIL && peek() == ':') {
        consume();
        if (!require(cond(NONE), VALUE)) k = FAIL;
      } else if (k != FAIL) {
        e_.code(Instruction::void_value);
      }
      if (k != FAIL) e_.code(Instruction::cond_if);
    } else {
      k = FAIL;
    }
  }
  leave();
  return failed() ? FAIL : k;
}

// A left-associative chain of tests joined by one logical operator.
ExprParser::Kind ExprParser::logical(Kind pre, int32_t token, Kind (ExprParser::*operand)(Kind), Instruction::Id op) {
  // The operand's kind is checked only once an operator is found, so a plain value passes through
  // unchanged for the levels above.
  Kind k = (this->*operand)(pre);
  while (k != FAIL && !failed() && peek() == token) {
    if (!require(k, TEST)) return FAIL;
    consume();
    if (!require((this->*operand)(NONE), TEST)) return FAIL;
    e_.code(op);
  }
  return failed() ? FAIL : k;
}

ExprParser::Kind ExprParser::orExpr(Kind pre) { return logical(pre, TK_OR, &ExprParser::andExpr, Instruction::or_); }

ExprParser::Kind ExprParser::andExpr(Kind pre) {
  return logical(pre, TK_AND, &ExprParser::notExpr, Instruction::and_);
}

ExprParser::Kind ExprParser::notExpr(Kind pre) {
  // With pre set the first operand has been read already, so a "not" can't begin here. The operand
  // is a whole comparison: "not a > 1" negates a > 1.
  if (pre != NONE || peek() != TK_NOT) return cmpExpr(pre);
  if (!enter()) return FAIL;
  consume();
  const bool ok = require(notExpr(NONE), TEST);
  if (ok) e_.code(Instruction::not_);
  leave();
  return ok && !failed() ? TEST : FAIL;
}

// A comparison of two values; it is never the operand of another one.
ExprParser::Kind ExprParser::cmpExpr(Kind pre) {
  // After a FAIL no further token is read; 0 matches no operator, so the FAIL goes straight back.
  const Kind k = addExpr(pre);
  const int32_t t = k == FAIL ? 0 : peek();
  const Instruction::Id op = comparisonOp(t);
  if (op == Instruction::null && t != TK_IN && t != TK_BETWEEN) return k;
  if (!require(k, VALUE)) return FAIL;
  consume();
  if (t == TK_IN) return inList();
  if (!require(addExpr(NONE), VALUE)) return FAIL;
  // The bounds are read by addExpr(), which stops at "and", so in "x between 1 and 5 and y > 2"
  // the first "and" separates the bounds and the second joins two tests.
  if (t == TK_BETWEEN) {
    if (!expect(TK_AND) || !require(addExpr(NONE), VALUE)) return FAIL;
    e_.code(Instruction::between);
  } else {
    e_.code(op);
  }
  return failed() ? FAIL : TEST;
}

// After "in": "(" values ")" or an enumeration's name. Each list keeps its
// own count, so a list nested in one of the values does not disturb it.
ExprParser::Kind ExprParser::inList() {
  // An enumeration is expanded into its values at compile time, so the code holds the same form as
  // a written list.
  if (peek() == TK_IDENT) {
    codeInEnum(textOf(take()));
    return failed() ? FAIL : TEST;
  }
  if (!expect('(')) return FAIL;
  // "x in (3, 5)" gives x, 3, 5, 2, in. An empty list is a syntax error, as a value is required
  // before the ")".
  int32_t count = 0;
  for (;;) {
    if (!require(cond(NONE), VALUE)) return FAIL;
    ++count;
    if (peek() != ',') break;
    consume();
  }
  if (!expect(')')) return FAIL;
  codeIn(count);
  return failed() ? FAIL : TEST;
}

// A left-associative chain of values joined by two arithmetic operators.
ExprParser::Kind ExprParser::arithmetic(Kind pre, const ArithLevel &level) {
  // Emitting the operator right after each right operand makes the chain left-associative: "10 - 4
  // - 3" gives 10, 4, dif, 3, dif, which is 3.
  Kind k = (this->*level.operand)(pre);
  for (;;) {
    if (k == FAIL || failed()) return FAIL;
    const int32_t t = peek();
    if (t != level.first && t != level.second) return k;
    if (!require(k, VALUE)) return FAIL;
    consume();
    if (!require((this->*level.operand)(NONE), VALUE)) return FAIL;
    e_.code(t == level.first ? level.firstOp : level.secondOp);
  }
}

ExprParser::Kind ExprParser::addExpr(Kind pre) {
  static const ArithLevel level = {'+', '-', Instruction::add, Instruction::dif, &ExprParser::mulExpr};
  return arithmetic(pre, level);
}

ExprParser::Kind ExprParser::mulExpr(Kind pre) {
  static const ArithLevel level = {'*', '/', Instruction::mult, Instruction::div, &ExprParser::unary};
  return arithmetic(pre, level);
}

ExprParser::Kind ExprParser::unary(Kind pre) {
  // The end of the way down for an operand that expr() or primary() has already emitted; nothing
  // may be read for it again.
  if (pre != NONE) return pre;
  if (peek() != '-') return primary();
  if (!enter()) return FAIL;
  consume();
  const bool ok = require(unary(NONE), VALUE);
  if (ok) e_.code(Instruction::umin);
  leave();
  return ok && !failed() ? VALUE : FAIL;
}

// Literals, names, calls, messages and parentheses. A test met where a
// value is wanted (in parentheses, or after "not") may still become one:
// it goes on through "and", "or" and a "?".
ExprParser::Kind ExprParser::primary() {
  const int32_t t = peek();
  switch (t) {
    case TK_NUMBER:
      e_.code(Num(take().c_str()));
      break;
    case TK_STRING:
      e_.code(textOf(take()));
      break;
    case TK_HOUR:
    case TK_TODAY:
    case TK_USER:
      consume();
      e_.code(t == TK_HOUR ? Instruction::hour : t == TK_TODAY ? Instruction::today : Instruction::user);
      break;
    case TK_ENVNAME:
      codeGetEnv(textOf(take()));
      break;
    case TK_TRUE:
    case TK_FALSE:
      consume();
      e_.code(Num(t == TK_TRUE ? 1 : 0));
      break;
    case TK_NULL:
      consume();
      e_.code(String());
      break;
    case TK_THIS:
      consume();
      codeLocalObj(String(), false);
      break;
    case TK_VOID:
      consume();
      e_.code(Instruction::void_value);
      break;
    case TK_IDENT:
      return name(false);
    case TK_MSGTAB:
      return message();
    case TK_NOT:
      // In "1 + not a > 2 ? 3 : 4" the cond() here takes everything after the "+" and returns a
      // VALUE, so the addition is accepted. Without the "?" the TEST is refused there.
      return cond(NONE);
    case '(': {
      consume();
      // Calls when(), not expr(), so an assignment inside parentheses is a syntax error.
      Kind k = when(NONE);
      if (k == FAIL || !expect(')')) return FAIL;
      if (k == WHEN) return VALUE;
      const int32_t next = peek();
      // Keeps "1 + (a > 2) ? 3 : 4" valid: the finished test goes in as pre, cond() reads the "?"
      // and a VALUE comes back. With a = 5 the result is 1 + 3 = 4.
      if (k == TEST && (next == TK_AND || next == TK_OR || next == '?')) k = cond(TEST);
      return failed() ? FAIL : k;
    }
    default:
      return syntaxFail();
  }
  return failed() ? FAIL : VALUE;
}

// A name, qualified name, enumeration value, function or method call, or
// an indexed name. With allowTarget, a name followed by an assignment
// operator is emitted as a target (the operator is left to the caller).
ExprParser::Kind ExprParser::name(bool allowTarget) {
  std::string text = take();
  if (peek() == '(') {
    consume();
    codeFunction(textOf(text));
    return arguments() ? VALUE : FAIL;
  }
  if (peek() == TK_ENUMSEP) {
    consume();
    if (peek() != TK_IDENT) return syntaxFail();
    codeEnumValue(textOf(text), textOf(take()));
    return failed() ? FAIL : VALUE;
  }
  bool qualified = false;
  // At most two dots are read. "a.b.c(" is method c of object a.b; a third dot stays unread and is
  // left to the caller.
  for (int32_t part = 1; part < 3 && peek() == '.'; ++part) {
    consume();
    if (peek() != TK_IDENT) return syntaxFail();
    const std::string member = take();
    if (peek() == '(') {
      consume();
      codeMethod(textOf(member), textOf(text));
      return arguments() ? VALUE : FAIL;
    }
    text += "." + member;
    qualified = true;
  }
  bool hasRow = false;
  if (peek() == '[') {
    consume();
    if (!require(cond(NONE), VALUE) || !expect(']')) return FAIL;
    hasRow = true;
  }
  // Decided before anything is emitted for the name, because a target gets a set opcode and a read
  // gets a get opcode.
  const bool target = allowTarget && assignmentOp(peek()) != Instruction::null;
  const String n = textOf(text);
  if (qualified)
    codeForeignId(n, target ? Instruction::foreign_obj_set : Instruction::foreign_obj_get, hasRow);
  else
    codeLocalId(n, target ? Instruction::id_set : Instruction::id_get, hasRow);
  if (failed()) return FAIL;
  return target ? TARGET : VALUE;
}

// table("key") or table("section", "key"), with optional arguments.
ExprParser::Kind ExprParser::message() {
  // Section and key must be string literals. A single string is the key and leaves section a
  // default String; with two, the first moves to section.
  const String table = textOf(take());
  if (!expect('(') || peek() != TK_STRING) return syntaxFail();
  String section;
  String key = textOf(take());
  if (peek() == ',') {
    consume();
    if (peek() != TK_STRING) return syntaxFail();
    section = key;
    key = textOf(take());
  }
  if (!expect(')')) return FAIL;
  codeMsg(table, section, key);
  if (peek() == '(') {
    consume();
    return arguments() ? VALUE : FAIL;
  }
  // Without arguments the list is still closed, so msg is followed by an arg_end in both forms.
  e_.code(Instruction::arg_end);
  return failed() ? FAIL : VALUE;
}

// ---- the entry points ----

bool Expr::parse(const String &source) {
  begin();
  source_ = source;
  errorText = String();
  errorLine = 0;
  // Makes this Expr the one the free emitters below write to; it is reset before returning, so
  // they can be used only while a parse is running.
  currexpr_ = this;
  const int32_t result = ExprParser(*this, source).run();
  // The parser's error is copied before end() and clear() run and put back afterwards, so neither
  // call can change what the caller reads.
  const String text = errorText;
  const int32_t line = errorLine;
  // end() stands first so that it runs after a failed parse too and closes what begin() opened.
  const bool ok = end() == 0 && result == 0;
  if (ok) {
    errorText = String();
    errorLine = 0;
  } else {
    clear();
    errorText = text;
    errorLine = line;
  }
  currexpr_ = nullptr;
  return ok;
}

int32_t codeEnumValue(const char *type, const char *value) {
  Expr *e = Expr::currExpr();
  OB_ASSERT(e != nullptr);
  // The temporary parser only gives access to the emitter and never reads its source; the code
  // goes to the buffer of the running parse.
  return ExprParser(*e, String()).codeEnumValue(String(type), String(value));
}

int32_t codeInEnum(const char *type) {
  Expr *e = Expr::currExpr();
  OB_ASSERT(e != nullptr);
  return ExprParser(*e, String()).codeInEnum(String(type));
}
