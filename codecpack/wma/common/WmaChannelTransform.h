// The inverse channel transforms of version-3 channel groups: the group record, the transform type
// as coded, the fixed multichannel matrices and rotations built from angles and signs. Pro's base
// layer and its enhancement layer both read groups into this record and build their matrices here.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaBitReader;
struct WmaDecoderContext;

inline constexpr int32_t kWmaMaxCodedChannels = 32;
inline constexpr int32_t kWmaMaxGroupAngles = kWmaMaxCodedChannels * (kWmaMaxCodedChannels - 1) / 2;

// One channel group of a version-3 subframe (one slot per coded channel): which channels it holds
// and the inverse channel transform it carries (fixed, or a rotation by angles and signs), switched
// on or off band by band. `matrix` points at channels x channels words the context owns.
struct WmaChannelTransformRecord {
    float value = 0.0f;
    int32_t* matrix = nullptr;
    int32_t groupChannelCount = 0;
    int32_t firstLayer = 0;
    int32_t predefined = 0;
    int32_t transformType = 0;  // 0 rotation, 1 sum/difference, 2 identity, 3 fixed multichannel
    int32_t allBandsOn = 0;
    int32_t bandOn[28] = {};
    int32_t membership[kWmaMaxCodedChannels] = {};
    int8_t angles[kWmaMaxGroupAngles] = {};
    uint8_t signs[kWmaMaxCodedChannels] = {};
};
using WmaChannelGroup = WmaChannelTransformRecord;

// Transform types of a group record.
inline constexpr int32_t kWmaTransformRotation = 0;
inline constexpr int32_t kWmaTransformSumDifference = 1;
inline constexpr int32_t kWmaTransformIdentity = 2;
inline constexpr int32_t kWmaTransformFixed = 3;

// Reads a group's transform type from `reader` (the base layer reads on the main reader, the
// enhancement layer on the second one) and fills the matrices the type fixes at once.
int32_t wma_read_transform_type_on(WmaBitReader& reader, WmaChannelTransformRecord& group,
                                   int32_t firstLayer);
// The fixed multichannel matrix of n channels (n >= 1), Q30, row-major; null above 32.
const int32_t* wma_dct_matrix(int32_t n);
// One stage of the rotation build: rows 0..k-1 of a matrix with the given row stride, using the
// angles a_0..a_(k-2) (indices -32..31 of pi/64).
void wma_rotation_stage(const int8_t* angles, int32_t* matrix, int32_t k, int32_t stride);
// Q30 cosine and sine of pi * a / 64, a in -32..31.
int32_t wma_rotation_cos(int32_t a);
int32_t wma_rotation_sin(int32_t a);
// The matrix of every rotation group of the subframe. 0, or 0x80070057 for a group size out of range.
int32_t wma_build_group_rotations(WmaDecoderContext& context);
// The fixed matrices of the groups that use them (read before the group size was known).
void wma_fill_fixed_group_matrices(WmaDecoderContext& context);

}  // namespace codecpack::wma
