// Named parameter types: one per index the component's parameter set and its work use.
//
// Index layout: top nibble kind (0x4 tuning, 0x8 setting, 0xC info; 0x1 added for output,
// 0x2 for global), 0x02000000 stream (stream 0), 0x00020000 request, 0x00010000 flexible, low 16
// bits the core index; core indices from 0x8000 are vendor indices.
#pragma once

#include "c2platform/c2_param.h"


// Component identity (global settings).
using C2ComponentNameSetting = C2TypedParam<0xa0010802, std::string>;
using C2ComponentAliasesSetting = C2TypedParam<0xa0010803, std::string>;
using C2ComponentKindSetting = C2TypedParam<0xa0000804, uint32_t>;      // 1 decoder, 2 encoder
using C2ComponentDomainSetting = C2TypedParam<0xa0000805, uint32_t>;    // 1 video, 2 audio, 3 image
using C2ComponentAttributesSetting = C2TypedParam<0xa0000806, uint32_t>;  // 1 temporal

// Ports and streams.
using C2InputStreamCountTuning = C2TypedParam<0x40000813, uint32_t>;
using C2OutputStreamCountTuning = C2TypedParam<0x50000813, uint32_t>;
using C2InputBufferTypeSetting = C2TypedParam<0x8200081b, uint32_t>;   // 1 linear, 3 graphic
using C2OutputBufferTypeSetting = C2TypedParam<0x9200081b, uint32_t>;
using C2InputMediaTypeSetting = C2TypedParam<0x8001080c, std::string>;
using C2OutputMediaTypeSetting = C2TypedParam<0x9001080c, std::string>;

// Allocators and pools.
using C2InputAllocatorsTuning = C2TypedParam<0x40010819, std::vector<uint32_t>>;
using C2OutputAllocatorsTuning = C2TypedParam<0x50010819, std::vector<uint32_t>>;
using C2OutputBlockPoolsTuning = C2TypedParam<0x5001081a, std::vector<uint64_t>>;
using C2SubscribedParamIndicesTuning = C2TypedParam<0x60010814, std::vector<uint32_t>>;
using C2PrivateAllocatorsTuning = C2TypedParam<0x60010819, std::vector<uint32_t>>;
using C2MaxPrivateBufferCountTuning = C2TypedParam<0x60010810, std::vector<uint32_t>>;
using C2PrivateBlockPoolsTuning = C2TypedParam<0x6001081a, std::vector<uint64_t>>;

// References.
using C2InputMaxReferenceAgeTuning = C2TypedParam<0x4200080f, uint32_t>;
using C2InputMaxReferenceCountTuning = C2TypedParam<0x42000810, uint32_t>;
using C2OutputMaxReferenceAgeTuning = C2TypedParam<0x5200080f, uint32_t>;
using C2OutputMaxReferenceCountTuning = C2TypedParam<0x52000810, uint32_t>;

// Delays in frames: requested and actual.
using C2InputDelayRequestTuning = C2TypedParam<0x4002080e, uint32_t>;
using C2InputDelayTuning = C2TypedParam<0x4000080e, uint32_t>;
using C2OutputDelayRequestTuning = C2TypedParam<0x5002080e, uint32_t>;
using C2OutputDelayTuning = C2TypedParam<0x5000080e, uint32_t>;
using C2PipelineDelayRequestTuning = C2TypedParam<0x6002080e, uint32_t>;
using C2PipelineDelayTuning = C2TypedParam<0x6000080e, uint32_t>;

using C2TimeStretchTuning = C2TypedParam<0x60000807, float>;

// Audio stream parameters.
using C2InputSampleRateInfo = C2TypedParam<0xc2003000, uint32_t>;      // Hz
using C2InputChannelCountInfo = C2TypedParam<0xc2003001, uint32_t>;
using C2OutputBitrateInfo = C2TypedParam<0xd2001000, uint32_t>;        // bits per second
using C2InputMaxBufferSizeInfo = C2TypedParam<0xc200081e, uint32_t>;   // bytes
using C2OutputInitDataInfo = C2TypedParam<0xd2010809, std::vector<uint8_t>>;  // codec configuration

// Vendor parameters of the spatial audio encoder (input stream info, stream 0).
using C2VekSampleDepthInfo = C2TypedParam<0xc2009c40, uint32_t>;       // bits
using C2VekDeviceInfo = C2TypedParam<0xc2019c41, std::string>;
using C2VekModeInfo = C2TypedParam<0xc2019c42, std::string>;
using C2VekFocusModeInfo = C2TypedParam<0xc2019c43, std::string>;
using C2VekFocusGainInfo = C2TypedParam<0xc2019c44, std::string>;
using C2VekFocusAzimuthInfo = C2TypedParam<0xc2019c45, std::string>;
using C2VekFocusElevationInfo = C2TypedParam<0xc2019c46, std::string>;
using C2VekFocusSectorWidthInfo = C2TypedParam<0xc2019c47, std::string>;
using C2VekFocusSectorHeightInfo = C2TypedParam<0xc2019c48, std::string>;
using C2VekWnrModeInfo = C2TypedParam<0xc2019c49, std::string>;
using C2VekWnrNotificationInfo = C2TypedParam<0xc2019c4a, std::string>;
using C2VekPostDataInfo = C2TypedParam<0xc2009c4b, uint32_t>;
using C2VekCustomProcessingModeInfo = C2TypedParam<0xc2019c4c, std::string>;
using C2VekSslocNotificationInfo = C2TypedParam<0xc2019c4f, std::string>;
