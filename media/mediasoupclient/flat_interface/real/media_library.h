// The media client library as the flat interface sees it (its tests see a fake instead).
#pragma once

#include "ploxa/mediaclient/consumer.h"
#include "ploxa/mediaclient/data_channels.h"
#include "ploxa/mediaclient/device.h"
#include "ploxa/mediaclient/logger.h"
#include "ploxa/mediaclient/mediasoupclient.h"
#include "ploxa/mediaclient/peer_connection.h"
#include "ploxa/mediaclient/producer.h"
#include "ploxa/mediaclient/transport.h"
