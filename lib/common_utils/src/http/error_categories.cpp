/*
 * Touches the error categories of Asio, Beast and Boost.URL once by asking each library for a
 * category or for a code that carries one.
 */
#include "ploxa/common_utils/http/error_categories.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/url/error.hpp>
#include <boost/url/grammar/error.hpp>

namespace ploxa::common_utils::http {

// The results are discarded because only the side effect counts: a category object that its
// library builds on first use exists once this returns. The particular codes, such as timeout or
// mismatch, are arbitrary members of their enums and signal no failure.
void make_error_categories() {
  (void)boost::asio::error::get_misc_category();
  (void)boost::asio::error::get_netdb_category();
  (void)boost::asio::error::get_addrinfo_category();
  (void)boost::asio::error::get_ssl_category();
  (void)boost::asio::ssl::error::get_stream_category();
  (void)boost::beast::make_error_code(boost::beast::error::timeout);
  (void)boost::beast::http::make_error_code(boost::beast::http::error::end_of_stream);
  (void)boost::beast::websocket::make_error_code(boost::beast::websocket::error::closed);
  (void)boost::urls::make_error_code(boost::urls::error::not_a_base);
  (void)boost::urls::grammar::make_error_code(boost::urls::grammar::error::mismatch);
  (void)boost::urls::grammar::make_error_condition(boost::urls::grammar::condition::fatal);
}

}  // namespace ploxa::common_utils::http
