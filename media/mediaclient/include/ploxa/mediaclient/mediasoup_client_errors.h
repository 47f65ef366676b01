// The library's four error types and the throw convention: every throw first writes the
// error line "throwing <Type>: <message>" through the logger, then throws the type with the
// message cut to 1999 characters. Exceptions stay inside the library; the binding catches
// them at its boundary.
#pragma once

#include <cstdio>
#include <stdexcept>

#include "ploxa/mediaclient/logger.h"

namespace ploxa::mediaclient {

class MediaSoupClientError : public std::runtime_error {
 public:
  explicit MediaSoupClientError(const char* description) : std::runtime_error(description) {}
};

class MediaSoupClientTypeError : public MediaSoupClientError {
 public:
  explicit MediaSoupClientTypeError(const char* description) : MediaSoupClientError(description) {}
};

class MediaSoupClientUnsupportedError : public MediaSoupClientError {
 public:
  explicit MediaSoupClientUnsupportedError(const char* description)
      : MediaSoupClientError(description) {}
};

class MediaSoupClientInvalidStateError : public MediaSoupClientError {
 public:
  explicit MediaSoupClientInvalidStateError(const char* description)
      : MediaSoupClientError(description) {}
};

}  // namespace ploxa::mediaclient

// The message is formatted when thrown, cut to throwBufferSize - 1 characters.
#define MSC_THROW_(type, desc, ...)                                                             \
  do {                                                                                          \
    MSC_ERROR("throwing " #type ": " desc __VA_OPT__(, ) __VA_ARGS__);                          \
    using ::ploxa::mediaclient::Logger;                                                         \
    throw ::ploxa::mediaclient::type(                                                           \
        Logger::Format(Logger::throwBufferSize, desc __VA_OPT__(, ) __VA_ARGS__).text.c_str()); \
  } while (false)

#define MSC_THROW_ERROR(desc, ...) MSC_THROW_(MediaSoupClientError, desc __VA_OPT__(, ) __VA_ARGS__)
#define MSC_THROW_TYPE_ERROR(desc, ...) \
  MSC_THROW_(MediaSoupClientTypeError, desc __VA_OPT__(, ) __VA_ARGS__)
#define MSC_THROW_UNSUPPORTED_ERROR(desc, ...) \
  MSC_THROW_(MediaSoupClientUnsupportedError, desc __VA_OPT__(, ) __VA_ARGS__)
#define MSC_THROW_INVALID_STATE_ERROR(desc, ...) \
  MSC_THROW_(MediaSoupClientInvalidStateError, desc __VA_OPT__(, ) __VA_ARGS__)
