// A LocalKeyStore over the in-memory fake key store, for tests of the encrypted stores:
//
//   zuv::testing::FakeLocalKeyStore keys;                       // empty store: the first use creates the key
//   zuv::EncryptedFileStore<zuv::testing::FakeLocalKeyStore> store(dir / "desktop-state.zuv", keys);
//   keys.backend().fail_lookups(-25308);                         // every later load/save fails with Platform
//
// Copies share one fake, so a test keeps a copy to inspect or script the store after handing
// one to the code under test.
#pragma once

#include <memory>

#include "zuv/store/key_store.hpp"
#include "zuv/platform/fake_key_store.hpp"

namespace zuv::testing {

class FakeLocalKeyStore {
 public:
  FakeLocalKeyStore() : backend_(std::make_shared<platform::FakeKeyStore>()) {}

  Result<LocalStateKey> load_or_create_key() const { return load_or_create(*backend_); }

  platform::FakeKeyStore& backend() const { return *backend_; }

 private:
  std::shared_ptr<platform::FakeKeyStore> backend_;
};

static_assert(LocalKeyStore<FakeLocalKeyStore>);

}  // namespace zuv::testing
