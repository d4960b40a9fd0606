// The PCM every decoder gave for its fixtures and real files when the list was recorded, kept as
// SHA-256 digests in codecpack/tests/pcm_hashes.txt: a decoder change that alters one bit of any of
// them shows as a mismatch. Each codec's suite decodes its own files and asks checkPcm.
//
// To record anew (after a change of output that is meant), run the suites with
// CODECPACK_RECORD_PCM_HASHES=<file>: each case appends its line there instead of comparing; sort the
// lines into pcm_hashes.txt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace codecpack_test {

std::string sha256Hex(const uint8_t* data, size_t size);

// Compares the PCM decoded from `input` for case `name` (e.g. "mpeg/l3_44_joint_128.mp3") with the
// recorded one. Empty when they agree (or when recording), else what differs.
std::string checkPcm(const std::string& name, const std::vector<uint8_t>& input, const uint8_t* pcm,
                     size_t pcmBytes);

template <typename Sample>
std::string checkPcm(const std::string& name, const std::vector<uint8_t>& input,
                     const std::vector<Sample>& pcm) {
    return checkPcm(name, input, reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * sizeof(Sample));
}

}  // namespace codecpack_test
