/*
 * Puts the soup signalling client behind the MediaSignalling interface, so media code can send
 * requests and ask about the link without naming the concrete client. Each override forwards to
 * the one client the adapter holds.
 */
#include "ploxa/soup/media/media_signalling.h"

#include <utility>

#include "ploxa/soup/signalling/signalling.h"

namespace ploxa::soup::media {

namespace {

class SoupMediaSignalling final : public MediaSignalling {
 public:
  explicit SoupMediaSignalling(signalling::SoupSignalling signalling)
      : signalling_(std::move(signalling)) {}

  // The coroutine reaches signalling_ through this, so the adapter must outlive the awaitable it
  // returned; holding the shared pointer during the wait sees to that.
  boost::asio::awaitable<SoupResponseResult> send_with_response(
      SoupRequest request, std::optional<Duration> timeout) override {
    co_return co_await signalling_.send_soup_msg_with_response(request, timeout);
  }
  boost::asio::awaitable<void> send_with_response_callback(SoupRequest request,
                                                           std::optional<Duration> timeout,
                                                           SoupResponseWaiterPtr waiter) override {
    co_await signalling_.send_soup_msg_with_response_callback(request, timeout, std::move(waiter));
  }
  boost::asio::awaitable<bool> is_connected() override {
    co_return co_await signalling_.is_connected();
  }

 private:
  signalling::SoupSignalling signalling_;
};

}  // namespace

MediaSignallingPtr soup_media_signalling(signalling::SoupSignalling signalling) {
  return std::make_shared<SoupMediaSignalling>(std::move(signalling));
}

}  // namespace ploxa::soup::media
