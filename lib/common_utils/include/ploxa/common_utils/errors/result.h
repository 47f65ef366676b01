// The call errors' name for the one result type (ploxa/result/result.h).
#pragma once

#include "ploxa/result/result.h"

namespace ploxa::common_utils::errors {

using result::fail;
using result::Failure;
using result::Result;

}  // namespace ploxa::common_utils::errors
