/*
 * Sends posted messages one at a time, in the order they were posted. post() puts a message on an
 * unbounded channel, and a single coroutine spawned by the constructor takes each one off and
 * finishes process() before it looks at the next. A message carries a waiter for its result, which
 * is swapped for null when taken, so that it is answered once, either on the way through process()
 * or by the destructor.
 */
#include "ploxa/soup/signalling/send_queue.h"

#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/spawn.h"

namespace ploxa::soup::signalling {

using common_utils::errors::fail;

namespace {

SignallingError canceled() {
  return SignallingError::plain(SignallingError::Kind::ResponseCanceled);
}

boost::asio::awaitable<void> process(SoupSignalling& signalling, SoupSendQueueMessage& message) {
  auto& body = message.body();
  if (auto* with_response = std::get_if<SoupMessageWithResponse>(&body)) {
    auto waiter = std::exchange(with_response->waiter, nullptr);
    if (!waiter) common_utils::fatal("Handling response twice");
    auto key = signalling.make_key();
    // Returns once the request has been handed over or has failed, not when the answer arrives, so
    // a slow answer does not hold up the queue.
    co_await signalling.send_soup_msg_with_response_internal(
        std::move(key), with_response->request, with_response->timeout, std::move(waiter));
  } else if (auto* plain = std::get_if<SoupMessage>(&body)) {
    auto waiter = std::exchange(plain->waiter, nullptr);
    if (!waiter) common_utils::fatal("Handling send twice");
    auto sent = co_await signalling.send_soup_msg(std::nullopt, plain->request);
    std::move(*waiter).on_result(std::move(sent));
  } else {
    auto& signal = std::get<SignalMessage>(body);
    auto waiter = std::exchange(signal.waiter, nullptr);
    if (!waiter) common_utils::fatal("Handling send twice");
    auto& bundle = *signalling.bundle();
    SendResult result;
    {
      // The guard lives until send_signal has returned, so the sender checked here is the one
      // used. It is released before the waiter runs.
      auto outgoing = co_await bundle.outgoing.read();
      if (!*outgoing) {
        result = fail(SignallingError::plain(SignallingError::Kind::ChannelNotOpen));
      } else {
        std::string mtg;
        {
          // Without a session, mtg stays empty and the signal is still sent.
          auto session = co_await bundle.meeting_session.lock();
          if (*session) mtg = (*session)->text();
        }
        result = send_signal(**outgoing, mtg, signal.peer, signal.signal);
      }
    }
    std::move(*waiter).on_result(std::move(result));
  }
}

boost::asio::awaitable<void> queue_loop(
    SoupSignalling signalling,
    common_utils::runtime::mpsc::UnboundedReceiver<SoupSendQueueMessage> queue) {
  for (;;) {
    auto message = co_await queue.recv();
    if (!message) {
      PLOXA_INFO(kLogTarget, "SoupSendQueue event loop terminating: input stream closed");
      co_return;
    }
    co_await process(signalling, *message);
  }
}

}  // namespace

// A message destroyed with its waiter still in place answers it with ResponseCanceled, so its
// caller is not left without a result.
SoupSendQueueMessage::~SoupSendQueueMessage() {
  std::visit(
      [](auto& m) {
        if (m.waiter) std::move(*std::exchange(m.waiter, nullptr)).on_result(fail(canceled()));
      },
      body_);
}

SoupSendQueue::SoupSendQueue(SoupSignalling signalling)
    : sender_([&] {
        PLOXA_INFO(kLogTarget, "Soup send queue starting");
        auto [sender, receiver] =
            common_utils::runtime::mpsc::unbounded_channel<SoupSendQueueMessage>();
        common_utils::runtime::spawn(queue_loop(std::move(signalling), std::move(receiver)));
        return sender;
      }()) {}

void SoupSendQueue::post(SoupSendQueueMessage message) const {
  if (sender_.send(std::move(message))) {
    common_utils::fatal("Failed to send message to soup send queue");
  }
}

}  // namespace ploxa::soup::signalling
