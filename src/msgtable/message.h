// Message: a text from a message file. It is a String and adds no fields;
// its argument marks "#0".."#9" are filled by AnyValue arguments ("##" gives
// one "#", a mark beyond the given arguments gives nothing).
#pragma once

#include "expr/anyvalue.h"
#include "itypes/string.h"

class Message : public String {
 public:
  Message() = default;
  Message(const String &s) : String(s) {}
  Message(const char *s) : String(s) {}

  // The text with its marks replaced by the arguments' texts (toString);
  // a null or high-value message gives null.
  Message operator()(const AnyValue &a0, const AnyValue &a1) const;
  Message operator()(const AnyValue &a0, const AnyValue &a1, const AnyValue &a2, const AnyValue &a3,
                     const AnyValue &a4) const;
  Message operator()(const AnyValue &a0, const AnyValue &a1, const AnyValue &a2, const AnyValue &a3,
                     const AnyValue &a4, const AnyValue &a5, const AnyValue &a6, const AnyValue &a7,
                     const AnyValue &a8, const AnyValue &a9) const;

  // Through the output handlers: shown without or with a title, shown as an
  // error, or a fatal error that stops the process.
  int display() const;
  int display(const Message &title) const;
  int displayError() const;
  int fatalError() const;
};

Message operator+(const Message &a, const Message &b);
