// `HttpError`: the failure of the HTTP GET function.
//
// Raised by the HTTP GET (common_utils/http) and carried by the room lookup's error. Each
// variant boxes the underlying failure (the HTTP client's, the I/O layer's, the JSON
// reader's) and shows its message after a fixed prefix.
#pragma once

#include "ploxa/common_utils/errors/boxed_error.h"
#include "ploxa/common_utils/errors/error_variant.h"

namespace ploxa::common_utils::errors {

struct HttpErrorCases {
  using Get = Wrapped<"Get", BoxedError, "GET failed: ">;
  using IoError = Wrapped<"IoError", BoxedError, "IO error: ">;
  using JsonDeserialization =
      Wrapped<"JsonDeserialization", BoxedError, "Failed to deserialize JSON response: ">;
  using Alternatives = ErrorVariant<Get, IoError, JsonDeserialization>;
};
class HttpError : public ErrorOf<HttpErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

}  // namespace ploxa::common_utils::errors
