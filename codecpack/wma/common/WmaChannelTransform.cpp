// The channel groups' inverse-transform matrices: the coded transform type, the fixed matrices by
// group size, and the rotations built from a group's angles and signs.
#include "WmaChannelTransform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"

namespace codecpack::wma {
namespace {

// Chooses and fills the inverse-transform matrices of the channel groups as row-major Q30 words.
// Reading a group's type settles the identity and sum/difference matrices at once, while a fixed
// matrix is only marked and copied from a shared table by a later pass. Groups left with
// predefined at 0 are built from the angles and signs in their record, so that pass must run after
// both are parsed. The two later passes walk the audio object's groups and tell them apart by
// predefined and transformType.
constexpr int32_t kUnityQ30 = 0x40000000;

// Sums kept in 32 bits wrap as two's complement.
inline int32_t addWrapped(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t rotateTermQ30(int32_t a, int32_t b) {
    // The product of two Q30 words needs 64 bits. The shift rounds down, so a product of -1 gives
    // -1, not 0.
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 30);
}

// Rows of the fixed matrices up to six channels, in 1/256.
constexpr int16_t kFixed3[9] = {148, 181, 105, 148, -181, 105, 148, 0, -209};
constexpr int16_t kFixed4[16] = {128, 167, 128,  69,  128, 69,   -128, -167,
                                 128, -69, -128, 167, 128, -167, 128,  -69};
constexpr int16_t kFixed5[25] = {114, 154, 131, 95,  50,  114, 95,   -50, -154, -131, 114, 0, -162,
                                 0,   162, 114, -95, -50, 154, -131, 114, -154, 131,  -95, 50};
constexpr int16_t kFixed6[36] = {105, 143,  128,  105,  74,   38,  105, 105,  0,    -105, -148, -105,
                                 105, 38,   -128, -105, 74,   143, 105, -38,  -128, 105,  74,   -143,
                                 105, -105, 0,    105,  -148, 105, 105, -143, 128,  -105, 74,   -38};

// The matrices lie one after the other in a plain array, so the table holds nothing on the heap and needs
// no tearing down: a player's decoding threads may still read it while the process ends.
// The n x n matrix starts after those of 1 to n - 1.
constexpr size_t dctMatrixStart(int32_t n) { return static_cast<size_t>((n - 1) * n * (2 * n - 1) / 6); }
struct DctMatrices {
    int32_t words[dctMatrixStart(kWmaMaxCodedChannels + 1)] = {};
    int32_t* matrix(int32_t n) { return words + dctMatrixStart(n); }
    const int32_t* matrix(int32_t n) const { return words + dctMatrixStart(n); }
    DctMatrices() {
        matrix(1)[0] = kUnityQ30;
        const int32_t two[4] = {0x2D400000, static_cast<int32_t>(0xD2C00000u), 0x2D400000, 0x2D400000};
        std::copy(two, two + 4, matrix(2));
        const auto fixed = [&](int32_t n, const int16_t* t) {
            // 1/256 in Q30 is 1 << 22. Multiplying instead of shifting keeps negative entries well
            // defined.
            for (int32_t i = 0; i < n * n; ++i) matrix(n)[i] = t[i] * (1 << 22);
        };
        fixed(3, kFixed3);
        fixed(4, kFixed4);
        fixed(5, kFixed5);
        fixed(6, kFixed6);
        // Above six channels: the DCT basis rounded to the nearest multiple of 1/8, halves away from zero.
        for (int32_t n = 7; n <= kWmaMaxCodedChannels; ++n) {
            int32_t* m = matrix(n);
            for (int32_t k = 0; k < n; ++k) {
                for (int32_t j = 0; j < n; ++j) {
                    // Column 0 is the constant basis vector and needs the extra 1/sqrt(2) to have
                    // unit length like the others.
                    const float c = j == 0 ? 1.0f / std::sqrt(2.0f) : 1.0f;
                    const float h = std::sqrt(2.0f / static_cast<float>(n)) * c *
                                    std::cos(3.14159265358979f * (static_cast<float>(k) + 0.5f) *
                                             static_cast<float>(j) / static_cast<float>(n));
                    const float s = h < 0 ? -1.0f : 1.0f;
                    // Adding 1/16 with the sign of h, then truncating, does the rounding. For n =
                    // 8, j = 0, h is about 0.354, so (0.354 + 0.0625) * 8 = 3.33 becomes 3, stored
                    // as 0.375 in Q30.
                    const float eighths = std::trunc((h + s / 16.0f) * 8.0f);
                    m[k * n + j] =
                        static_cast<int32_t>(std::trunc(static_cast<double>(eighths) * 0.125 * 1073741824.0));
                }
            }
        }
    }
};

const DctMatrices& dctMatrices() {
    // Built at the first call; the language makes concurrent first calls wait until the
    // constructor is done.
    static const DctMatrices matrices;
    return matrices;
}

struct RotationTable {
    int32_t cosQ30[64];
    int32_t sinQ30[64];
    RotationTable() {
        // Index a + 32 holds the angle pi * a / 64: entry 0 is -pi/2 (cosine 0, sine -1) and entry
        // 32 is angle 0.
        for (int32_t a = -32; a < 32; ++a) {
            const double t = 3.14159265358979323846 * a / 64.0;
            cosQ30[a + 32] = static_cast<int32_t>(std::lround(std::cos(t) * 1073741824.0));
            sinQ30[a + 32] = static_cast<int32_t>(std::lround(std::sin(t) * 1073741824.0));
        }
    }
};

const RotationTable& rotationTable() {
    static const RotationTable table;
    return table;
}

// Every diagonal word of an n x n matrix set to one.
void setIdentity(WmaChannelTransformRecord& group, int32_t n) {
    // Off-diagonal words are not written, so the result is an identity only if they are zero
    // already.
    for (int32_t i = 0; i < n; ++i) group.matrix[i * (n + 1)] = kUnityQ30;
}

}  // namespace

int32_t wma_read_transform_type_on(WmaBitReader& reader, WmaChannelTransformRecord& group,
                                   int32_t firstLayer) {
    const int32_t n = group.groupChannelCount;
    // These defaults stand when both bits read are 1. For two channels 0 is sum/difference, 10
    // identity and 11 rotation; for more, 0 is identity, 10 fixed and 11 rotation. A single
    // channel reads no bits.
    group.predefined = 0;
    group.transformType = kWmaTransformRotation;
    group.firstLayer = firstLayer;
    if (n == 1) {
        group.predefined = 1;
        group.transformType = kWmaTransformIdentity;
        group.matrix[0] = kUnityQ30;
        return kWmaOk;
    }
    uint32_t bit = 0;
    if (const int32_t rc = wma_bits_get(reader, 1, &bit); rc != kWmaOk) return rc;
    if (n == 2 && bit == 0) {
        // Sum and difference: rows [181, -181] and [181, 181] in 1/256.
        group.predefined = 1;
        group.transformType = kWmaTransformSumDifference;
        group.matrix[0] = 0x2D400000;
        group.matrix[1] = static_cast<int32_t>(0xD2C00000u);
        group.matrix[2] = 0x2D400000;
        group.matrix[3] = 0x2D400000;
        return kWmaOk;
    }
    if (n > 2 && bit == 0) {
        group.predefined = 1;
        group.transformType = kWmaTransformIdentity;
        setIdentity(group, n);
        return kWmaOk;
    }
    if (const int32_t rc = wma_bits_get(reader, 1, &bit); rc != kWmaOk) return rc;
    if (n == 2) {
        if (bit == 0) {
            group.predefined = 1;
            group.transformType = kWmaTransformIdentity;
            setIdentity(group, n);
        }
        return kWmaOk;
    }
    if (bit == 0) {
        // The fixed matrix of the group's size is filled by the channel transform's set-up.
        group.predefined = 1;
        group.transformType = kWmaTransformFixed;
    }
    return kWmaOk;
}

const int32_t* wma_dct_matrix(int32_t n) {
    if (n < 1 || n > kWmaMaxCodedChannels) return nullptr;
    return dctMatrices().matrix(n);
}

int32_t wma_rotation_cos(int32_t a) { return rotationTable().cosQ30[std::clamp(a, -32, 31) + 32]; }
int32_t wma_rotation_sin(int32_t a) { return rotationTable().sinQ30[std::clamp(a, -32, 31) + 32]; }

// Turns row k - 1 against rows 0 to k - 2 in turn, one angle each. The last row carries its result
// from one step to the next, so the order of the angles matters.
void wma_rotation_stage(const int8_t* angles, int32_t* matrix, int32_t k, int32_t stride) {
    if (k <= 1) return;
    int32_t rowI[kWmaMaxCodedChannels];
    int32_t rowK[kWmaMaxCodedChannels];
    int32_t* last = matrix + (k - 1) * stride;
    for (int32_t i = 0; i <= k - 2; ++i) {
        const int32_t c = wma_rotation_cos(angles[i]);
        const int32_t s = wma_rotation_sin(angles[i]);
        int32_t* row = matrix + i * stride;
        // Both new rows are computed from the old values of both, hence the copies. Their size
        // limits k to kWmaMaxCodedChannels.
        std::memcpy(rowI, row, sizeof(int32_t) * static_cast<size_t>(k));
        std::memcpy(rowK, last, sizeof(int32_t) * static_cast<size_t>(k));
        // Columns from k on can be left out: starting from a diagonal matrix, the first k rows
        // still hold zeros there.
        for (int32_t j = 0; j < k; ++j) {
            row[j] = addWrapped(rotateTermQ30(c, rowI[j]), rotateTermQ30(s, rowK[j]));
            last[j] = addWrapped(rotateTermQ30(c, rowK[j]), -rotateTermQ30(s, rowI[j]));
        }
    }
}

int32_t wma_build_group_rotations(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    if (audio.version < 3) return kWmaOk;
    auto* groups = static_cast<WmaChannelTransformRecord*>(audio.channelGroups);
    for (int32_t g = 0; g < audio.channelGroupCount && groups != nullptr; ++g) {
        WmaChannelTransformRecord& group = groups[g];
        if (group.predefined != 0) continue;
        const int32_t n = group.groupChannelCount;
        // The bound by the channel count keeps n * n words within the group's matrix storage. A
        // refusal stops the pass, leaving earlier groups built and later ones untouched.
        if (n < 1 || n > audio.channels || n > kWmaMaxCodedChannels || group.matrix == nullptr)
            return kWmaInvalidArg;
        std::memset(group.matrix, 0, sizeof(int32_t) * static_cast<size_t>(n * n));
        for (int32_t i = 0; i < n; ++i)
            group.matrix[i * (n + 1)] = group.signs[i] != 0 ? kUnityQ30 : static_cast<int32_t>(0xC0000000u);
        // Stage k uses k - 1 angles, stored after those of the smaller stages: stage 2 starts at
        // angle 0, stage 3 at 1, stage 4 at 3.
        for (int32_t k = 1; k <= n; ++k)
            wma_rotation_stage(group.angles + (k - 1) * (k - 2) / 2, group.matrix, k, n);
        for (int32_t i = 0; i < n * n; ++i) {
            const uint32_t a = static_cast<uint32_t>(group.matrix[i]);
            // Rounds to the nearest multiple of 1/256, halves away from zero; the extra 1 for
            // non-negative words makes their halves go up. The cosine of pi/4, 0x2D413CCD, becomes
            // 0x2D400000, or 181/256.
            const uint32_t up = a + (group.matrix[i] >= 0 ? 1u : 0u) + 0x1FFFFFu;
            group.matrix[i] = static_cast<int32_t>(up & 0xFFC00000u);
        }
    }
    return kWmaOk;
}

void wma_fill_fixed_group_matrices(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    auto* groups = static_cast<WmaChannelTransformRecord*>(audio.channelGroups);
    for (int32_t g = 0; g < audio.channelGroupCount && groups != nullptr; ++g) {
        WmaChannelTransformRecord& group = groups[g];
        // Identity and sum/difference groups are predefined too, but their matrices were written
        // when the type was read.
        if (group.predefined == 0 || group.transformType != kWmaTransformFixed) continue;
        const int32_t n = group.groupChannelCount;
        const int32_t* m = wma_dct_matrix(n);
        // A size without a fixed matrix is passed over without an error, and the group's matrix
        // keeps its contents.
        if (m != nullptr && group.matrix != nullptr)
            std::memcpy(group.matrix, m, sizeof(int32_t) * static_cast<size_t>(n * n));
    }
}

}  // namespace codecpack::wma
