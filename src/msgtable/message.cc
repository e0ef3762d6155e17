// Message: argument filling and display of message texts.
#include "msgtable/message.h"

#include "misc/handlers.h"

namespace {

// Turns the first count arguments into Strings and substitutes them for the marks. The count must
// not exceed 10, the size of texts.
Message fill(const Message &text, const AnyValue *const *args, int32_t count) {
  if (!text) return Message();
  String texts[10];
  for (int32_t i = 0; i < count; ++i) texts[i] = toString(*args[i]);
  // All ten slots go in whatever the count: with two arguments, "#5" meets a null String, so
  // "gone: #5." becomes "gone: .".
  return Message(text.replaceArgs(texts, 10));
}

}  // namespace

Message Message::operator()(const AnyValue &a0, const AnyValue &a1) const {
  const AnyValue *args[] = {&a0, &a1};
  return fill(*this, args, 2);
}

Message Message::operator()(const AnyValue &a0, const AnyValue &a1, const AnyValue &a2, const AnyValue &a3,
                            const AnyValue &a4) const {
  const AnyValue *args[] = {&a0, &a1, &a2, &a3, &a4};
  return fill(*this, args, 5);
}

Message Message::operator()(const AnyValue &a0, const AnyValue &a1, const AnyValue &a2, const AnyValue &a3,
                            const AnyValue &a4, const AnyValue &a5, const AnyValue &a6, const AnyValue &a7,
                            const AnyValue &a8, const AnyValue &a9) const {
  const AnyValue *args[] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9};
  return fill(*this, args, 10);
}

Message operator+(const Message &a, const Message &b) {
  // The casts select String's own operator+; with plain Message operands this operator would call
  // itself without end.
  return Message(static_cast<const String &>(a) + static_cast<const String &>(b));
}

// The leading :: is needed because the member named display hides the global function inside the
// class.
int Message::display() const { return ::display(NULL_STRING, *this); }
int Message::display(const Message &title) const { return ::display(title, *this); }
int Message::displayError() const { return ::displayError(*this); }
int Message::fatalError() const { return ::fatalError(*this); }
