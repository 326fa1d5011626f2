#include "zuv/app/account/recovery_restore.hpp"

#include <gtest/gtest.h>

#include "secure_state_fixtures.hpp"

namespace zuv::app::recovery_restore {
namespace {

TEST(RecoveryPendingId, NamesTheImportThenTheExport) {
  SecureState s = fixtures::valid_state();
  const std::string nonce = s.recovery_export->nonce;
  EXPECT_EQ(pending_id(s), "import:challenge-1|export:" + nonce);

  s.recovery_install.reset();
  EXPECT_EQ(pending_id(s), "export:" + nonce);

  s.recovery_install = fixtures::recovery_install(s);
  s.recovery_export.reset();
  EXPECT_EQ(pending_id(s), "import:challenge-1");

  s.recovery_install.reset();
  EXPECT_EQ(pending_id(s), std::nullopt);
}

}  // namespace
}  // namespace zuv::app::recovery_restore
