/*
 * Checks the request codes' attributes and the message header's byte layout. The attributes are
 * spelled out a second time and compared code by code, both with the raw table and through the
 * predicates; codes just outside the range must end the process.
 */
#include "dbconn/svmessage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
constexpr uint8_t V = SV_VOID, T = SV_TERMINATE_TRANS, C = SV_CONNECT, S = SV_STOP,
                  D = SV_DISCONNECT, M = SV_MAY_MODIFY;

// Every code's attribute bits, in code order.
constexpr uint8_t kExpected[DBM_LASTMSG] = {
    0, 0, 0, V,     M,     M, T, 0, C, T | D, 0, 0, 0, V | M, V | M, V | M,  //  0-15
    V | M, 0, 0, V, V,     M, M, M, M, 0,     S, M, M, T | M, T | M, M,      // 16-31
    0, M, 0, 0, 0,  0,     M, M, M, M, 0,     0, 0, 0, 0,     0,             // 32-47
};

TEST(SvMessage, EveryCodeHasItsAttributes) {
  for (int32_t code = DBM_FIRSTMSG; code < DBM_LASTMSG; ++code) {
    const SvMessage op = static_cast<SvMessage>(code);
    SCOPED_TRACE(code);
    // The whole byte is compared too, so a stray bit that no predicate tests still fails;
    // Disconnect (9), for one, must be exactly 0x02 | 0x10 = 0x12.
    EXPECT_EQ(_SvCommandAttributes[code], kExpected[code]);
    EXPECT_EQ(isVoid(op), (kExpected[code] & V) != 0);
    EXPECT_EQ(terminateTrans(op), (kExpected[code] & T) != 0);
    EXPECT_EQ(isConnect(op), (kExpected[code] & C) != 0);
    EXPECT_EQ(isStop(op), (kExpected[code] & S) != 0);
    EXPECT_EQ(isDisconnect(op), (kExpected[code] & D) != 0);
    EXPECT_EQ(mayModify(op), (kExpected[code] & M) != 0);
  }
  // The loop works on bare numbers, so these lines tie some enumerator names to their codes.
  EXPECT_TRUE(isVoid(SvMessage::PutRecord));
  EXPECT_FALSE(isVoid(SvMessage::GetRecord));
  EXPECT_EQ(static_cast<int>(SvMessage::AddRecordTest), 47);
}

TEST(SvMessageDeathTest, CodeOutsideTheRangeIsAnAssertion) {
  const char *text = "operation >= DBM_FIRSTMSG && operation < DBM_LASTMSG";
  EXPECT_DEATH(isVoid(static_cast<SvMessage>(48)), text);
  // As unsigned, -1 becomes 0xFFFFFFFF, so the single upper-bound comparison rejects it just as it
  // does 48.
  EXPECT_DEATH(mayModify(static_cast<SvMessage>(-1)), text);
}

TEST(SvMessage, HeaderHasItsWireLayout) {
  s_MsgBuff h{};
  h.clientId = 0x01020304;
  h.objectId = 0x70000000;
  h.serverOp = static_cast<int16_t>(SvMessage::Connect);
  // The flag and the count share the word: 0x4000 | 5 = 0x4005, stored as 05 40; masking with
  // 0x3FFF gives 5 back.
  h.len = static_cast<uint16_t>(MSG_CONT | 5);
  unsigned char bytes[sizeof h];
  std::memcpy(bytes, &h, sizeof h);
  // The fields lie in the sender's (here little-endian) order, packed.
  const unsigned char expected[12] = {0x04, 0x03, 0x02, 0x01, 0x00, 0x00,
                                      0x00, 0x70, 0x08, 0x00, 0x05, 0x40};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof expected));
  EXPECT_EQ(h.len & MSG_LEN_MASK, 5);
}
}  // namespace
