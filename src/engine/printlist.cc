/*
 * Writes a list of typed cells to the standard error stream as nested, parenthesised text. The
 * walk follows cdr along one level and calls itself for a cell that holds a list, with each cell's
 * type tag choosing how its car is read. One table of visited cell addresses is shared by all
 * levels of a call, so a cell met a second time is marked with an arrow and ends its level.
 */
#include "engine/printlist.h"

#include <cstdio>

#include "engine/list.h"
#include "engine/value.h"
#include "streams/fdfile.h"
#include "streams/stream.h"

// The operator names of the query language's lexer module. Referred to
// weakly: a program without the lexer (a test of the cells alone) shows
// operator cells by their code.
const char *OperName(int32_t code) __attribute__((weak));

namespace {

// Size of the table of printed cells.
constexpr int32_t PRINTED_CELLS = 31;
// Room for the text of one value (a longer one is cut).
constexpr size_t VALUE_TEXT_ROOM = 512;

// The format may take up to three conversions, all for long; arguments it doesn't use are ignored.
void put(OutputStream &out, const char *fmt, long a, long b = 0, long c = 0) {
  char buf[64];
  snprintf(buf, sizeof buf, fmt, a, b, c);
  out << buf;
}

const char *partText(Node *part) {
  return part != nullptr && part->vtype == N_TEXT && part->car.text != nullptr ? part->car.text : "NULL";
}

void printValue(OutputStream &out, Value *v) {
  if (v == nullptr) {
    out << "Null";
    return;
  }
  Value copy(*v);
  char text[VALUE_TEXT_ROOM];
  out << TypeName(copy.type()) << "(";
  put(out, "%ld,%ld,", copy.width(), copy.decimals());
  out << copy.toStr(text, sizeof text) << ")";
}

void printList(OutputStream &out, Node *list, IntIntHashTab &printed) {
  out << "( ";
  for (Node *c = list; c != nullptr; c = c->cdr) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(c);
    const bool again = printed.find(key) != nullptr;
    out << (again ? " <- " : " ");
    if (!again) printed.add(key, 1);
    // Read before the type is known, so w has meaning only in the integer, pair, handle and
    // operator cases.
    const int32_t w = c->car.ival;
    switch (c->vtype) {
      case N_INT:
      case N_LONG: put(out, "%ld", w); break;
      case N_VALUE: printValue(out, c->car.value); break;
      case N_TEXT:
        if (c->car.text == nullptr) {
          out << "(null)";
        } else if (c->car.text[0] == '\x01') {
          // The leading marker byte is dropped and no quotes are added: "\x01abc" prints as $abc.
          out << "$" << c->car.text + 1;
        } else {
          out << "\"" << c->car.text << "\"";
        }
        break;
      case N_POINTER: {
        char buf[32];
        snprintf(buf, sizeof buf, "%lx()", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c->car.pointer)));
        out << buf;
        break;
      }
      case N_FIELD: {
        Node *s = c->car.listval;
        out << "-" << partText(s) << "." << partText(nth(s, 1)) << "." << partText(nth(s, 2)) << "-";
        break;
      }
      case N_TABLE: {
        Node *s = c->car.listval;
        out << "-" << partText(s) << "." << partText(nth(s, 1)) << "-";
        break;
      }
      case N_LIST: printList(out, c->car.listval, printed); break;
      // The low byte is left out here: 0x010203 prints as -1.2-, while a handle cell shows it as
      // -1.2.3-.
      case N_PAIR: put(out, "-%ld.%ld-", (w >> 16) & 0xff, (w >> 8) & 0xff); break;
      case N_HANDLE: put(out, "-%ld.%ld.%ld-", (w >> 16) & 0xff, (w >> 8) & 0xff, w & 0xff); break;
      case N_OPER:
        if (OperName != nullptr) {
          out << "'" << OperName(w) << "'";
        } else {
          put(out, "'%ld'", w);
        }
        break;
      case N_STMT:
        // print() isn't given this stream, so pending text goes out first to keep the output in
        // order.
        out.flush();
        if (c->car.statement != nullptr) {
          c->car.statement->print();
        } else {
          out << "(null)";
        }
        break;
      default:
        put(out, "-**TIPO NODO INV. %ld**-", c->vtype);
        out << ")";
        out.flush();
        // Ends this level only; an enclosing list carries on with its next cell.
        return;
    }
    out.flush();
    // What follows a cell printed before was printed with it.
    if (again) break;
  }
  out << ")";
  out.flush();
}

}  // namespace

// Visited marks last for one call. A null list prints as "( )".
void PrintList(Node *list) {
  IntIntHashTab printed(PRINTED_CELLS);
  printList(stdErr(), list, printed);
}
