// The option records of producers and consumers, apart from the objects that take them: the
// call manager carries them in its media actions without seeing the shim-facing layer.
#pragma once

#include <string>

#include "ploxa/mediasoupclient/option_records.h"

namespace ploxa::mediasoupclient::api {

// Written as a JSON object with every member, absent ones null, except "opusPtime", which
// is then left out.
using ProducerCodecOptions = BasicProducerCodecOptions<EngineOptionForm>;

// Read and written with every member; absent members are written as null. The SFU's answer
// to a receive-track request is read with it.
using ConsumerOptions = BasicConsumerOptions<EngineOptionForm>;

std::string debug_string(const ProducerCodecOptions& options);
std::string debug_string(const ConsumerOptions& options);

}  // namespace ploxa::mediasoupclient::api
