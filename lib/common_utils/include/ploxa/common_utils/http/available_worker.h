// The available-worker lookup of a meeting move: which SFU worker to move to.
//
// The worker record belongs to the call data model, which builds on this library, so the
// lookup is a template over it: `Worker` must be readable by the wire-JSON kit (the data
// model's `WorkerInfo`). Never fails: a failure logs one error line and gives none.
// Called by the signalling client from its coroutines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ploxa/common_utils/http/get.h"
#include "ploxa/common_utils/http/headers.h"
#include "ploxa/common_utils/url/room_url.h"

namespace ploxa::common_utils::http {

template <class Worker>
struct AvailableWorkerInfo {
  std::optional<Worker> best;
  std::optional<std::string> error;  // present: the lookup failed
};

template <class Worker>
constexpr auto wire_record(wire_json::Tag<AvailableWorkerInfo<Worker>>) {
  using Info = AvailableWorkerInfo<Worker>;
  return wire_json::record<Info>("AvailableWorkerInfo",
                                 wire_json::field<&Info::best>("best", wire_json::kReadOnly),
                                 wire_json::field<&Info::error>("error", wire_json::kReadOnly));
}

inline constexpr std::string_view kUtilLogTarget = "ploxa_core::util";

template <class Worker>
boost::asio::awaitable<std::optional<Worker>> get_available_worker(
    std::string meeting_host, std::string path_tail, std::optional<std::string> proxy,
    url::EnvironmentSettings env = url::default_environment(), HttpClient& client = http_client()) {
  // Built outside the co_await: GCC 12 miscompiles initializer lists inside one.
  std::vector<Header> request_headers;
  request_headers.push_back(headers::about_client());
  auto info = co_await get_maybe_proxying<AvailableWorkerInfo<Worker>>(
      url::available_workers_url(meeting_host, path_tail, env), std::move(request_headers),
      std::move(proxy), client);
  if (!info) {
    PLOXA_ERROR(kUtilLogTarget, "Failed to get available workers: {}", info.error().diagnostic());
    co_return std::nullopt;
  }
  if (info->error) {
    PLOXA_ERROR(kUtilLogTarget, "Failed to get available workers: {}",
                errors::debug_quote(*info->error));
    co_return std::nullopt;
  }
  co_return std::move(info->best);
}

}  // namespace ploxa::common_utils::http
