// The fake Zuv Cloud's insertion diagnostic inbox: the route POST "v1/diagnostics/insertion" on
// a FakeCloud. It keeps every body it is sent (the cloud's request log) and answers 200 with a
// receipt that confirms the report ({"report_id": the request's, "status": "received"}) unless a
// test asks for another answer: a status of its own, a receipt for another report or with
// another status, a receipt of an exact size, a declared length that is never sent, a receipt
// streamed without a length, or no answer at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zuv/testing/fake_cloud.hpp"

namespace zuv::testing {

inline constexpr std::string_view kDiagnosticInboxPath = "v1/diagnostics/insertion";

class FakeDiagnosticInbox {
 public:
  // Routes the inbox on `cloud`, which must outlive it; answers confirming receipts.
  explicit FakeDiagnosticInbox(FakeCloud& cloud);

  // Back to the confirming receipt, with its Content-Length.
  void answer_receipt();
  // `status` with the body a confirming 200 would carry.
  void answer_status(int status);
  // 200 with a receipt for a report identifier other than the request's.
  void answer_other_report();
  // 200 with a receipt whose "status" is `status_text`.
  void answer_status_text(std::string status_text);
  // 200 with a confirming receipt padded with white space to exactly `bytes` bytes.
  void answer_receipt_of_size(std::size_t bytes);
  // 200 announcing `declared` bytes, then only a short confirming receipt, then the connection
  // closes: a client that reads the body sees it fail.
  void declare_length(std::uint64_t declared);
  // 200 chunked, without a length: a confirming receipt padded to `bytes` bytes.
  void stream_receipt_of_size(std::size_t bytes);
  // No answer until FakeCloud::release() (or the fake's longest delay).
  void stay_silent();

  // The bodies of every upload the cloud saw, oldest first.
  std::vector<std::string> bodies() const;

 private:
  struct Behaviour;
  FakeCloud& cloud_;
  std::shared_ptr<Behaviour> behaviour_;
  void reset();
};

}  // namespace zuv::testing
