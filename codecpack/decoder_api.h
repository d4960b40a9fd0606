/* Public interface of the decoder library: the six-operation table every getter fills, the records
 * that cross it, the parameter identifiers and the return codes. Plain C so any client can bind it. */
#ifndef CODECPACK_DECODER_API_H
#define CODECPACK_DECODER_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define CODECPACK_EXPORT __attribute__((visibility("default")))
#else
#define CODECPACK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One decoder's state; its layout is private to the codec behind the table. */
typedef void* DecoderHandle;

/* Compressed input for set_input, PCM output for decode. The field order is the client's: on the
 * 32-bit platform the offsets are 0, 4, 8, 12, 16, 24 and 32 (36 bytes); with 8-byte pointers every
 * field after `data` moves, which is why the offsets are only checked on 32-bit builds. */
typedef struct DecBuffer {
    int32_t reserved0; /* never read or written by the library */
    int32_t length;    /* input: byte count; output: capacity on entry, bytes written on return */
    uint8_t* data;     /* compressed bytes or the PCM buffer; never null */
    int32_t reserved1;
    int64_t time_ms; /* input: stream position of data[0]; read by APE after create or a flush */
    uint8_t reserved2[8];
    int32_t first_byte_index; /* input: 0..3, byte of the first little-endian word APE starts at */
} DecBuffer;

/* Output format: filled by decode and get_param, read by set_param. */
typedef struct AudioFormat {
    int32_t sample_rate;
    int32_t channels;
    int32_t bits_per_sample;
} AudioFormat;

typedef int32_t (*DecCreateFn)(DecoderHandle* handle);
typedef int32_t (*DecSetInputFn)(DecoderHandle handle, const DecBuffer* in);
typedef int32_t (*DecDecodeFn)(DecoderHandle handle, DecBuffer* out, AudioFormat* format);
typedef int32_t (*DecSetParamFn)(DecoderHandle handle, int32_t id, const void* value);
typedef int32_t (*DecGetParamFn)(DecoderHandle handle, int32_t id, void* value);
typedef int32_t (*DecDestroyFn)(DecoderHandle handle);

/* The operation table, slots 0 to 5 in this order. The client owns it; getters only write into it. */
typedef struct DecoderApi {
    DecCreateFn create;
    DecSetInputFn set_input;
    DecDecodeFn decode;
    DecSetParamFn set_param;
    DecGetParamFn get_param;
    DecDestroyFn destroy;
} DecoderApi;

/* Head data of AAC: an AudioSpecificConfig or ADIF header by address and byte count. */
typedef struct AacHeadData {
    const uint8_t* data;
    uint32_t length;
} AacHeadData;

/* Head data (and stream description for PARAM_AUDIO_FORMAT) of ALAC: the magic cookie and, from
 * `sample_rate` on, the stream description record of the container. 48 bytes on 32-bit builds. */
typedef struct AlacHeadData {
    const uint8_t* cookie;
    uint32_t cookie_size;
    double sample_rate;
    uint32_t format_id;
    uint32_t format_flags;
    uint32_t bytes_per_packet;
    uint32_t frames_per_packet;
    uint32_t bytes_per_frame;
    uint32_t channels_per_frame;
    uint32_t bits_per_channel;
    uint32_t reserved;
} AlacHeadData;

/* Head data of AMR-NB: only the fourth word, the samples per frame, is read. */
typedef struct AmrHeadData {
    uint32_t reserved[3];
    int32_t samples_per_frame;
} AmrHeadData;

/* Head data of FLAC: stream information of which the words at 16, 20 and 28 are read. */
typedef struct FlacHeadData {
    uint32_t reserved0[4];
    int32_t sample_rate;
    int32_t channels;
    uint32_t reserved1;
    int32_t bits_per_sample;
} FlacHeadData;

/* Head data of WMA: the client's record of the ASF stream, little-endian at fixed offsets (110 bytes
 * are read; the gaps are never read). `bit_rate` is in bits per second. */
typedef struct WmaHeadData {
    uint32_t packet_size;     /* 0: bytes of every ASF data packet */
    uint32_t stream_number;   /* 4: ASF stream number of the audio (7 bits compared) */
    uint16_t format_tag;      /* 8 */
    uint16_t channels;        /* 10 */
    uint32_t sample_rate;     /* 12 */
    uint32_t bit_rate;        /* 16 */
    uint16_t block_align;     /* 20 */
    uint16_t bits_per_sample; /* 22 */
    uint8_t reserved0[56];
    uint16_t version; /* 80 */
    uint8_t reserved1[14];
    uint32_t channel_mask;   /* 96 */
    uint16_t encode_options; /* 100 */
    uint16_t reserved2;
    uint32_t advanced_encode_options2; /* 104 */
    uint16_t advanced_encode_options;  /* 108 */
} WmaHeadData;

/* Parameter identifiers: 0x02000000 | codec << 16 | n, codec 0 for every codec, 2 for AAC. */
#define PARAM_AUDIO_FORMAT 0x2000001
#define PARAM_SAMPLE_RATE 0x2000002
#define PARAM_CHANNELS 0x2000003
#define PARAM_BIT_RATE 0x2000004
#define PARAM_FLUSH 0x2000005
#define PARAM_HEAD_DATA 0x2000007
#define PARAM_AAC_OBJECT_TYPE 0x2020001
#define PARAM_AAC_STREAM_FORMAT 0x2020002
#define PARAM_AAC_CHANNEL_MODE 0x2020003
#define PARAM_AAC_CHANNEL_MASK 0x2020006
#define PARAM_AAC_STREAM_CHANNEL_MODE 0x2020007
#define PARAM_AAC_IGNORED_8 0x2020008
#define PARAM_AAC_DISABLE_SBR 0x202000B
#define PARAM_AAC_DISABLE_PS 0x202000C

/* Return codes. Interface conditions are small negative numbers; a codec's own stream errors are
 * 0x80000000 | 0x02000000 | codec << 16 | n (codec 1 MPEG audio, 2 AAC), negative as int32. */
#define DEC_OK 0
#define ERR_NO_MEMORY (-4)
#define ERR_SETUP_FAILED (-5)
#define ERR_INVALID_ARG (-6)
#define ERR_NO_FRAMES (-8)
#define ERR_OUTPUT_TOO_SMALL (-9)
#define ERR_NEED_INPUT (-10)
#define ERR_FORMAT_UNKNOWN (-18)
#define ERR_STREAM (-20)
#define ERR_DECODER_NO_MEMORY (-35)
#define ERR_FRAME_TRUNCATED (-68)
#define DEC_CODEC_ERROR(codec, n) ((int32_t)(0x82000000u | ((uint32_t)(codec) << 16) | (uint32_t)(n)))
#define ERR_MPA_FRAME DEC_CODEC_ERROR(1, 1)

/* What each codec's decode answers, and where its other operations differ from the common rules.
 * Common to all: -6 for a null handle, record or data pointer and a negative input length (the
 * record is then left as it came); every answer of decode but 0 leaves `length` 0, except ALAC's -9;
 * after any answer the handle goes on.
 *
 * AAC   decode   0: one access unit's PCM (2048 samples per channel with SBR, else 1024; the first
 *                unit after a flush is decoded but delivered with length 0).
 *                -9: capacity below 1024 (2048 with SBR) samples x channels (at least 2) x 2 bytes,
 *                tested before input; a decoded unit that did not fit is kept for the next call.
 *                -10: input used up (a frame cut by its end is kept for the next input).
 *                -68: a frame ran past the end of the input; the rest of the input is dropped.
 *                0x820200nn: a frame refused by the decoder, skipped. -4: a channel's blocks.
 *       set_param 0x820200nn for head data, rates, channel counts or object types it refuses.
 *       get_param PARAM_AUDIO_FORMAT: -18 while no sample rate is known.
 *       Channel configurations 3, 4, 5 and 7 deliver 3, 4, 5 and 8 channels (7 is 7.1).
 * ALAC  decode   0: one packet's PCM. -9: capacity below a packet's PCM: what fits is copied, `length`
 *                says how much, the rest comes out next time. -6: no head data yet (input kept).
 *                -10: input used up, or a packet the library refuses. -35: the library ran out of
 *                memory.
 *       set_param PARAM_HEAD_DATA: -6 for a cookie the library refuses.
 * AMR   decode   0: one 160-sample frame; an input holding several frames gives them one per call.
 *                -6: no head data yet (input kept). -9: capacity below 320 bytes. -20: a frame of an
 *                unknown type or cut short; the rest of the input is dropped. -10: input used up.
 *       set_param PARAM_HEAD_DATA: -6 unless the samples per frame are 160. PARAM_FLUSH: 0, no effect.
 * APE   decode   0: up to 1024 blocks of a frame whose CRC holds (a frame is decoded whole first).
 *                -9: capacity below the call's blocks; the frame is kept for the next call, and a
 *                first input after it (repositioning by time) starts over. -20: the frame's CRC
 *                failed or its reading ran past the input; nothing of it is delivered and the next
 *                input repositions by its time. -6: no usable head data. -4: memory for a frame's PCM.
 *       set_input -6 for a first_byte_index outside 0..3 on a first input.
 *       set_param PARAM_HEAD_DATA: -6 for a description it cannot decode (no frames, more than
 *                73728 x 64 blocks per frame, a sample width other than 8, 16 or 24).
 * DTS   decode   0: all PCM of the input at once, stereo 16-bit (length 0 when the input held no
 *                whole frame). -9 where the common table has -10: capacity below the input's PCM;
 *                it is kept for the next call. -10: input used up, or the conversion failed.
 *       get_param PARAM_AUDIO_FORMAT: the format delivered (stereo at the decoded rate), not the one
 *                set with PARAM_AUDIO_FORMAT. PARAM_HEAD_DATA and PARAM_FLUSH: 0.
 * FLAC  decode   0: one frame's PCM, or as many whole sample frames of it as fit; the rest comes out
 *                next time. -9: capacity below one sample frame. -20: the input ended inside a frame
 *                or metadata block; that unit is lost. -8: more than 20 calls without a frame.
 *                -10: input used up. -4: memory for a block.
 *       set_input an input of length 0 is ignored (the previous one stays).
 * MP3   decode   0: one frame's PCM (layers I to III). -9: capacity below the frame's PCM; the frame
 *                is skipped. ERR_MPA_FRAME: the layer decoder refused the frame; skipped. -10: no
 *                further frame in the input (a frame cut by its end is kept for the next input).
 *       get_param PARAM_BIT_RATE: the last frame's rate (the measured one for free format).
 * WMA   set_input -6 before the head data. decode 0: a payload's frames; -10: no further payload
 *                (payloads the decoder refuses are passed over). set_param PARAM_HEAD_DATA: -4 or
 *                -5 when the decoder cannot be built; identifiers it does not handle: 0. */

/* The exported getters: -6 for a null table, else the codec's six operations and 0. */
CODECPACK_EXPORT int32_t rbGetAACDecAPI(DecoderApi* api);
CODECPACK_EXPORT int32_t rbGetALACDecAPI(DecoderApi* api);
CODECPACK_EXPORT int32_t rbGetAMRDecAPI(DecoderApi* api);
CODECPACK_EXPORT int32_t rbGetAPEDecAPI(DecoderApi* api);
CODECPACK_EXPORT int32_t rbGetDTSDecAPI(DecoderApi* api);
CODECPACK_EXPORT int32_t rbGetFLACDecAPI(DecoderApi* api);
CODECPACK_EXPORT int32_t rbGetMP3DecAPI(DecoderApi* api);
CODECPACK_EXPORT int32_t rbGetWMADecAPI(DecoderApi* api);

typedef int32_t (*DecGetApiFn)(DecoderApi* api);

/* Notices: a few lines of text the library has for its client's log, beside the operations' codes (a
 * WMA stream whose extension layers it leaves out, a WMA decoder it cannot build), one for each
 * decoder set-up that meets them. Each is one line without a line end. The sink is process-wide: the
 * last one set receives every notice, on the thread that met it (any decoding thread), so it must be
 * safe to call from several threads at once. Without a sink (null, the start) notices are dropped:
 * the library writes nothing to standard output or standard error. */
typedef void (*DecNoticeSink)(const char* text);
CODECPACK_EXPORT void rbSetDecNoticeSink(DecNoticeSink sink);
typedef void (*DecSetNoticeSinkFn)(DecNoticeSink sink);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Records without pointers keep their byte layout on every platform; records with pointers keep it
 * only where pointers are 4 bytes wide. */
#ifdef __cplusplus
#define CODECPACK_STATIC_ASSERT static_assert
#else
#define CODECPACK_STATIC_ASSERT _Static_assert
#endif
CODECPACK_STATIC_ASSERT(sizeof(AudioFormat) == 12, "AudioFormat layout");
CODECPACK_STATIC_ASSERT(offsetof(AmrHeadData, samples_per_frame) == 12, "AmrHeadData layout");
CODECPACK_STATIC_ASSERT(offsetof(FlacHeadData, sample_rate) == 16, "FlacHeadData layout");
CODECPACK_STATIC_ASSERT(offsetof(FlacHeadData, channels) == 20, "FlacHeadData layout");
CODECPACK_STATIC_ASSERT(offsetof(FlacHeadData, bits_per_sample) == 28, "FlacHeadData layout");
CODECPACK_STATIC_ASSERT(offsetof(WmaHeadData, format_tag) == 8, "WmaHeadData layout");
CODECPACK_STATIC_ASSERT(offsetof(WmaHeadData, block_align) == 20, "WmaHeadData layout");
CODECPACK_STATIC_ASSERT(offsetof(WmaHeadData, version) == 80, "WmaHeadData layout");
CODECPACK_STATIC_ASSERT(offsetof(WmaHeadData, channel_mask) == 96, "WmaHeadData layout");
CODECPACK_STATIC_ASSERT(offsetof(WmaHeadData, encode_options) == 100, "WmaHeadData layout");
CODECPACK_STATIC_ASSERT(offsetof(WmaHeadData, advanced_encode_options2) == 104, "WmaHeadData layout");
CODECPACK_STATIC_ASSERT(offsetof(WmaHeadData, advanced_encode_options) == 108, "WmaHeadData layout");
#if UINTPTR_MAX == 0xFFFFFFFFu
CODECPACK_STATIC_ASSERT(offsetof(DecBuffer, length) == 4, "DecBuffer layout");
CODECPACK_STATIC_ASSERT(offsetof(DecBuffer, data) == 8, "DecBuffer layout");
CODECPACK_STATIC_ASSERT(offsetof(DecBuffer, time_ms) == 16, "DecBuffer layout");
CODECPACK_STATIC_ASSERT(offsetof(DecBuffer, first_byte_index) == 32, "DecBuffer layout");
CODECPACK_STATIC_ASSERT(sizeof(DecBuffer) == 36, "DecBuffer layout");
CODECPACK_STATIC_ASSERT(sizeof(AacHeadData) == 8, "AacHeadData layout");
CODECPACK_STATIC_ASSERT(offsetof(AlacHeadData, sample_rate) == 8, "AlacHeadData layout");
CODECPACK_STATIC_ASSERT(offsetof(AlacHeadData, bits_per_channel) == 40, "AlacHeadData layout");
CODECPACK_STATIC_ASSERT(sizeof(AlacHeadData) == 48, "AlacHeadData layout");
#endif
#undef CODECPACK_STATIC_ASSERT

#endif /* CODECPACK_DECODER_API_H */
