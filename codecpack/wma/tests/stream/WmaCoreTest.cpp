// The decoder's entry points and set-up chain: memory query, output-format record, validation, the
// set-up by tag, the audio object's derived values and buffers, band layouts, allocation failures
// and the reset.
// Over 1,000 lines: the cases share this file's local stream and format helpers; split, those would
// be exported for tests only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaAudioSetup.h"
#include "WmaBandLayout.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaContextSetup.h"
#include "WmaCoreRig.h"
#include "WmaDecoderContext.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaMemory.h"
#include "WmaSetup.h"
#include "WmaStreamLayer.h"
#include "WmaTables.h"
#include "WmaWaveFormat.h"
#include "decoder_api.h"

namespace codecpack::wma {
namespace {

using test::CoreRig;
using test::FormatParams;

// Builds a version 2 stream (tag 0x161). The default options value of 1 sets none of the bits that
// the variable-size rows use (0x7, 0x1F); those rows pass their own value. The other builders
// start from this result and overwrite single fields.
FormatParams v2(uint16_t channels, uint32_t rate, uint32_t bytesPerSecond, uint16_t options = 1) {
    return test::standardFormat(0x161, channels, rate, bytesPerSecond, options);
}

// Fills in the fields that set version 3 streams apart and leaves the channel count, channel
// masks, bits per sample and output options at the FormatParams defaults. Rows that need more than
// stereo or 16 bits must overwrite those fields on the returned value, as the six-channel and
// 24-bit cases do.
FormatParams v3(uint16_t tag, uint32_t rate, uint32_t bytesPerSecond, uint16_t options, uint16_t advanced,
                uint32_t blockAlign) {
    FormatParams s;
    s.tag = tag;
    s.sampleRate = rate;
    s.bytesPerSecond = bytesPerSecond;
    s.encodeOptions = options;
    s.advancedOptions = advanced;
    s.blockAlign = blockAlign;
    return s;
}

// ---------------------------------------------------------------- memory query

TEST(WmaMemoryQuery, TheStereoExampleAsksFor40904BytesAnd24576ForOutput) {
    CoreRig rig(v2(2, 44100, 16000));
    ASSERT_EQ(wma_core_query_memory(&rig.handle), kWmaOk);
    // The query asks for its memory as one single block with byte alignment, so a client that
    // walks blockCount entries finds just blocks[0]. The output size is reported separately, in
    // the format structure, and is not part of the 40904 bytes.
    EXPECT_EQ(rig.handle.blockCount, 1);
    EXPECT_EQ(rig.handle.blocks[0].size, 40904u);
    EXPECT_EQ(rig.handle.blocks[0].alignment, 1u);
    EXPECT_EQ(rig.format.outputBufferBytes, 24576u);
}

TEST(WmaMemoryQuery, VersionThreeAddsPerChannelAndPerKindMemory) {
    // S = 2048, C = 2: (6 * 2048 + 2624) * 2 + 840 + 21760 * 2 = 74184, plus the kind's share.
    struct Case {
        uint16_t tag;
        uint16_t advanced;
        uint32_t size;
    };
    // The expected sizes are 115144, 176584 and 115144 bytes. Plain Pro and lossless share the
    // 40960-byte part, while the advanced options 0xC042 raise it to 102400, so a change to the
    // extension buffers should move the middle row alone.
    for (const Case& c : {Case{0x162, 0, 74184 + 40960}, Case{0x162, 0xC042, 74184 + 102400},
                          Case{0x163, 0, 74184 + 40960}}) {
        CoreRig rig(v3(c.tag, 44100, 6000, 0, c.advanced, 2230));
        ASSERT_EQ(wma_core_query_memory(&rig.handle), kWmaOk);
        EXPECT_EQ(rig.handle.blocks[0].size, c.size) << std::hex << c.tag << " " << c.advanced;
    }
}

TEST(WmaMemoryQuery, ADisabledFormatIsRefusedAndNothingIsAllocated) {
    CoreRig rig(v2(2, 44100, 16000));
    rig.format.enabled = 0;
    // The rig is built before the hook is installed and the hook ends with the inner braces, so
    // the counter sees just the two queries. A count of 0 therefore means that the refusal comes
    // before any allocation, for a disabled format and for a null handle alike.
    WmaAllocationFaults faults;
    {
        ScopedAllocationFaults hook(faults);
        EXPECT_EQ(wma_core_query_memory(&rig.handle), kWmaCoreMissing);
        EXPECT_EQ(wma_core_query_memory(nullptr), kWmaCoreMissing);
    }
    EXPECT_EQ(faults.count, 0);
}

// ---------------------------------------------------------------- output-format record

struct RecordCase {
    // One PCM description and the record expected from it. The name also becomes part of the
    // test's name, so it must be unique and made of letters, digits and underscores.
    const char* name;
    WmaPcmFormat pcm;
    uint16_t tag;
    uint16_t cbSize;
    uint16_t bits;
    // Compared for extensible records alone, because the plain records have no such field; rows
    // with a plain tag put 0 here.
    uint16_t validBits;
    uint16_t blockAlign;
};

// GoogleTest prints parameters through this operator; without it a failing case would be shown as
// a dump of its raw bytes.
std::ostream& operator<<(std::ostream& os, const RecordCase& c) { return os << c.name; }

class WmaOutputRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(WmaOutputRecord, TheRecordFitsThePcm) {
    const RecordCase& c = GetParam();
    uint8_t record[kWaveFormatExtensibleBytes];
    // The filler makes untouched bytes recognisable: a plain record must leave byte 18 at 0xCC,
    // which shows that the writer stops at the short form even though the buffer has room for the
    // long one.
    std::memset(record, 0xCC, sizeof(record));
    wma_write_output_format(record, c.pcm);
    const WaveFormatFields f = wma_read_output_format(record);
    EXPECT_EQ(f.formatTag, c.tag);
    EXPECT_EQ(f.cbSize, c.cbSize);
    EXPECT_EQ(f.channels, c.pcm.channels);
    EXPECT_EQ(f.samplesPerSec, c.pcm.sampleRate);
    EXPECT_EQ(f.bitsPerSample, c.bits);
    EXPECT_EQ(f.blockAlign, c.blockAlign);
    // For stereo_24_in_3 this is 6 * 96000 = 576000 bytes a second. The block size counts whole
    // containers, so 20 bits in 3 bytes cost as much as 24 bits in 3.
    EXPECT_EQ(f.avgBytesPerSec, c.blockAlign * c.pcm.sampleRate);
    if (c.tag == kWaveFormatExtensible) {
        EXPECT_EQ(f.validBitsPerSample, c.validBits);
        EXPECT_EQ(f.channelMask, c.pcm.channelMask);
        // Both sub-formats end in the same twelve bytes; the first byte alone tells integer
        // samples (1) from float samples (3), so the two parts are checked separately.
        const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        EXPECT_EQ(f.subFormat[0], c.pcm.isFloat != 0 ? 3 : 1);
        EXPECT_EQ(std::memcmp(f.subFormat + 4, tail, sizeof(tail)), 0);
    } else {
        // Nothing is written past the 18-byte record.
        EXPECT_EQ(record[18], 0xCC);
    }
}

// Mono or stereo with 16-bit or float samples gets a plain record. Six channels, or 20-bit and
// 24-bit samples, need the extensible one with its 22 extra bytes. There bitsPerSample is the
// container's width and validBits the real depth: 20 bits in 3 bytes give 24 and 20, with a block
// of 2 * 3 = 6 bytes.
const RecordCase kRecords[] = {
    {"mono_16_in_2", {44100, 1, 0x4, 16, 2, 0}, kWaveFormatPcm, 0, 16, 0, 2},
    {"stereo_16_in_2", {48000, 2, 0x3, 16, 2, 0}, kWaveFormatPcm, 0, 16, 0, 4},
    {"six_channels_16_in_2", {48000, 6, 0x3F, 16, 2, 0}, kWaveFormatExtensible, 22, 16, 16, 12},
    {"stereo_24_in_4", {96000, 2, 0x3, 24, 4, 0}, kWaveFormatExtensible, 22, 32, 24, 8},
    {"stereo_24_in_3", {96000, 2, 0x3, 24, 3, 0}, kWaveFormatExtensible, 22, 24, 24, 6},
    {"stereo_20_in_3", {44100, 2, 0x3, 20, 3, 0}, kWaveFormatExtensible, 22, 24, 20, 6},
    {"stereo_float", {44100, 2, 0x3, 32, 4, 1}, kWaveFormatFloat, 0, 32, 0, 8},
    {"six_channels_float", {44100, 6, 0x3F, 32, 4, 1}, kWaveFormatExtensible, 22, 32, 32, 24},
};

INSTANTIATE_TEST_SUITE_P(Cases, WmaOutputRecord, ::testing::ValuesIn(kRecords),
                         [](const ::testing::TestParamInfo<RecordCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- validation

struct ValidationCase {
    // One source, output and flag combination with the code it must give. The rows tell kWmaOk
    // from kWmaFormatRefused; arguments that are wrong in themselves, which give kWmaInvalidArg,
    // have their own test below.
    const char* name;
    WmaSourceFormat source;
    WmaPcmFormat pcm;
    uint16_t flags;
    int16_t sideValue;
    int32_t result;
};

std::ostream& operator<<(std::ostream& os, const ValidationCase& c) { return os << c.name; }

// The byte rate and block size are fixed at non-zero values that pass the argument checks, so a
// refused row is refused for the tag, channels, rate, depth or mask it varies. The default mask 3
// fits stereo; mono rows pass 4.
WmaSourceFormat source(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits = 16,
                       uint32_t mask = 3) {
    WmaSourceFormat s;
    s.formatTag = tag;
    s.channels = channels;
    s.sampleRate = rate;
    s.bytesPerSecond = 16000;
    s.blockAlign = 743;
    s.bitsPerSample = bits;
    s.channelMask = mask;
    return s;
}

WmaPcmFormat pcm(uint32_t channels, uint32_t rate, uint32_t bits = 16, uint32_t container = 2,
                 uint32_t mask = 3, uint32_t isFloat = 0) {
    // The parameters come in a different order from the structure's members: callers give channels
    // first, the structure holds the rate first and the mask before the bits. Both are plain
    // integers, so a swap would compile without complaint.
    return WmaPcmFormat{rate, channels, mask, bits, container, isFloat};
}

class WmaValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(WmaValidation, AcceptsOrRefuses) {
    const ValidationCase& c = GetParam();
    WmaOutputOptions options;
    options.flags = c.flags;
    options.sideValue = c.sideValue;
    EXPECT_EQ(wma_validate_format(&c.source, &c.pcm, &options), c.result);
}

// Limits are tested in pairs, one value on the limit and one just past it. For tag 0x161 the
// output rate may go down to a quarter of the source (44100 / 4 = 11025, so 11024 is refused) and
// up to six times (8000 * 6 = 48000, so 48001 is refused). Tag 0x162 goes down to half (24000 of
// 48000) and not above the source rate; tag 0x163 refuses another rate.
const ValidationCase kValidation[] = {
    {"standard_48k", source(0x161, 2, 48000), pcm(2, 48000), 0, 0, kWmaOk},
    {"standard_88k", source(0x161, 2, 88200), pcm(2, 88200), 0, 0, kWmaFormatRefused},
    {"standard_three_channels", source(0x161, 3, 44100, 16, 7), pcm(3, 44100, 16, 2, 7), 0, 0,
     kWmaFormatRefused},
    {"standard_24_bit_source", source(0x161, 2, 44100, 24), pcm(2, 44100), 0, 0, kWmaFormatRefused},
    {"standard_mono_output_of_stereo", source(0x161, 2, 44100), pcm(1, 44100, 16, 2, 4), 0, 0,
     kWmaFormatRefused},
    {"standard_other_mask", source(0x161, 2, 44100), pcm(2, 44100, 16, 2, 0x30), 0, 0, kWmaFormatRefused},
    {"standard_output_quarter_rate", source(0x161, 2, 44100), pcm(2, 11025), 0, 0, kWmaOk},
    {"standard_output_below_quarter", source(0x161, 2, 44100), pcm(2, 11024), 0, 0, kWmaFormatRefused},
    {"standard_output_six_times", source(0x161, 1, 8000, 16, 4), pcm(1, 48000, 16, 2, 4), 0, 0, kWmaOk},
    {"standard_output_above_six_times", source(0x161, 1, 8000, 16, 4), pcm(1, 48001, 16, 2, 4), 0, 0,
     kWmaFormatRefused},
    {"unknown_tag", source(0x164, 2, 44100), pcm(2, 44100), 0, 0, kWmaFormatRefused},
    {"zero_rate", source(0x162, 2, 0), pcm(2, 0), 0, 0, kWmaFormatRefused},
    {"pro_33_channels", source(0x162, 33, 44100), pcm(33, 44100), 0, 0, kWmaFormatRefused},
    {"pro_six_to_stereo", source(0x162, 6, 48000, 16, 0x3F), pcm(2, 48000), 0, 0, kWmaOk},
    {"pro_half_rate", source(0x162, 2, 48000), pcm(2, 24000), kWmaOptHalfRate, 0, kWmaOk},
    {"pro_below_half_rate", source(0x162, 2, 48000), pcm(2, 23999), 0, 0, kWmaFormatRefused},
    {"pro_upsampling", source(0x162, 2, 44100), pcm(2, 48000), 0, 0, kWmaFormatRefused},
    {"pro_double_rate_flag", source(0x162, 2, 44100), pcm(2, 44100), kWmaOptDoubleRate, 0, kWmaFormatRefused},
    {"lossless_other_rate", source(0x163, 2, 44100), pcm(2, 48000), 0, 0, kWmaFormatRefused},
    {"lossless_half_rate_flag", source(0x163, 2, 44100), pcm(2, 44100), kWmaOptHalfRate, 0,
     kWmaFormatRefused},
    {"lossless_six_to_stereo", source(0x163, 6, 44100, 16, 0x3F), pcm(2, 44100), 0, 0, kWmaOk},
    {"lossless_six_to_mono", source(0x163, 6, 44100, 16, 0x3F), pcm(1, 44100, 16, 2, 4), 0, 0,
     kWmaFormatRefused},
    {"float_output", source(0x162, 2, 44100), pcm(2, 44100, 32, 4, 3, 1), 0, 0, kWmaFormatRefused},
    {"output_20_in_3", source(0x163, 2, 44100, 24), pcm(2, 44100, 20, 3), 0, 0, kWmaOk},
    {"output_24_in_4", source(0x163, 2, 44100, 24), pcm(2, 44100, 24, 4), 0, 0, kWmaOk},
    {"output_24_in_2", source(0x163, 2, 44100, 24), pcm(2, 44100, 24, 2), 0, 0, kWmaFormatRefused},
    {"output_12_bits", source(0x163, 2, 44100, 24), pcm(2, 44100, 12, 2), 0, 0, kWmaFormatRefused},
    {"output_container_5", source(0x163, 2, 44100, 24), pcm(2, 44100, 24, 5), 0, 0, kWmaFormatRefused},
    {"source_18_bits", source(0x163, 2, 44100, 18), pcm(2, 44100), 0, 0, kWmaFormatRefused},
    {"side_value_3", source(0x162, 2, 44100), pcm(2, 44100), 0, 3, kWmaFormatRefused},
    {"side_value_negative", source(0x162, 2, 44100), pcm(2, 44100), 0, -1, kWmaFormatRefused},
};

INSTANTIATE_TEST_SUITE_P(Cases, WmaValidation, ::testing::ValuesIn(kValidation),
                         [](const ::testing::TestParamInfo<ValidationCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(WmaValidationArguments, MissingOutputNegativeByteRateOrZeroBlockAlign) {
    // The one source is changed step by step, and each call has a single wrong argument. The order
    // matters: the byte rate is put back before the block size is set to 0, otherwise the last
    // check could pass because of the byte rate.
    WmaSourceFormat s = source(0x161, 2, 44100);
    const WmaPcmFormat p = pcm(2, 44100);
    EXPECT_EQ(wma_validate_format(&s, nullptr, nullptr), kWmaInvalidArg);
    // 0x80000000 is the smallest unsigned value that reads as negative in a signed 32-bit integer,
    // so it stands just outside the accepted byte rates.
    s.bytesPerSecond = 0x80000000u;
    EXPECT_EQ(wma_validate_format(&s, &p, nullptr), kWmaInvalidArg);
    s.bytesPerSecond = 16000;
    s.blockAlign = 0;
    EXPECT_EQ(wma_validate_format(&s, &p, nullptr), kWmaInvalidArg);
}

// The format check wants a container wide enough for the samples and integer samples: 24 bits in 2
// bytes and 32-bit float are both turned down with the same code.
TEST(WmaPcmFormats, CheckAndBitDepthConversion) {
    EXPECT_EQ(wma_check_pcm_format(pcm(2, 44100, 16, 2)), kWmaOk);
    EXPECT_EQ(wma_check_pcm_format(pcm(2, 44100, 20, 3)), kWmaOk);
    EXPECT_EQ(wma_check_pcm_format(pcm(2, 44100, 24, 4)), kWmaOk);
    EXPECT_EQ(wma_check_pcm_format(pcm(2, 44100, 24, 2)), kWmaFormatRefused);
    EXPECT_EQ(wma_check_pcm_format(pcm(2, 44100, 32, 4, 3, 1)), kWmaFormatRefused);

    // A 24-bit source asked for 16 bits: from 3-byte containers the output goes to 2 bytes; with
    // 2-byte containers nothing is converted.
    WmaDecoderContext context;
    // The audio object is made by hand and given just the two fields that matter here, which
    // spares a complete set-up. They describe what the decoder produces, while the PCM format
    // passed in describes what the client wants.
    context.audio = audio_object_new();
    context.audio->bitsPerSample = 24;
    context.audio->containerBytes = 3;
    wma_output_bits_setup(context, pcm(2, 44100, 16, 2));
    EXPECT_EQ(context.to16Bits, 1);
    EXPECT_EQ(context.outputBits, 16);
    EXPECT_EQ(context.outputContainerBytes, 2);
    // The same context is used again, so the second call must also clear the to16Bits flag that
    // the first one set. The output then stays at the source's 24 bits although the client asked
    // for 16.
    context.audio->containerBytes = 2;
    wma_output_bits_setup(context, pcm(2, 44100, 16, 2));
    EXPECT_EQ(context.to16Bits, 0);
    EXPECT_EQ(context.outputBits, 24);
}

TEST(WmaContextDefaults, AFreshContextSynchronisesFirst) {
    // These are the values before any set-up. The state is still kIdle here; a successful set-up
    // moves it on to kNeedsInput, as the test of a built decoder checks further down.
    std::unique_ptr<WmaDecoderContext> context = wma_context_create();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->decodeState, WmaDecodeState::kIdle);
    EXPECT_EQ(context->firstFrame, 1);
    EXPECT_EQ(context->discontinuity, 1);
    EXPECT_EQ(context->frameHeaderState, 2);
    EXPECT_EQ(context->lastTileOfFrame, 1);
    EXPECT_EQ(context->startupFrames, 2);
}

// ---------------------------------------------------------------- output options

TEST(WmaOutputOptions, TheStreamLayerWorksOutTheOutputDescription) {
    struct Case {
        const char* name;
        // Bit field that chooses which parts of the output description are replaced; parts that no
        // bit touches stay as taken over from the source.
        uint16_t options;
        uint32_t sourceRate;
        uint32_t mask;
        // The rate the client asks for, or 0 for none. With option 0x4 and no rate given, a 32000
        // Hz source ends up at 22050 Hz, while a given 48000 is taken as it is.
        uint32_t outputRate;
        WmaPcmFormat expected;
        uint16_t flags;
        int32_t result;
    };
    // The rows show what the bits do: 0x40 gives 16 bits in 2 bytes, 0x100 folds to stereo, 0x8
    // halves the output rate, 0x18 sets the same flag but keeps the rate, 0x20 doubles it, 0x80
    // brings 88200 to 44100 and 96000 to 48000, 0x800 widens the container to 4 bytes and 0x200
    // selects float. The 0x41 rows take the mask as given, so a mask of 0 leaves no channels.
    // Float together with a sample size (0x240) is unsupported.
    const Case cases[] = {
        {"mask_and_16_bits", 0x41, 44100, 0x4, 0, {44100, 1, 0x4, 16, 2, 0}, 0, kWmaOk},
        {"no_mask_no_channels", 0x41, 44100, 0, 0, {44100, 0, 0, 16, 2, 0}, 0, kWmaOk},
        {"fold_to_stereo", 0x141, 48000, 0x3F, 0, {48000, 2, 0x3, 16, 2, 0}, kWmaOptFoldDown, kWmaOk},
        {"rate_for_32k_without_one", 0x4, 32000, 0, 0, {22050, 2, 0x3, 24, 3, 0}, 0, kWmaOk},
        {"rate_given", 0x4, 44100, 0, 48000, {48000, 2, 0x3, 24, 3, 0}, 0, kWmaOk},
        {"half_rate_output", 0x8, 44100, 0, 0, {22050, 2, 0x3, 24, 3, 0}, kWmaOptHalfRate, kWmaOk},
        {"half_rate_decoding", 0x18, 44100, 0, 0, {44100, 2, 0x3, 24, 3, 0}, kWmaOptHalfRate, kWmaOk},
        {"double_rate", 0x20, 44100, 0, 0, {88200, 2, 0x3, 24, 3, 0}, 0, kWmaOk},
        {"common_rate_88200", 0x80, 88200, 0, 0, {44100, 2, 0x3, 24, 3, 0}, 0, kWmaOk},
        {"common_rate_96000", 0x80, 96000, 0, 0, {48000, 2, 0x3, 24, 3, 0}, 0, kWmaOk},
        {"four_byte_containers", 0x800, 44100, 0, 0, {44100, 2, 0x3, 24, 4, 0}, 0, kWmaOk},
        {"float", 0x200, 44100, 0, 0, {44100, 2, 0x3, 32, 4, 1}, 0, kWmaOk},
        {"float_with_a_size", 0x240, 44100, 0, 0, {}, 0, kWmaCoreUnsupported},
        {"side_value_and_extension_switches",
         0x3002,
         44100,
         0,
         0,
         {44100, 2, 0x3, 24, 3, 0},
         kWmaOptSideValue | kWmaOptKeepFexSpectrum | kWmaOptSkipChexMix,
         kWmaOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source is a 24-bit stereo lossless stream in each row, so an unchanged description
        // reads 2 channels, mask 0x3 and 24 bits in 3 bytes. What differs from that in a row's
        // expected values comes from its options.
        const WmaSourceFormat s = source(0x163, 2, c.sourceRate, 24, 0x3);
        WmaPcmFormat p;
        wma_pcm_format_from_source(s, p);
        WmaOutputOptions options;
        ASSERT_EQ(wma_apply_output_options(s, c.options, 2, c.mask, c.outputRate, p, options), c.result);
        // After a refusal the description is not looked at; the unsupported row leaves its
        // expected values empty for that reason.
        if (c.result != kWmaOk) continue;
        EXPECT_EQ(p.sampleRate, c.expected.sampleRate);
        EXPECT_EQ(p.channels, c.expected.channels);
        EXPECT_EQ(p.channelMask, c.expected.channelMask);
        EXPECT_EQ(p.bitsPerSample, c.expected.bitsPerSample);
        EXPECT_EQ(p.containerBytes, c.expected.containerBytes);
        EXPECT_EQ(p.isFloat, c.expected.isFloat);
        EXPECT_EQ(options.flags, c.flags);
    }
}

// ---------------------------------------------------------------- set-up by tag

struct SetupCase {
    // A complete stream format and the code that building a decoder from it must return. The exact
    // code matters, as it shows which step of the chain said no.
    const char* name;
    FormatParams params;
    int32_t result;
};

std::ostream& operator<<(std::ostream& os, const SetupCase& c) { return os << c.name; }

class WmaSetupByTag : public ::testing::TestWithParam<SetupCase> {};

TEST_P(WmaSetupByTag, BuildsOrRefuses) {
    CoreRig rig(GetParam().params);
    EXPECT_EQ(rig.build(), GetParam().result);
}

// Takes the parameters by value and returns the changed copy, so the helpers can be nested inside
// the initialiser of a table.
FormatParams withOutput(FormatParams s, uint16_t outputOptions, uint32_t mask) {
    s.outputOptions = outputOptions;
    s.outputChannelMask = mask;
    return s;
}

// Puts another tag on an otherwise unchanged stream, so that a different result from the original
// row can be put down to the tag.
FormatParams withTag(FormatParams s, uint16_t tag) {
    s.tag = tag;
    return s;
}

// Similar faults can end in different codes. Float output alone (0x201) is kWmaFormatRefused,
// while float with a 16-bit size (0x241) is kWmaCoreUnsupported, the answer the output options
// give for that pair. Options 0x7 build under tag 0x161 and are refused under 0x160.
const SetupCase kSetups[] = {
    {"v2_stereo_44k", v2(2, 44100, 16000), kWmaOk},
    {"v2_stereo_48k", v2(2, 48000, 20000), kWmaOk},
    {"v2_stereo_88k", v2(2, 88200, 20000), kWmaFormatRefused},
    {"v1_mono_22k", withTag(v2(1, 22050, 4000), 0x160), kWmaOk},
    // One subframe size and variable sizes cannot go together in version 1.
    {"v1_variable_sizes", withTag(v2(2, 44100, 16000, 0x7), 0x160), kWmaFormatRefused},
    {"v2_variable_sizes", v2(2, 44100, 16000, 0x7), kWmaOk},
    {"v2_stereo_to_mono", withOutput(v2(2, 44100, 16000), 0x41, 0x4), kWmaFormatRefused},
    {"v2_no_output_channels", withOutput(v2(2, 44100, 16000), 0x41, 0), kWmaFormatRefused},
    {"v2_float_output", withOutput(v2(2, 44100, 16000), 0x201, 0x3), kWmaFormatRefused},
    {"float_with_16_bits", withOutput(v2(2, 44100, 16000), 0x241, 0x3), kWmaCoreUnsupported},
    {"tag_0x164", withTag(v2(2, 44100, 16000), 0x164), kWmaFormatRefused},
    {"tag_0x165", withTag(v2(2, 44100, 16000), 0x165), kWmaFormatRefused},
    {"tag_0x166", withTag(v2(2, 44100, 16000), 0x166), kWmaFormatRefused},
    {"tag_0x167", withTag(v2(2, 44100, 16000), 0x167), kWmaFormatRefused},
    {"zero_block_align",
     [] {
         FormatParams s = v2(2, 44100, 16000);
         // A zero block size ends in kWmaCoreIncomplete when it goes through the whole build,
         // whereas wma_validate_format called directly answers the same value with kWmaInvalidArg.
         s.blockAlign = 0;
         return s;
     }(),
     kWmaCoreIncomplete},
    {"pro_plain", v3(0x162, 44100, 6000, 0, 0, 2230), kWmaOk},
    {"pro_frequency_extension", v3(0x162, 44100, 6000, 0x60, 0xC042, 2230), kWmaOk},
    // Band-adaptive coefficient coding has no tables here, and it is part of the base layer.
    {"pro_band_adaptive", v3(0x162, 44100, 6000, 0x2000, 0, 2230), kWmaFormatRefused},
    {"pro_unknown_option_bits", v3(0x162, 44100, 6000, 0x0400, 0, 2230), kWmaFormatRefused},
    // Mode 2 channel extension laid out as six channels: the base layer plays, the layers are passed over.
    {"pro_mode2_six_layout",
     [] {
         FormatParams s = v3(0x162, 48000, 24000, 0, 0x2004, 2230);
         // With advanced options 0x2004, the value 5 here describes a layout of six channels with
         // mask 0x3F; the layout test below shows the same conversion on its own. The output mask
         // has to name the same six positions.
         s.advancedOptions2 = 5;
         s.outputChannelMask = 0x3F;
         return s;
     }(),
     kWmaOk},
    {"lossless_stereo", v3(0x163, 44100, 144000, 0x1A1, 0, 13375), kWmaOk},
    {"lossless_24_bit_in_4",
     [] {
         FormatParams s = v3(0x163, 96000, 400000, 0x1, 0, 13375);
         s.bitsPerSample = 24;
         // Bit 0x800 asks for 4-byte containers, so the 24-bit samples leave the decoder with a
         // padding byte instead of packed in 3 bytes.
         s.outputOptions = 0x801;
         return s;
     }(),
     kWmaOk},
};

INSTANTIATE_TEST_SUITE_P(Cases, WmaSetupByTag, ::testing::ValuesIn(kSetups),
                         [](const ::testing::TestParamInfo<SetupCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(WmaSetupByTagDirect, UnknownTagsAreRefusedBeforeAnythingIsAllocated) {
    std::unique_ptr<WmaDecoderContext> context = wma_context_create();
    ASSERT_TRUE(context);
    WmaSourceFormat s = source(0x164, 2, 44100);
    const WmaPcmFormat p = pcm(2, 44100);
    WmaDecodeState state = WmaDecodeState::kIdle;
    WmaAllocationFaults faults;
    {
        // The context is created before the hook is installed, so its own allocation is not
        // counted. The count of 0 then covers the two refused set-ups alone.
        ScopedAllocationFaults hook(faults);
        EXPECT_EQ(wma_setup_by_format_tag(context.get(), &s, &p, nullptr, &state, 0), kWmaFormatRefused);
        s.formatTag = 0x165;
        EXPECT_EQ(wma_setup_by_format_tag(context.get(), &s, &p, nullptr, &state, 0), kWmaFormatRefused);
    }
    EXPECT_EQ(faults.count, 0);
    // The source still carries the unknown tag 0x165 at this point, yet the answer is
    // kWmaInvalidArg. The pointers are therefore checked before the tag, and changing that order
    // would turn these two results into kWmaFormatRefused.
    EXPECT_EQ(wma_setup_by_format_tag(nullptr, &s, &p, nullptr, &state, 0), kWmaInvalidArg);
    EXPECT_EQ(wma_setup_by_format_tag(context.get(), &s, &p, nullptr, nullptr, 0), kWmaInvalidArg);
}

TEST(WmaSetupByTagDirect, ExtensionLayersWithoutTablesDecodeTheBaseLayer) {
    // The real Pro file's options: frequency extension in mode 1.
    CoreRig builtIn(v3(0x162, 44100, 6000, 0x60, 0xC042, 2230));
    ASSERT_EQ(builtIn.build(), kWmaOk);
    EXPECT_EQ(builtIn.audio()->fexMode1, 1);
    EXPECT_EQ(builtIn.context()->extensionStoreOff, 1);
    // The second bit reader exists even though the extension layers are switched off: the stream
    // still announces them, and the missing tables change what is decoded, not which objects are
    // built.
    EXPECT_TRUE(builtIn.context()->secondBitReader);
    // The layers left out are a notice for the client's sink, at every set-up; never on the terminal.
    static std::vector<std::string> notices;
    // The list is static so that the sink can reach it without a capture. It therefore survives
    // the test, and a repeated run in the same process would find old entries if it were not
    // emptied here.
    notices.clear();
    rbSetDecNoticeSink([](const char* text) { notices.emplace_back(text); });
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Two decoders are built in a row, which must give two notices. A notice limited to once per
    // process would leave the second decoder's client uninformed and fail the comparison below.
    for (int setUp = 0; setUp < 2; ++setUp) {
        CoreRig again(v3(0x162, 44100, 6000, 0x60, 0xC042, 2230));
        ASSERT_EQ(again.build(), kWmaOk);
        EXPECT_EQ(again.context()->extensionStoreOff, 1);
    }
    // The next decoder is built without a sink while both output streams are still captured. Its
    // notice must vanish altogether: it may not reach the list and may not fall back to the
    // terminal.
    rbSetDecNoticeSink(nullptr);
    CoreRig unheard(v3(0x162, 44100, 6000, 0x60, 0xC042, 2230));
    ASSERT_EQ(unheard.build(), kWmaOk);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    const std::string told = "WMA: no code tables for the frequency extension; decoding the base layer only.";
    EXPECT_EQ(notices, std::vector<std::string>({told, told})) << "none once the sink is taken away";

    // With stand-in tables for every layer nothing is left out.
    static const int kStandIn = 0;
    static const WmaFexCodeTables kFexStandIn{};  // the set-up reads its noise entry
    // Works on a copy, so the built-in set stays as it is for the other tests. The copy is
    // declared before the rigs that receive its address and so outlives them.
    WmaTableSet tables = wma_builtin_tables();
    tables.spectralPeaks = tables.channelExtension = tables.enhancementLayer = tables.bandAdaptive =
        &kStandIn;
    tables.frequencyExtension = &kFexStandIn;
    CoreRig supplied(v3(0x162, 44100, 6000, 0x60, 0xC042, 2230), &tables);
    ASSERT_EQ(supplied.build(), kWmaOk);
    EXPECT_EQ(supplied.context()->extensionStoreOff, 0);
    // The same stream is refused in the set-up table above, where the band-adaptive tables are
    // absent. With a table pointer supplied it builds, which shows that the refusal depends on the
    // table set and not on the option bit itself.
    CoreRig bandAdaptive(v3(0x162, 44100, 6000, 0x2000, 0, 2230), &tables);
    EXPECT_EQ(bandAdaptive.build(), kWmaOk);

    // Lossless streams have no extension layers to leave out.
    CoreRig lossless(v3(0x163, 44100, 144000, 0x1A1, 0xC042, 13375));
    ASSERT_EQ(lossless.build(), kWmaOk);
    EXPECT_EQ(lossless.audio()->fexPresent, 0);
    EXPECT_EQ(lossless.context()->extensionStoreOff, 0);
}

TEST(WmaSetupByTagDirect, OutputFormatRecordOfABuiltDecoder) {
    CoreRig rig(v2(1, 22050, 4000));
    rig.format.channelMask = 0x4;
    ASSERT_EQ(rig.build(), kWmaOk);
    const WaveFormatFields f = wma_read_output_format(rig.outputFormat);
    EXPECT_EQ(f.formatTag, kWaveFormatPcm);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.samplesPerSec, 22050u);
    EXPECT_EQ(f.bitsPerSample, 16);
    // The bit rate is the byte rate times eight: 4000 * 8 = 32000.
    EXPECT_EQ(rig.handle.decoder->info.bitRate, 32000u);
    // Set-up leaves the source's channel count in force and the decoder waiting for input.
    EXPECT_EQ(rig.audio()->channels, 1);
    EXPECT_EQ(rig.context()->decodeState, WmaDecodeState::kNeedsInput);
    EXPECT_EQ(rig.audio()->frameCounter, -2);
    EXPECT_EQ(rig.audio()->startupState, 3);
    EXPECT_EQ(rig.stream()->parseState, WmaParseState::kReady);
}

// ---------------------------------------------------------------- derived values

struct DerivedCase {
    // Expected values worked out from a stream format alone, before any packet is read. A row's
    // numbers depend on each other: with 16 subframes to a frame of 2048 the smallest subframe is
    // 128 and there are 5 sizes, 2048 down to 128.
    const char* name;
    FormatParams params;
    int32_t frameSize;
    int32_t noiseSubstitution;
    // A share of half the sampling rate: 22050 * 0.4 = 8820 Hz in the 32 kbit stereo row and 8000
    // * 0.5 = 4000 Hz in the 16 kHz row. Rows without noise substitution give 0, which is not
    // compared.
    float noiseStart;  // Hz, when on
    int32_t tableSet;
    // First bin that is no longer coded. In the version 1 and 2 rows it is the frame size less 9
    // per cent of it, rounded down: 1024 - 92 = 932 and 512 - 46 = 466. The version 3 rows keep
    // the whole 2048.
    int32_t highCutoff;
    int32_t maxSubframes;
    int32_t sizeLevels;
    int32_t headerBits;  // packet-header length H
    // 0 in the two version 2 rows whose options are 0x26, where bit 0x1 is clear, and 1 in the
    // others. The Pro row has that bit clear as well and still gives 1, so the bit decides in
    // version 2 but not there.
    int32_t exponentCoding;
};

std::ostream& operator<<(std::ostream& os, const DerivedCase& c) { return os << c.name; }

class WmaDerivedValues : public ::testing::TestWithParam<DerivedCase> {};

TEST_P(WmaDerivedValues, FromTheStreamFormat) {
    const DerivedCase& c = GetParam();
    CoreRig rig(c.params);
    ASSERT_EQ(rig.build(), kWmaOk);
    const WmaAudioObject& a = *rig.audio();
    EXPECT_EQ(a.frameSize, c.frameSize);
    EXPECT_EQ(a.noiseSubstitution, c.noiseSubstitution);
    if (c.noiseSubstitution != 0) {
        EXPECT_FLOAT_EQ(a.noiseStartFrequency, c.noiseStart);
    }
    EXPECT_EQ(a.coefficientTableSet, c.tableSet);
    EXPECT_EQ(a.highCutoff, c.highCutoff);
    EXPECT_EQ(a.maxSubframes, c.maxSubframes);
    EXPECT_EQ(a.sizeLevelCount, c.sizeLevels);
    EXPECT_EQ(wma_packet_header_bits(a), c.headerBits);
    EXPECT_EQ(a.exponentCoding, c.exponentCoding);
    // The window spans two frames and the smallest subframe is the frame divided by the largest
    // subframe count, so these two follow from the row's other columns and need none of their own.
    EXPECT_EQ(a.windowLength, 2 * c.frameSize);
    EXPECT_EQ(a.minSubframeSize, c.frameSize / c.maxSubframes);
    EXPECT_GE(a.levelLowBins.data()[0], 4);
    if (a.noiseSubstitution != 0) {
        EXPECT_GT(a.firstNoiseBand, 0);
    }
}

// The version 2 helper under tag 0x160. It passes no options, so version 1 streams made here have
// a single subframe size, which is the form the set-up accepts.
FormatParams v1(uint16_t channels, uint32_t rate, uint32_t bytesPerSecond) {
    return withTag(v2(channels, rate, bytesPerSecond), 0x160);
}

const DerivedCase kDerived[] = {
    // The stereo example: W is about 2.32, noise substitution off, table set 3, cut-off 2048 - 184.
    {"v2_44k_stereo_128k", v2(2, 44100, 16000), 2048, 0, 0, 3, 1864, 1, 1, 0, 1},
    // The mono example: W about 0.907 gives 11025 * 0.7 Hz; below 32 kHz the table set is 3.
    {"v2_22k_mono_20k", v2(1, 22050, 2500), 1024, 1, 7717.5f, 3, 932, 1, 1, 0, 1},
    // Version 1 at 8 kHz with B between 0.625 and 0.75: 4000 * 0.65 Hz.
    {"v1_8k_mono_5600", v1(1, 8000, 700), 512, 1, 2600.0f, 3, 466, 1, 1, 0, 1},
    // Variable sizes at 8000 bytes per channel: 8 << 3 = 64 subframes, limited to 4096 / 256.
    {"v2_44k_stereo_variable", v2(2, 44100, 16000, 0x1F), 2048, 0, 0, 3, 1864, 16, 5, 21, 1},
    {"v2_48k_stereo_160k", v2(2, 48000, 20000), 2048, 0, 0, 3, 1864, 1, 1, 0, 1},
    {"v2_44k_stereo_32k_noise", v2(2, 44100, 4000), 2048, 1, 8820.0f, 1, 1864, 1, 1, 0, 1},
    {"v2_22k_stereo_superframes",
     [] {
         FormatParams s = v2(2, 22050, 4003, 0x17);
         // A frame takes 4003 * 1024 / 22050, about 185.9 bytes, so a block of 1487 bytes has room
         // for about eight frames. This makes the stream one whose packets carry a header, hence
         // the 19 header bits in the row.
         s.blockAlign = 1487;
         return s;
     }(),
     1024, 0, 0, 3, 932, 8, 4, 19, 1},
    {"v2_16k_mono_lpc",
     [] {
         FormatParams s = v2(1, 16000, 1250, 0x26);
         // A frame takes 1250 * 512 / 16000 = 40 bytes, so ten frames fit one block. The 8 kHz row
         // below has the same proportion: 64 bytes a frame in a block of 640.
         s.blockAlign = 400;
         return s;
     }(),
     512, 1, 4000.0f, 3, 466, 2, 2, 18, 0},
    {"v2_8k_mono_lpc",
     [] {
         FormatParams s = v2(1, 8000, 1000, 0x26);
         s.blockAlign = 640;
         return s;
     }(),
     512, 0, 0, 3, 466, 2, 2, 19, 0},
    {"pro_44k_stereo_fex", v3(0x162, 44100, 6000, 0x60, 0xC042, 2230), 2048, 0, 0, 2, 2048, 16, 5, 21, 1},
    {"lossless_44k_stereo", v3(0x163, 44100, 144000, 0x1A1, 0, 13375), 2048, 0, 0, 2, 2048, 16, 5, 23, 1},
};

INSTANTIATE_TEST_SUITE_P(Formats, WmaDerivedValues, ::testing::ValuesIn(kDerived),
                         [](const ::testing::TestParamInfo<DerivedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(WmaAudioConfiguration, ProOptionsSelectTheirFields) {
    CoreRig pro(v3(0x162, 44100, 6000, 0x60, 0xC042, 2230));
    ASSERT_EQ(pro.build(), kWmaOk);
    const WmaAudioObject& a = *pro.audio();
    // Without extension tables the object still records what the stream asks for (mode 1,
    // extension present, buffers wanted), and baseLayerOnly says that none of it will be decoded.
    // Both kinds of field have to stay in step with extensionStoreOff in the context.
    EXPECT_EQ(a.extensionMode, 1);
    EXPECT_EQ(a.fexPresent, 1);
    EXPECT_EQ(a.extensionBuffers, 1);
    EXPECT_EQ(a.extensionLayer, 0);
    EXPECT_EQ(a.baseLayerOnly, 1);
    EXPECT_EQ(a.frameLengthPrefix, 1);
    EXPECT_EQ(a.proCoefficients, 1);
    EXPECT_EQ(a.superframes, 1);
    EXPECT_EQ(a.packetOffsetBits, 15);
    EXPECT_EQ(a.lossless, 0);

    CoreRig lossless(v3(0x163, 44100, 144000, 0x1A1, 0, 13375));
    ASSERT_EQ(lossless.build(), kWmaOk);
    const WmaAudioObject& l = *lossless.audio();
    EXPECT_EQ(l.lossless, 1);
    EXPECT_EQ(l.dynamicRangeControl, 1);
    EXPECT_EQ(l.encodeOption100, 1);
    // 5 is what bits 5 to 7 of the options hold: 0x1A1 >> 5 is 13, and 13 & 7 is 5. The 24-bit
    // stream in the next test, with options 0x1, has a shift of 0.
    EXPECT_EQ(l.pureLosslessShift, 5);
    EXPECT_EQ(l.extensionMode, 0);
}

TEST(WmaAudioConfiguration, ChannelLayoutsLfeAndSampleFormats) {
    uint32_t channels = 0;
    uint32_t mask = 0;
    coded_channel_layout_from_options(0x2004, 1, 2, &channels, 3, &mask);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(mask, 0x3u);
    coded_channel_layout_from_options(0x2004, 5, 2, &channels, 3, &mask);
    EXPECT_EQ(channels, 6u);
    EXPECT_EQ(mask, 0x3Fu);
    coded_channel_layout_from_options(0x2000, 5, 2, &channels, 3, &mask);  // no bit 0x4: unchanged
    // The call before left 6 in the variable, so reading 2 shows that the function writes the
    // source's own count when the options name no layout. It does not simply leave the output
    // alone.
    EXPECT_EQ(channels, 2u);
    coded_channel_layout_from_options(0xC004, 5, 2, &channels, 3, &mask);  // mode 1: unchanged
    EXPECT_EQ(channels, 2u);

    FormatParams six = v3(0x163, 48000, 300000, 0x1, 0, 13375);
    six.channels = 6;
    six.channelMask = 0x3F;
    six.outputChannelMask = 0x3F;
    CoreRig sixChannels(six);
    ASSERT_EQ(sixChannels.build(), kWmaOk);
    // The low-frequency channel is speaker bit 0x8. In mask 0x3F three lower bits come before it,
    // so its channel index is 3. Mask 0x7 has no such bit and the three-channel stream gives -1.
    EXPECT_EQ(sixChannels.audio()->lfeChannel, 3);
    EXPECT_EQ(sixChannels.audio()->pcmFormatCode, kWmaPcm16In2);

    FormatParams three = six;
    three.channels = 3;
    three.channelMask = three.outputChannelMask = 0x7;
    CoreRig threeChannels(three);
    ASSERT_EQ(threeChannels.build(), kWmaOk);
    EXPECT_EQ(threeChannels.audio()->lfeChannel, -1);
    EXPECT_EQ(threeChannels.audio()->channelShift, 28);

    FormatParams deep = v3(0x163, 96000, 400000, 0x1, 0, 13375);
    deep.bitsPerSample = 24;
    deep.outputOptions = 0x801;
    CoreRig deepRig(deep);
    ASSERT_EQ(deepRig.build(), kWmaOk);
    EXPECT_EQ(deepRig.audio()->pcmFormatCode, 95);
    EXPECT_EQ(deepRig.audio()->containerBytes, 4);
    EXPECT_EQ(deepRig.audio()->pureLosslessShift, 0);
}

TEST(WmaAudioConfiguration, HalfAndDoubleRateFlagsTogetherCancel) {
    std::unique_ptr<WmaAudioObject> audio = audio_object_new();
    // Both flags are set at once and must leave the rate as it is, so the transform still runs at
    // 44100 Hz. One flag alone would shift it by a factor of two.
    const uint16_t flags = kWmaOptHalfRate | kWmaOptDoubleRate;
    ASSERT_EQ(audio_object_set_format(*audio, 2, 0, 2048, 44100, 2, 2, 16, 3, 16000, 743, 1, 0, 0, 44100, 0,
                                      &flags),
              kWmaOk);
    EXPECT_EQ(audio->rateShift, 0);
    EXPECT_EQ(audio->transformRate, 44100);
    // A flag outside the allowed set is refused; lossless takes only side-value processing.
    const uint16_t foldDown = kWmaOptFoldDown;
    EXPECT_EQ(audio_object_set_format(*audio, 2, 0, 2048, 44100, 2, 2, 16, 3, 16000, 743, 1, 0, 0, 44100, 0,
                                      &foldDown),
              kWmaFormatRefused);
    // The mark is set directly on the object so that the lossless rule can be tested without a
    // lossless stream. Half rate, which a Pro stream accepts in the validation table, is then
    // refused.
    audio->lossless = 1;
    const uint16_t half = kWmaOptHalfRate;
    EXPECT_EQ(
        audio_object_set_format(*audio, 3, 0, 2048, 44100, 2, 2, 16, 3, 16000, 743, 1, 0, 0, 44100, 0, &half),
        kWmaFormatRefused);
}

TEST(WmaAudioConfiguration, SampleAccessorsByFormat) {
    struct Case {
        int32_t code;
        int32_t bytes;
        int32_t bits;
        int32_t value;
        std::vector<uint8_t> stored;
    };
    // Samples sit at the top of their container, lowest byte first. -2 in 20 bits is shifted up by
    // 4 and becomes 0xFFFFE0, stored E0 FF FF; -0x123456 in a 4-byte container is shifted up by 8
    // and becomes 0xEDCBAA00, stored 00 AA CB ED.
    const Case cases[] = {
        {kWmaPcm16In2, 2, 16, -2, {0xFE, 0xFF}},
        {kWmaPcm20In3, 3, 20, -2, {0xE0, 0xFF, 0xFF}},
        {kWmaPcm24In3, 3, 24, 0x123456, {0x56, 0x34, 0x12}},
        {95, 4, 24, -0x123456, {0x00, 0xAA, 0xCB, 0xED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        WmaAudioObject audio;
        audio.containerBytes = c.bytes;
        audio.containerBits = 8 * c.bytes;
        audio.bitsPerSample = static_cast<uint16_t>(c.bits);
        WmaGetSampleFn get = nullptr;
        WmaPutSampleFn put = nullptr;
        select_sample_accessors(&get, &put, c.code);
        // Room for three samples, filled with a marker. The value goes into the middle one, and
        // the marker on both sides must survive: a 3-byte write done as a 4-byte store would spill
        // into the next sample.
        std::vector<uint8_t> buffer(3 * static_cast<size_t>(c.bytes), 0x77);
        put(c.value, buffer.data(), &audio, 1);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + c.bytes, buffer.begin() + 2 * c.bytes), c.stored);
        EXPECT_EQ(buffer[0], 0x77);
        EXPECT_EQ(buffer[static_cast<size_t>(2 * c.bytes)], 0x77);
        // Reading must undo the shift and bring back the sign, which the negative values check: E0
        // FF FF in 20 bits has to come back as -2.
        EXPECT_EQ(get(buffer.data(), c.bytes, c.bits, 1), c.value);
    }
}

// ---------------------------------------------------------------- band layout

const int32_t* edgesOf(const WmaAudioObject& a, int32_t level) {
    // The edges of every level lie in one flat array with a fixed stride. Level n describes
    // subframes of frameSize >> n, and its bands need one edge more than there are bands; slots
    // after the last edge hold nothing of the layout.
    return a.levelBandEdges.data() + level * kWmaMaxBandEdges;
}

TEST(WmaBandLayout, VersionTwoUsesTheFixedTablesRoundedToFour) {
    CoreRig rig(v2(2, 44100, 16000, 0x1F));
    ASSERT_EQ(rig.build(), kWmaOk);
    const WmaAudioObject& a = *rig.audio();
    // Level 2 is the subframe size 2048 >> 2 = 512. Eighteen edges enclose seventeen bands, and
    // they match the first stored list in the next test after rounding: 5 becomes 4, 18 becomes 20
    // and 34 becomes 36.
    const std::vector<int32_t> level2(edgesOf(a, 2), edgesOf(a, 2) + 18);
    EXPECT_EQ(level2, (std::vector<int32_t>{0, 4, 12, 20, 24, 36, 48, 56, 64, 88, 104, 124, 148, 180, 220,
                                            280, 360, 512}));
    EXPECT_EQ(a.levelBandCounts.data()[2], 17);
    EXPECT_EQ(a.bandCount, a.levelBandCounts.data()[0]);
    // After set-up the current layout is the one for the full frame size, and bandEdges points
    // into the shared array instead of owning a copy. Whoever switches levels must change
    // bandCount and bandEdges together.
    EXPECT_EQ(a.bandEdges, edgesOf(a, 0));
}

// The generated fixed layouts are the stored edges rounded to the nearest multiple of 4.
TEST(WmaBandLayout, GeneratedFixedLayoutsMatchTheStoredEdges) {
    const std::vector<int32_t> stored[8] = {
        {5, 12, 18, 25, 34, 46, 54, 63, 86, 102, 123, 149, 179, 221, 279, 360, 512},
        {5, 11, 17, 23, 31, 37, 43, 51, 62, 74, 89, 110, 139, 180, 256},
        {4, 9, 12, 16, 21, 26, 37, 45, 55, 70, 90, 128},
        {6, 13, 20, 29, 41, 55, 74, 101, 141, 170, 205, 246, 304, 384, 496, 512},
        {5, 10, 15, 20, 28, 37, 50, 70, 85, 102, 123, 152, 192, 248, 256},
        {4, 9, 14, 19, 25, 35, 51, 76, 96, 124, 128},
        {5, 12, 18, 25, 34, 46, 63, 86, 102, 123, 149, 179, 221, 256},
        {5, 11, 17, 23, 31, 43, 62, 89, 110, 128},
    };
    for (int t = 0; t < 8; ++t) {
        const WmaFixedBandLayout& layout = kWmaFixedBandLayouts[t];
        ASSERT_EQ(layout.count, static_cast<int32_t>(stored[t].size())) << t;
        EXPECT_EQ(layout.edges[0], 0);
        for (int32_t k = 0; k < layout.count; ++k) {
            // The stored lists leave out the first edge, 0, so entry k belongs to edge k + 1 of
            // the layout. Halfway values go up: for 54, (54 + 2) / 4 = 14 gives 56. For 25 the
            // quotient 6.75 is cut to 6 and gives 24.
            const int32_t x = stored[t][static_cast<size_t>(k)];
            const int32_t rounded =
                static_cast<int32_t>(static_cast<float>(static_cast<int32_t>((x + 2) * 0.25f)) * 4.0f);
            EXPECT_EQ(layout.edges[k + 1], rounded) << "table " << t << " edge " << k + 1;
        }
    }
}

TEST(WmaBandLayout, ComputedLayouts) {
    // Version 2 below 22050 Hz computes every level.
    CoreRig low(v2(1, 16000, 1250, 0x26));
    ASSERT_EQ(low.build(), kWmaOk);
    const WmaAudioObject& a = *low.audio();
    // One edge more than the 22 bands checked below. The last band is cut short by the frame size:
    // it runs from 492 to 512, just 20 bins wide, while the one before it has 84.
    const std::vector<int32_t> level0(edgesOf(a, 0), edgesOf(a, 0) + 23);
    EXPECT_EQ(level0, (std::vector<int32_t>{0,   8,   12,  20,  24,  32,  40,  48,  60,  68,  80, 96,
                                            112, 128, 148, 172, 200, 236, 280, 340, 408, 492, 512}));
    EXPECT_EQ(a.levelBandCounts.data()[0], 22);

    // Version 3 at 44100 Hz: the walk stops at the first candidate past the subframe size.
    CoreRig pro(v3(0x162, 44100, 6000, 0x60, 0, 2230));
    ASSERT_EQ(pro.build(), kWmaOk);
    const WmaAudioObject& p = *pro.audio();
    EXPECT_EQ(p.levelBandCounts.data()[0], 26);
    EXPECT_EQ(edgesOf(p, 0)[25], 1920);
    EXPECT_EQ(edgesOf(p, 0)[26], 2048);

    // Version 1: one level, no rounding, the last edge is half the window.
    CoreRig old(v1(2, 44100, 8000));
    ASSERT_EQ(old.build(), kWmaOk);
    EXPECT_EQ(old.audio()->levelBandCounts.data()[0], 25);
    // 9 is not a multiple of 4, so this edge would differ if the rounding of the later versions
    // were applied to version 1 too.
    EXPECT_EQ(edgesOf(*old.audio(), 0)[1], 9);
    EXPECT_EQ(edgesOf(*old.audio(), 0)[25], 2048);

    // Rules that hold for each layout, however it was made: the last edge is exactly the subframe
    // size and the edges rise strictly, so no band is empty. Code that divides by a band's width
    // or searches by edge may rely on this.
    for (const CoreRig* rig : {&low, &pro, &old}) {
        // The accessor is not const in the rig, hence the cast; the object is just read here.
        const WmaAudioObject& x = *const_cast<CoreRig*>(rig)->audio();
        for (int32_t level = 0; level < x.sizeLevelCount; ++level) {
            const int32_t count = x.levelBandCounts.data()[static_cast<size_t>(level)];
            ASSERT_GT(count, 0);
            ASSERT_LE(count, kWmaMaxBands);
            EXPECT_EQ(edgesOf(x, level)[count], x.frameSize >> level);
            for (int32_t k = 0; k < count; ++k) EXPECT_LT(edgesOf(x, level)[k], edgesOf(x, level)[k + 1]);
        }
    }
}

TEST(WmaBandLayout, MapsCarryBandsBetweenSizes) {
    CoreRig pro(v3(0x162, 44100, 6000, 0x60, 0, 2230));
    ASSERT_EQ(pro.build(), kWmaOk);
    const WmaAudioObject& a = *pro.audio();
    ASSERT_NE(a.bandMaps, nullptr);
    for (int32_t i = 0; i < a.sizeLevelCount; ++i) {
        for (int32_t k = 0; k < a.sizeLevelCount; ++k) {
            for (int32_t j = 0; j < a.levelBandCounts.data()[static_cast<size_t>(i)]; ++j) {
                // Read as: for band j of a subframe at level i, the band at level k that covers
                // the same frequencies. The first index is the size wanted, the second the size
                // the values come from.
                const int32_t n = a.bandMaps[i][k][j];
                if (i == k) {
                    EXPECT_EQ(n, j);
                    continue;
                }
                // Band n of level k holds the centre of band j of level i, on level 0's scale.
                const int64_t centre = ((int64_t{edgesOf(a, i)[j]} + edgesOf(a, i)[j + 1] - 1) << i) / 2;
                // Together the two comparisons pin n down: it is the first band whose upper edge
                // reaches the centre. For the last band of level 0, from 1920 to 2048, the centre
                // is (1920 + 2048 - 1) / 2 = 1983. Band 0 has no lower neighbour, so the second
                // comparison is skipped for it.
                EXPECT_GE(int64_t{edgesOf(a, k)[n + 1]} << k, centre);
                if (n > 0) {
                    EXPECT_LT(int64_t{edgesOf(a, k)[n]} << k, centre);
                }
            }
        }
    }
    // Scale factors sent at the frame size, carried to a subframe a quarter as long.
    std::vector<int32_t> from(28);
    for (int32_t b = 0; b < 28; ++b) from[static_cast<size_t>(b)] = 100 + b;
    // Filled with -1, which no source value can produce, so a band left unwritten would show up in
    // the comparison.
    std::vector<int32_t> to(28, -1);
    // The sizes are given in samples, from 2048 to 512, which are levels 0 and 2. The maps are
    // therefore read with the target level first, bandMaps[2][0].
    EXPECT_EQ(wma_map_bands(a, from.data(), 2048, to.data(), 512, a.levelBandCounts.data()[2]), 0);
    for (int32_t b = 0; b < a.levelBandCounts.data()[2]; ++b)
        EXPECT_EQ(to[static_cast<size_t>(b)], 100 + a.bandMaps[2][0][b]);
}

TEST(WmaChannelPointers, EachChannelPointsIntoItsSliceOfTheSharedBuffers) {
    CoreRig rig(v2(2, 44100, 16000));
    ASSERT_EQ(rig.build(), kWmaOk);
    const WmaDecoderContext& c = *rig.context();
    const WmaAudioObject& a = *c.audio;
    ASSERT_EQ(c.channelArrayCount, 2);
    for (size_t i = 0; i < 2; ++i) {
        const WmaChannelState& ch = c.channels[i];
        // A channel's slice is 3072 words: 1024 of lead-in, half a frame, followed by the 2048
        // samples of the frame. The reconstruction window starts at the slice itself, ahead of the
        // samples.
        EXPECT_EQ(ch.samples, a.reconBuffer.data() + 3072 * i + 1024);
        // Coefficients and samples share the same memory, so writing one overwrites the other; a
        // stage that still needs the coefficients has to finish before samples are written.
        EXPECT_EQ(ch.coefficients, ch.samples);
        EXPECT_EQ(ch.reconWindow, a.reconBuffer.data() + 3072 * i);
        EXPECT_EQ(ch.scaleFactors, a.scaleFactorStore.data() + 28 * i);
        EXPECT_EQ(ch.savedScaleFactors, a.savedScaleFactorStore.data() + 28 * i);
        // The noise flags are packed by the current band count, unlike the scale factors above,
        // whose slices are a fixed 28 entries apart.
        EXPECT_EQ(ch.noiseBandFlags, a.noiseBandFlagStore.data() + a.bandCount * i);
        EXPECT_EQ(ch.codedCount, 1864);
        EXPECT_EQ(ch.pendingOverlap, 0x7fff);
        EXPECT_EQ(ch.stepGain, kWmaFracOne);
        EXPECT_EQ(ch.scaleStep, 1);
        ASSERT_NE(ch.tile, nullptr);
        EXPECT_EQ(ch.tile->count, 1);
        // Index -1 is a real entry: the sizes pointer stands one past the start of its storage so
        // that the size of the previous tile can be read in front of the first one. After set-up
        // both say 2048, as if a full-size frame had gone before.
        EXPECT_EQ(ch.tile->sizes[-1], 2048);
        EXPECT_EQ(ch.tile->sizes[0], 2048);
        EXPECT_EQ(*ch.tile->position, 0);
    }
    // Tile data is held per channel, so channels may be split into subframes differently without
    // disturbing one another.
    EXPECT_NE(c.channels[0].tile->buffer, c.channels[1].tile->buffer);
}

TEST(WmaChannelPointers, ScaleFactorsAreCarriedToTheCurrentLayout) {
    CoreRig pro(v3(0x162, 44100, 6000, 0x60, 0, 2230));
    ASSERT_EQ(pro.build(), kWmaOk);
    WmaAudioObject& a = *pro.audio();
    WmaChannelState& ch = pro.context()->channels[0];
    for (int32_t b = 0; b < 28; ++b) ch.scaleFactors[b] = 10 + b;
    // The factors were sent for the full frame while the channel now decodes a subframe of 512, so
    // they have to be carried from level 0 to level 2.
    ch.scaleFactorSize = 2048;
    ch.subframeSize = 512;
    *ch.tile->scaleFactorSent = 1;
    // Without scale factors to carry nothing happens.
    EXPECT_EQ(wma_carry_scale_factors(a, ch), kWmaOk);
    EXPECT_EQ(*ch.tile->scaleFactorSent, 1);
    ch.hasScaleFactors = 1;
    // Normally the decoder selects the layout when a subframe begins. Here it is done by hand, and
    // count and edges must name the same level, because the carrying runs over the current band
    // count.
    a.bandCount = a.levelBandCounts.data()[2];
    a.bandEdges = a.levelBandEdges.data() + 2 * kWmaMaxBandEdges;
    EXPECT_EQ(wma_carry_scale_factors(a, ch), kWmaOk);
    int32_t largest = 0;
    for (int32_t b = 0; b < a.bandCount; ++b) {
        EXPECT_EQ(ch.savedScaleFactors[b], 10 + a.bandMaps[2][0][b]);
        largest = std::max(largest, ch.savedScaleFactors[b]);
    }
    // The maximum is taken over the carried bands of the short layout, not over the 28 factors
    // that were filled in, so it may be smaller than the largest factor sent.
    EXPECT_EQ(ch.maxScaleFactor, largest);
    EXPECT_EQ(*ch.tile->scaleFactorSent, 0);
}

// ---------------------------------------------------------------- buffers

TEST(WmaAudioMemory, ReconstructionAndExtensionBufferSizes) {
    // Stereo version 2, N = 2048: 3072 words a channel.
    CoreRig plain(v2(2, 44100, 16000));
    ASSERT_EQ(plain.build(), kWmaOk);
    // 2048 samples and half a frame more make 3072 words a channel, and two channels make 6144.
    // The start of the buffer must also lie on a 32-byte boundary.
    EXPECT_EQ(plain.audio()->reconChannelLength, 3072);
    EXPECT_EQ(plain.audio()->reconTotalLength, 6144);
    EXPECT_EQ(plain.audio()->reconBuffer.size(), 6144u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(plain.audio()->reconBuffer.data()) % 32, 0u);

    // Decoder flag 0x8 (double rate): twice as long.
    std::unique_ptr<WmaAudioObject> doubled = audio_object_new();
    const uint16_t flags = kWmaOptDoubleRate;
    ASSERT_EQ(wma_audio_object_configure(*doubled, 2, 0, 2048, 44100, 2, 2, 16, 3, 16000, 743, 1, 0, 0, 44100,
                                         0, &flags),
              kWmaOk);
    EXPECT_EQ(doubled->rateShiftUp, 1);
    EXPECT_EQ(doubled->reconChannelLength, 6144);
    // Doubling the rate turns 2048 input samples into 4096 output samples a channel, and the
    // reconstruction slice grows in step, from 3072 to 6144 words.
    EXPECT_EQ(doubled->outputFrameSize, 4096);

    // Frequency extension in mode 1 with six channels: 4 masks, 2048 * 4 * 3 / 16 bytes.
    std::unique_ptr<WmaAudioObject> fex = audio_object_new();
    ASSERT_EQ(wma_audio_object_configure(*fex, 3, 0, 2048, 48000, 6, 2, 16, 0x3F, 24000, 2230, 0, 0x8000, 0,
                                         48000, 0, nullptr),
              kWmaOk);
    EXPECT_EQ(wma_ext(*fex).fexMaskCount, 4);
    EXPECT_EQ(wma_ext(*fex).fexMasks.size(), 1536u);

    // Enhancement layer, N = 2048 at 48000 Hz and 24000 bytes a second: the 65072-bit minimum.
    std::unique_ptr<WmaAudioObject> layer = audio_object_new();
    ASSERT_EQ(wma_audio_object_configure(*layer, 3, 0, 2048, 48000, 2, 2, 16, 3, 24000, 2230, 0, 0x2001, 0,
                                         48000, 0, nullptr),
              kWmaOk);
    EXPECT_EQ(layer->extensionLayer, 1);
    // 65072 bits are 8134 bytes; the buffer is 2 bytes longer, at 8136, a multiple of 4. The
    // average frame at this byte rate is 24000 * 2048 / 48000 = 1024 bytes, so here the minimum
    // decides and not the rate.
    EXPECT_EQ(wma_ext(*layer).extensionBitBufferBytes, 8136);
    EXPECT_EQ(wma_ext(*layer).extensionBitBuffer.size(), 8136u);
}

TEST(WmaAudioMemory, NestedArrays) {
    void* array = nullptr;
    // Describes the array from the outside in: three pointers, each leading to five 4-byte
    // elements. The element size of every level but the last has to be that of a pointer, and
    // freeing needs the same counts to find the rows.
    const int32_t counts[2] = {3, 5};
    const int32_t sizes[2] = {static_cast<int32_t>(sizeof(void*)), 4};
    ASSERT_EQ(nested_array_alloc(&array, 2, counts, sizes), kWmaOk);
    int32_t** rows = static_cast<int32_t**>(array);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 5; ++c) EXPECT_EQ(rows[r][c], 0);
    }
    nested_array_free(array, 2, counts);
    const int32_t huge[1] = {0x10000};
    const int32_t wide[1] = {0x10000};
    // 0x10000 elements of 0x10000 bytes make 2^32, which no longer fits in 32 bits and would wrap
    // to 0. The call has to refuse it, and must also clear the pointer, which still held the
    // address freed above.
    EXPECT_EQ(nested_array_alloc(&array, 1, huge, wide), kWmaInvalidArg);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(nested_array_alloc(&array, 0, counts, sizes), kWmaInvalidArg);
}

// Every allocation of a set-up fails once: the create reports it, and releasing the decoder frees
// what was built (the sanitizer build checks that nothing leaks).
TEST(WmaAllocationFailures, EverySetUpAllocationFailingOnce) {
    // One stream for each kind of set-up: version 2 with superframes and without, version 1, Pro
    // with the frequency extension, and lossless. Each takes a different path through the
    // allocations.
    const FormatParams paramSets[] = {v2(2, 44100, 16000), v1(1, 22050, 4000), v2(1, 16000, 1250, 0x26),
                                      v3(0x162, 44100, 6000, 0x60, 0xC042, 2230),
                                      v3(0x163, 44100, 144000, 0x1A1, 0, 13375)};
    for (const FormatParams& params : paramSets) {
        SCOPED_TRACE(params.tag);
        int32_t failures = 0;
        std::set<int32_t> codes;
        // The failing position moves on by one each round and the loop has no fixed end, because
        // the number of allocations depends on the stream. A set-up that makes 30 of them ends the
        // loop at 31, when the counter stays below the position.
        for (int32_t failAt = 1;; ++failAt) {
            CoreRig rig(params);
            WmaAllocationFaults faults;
            faults.failAt = failAt;
            int32_t rc;
            {
                // Building alone runs under the hook. The rig is released at the end of the round,
                // after the hook has been taken away, so the release works on a half-built decoder
                // under normal conditions.
                ScopedAllocationFaults hook(faults);
                rc = rig.build();
            }
            if (faults.count < failAt) {
                // Every allocation has had its turn: this set-up ran without a failure.
                EXPECT_EQ(rc, kWmaOk);
                break;
            }
            // The options copy is allowed to be missing; every other failure is reported.
            if (rc == kWmaOk) {
                // The position was reached, so an allocation did fail, and yet the build
                // succeeded. That is acceptable just when the stream layer is left without its
                // copy of the options.
                EXPECT_FALSE(rig.stream()->options);
                continue;
            }
            ++failures;
            codes.insert(rc);
            // Stops the test if the counter grows along with the position, which would keep the
            // loop from ending. The lower limit of 20 below guards the other side: it fails if the
            // hook no longer sees the allocations.
            ASSERT_LT(failAt, 1000);
        }
        EXPECT_GT(failures, 20);
        for (int32_t code : codes) {
            EXPECT_TRUE(code == kWmaCoreNoMemory || code == kWmaStagingNoMemory || code == kWmaOutOfMemory)
                << std::hex << code;
        }
        EXPECT_TRUE(codes.count(kWmaOutOfMemory) == 1);
    }
}

// ---------------------------------------------------------------- reset

std::vector<int64_t> snapshot(WmaDecoderContext& c) {
    // Flattens the state that a reset touches into one list of integers, so that two states can be
    // compared in a single step. A field newly handled by the reset should be added here, or a
    // difference in it goes unnoticed. The gain is scaled by 1000 first, since the cast would
    // otherwise cut 0.25 to 0.
    const WmaAudioObject& a = *c.audio;
    std::vector<int64_t> s = {c.discontinuity,
                              c.seekableSeen,
                              c.bitReader.lastSequence,
                              c.bitReader.firstPacket,
                              c.bitReader.cacheBits,
                              c.bitReader.carryCount,
                              c.bitReader.packetCounter,
                              c.bitReader.headerWord,
                              c.bitReader.endOfInput,
                              static_cast<int64_t>(c.decodeState),
                              c.timeStampRun,
                              c.frameState,
                              c.useSecondReader,
                              c.timeStampApplied,
                              c.startupFrames,
                              c.extensionBitsLeft,
                              c.firstFrame,
                              c.outputFailed,
                              c.timeStampPending,
                              c.lastTimeStamp,
                              c.nextTimeStamp,
                              static_cast<int64_t>(c.outputSamples),
                              static_cast<int64_t>(c.outputGain * 1000),
                              a.startupState,
                              a.frameCounter,
                              a.frameIndex,
                              a.pcmReadPosition,
                              a.pcmWritePosition,
                              a.quantStep,
                              a.extPosition,
                              a.channels,
                              static_cast<int64_t>(a.channelMask),
                              a.freshStart,
                              a.fexBypassAllowed,
                              a.enhancementPresent,
                              a.layoutActive};
    for (int32_t i = 0; i < c.channelArrayCount; ++i) {
        const WmaChannelState& ch = c.channels[static_cast<size_t>(i)];
        // Plain streams may have no stages or no extension, and an extension may cover fewer
        // channels than the context holds; 0 stands in for those cases so that the list keeps its
        // shape.
        const WmaExtension* ext = a.stages != nullptr ? a.stages->ext() : nullptr;
        const int32_t fexCoded = ext != nullptr && i < ext->channelCount ? ext->channels[i].fexCoded : 0;
        s.insert(s.end(),
                 {ch.prevSubframeSize, ch.curSubframeSize, ch.subframeCounter, ch.tile->sizes[-1], fexCoded});
    }
    for (size_t i = 0; i < a.reconBuffer.size(); ++i) s.push_back(a.reconBuffer.data()[i]);
    for (size_t i = 0; i < a.channelSamplesDecoded.size(); ++i)
        s.push_back(a.channelSamplesDecoded.data()[i]);
    for (size_t i = 0; i < a.startDelay.size(); ++i) s.push_back(a.startDelay.data()[i]);
    return s;
}

// Moves the decoder into a state as if it had been playing, using values that differ from those
// the reset must restore, such as a frame counter of 55 against -2. It changes counters and
// samples but no pointers or sizes, so the buffers stay valid.
void disturb(WmaDecoderContext& c) {
    WmaAudioObject& a = *c.audio;
    c.discontinuity = 0;
    c.decodeState = WmaDecodeState::kFramesWaiting;
    c.frameState = 7;
    c.firstFrame = 0;
    c.outputSamples = 12345;
    c.outputGain = 0.25f;
    c.startupFrames = 0;
    c.bitReader.lastSequence = 9;
    c.bitReader.firstPacket = 0;
    c.bitReader.cacheBits = 13;
    c.bitReader.endOfInput = 1;
    a.startupState = 7;
    a.frameCounter = 55;
    a.pcmReadPosition = 10;
    a.quantStep = 3;
    // A rising ramp makes leftovers visible. Element 0 receives 0 and proves nothing, so the test
    // below looks at element 5.
    for (size_t i = 0; i < a.reconBuffer.size(); ++i) a.reconBuffer.data()[i] = static_cast<int32_t>(i);
    for (int32_t i = 0; i < c.channelArrayCount; ++i) {
        c.channels[static_cast<size_t>(i)].subframeCounter = 4;
        c.channels[static_cast<size_t>(i)].curSubframeSize = 64;
    }
}

TEST(WmaReset, ResetTwiceEqualsResetOnceAndRestoresAFreshStart) {
    for (const FormatParams& params : {v2(2, 44100, 16000), v3(0x162, 44100, 6000, 0x60, 0xC042, 2230)}) {
        CoreRig rig(params);
        ASSERT_EQ(rig.build(), kWmaOk);
        WmaDecoderContext& c = *rig.context();
        disturb(c);
        ASSERT_EQ(wma_core_reset(&c), kWmaOk);
        const std::vector<int64_t> once = snapshot(c);
        // The second reset starts from an already clean state. A step that toggles or adds instead
        // of assigning would pass the first time and show up as a difference here.
        ASSERT_EQ(wma_core_reset(&c), kWmaOk);
        EXPECT_EQ(snapshot(c), once);
        // After a reset the frame counter is -2, as after set-up.
        EXPECT_EQ(c.audio->frameCounter, -2);
        EXPECT_EQ(c.audio->startupState, 3);
        EXPECT_EQ(c.bitReader.lastSequence, -2);
        EXPECT_EQ(c.bitReader.firstPacket, 1u);
        EXPECT_EQ(c.decodeState, WmaDecodeState::kNeedsInput);
        EXPECT_EQ(c.firstFrame, 1);
        EXPECT_EQ(c.audio->quantStep, 64);
        // Half a frame before the start: -2048 / 2. The current subframe size is likewise set to
        // half a frame, while the previous tile keeps the full 2048.
        EXPECT_EQ(c.audio->extPosition, -1024);
        EXPECT_EQ(c.channels[0].curSubframeSize, 1024);
        EXPECT_EQ(c.channels[0].tile->sizes[-1], 2048);
        EXPECT_EQ(c.audio->reconBuffer.data()[5], 0);
        EXPECT_EQ(c.audio->freshStart, 1);
        EXPECT_EQ(c.lastTimeStamp, kWmaNoTimeStamp);
    }
    // Resetting without a context is a success and does nothing, unlike the set-up, which answers
    // a null context with kWmaInvalidArg.
    EXPECT_EQ(wma_core_reset(nullptr), kWmaOk);
}

TEST(WmaReset, TheLayoutChannelCountIsInForceOnlyDuringTheReset) {
    std::unique_ptr<WmaAudioObject> audio = audio_object_new();
    // Advanced options 0x2004 with the second value 1 describe a stereo layout, so the layout
    // count comes out as 2. The object is configured directly, without a context, to reach
    // audio_object_reset on its own.
    ASSERT_EQ(wma_audio_object_configure(*audio, 3, 0, 2048, 48000, 2, 2, 16, 3, 24000, 2230, 0, 0x2004, 1,
                                         48000, 0, nullptr),
              kWmaOk);
    EXPECT_EQ(audio->layoutChannels, 2);
    EXPECT_EQ(audio->channels, audio->layoutChannels);
    EXPECT_EQ(audio_object_reset(*audio), kWmaOk);
    EXPECT_EQ(audio->channels, audio->layoutChannels);
    // The mark is cleared again by the time the reset returns, so code that runs afterwards works
    // with the ordinary channel count.
    EXPECT_EQ(audio->layoutActive, 0);
}

}  // namespace
}  // namespace codecpack::wma
