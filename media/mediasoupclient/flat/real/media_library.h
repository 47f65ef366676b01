// The media client library as the flat interface sees it (its tests see a fake instead).
#pragma once

#include "ploxa/mediaclient/Consumer.h"
#include "ploxa/mediaclient/DataChannels.h"
#include "ploxa/mediaclient/Device.h"
#include "ploxa/mediaclient/Logger.h"
#include "ploxa/mediaclient/PeerConnection.h"
#include "ploxa/mediaclient/Producer.h"
#include "ploxa/mediaclient/Transport.h"
#include "ploxa/mediaclient/mediasoupclient.h"
