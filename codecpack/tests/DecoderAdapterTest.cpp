// The adapter template's error mapping: every result a decoder class can give, and every exception it
// may throw, crosses the table as its one return code.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "decoder_adapter.h"

namespace {

using codecpack::Status;

// What the scripted decoder's next operation does.
struct Script {
    Status answer = Status::ok;
    int throws = 0;  // 0 nothing, 1 std::bad_alloc, 2 another exception
};
Script script;

Status perform() {
    if (script.throws == 1) throw std::bad_alloc();
    if (script.throws == 2) throw std::runtime_error("scripted");
    return script.answer;
}

struct ScriptedDecoder {
    Status open() { return perform(); }
    Status setInput(const DecBuffer&) { return perform(); }
    Status decode(DecBuffer&, AudioFormat*) { return perform(); }
    Status setParam(int32_t, const void*) { return perform(); }
    Status getParam(int32_t, void*) { return perform(); }
};

struct MappingCase {
    Status status;
    int32_t code;
};

const std::vector<MappingCase> kMapping = {
    {Status::ok, DEC_OK},
    {Status::noMemory, ERR_NO_MEMORY},
    {Status::setupFailed, ERR_SETUP_FAILED},
    {Status::invalidArgument, ERR_INVALID_ARG},
    {Status::noFrames, ERR_NO_FRAMES},
    {Status::outputTooSmall, ERR_OUTPUT_TOO_SMALL},
    {Status::needInput, ERR_NEED_INPUT},
    {Status::formatUnknown, ERR_FORMAT_UNKNOWN},
    {Status::stream, ERR_STREAM},
    {Status::decoderNoMemory, ERR_DECODER_NO_MEMORY},
    {Status::frameTruncated, ERR_FRAME_TRUNCATED},
    {codecpack::codecError(1, 1), ERR_MPA_FRAME},
    {codecpack::codecError(2, 0x13), static_cast<int32_t>(0x82020013u)},
};

class AdapterErrorMapping : public testing::Test {
protected:
    void SetUp() override {
        script = {};
        ASSERT_EQ(codecpack::fillDecoderApi<ScriptedDecoder>(&api_), DEC_OK);
        ASSERT_EQ(api_.create(&handle_), DEC_OK);
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override {
        script = {};
        EXPECT_EQ(api_.destroy(handle_), DEC_OK);
    }

    // The code each of the five operations on a handle returns under the current script.
    std::vector<int32_t> codesOfEveryOperation() {
        uint8_t byte = 0;
        DecBuffer buffer{};
        buffer.data = &byte;
        buffer.length = 1;
        AudioFormat format{};
        int32_t value = 1;
        return {api_.set_input(handle_, &buffer), api_.decode(handle_, &buffer, &format),
                api_.set_param(handle_, PARAM_FLUSH, &value),
                api_.get_param(handle_, PARAM_AUDIO_FORMAT, &format)};
    }

    DecoderApi api_{};
    DecoderHandle handle_ = nullptr;
};

TEST_F(AdapterErrorMapping, EveryStatusCrossesAsItsReturnCode) {
    for (const MappingCase& c : kMapping) {
        script.answer = c.status;
        for (int32_t code : codesOfEveryOperation()) EXPECT_EQ(code, c.code) << std::hex << c.code;
    }
}

// A decoder class that answers without touching the output record: the template still leaves no
// length behind that a client could take for PCM, but where the answer gives the length a meaning.
TEST_F(AdapterErrorMapping, AnswersThatWriteNoPcmLeaveNoLength) {
    uint8_t room[64] = {};
    for (const MappingCase& c : kMapping) {
        script.answer = c.status;
        DecBuffer out{};
        out.data = room;
        out.length = 64;
        EXPECT_EQ(api_.decode(handle_, &out, nullptr), c.code);
        const bool kept = c.code == DEC_OK || c.code == ERR_OUTPUT_TOO_SMALL || c.code == ERR_INVALID_ARG;
        EXPECT_EQ(out.length, kept ? 64 : 0) << std::hex << c.code;
    }
    script.throws = 1;
    DecBuffer out{};
    out.data = room;
    out.length = 64;
    EXPECT_EQ(api_.decode(handle_, &out, nullptr), ERR_NO_MEMORY);
    EXPECT_EQ(out.length, 0);
}

TEST_F(AdapterErrorMapping, ExceptionsNeverCrossTheTable) {
    script.throws = 1;
    for (int32_t code : codesOfEveryOperation()) EXPECT_EQ(code, ERR_NO_MEMORY);
    script.throws = 2;
    for (int32_t code : codesOfEveryOperation()) EXPECT_EQ(code, ERR_STREAM);
}

TEST_F(AdapterErrorMapping, CreateThatCannotOpenLeavesNoHandle) {
    for (const auto& [answer, throws, expected] :
         {std::tuple{Status::noMemory, 0, ERR_NO_MEMORY},
          std::tuple{Status::setupFailed, 0, ERR_SETUP_FAILED}, std::tuple{Status::ok, 1, ERR_NO_MEMORY},
          std::tuple{Status::ok, 2, ERR_STREAM}}) {
        script.answer = answer;
        script.throws = throws;
        DecoderHandle h = &script;
        EXPECT_EQ(api_.create(&h), expected);
        EXPECT_EQ(h, nullptr);
    }
}

}  // namespace
