#include "zuv/base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace zuv {
namespace {

TEST(ZuvError, DisplayFormsCarryTheMessageUnchanged) {
  struct Case {
    ZuvError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {ZuvError::asr("decode failed"), "ASR error: decode failed", "Asr(\"decode failed\")"},
      {ZuvError::invalid_input(""), "invalid input: ", "InvalidInput(\"\")"},
      {ZuvError::io("disk \"full\""), "I/O error: disk \"full\"", "Io(\"disk \\\"full\\\"\")"},
      {ZuvError::platform("no display"), "platform error: no display", "Platform(\"no display\")"},
      {ZuvError::state("bad `x`"), "state error: bad `x`", "State(\"bad `x`\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(ZuvError, OperatingSystemErrorsBecomeIoWithTheirOwnText) {
  const auto code = std::error_code(ENOENT, std::generic_category());
  const ZuvError error = ZuvError::from_os(code);
  EXPECT_EQ(error.kind, ZuvError::Kind::Io);
  EXPECT_EQ(error.message, code.message());
  EXPECT_EQ(ZuvError::from_errno(EACCES).message, std::error_code(EACCES, std::generic_category()).message());
}

TEST(ZuvErrorDeathTest, FatalExitsWith101AndTheMessage) {
  EXPECT_EXIT(fatal("frontend snapshot sequence exhausted"), ::testing::ExitedWithCode(101),
              "frontend snapshot sequence exhausted");
}

}  // namespace
}  // namespace zuv
