#include "zuv/testing/fake_diagnostic_inbox.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace zuv::testing {

struct FakeDiagnosticInbox::Behaviour {
  std::mutex mutex;
  int status = 200;
  bool other_report = false;
  std::string status_text = "received";
  std::optional<std::size_t> size;
};

namespace {

// The request's "report_id", or "" when the body does not carry one as text.
std::string report_id_of(const std::string& body) {
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object()) return {};
  const auto id = parsed.find("report_id");
  return id != parsed.end() && id->is_string() ? id->get<std::string>() : std::string();
}

}  // namespace

FakeDiagnosticInbox::FakeDiagnosticInbox(FakeCloud& cloud)
    : cloud_(cloud), behaviour_(std::make_shared<Behaviour>()) {
  cloud_.route("POST", kDiagnosticInboxPath, [behaviour = behaviour_](const FakeCloudRequest& request) {
    std::lock_guard lock(behaviour->mutex);
    std::string id = report_id_of(request.body);
    // Another well-formed identifier: the request's with its last digit changed.
    if (behaviour->other_report && !id.empty()) id.back() = id.back() == '0' ? '1' : '0';
    nlohmann::json receipt = {{"report_id", id}, {"status", behaviour->status_text}};
    std::string body = receipt.dump();
    if (behaviour->size && *behaviour->size > body.size()) {
      // White space between the tokens keeps the receipt valid at any size.
      body.insert(1, std::string(*behaviour->size - body.size(), ' '));
    }
    return FakeCloudResponse{behaviour->status, std::move(body), "application/json", {}};
  });
}

void FakeDiagnosticInbox::reset() {
  cloud_.clear_fault("POST", kDiagnosticInboxPath);
  std::lock_guard lock(behaviour_->mutex);
  behaviour_->status = 200;
  behaviour_->other_report = false;
  behaviour_->status_text = "received";
  behaviour_->size.reset();
}

void FakeDiagnosticInbox::answer_receipt() { reset(); }

void FakeDiagnosticInbox::answer_status(int status) {
  reset();
  std::lock_guard lock(behaviour_->mutex);
  behaviour_->status = status;
}

void FakeDiagnosticInbox::answer_other_report() {
  reset();
  std::lock_guard lock(behaviour_->mutex);
  behaviour_->other_report = true;
}

void FakeDiagnosticInbox::answer_status_text(std::string status_text) {
  reset();
  std::lock_guard lock(behaviour_->mutex);
  behaviour_->status_text = std::move(status_text);
}

void FakeDiagnosticInbox::answer_receipt_of_size(std::size_t bytes) {
  reset();
  std::lock_guard lock(behaviour_->mutex);
  behaviour_->size = bytes;
}

void FakeDiagnosticInbox::declare_length(std::uint64_t declared) {
  reset();
  FakeCloudFault fault;
  fault.delivery = FakeCloudFault::Delivery::DeclaredLength;
  fault.declared_length = declared;
  cloud_.fault("POST", kDiagnosticInboxPath, std::move(fault));
}

void FakeDiagnosticInbox::stream_receipt_of_size(std::size_t bytes) {
  reset();
  {
    std::lock_guard lock(behaviour_->mutex);
    behaviour_->size = bytes;
  }
  FakeCloudFault fault;
  fault.delivery = FakeCloudFault::Delivery::Chunked;
  fault.chunk_size = 100;
  cloud_.fault("POST", kDiagnosticInboxPath, std::move(fault));
}

void FakeDiagnosticInbox::stay_silent() {
  reset();
  cloud_.fault("POST", kDiagnosticInboxPath, FakeCloudFault::hang());
}

std::vector<std::string> FakeDiagnosticInbox::bodies() const {
  std::vector<std::string> out;
  for (const auto& request : cloud_.requests()) {
    if (request.method == "POST" && request.path == kDiagnosticInboxPath) out.push_back(request.body);
  }
  return out;
}

}  // namespace zuv::testing
