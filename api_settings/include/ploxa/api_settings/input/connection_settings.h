// The proxy URL cell the signalling client reads on every connect and the host's set-proxy
// call writes: one cell shared by every copy, behind an async reader-writer lock. Apart from
// the settings records, which are plain values and need no Asio.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace ploxa::common_utils::sync {
template <class T>
class AsyncRwLock;
}

namespace ploxa::api_settings {

class ConnectionSettings {
 public:
  ConnectionSettings();
  boost::asio::awaitable<std::optional<std::string>> get_proxy_url() const;
  boost::asio::awaitable<void> set_proxy_url(std::optional<std::string> url);

 private:
  // Shared by every copy: copying the settings shares the cell.
  std::shared_ptr<common_utils::sync::AsyncRwLock<std::optional<std::string>>> cell_;
};

}  // namespace ploxa::api_settings
