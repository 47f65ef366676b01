// Boost.Asio's one translation unit for the whole tree (with its SSL support): the build
// defines BOOST_ASIO_SEPARATE_COMPILATION everywhere, so the other translation units only
// declare what is compiled here. Every other target gets the symbols by linking
// ploxa_common_utils.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
