// The interface every getter's table honours, checked as the outside client sees it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodecLibrary.h"
#include "DecoderSession.h"

using codecpack_test::CodecLibrary;
using codecpack_test::DecoderSession;
using codecpack_test::kGetterNames;

namespace {

// The codecs whose adapters live in this folder: their answers are pinned down here.
const std::vector<std::string> kAdapterGetters = {"rbGetALACDecAPI", "rbGetAMRDecAPI", "rbGetDTSDecAPI",
                                                  "rbGetFLACDecAPI"};

TEST(CodecLibraryExports, EveryGetterIsFoundByNameAndNothingInternal) {
    CodecLibrary& lib = CodecLibrary::instance();
    ASSERT_TRUE(lib.loaded()) << lib.error();
    for (const char* name : kGetterNames) EXPECT_NE(lib.getter(name), nullptr) << name;
    for (const char* internal : {"amr_decode", "flac_decode", "fillUnbuiltDecoderApi",
                                 "_ZN9codecpack21fillUnbuiltDecoderApiEP10DecoderApi"})
        EXPECT_EQ(lib.symbol(internal), nullptr) << internal;
}

TEST(CodecLibraryExports, GetterRefusesNullTableAndFillsSixSlots) {
    for (const char* name : kGetterNames) {
        DecGetApiFn get = CodecLibrary::instance().getter(name);
        ASSERT_NE(get, nullptr) << name;
        EXPECT_EQ(get(nullptr), ERR_INVALID_ARG) << name;
        DecoderApi api{};
        ASSERT_EQ(get(&api), DEC_OK) << name;
        EXPECT_TRUE(api.create && api.set_input && api.decode && api.set_param && api.get_param &&
                    api.destroy)
            << name;
        // A getter may be called any number of times and always gives the same table.
        DecoderApi again{};
        ASSERT_EQ(get(&again), DEC_OK);
        EXPECT_EQ(again.decode, api.decode) << name;
    }
}

// Whether built or not, create gives a handle with 0 or no handle with -4, and every operation
// refuses null pointers with -6.
TEST(CodecLibraryContract, EveryCodecRefusesNullPointers) {
    for (const char* name : kGetterNames) {
        SCOPED_TRACE(name);
        const DecoderApi api = CodecLibrary::instance().table(name);
        EXPECT_EQ(api.create(nullptr), ERR_INVALID_ARG);
        DecoderHandle h = nullptr;
        const int32_t created = api.create(&h);
        ASSERT_TRUE((created == DEC_OK && h != nullptr) || (created == ERR_NO_MEMORY && h == nullptr))
            << created;
        uint8_t byte = 0;
        DecBuffer buf{};
        buf.data = &byte;
        buf.length = 1;
        AudioFormat fmt{};
        int32_t value = 0;
        EXPECT_EQ(api.set_input(nullptr, &buf), ERR_INVALID_ARG);
        EXPECT_EQ(api.decode(nullptr, &buf, &fmt), ERR_INVALID_ARG);
        EXPECT_EQ(api.set_param(nullptr, PARAM_FLUSH, &value), ERR_INVALID_ARG);
        EXPECT_EQ(api.get_param(nullptr, PARAM_AUDIO_FORMAT, &fmt), ERR_INVALID_ARG);
        EXPECT_EQ(api.destroy(nullptr), ERR_INVALID_ARG);
        if (h == nullptr) continue;
        EXPECT_EQ(api.set_input(h, nullptr), ERR_INVALID_ARG);
        DecBuffer noData{};
        noData.length = 4;
        EXPECT_EQ(api.set_input(h, &noData), ERR_INVALID_ARG);
        EXPECT_EQ(api.decode(h, nullptr, &fmt), ERR_INVALID_ARG);
        EXPECT_EQ(api.decode(h, &noData, &fmt), ERR_INVALID_ARG);
        EXPECT_EQ(api.get_param(h, PARAM_AUDIO_FORMAT, nullptr), ERR_INVALID_ARG);
        EXPECT_EQ(api.set_param(h, PARAM_AUDIO_FORMAT, nullptr), ERR_INVALID_ARG);
        EXPECT_EQ(api.destroy(h), DEC_OK);
    }
}

TEST(CodecLibraryContract, AdaptersAnswerTheCommonCalls) {
    for (const std::string& name : kAdapterGetters) {
        SCOPED_TRACE(name);
        DecoderSession s(CodecLibrary::instance().table(name));
        ASSERT_EQ(s.createResult(), DEC_OK);
        // Before any input decode asks for input and delivers nothing.
        std::vector<uint8_t> out;
        DecBuffer buf{};
        std::vector<uint8_t> room(8192, 0xAA);
        buf.data = room.data();
        buf.length = static_cast<int32_t>(room.size());
        EXPECT_EQ(s.api().decode(s.handle(), &buf, nullptr), ERR_NEED_INPUT);
        EXPECT_EQ(buf.length, 0);
        // A negative input length is refused.
        DecBuffer negative{};
        negative.data = room.data();
        negative.length = -1;
        EXPECT_EQ(s.api().set_input(s.handle(), &negative), ERR_INVALID_ARG);
        // Unknown identifiers, and the ones only other codecs take, are refused both ways.
        int32_t value = 1;
        for (int32_t id :
             {0, 0x2000006, 0x2000008, PARAM_SAMPLE_RATE, PARAM_CHANNELS, PARAM_AAC_OBJECT_TYPE}) {
            EXPECT_EQ(s.setParam(id, &value), ERR_INVALID_ARG) << std::hex << id;
            EXPECT_EQ(s.getParam(id, &value), ERR_INVALID_ARG) << std::hex << id;
        }
        EXPECT_EQ(s.getParam(PARAM_BIT_RATE, &value), ERR_INVALID_ARG);
        EXPECT_EQ(s.getParam(PARAM_FLUSH, &value), ERR_INVALID_ARG);
        EXPECT_EQ(s.getParam(PARAM_HEAD_DATA, &value), ERR_INVALID_ARG);
        // A flush is accepted in any state.
        EXPECT_EQ(s.flush(), DEC_OK);
        AudioFormat fmt{-1, -1, -1};
        EXPECT_EQ(s.getParam(PARAM_AUDIO_FORMAT, &fmt), DEC_OK);
    }
}

}  // namespace
