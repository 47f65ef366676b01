// Boost.URL ships no compiled library on Debian; this is its one translation unit for the
// whole tree. Every other target gets the symbols by linking ploxa_common_utils.
#include <boost/url/src.hpp>
