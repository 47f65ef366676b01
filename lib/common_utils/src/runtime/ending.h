#pragma once

#include <boost/asio/io_context.hpp>

namespace ploxa::common_utils::runtime::detail {

// True on the thread that is destroying the queued tasks of the runtime running `io`, while it
// does so: what the destructors of those tasks hand over to it there is dropped, as that
// thread already holds the runtime's hand-over lock.
bool ending_runtime_on_this_thread(const boost::asio::io_context& io);

}  // namespace ploxa::common_utils::runtime::detail
