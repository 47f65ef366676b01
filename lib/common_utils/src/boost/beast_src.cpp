// Boost.Beast's one translation unit for the whole tree: the build defines
// BOOST_BEAST_SEPARATE_COMPILATION everywhere. Every other target gets the symbols by linking
// ploxa_common_utils.
#include <boost/beast/src.hpp>
