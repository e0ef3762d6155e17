// Expr: compiling a source. Kept apart from expr.cc so that code which only
// loads, receives or hand-builds expressions does not need the parser.
#include "expr/expr.h"

Expr::Expr(const String &source, MsgTabTest msgTabTest_, EnumResolver enumResolver_) {
  msgTabTest = msgTabTest_;
  enumResolver = enumResolver_;
  addDefFunctions();
  compile(source);
}

bool Expr::compile(const String &source) {
  if (!source.isNull()) return parse(source);
  begin();
  source_ = source;
  code(Instruction::null);
  return end() == 0;
}
