/*
 * Checks StrBuffer writes into a fixed 8-byte array: appends, writes at a position, and the view
 * each write returns of the bytes it wrote. It also checks the sticky error that stops every later
 * write once the capacity is exceeded or an error text arrives.
 */
#include "runtime/str_buffer.h"

#include <string>

#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

class StrBufferTest : public RuntimeTest {
 protected:
  // Dots mark bytes that no write has touched, so skipped gaps show up in Contents.
  char bytes_[8] = {'.', '.', '.', '.', '.', '.', '.', '.'};
  StrBuffer buf_{0, 8, bytes_, 0};

  std::string Contents() const { return std::string(buf_.bytes, buf_.length); }
};

TEST_F(StrBufferTest, AppendsAndWritesAtAPosition) {
  const StrDesc first = StrBufferWrite(&buf_, S("abc"));
  EXPECT_EQ(first.ptr, bytes_);
  EXPECT_EQ(Str(first), "abc");
  EXPECT_EQ(Str(StrBufferWrite(&buf_, S("de"))), "de");
  EXPECT_EQ(Contents(), "abcde");
  EXPECT_EQ(Str(StrBufferWrite(&buf_, S("X"), 1)), "X");
  EXPECT_EQ(Contents(), "aXcde") << "a write inside keeps the length";
  // Writing at position 6 past a length of 5 extends the length to 8 and leaves byte 5 as it was.
  StrBufferWrite(&buf_, S("YZ"), 6);
  EXPECT_EQ(Contents(), "aXcde.YZ") << "a gap keeps its bytes";
  EXPECT_EQ(buf_.error, 0);
}

TEST_F(StrBufferTest, OverflowIsStickyError153) {
  EXPECT_EQ(Str(StrBufferWrite(&buf_, S("12345678"))), "12345678") << "exactly full";
  // One byte beyond the capacity writes nothing, returns an empty non-error view and sets error
  // 153.
  const StrDesc over = StrBufferWrite(&buf_, S("9"));
  EXPECT_TRUE(over.ok());
  EXPECT_EQ(over.len, 0);
  EXPECT_EQ(buf_.error, 153);
  // Once in error nothing more is written, even what would fit.
  EXPECT_EQ(StrBufferWrite(&buf_, S("Z"), 0).len, 0);
  EXPECT_EQ(Contents(), "12345678");
  EXPECT_EQ(buf_.error, 153);
}

TEST_F(StrBufferTest, PositionPastCapacityOverflows) {
  // Position 9 exceeds the 8-byte capacity even for an empty text.
  StrBufferWrite(&buf_, S(""), 9);
  EXPECT_EQ(buf_.error, 153);
  EXPECT_EQ(buf_.length, 0);
}

TEST_F(StrBufferTest, AnErrorTextBecomesTheBuffersError) {
  StrBufferWrite(&buf_, S("ab"));
  EXPECT_EQ(StrBufferWrite(&buf_, StrError(150)).len, 0);
  EXPECT_EQ(buf_.error, 150);
  StrBufferWrite(&buf_, S("c"));
  EXPECT_EQ(Contents(), "ab");
}

}  // namespace
}  // namespace velora
