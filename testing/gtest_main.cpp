#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  // Tests compare exact texts; keep the C library's own formatting independent of the host.
  std::setlocale(LC_ALL, "C");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
